#!/usr/bin/env python3
"""Reads the built program's headers and fails unless it has the protections
that distributions build their programs with.

On Linux: a position-independent executable (ELF type DYN), with no program
interpreter when linked statically, a GNU_RELRO segment, all symbols bound at
start (BIND_NOW), a stack that cannot run code, and on x86-64 relative
relocations packed (RELR), which keeps the start quick. On 32-bit Arm and
RISC-V, where Debian 12's C library can start no static PIE, the static
program is of type EXEC: it has no dynamic section, and so nothing to bind,
and still needs GNU_RELRO and a stack that cannot run code. Every Linux
program's ABI note names the oldest kernel it runs on, which docs/release.md
must give for its processor. On Windows: ASLR
and DEP (the DllCharacteristics DYNAMIC_BASE and NX_COMPAT), and for a 64-bit
program (PE32+) ASLR over its whole address space (HIGH_ENTROPY_VA), which a
32-bit program (PE32) does not have to spread over.

Usage: hardening_test.py posix static|dynamic READELF PROGRAM
       hardening_test.py windows static|dynamic OBJDUMP PROGRAM.exe
"""

import os
import re
import subprocess
import sys

platform, linking, tool, program = sys.argv[1:]


def headers(*options):
    return subprocess.run([tool, *options, program], capture_output=True, text=True,
                          check=True).stdout


def faults_of_elf():
    segments = headers("--file-header", "--program-headers", "--dynamic", "--wide")
    faults = []
    machine = re.search(r"^\s*Machine:\s+(.*)$", segments, re.MULTILINE)[1].strip()
    fixed_address = linking == "static" and machine in ("ARM", "RISC-V")
    if fixed_address:
        if not re.search(r"^\s*Type:\s+EXEC\b", segments, re.MULTILINE):
            faults.append("not a static program (ELF type is not EXEC)")
    elif not re.search(r"^\s*Type:\s+DYN\b", segments, re.MULTILINE):
        faults.append("not position-independent (ELF type is not DYN)")
    if linking == "static" and re.search(r"^\s*INTERP\b", segments, re.MULTILINE):
        faults.append("linked statically, yet it names a program interpreter")
    if not re.search(r"^\s*GNU_RELRO\b", segments, re.MULTILINE):
        faults.append("no GNU_RELRO segment")
    if not fixed_address and not re.search(r"\(FLAGS\)\s.*\bBIND_NOW\b|\(FLAGS_1\)\s.*\bNOW\b",
                                           segments):
        faults.append("symbols are not bound at start (no BIND_NOW)")
    # Debian 12's binutils packs relative relocations for x86-64 only; on
    # 64-bit Arm it takes the option and leaves them as they are.
    if machine == "Advanced Micro Devices X86-64" and not re.search(r"\(RELR\)", segments):
        faults.append("relative relocations are not packed (no RELR)")
    stack = re.search(r"^\s*GNU_STACK\b.*\s([RWE ]{3})\s+0x\w+$", segments, re.MULTILINE)
    if not stack or "E" in stack[1]:
        faults.append("the stack is executable, or has no GNU_STACK segment to say it is not")
    note = re.search(r"OS: Linux, ABI: (\d+)\.(\d+)\.\d+", headers("--notes"))
    cpus = {"Advanced Micro Devices X86-64": "x86_64", "AArch64": "aarch64", "ARM": "armv7l",
            "RISC-V": "riscv64"}
    if not note:
        faults.append("no ABI note names the oldest kernel it runs on")
    elif machine in cpus:
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "docs",
                               "release.md"), encoding="utf-8") as release:
            row = f"| linux-{cpus[machine]} | {note[1]}.{note[2]} |"
            if row not in release.read():
                faults.append(f"docs/release.md does not give the kernel its ABI note names: {row}")
    return faults


def faults_of_pe():
    private_headers = headers("-p")
    characteristics = re.search(r"^DllCharacteristics\s+\w+\n((?:\t+\S+\n)*)", private_headers,
                                re.MULTILINE)
    present = set(characteristics[1].split()) if characteristics else set()
    wanted = ["DYNAMIC_BASE", "NX_COMPAT"]
    if re.search(r"^Magic\s+020b\s+\(PE32\+\)", private_headers, re.MULTILINE):
        wanted.append("HIGH_ENTROPY_VA")
    elif not re.search(r"^Magic\s+010b\s+\(PE32\)", private_headers, re.MULTILINE):
        return ["neither PE32 nor PE32+"]
    return [f"no {flag}" for flag in wanted if flag not in present]


faults = faults_of_pe() if platform == "windows" else faults_of_elf()
if faults:
    sys.exit(f"{program}: " + "; ".join(faults))
print(f"{program}: hardened")
