#!/usr/bin/env python3
"""Installs the build into a fresh prefix and checks the layout and that the
manual page renders without a warning, and within the width, at 60, 80 and
100 columns. Then pastes the README's lines that install the release archive
under ~/.local, and the one that takes it away again, into dash, bash, zsh
and busybox sh, each run interactively on a pseudo-terminal, as a person's
terminal pastes them, with GNU's tar and with busybox's: on a home whose
prefix has folders of its own, and on one that has none; with uname -m
naming each processor of the release, and a download of that one archive;
pasted twice in one terminal, which must leave one install; with a file of
the user's in a folder that the install made; and on an archive changed
after its checksum was made, which must install nothing and show why. Each
paste must leave the shell in the folder it was in. The program must run
once installed, and the home must be as it was once it is taken away, but
for the user's file and the folders that hold it; the removal must say
nothing. Under an emulator, where only the program is new, it pastes twice
and removes, in dash with GNU's tar, on both homes.

Usage: install_test.py CMAKE CPACK BUILD_DIR static|dynamic [EMULATOR...]
"""

import hashlib
import io
import os
import re
import shutil
import stat
import subprocess
import sys
import tarfile
import tempfile
import time

from pasted import PROMPT, Terminal

cmake, cpack, build_dir, linking = sys.argv[1:5]
emulator = sys.argv[5:]
tests = os.path.dirname(os.path.abspath(__file__))
LICENSES = ["GPL-3.txt", "LGPL-2.1.txt", "gcc.txt", "glibc.txt", "index.txt"]


def installed_files(prefix):
    return sorted(os.path.relpath(os.path.join(folder, name), prefix)
                  for folder, _, names in os.walk(prefix) for name in names)


def readme_block(*words):
    """The README's block of commands that holds every one of the words."""
    with open(os.path.join(tests, "..", "README.md"), encoding="utf-8") as readme:
        blocks = re.findall(r"^```\n(.*?)^```$", readme.read(), re.MULTILINE | re.DOTALL)
    return next(block for block in blocks if all(word in block for word in words))


def tree(folder):
    """Every entry below the folder, with its kind, mode, and link target or
    the digest of its contents."""
    found = {}
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(parent, name)
            status = os.lstat(path)
            if stat.S_ISLNK(status.st_mode):
                held = os.readlink(path)
            elif stat.S_ISREG(status.st_mode):
                with open(path, "rb") as contents:
                    held = hashlib.sha256(contents.read()).hexdigest()
            else:
                held = None
            found[os.path.relpath(path, folder)] = (stat.S_IFMT(status.st_mode),
                                                    stat.S_IMODE(status.st_mode), held)
    return found


with tempfile.TemporaryDirectory() as prefix:
    subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    expected = ["bin/pairswap", "share/doc/pairswap/README.md", "share/doc/pairswap/install.md",
                "share/man/man1/pairswap.1"]
    if linking == "static":
        # The licences of the runtimes linked in travel with the program.
        expected[3:3] = [f"share/doc/pairswap/licenses/{name}" for name in LICENSES]
    if installed_files(prefix) != expected:
        sys.exit(f"installed {installed_files(prefix)}, expected {expected}")
    if not os.access(os.path.join(prefix, "bin/pairswap"), os.X_OK):
        sys.exit("bin/pairswap is not executable")

    page = os.path.join(prefix, "share/man/man1/pairswap.1")
    with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as config:
        text = config.read()
    version = re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"', text)[1]
    released = int(re.search(r'CPACK_PAIRSWAP_SOURCE_DATE_EPOCH "([0-9]+)"', text)[1])
    release_day = time.strftime("%Y-%m-%d", time.gmtime(released))
    # A command or a text of the program's that the page sets in bold or
    # italics, quoted, keeps its unbreakable spaces: it comes out on one
    # line at every width.
    with open(os.path.join(tests, "..", "man", "pairswap.1.in"), encoding="utf-8") as source:
        kept = {re.sub(r"\\[%&]", "", text).replace("\\ ", " ").replace("\\-", "-")
                .replace("\\(aq", "'")
                for line in source.read().splitlines() if re.match(r"\.[BIR]+ ", line)
                for text in re.findall(r'"((?:[^"\\]|\\.)*)"', line) if " " in text}
    # At each width: no warning, no line broken after a hyphen (a command's
    # or a key's name split in two), no line past the width, and no command
    # broken across lines.
    for width in (60, 80, 100):
        rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                  text=True, env=dict(os.environ, MANPAGER="cat",
                                                      MANWIDTH=str(width)))
        if rendered.returncode != 0 or rendered.stderr:
            sys.exit(f"man reports at {width} columns:\n{rendered.stderr}")
        for line in rendered.stdout.splitlines():
            if re.search(r"\w-$", line):
                sys.exit(f"at {width} columns a line is broken after a hyphen: {line!r}")
            if len(line) > width:
                sys.exit(f"at {width} columns a line runs to {len(line)}: {line!r}")
        broken = [text for text in kept if text not in rendered.stdout]
        if broken:
            sys.exit(f"at {width} columns these are broken across lines: {broken}")
        for section in ("EXIT STATUS", "SEE ALSO"):
            if f"\n{section}\n" not in rendered.stdout:
                sys.exit(f"the rendered page has no {section} section")
        # The footer names the version that project() gives and the day of
        # the release time that stamps the archives.
        footer = rendered.stdout.rstrip().splitlines()[-1].split()
        if footer[:3] != ["pairswap", version, release_day]:
            sys.exit(f"the page's footer is {footer}, expected pairswap {version} {release_day}")

CPUS = ["x86_64", "aarch64", "armv7l", "riscv64"]


def repacked(source_path, output, cpu=None, program=None):
    """The archive at SOURCE_PATH packed again into OUTPUT: as the one for CPU
    (its name and its folder's), or with PROGRAM's bytes in place of its
    program's. The checksum file is made for the new bytes only when the
    name changes: a changed archive keeps the checksum of the release's."""
    ours = os.path.basename(source_path).removesuffix(".tar.gz")
    theirs = re.sub(r"-linux-[^-]+$", f"-linux-{cpu}", ours) if cpu else ours
    packed_path = os.path.join(output, theirs + ".tar.gz")
    with tarfile.open(source_path) as source, tarfile.open(packed_path, "w:gz") as packed:
        for member in source.getmembers():
            data = source.extractfile(member) if member.isfile() else None
            if program is not None and member.name.endswith("/bin/pairswap"):
                member.size, data = len(program), io.BytesIO(program)
            member.name = theirs + member.name.removeprefix(ours)
            packed.addfile(member, data)
    if cpu:
        with open(packed_path, "rb") as packed:
            digest = hashlib.sha256(packed.read()).hexdigest()
        with open(packed_path + ".sha256", "w", encoding="utf-8") as sums:
            sums.write(f"{digest}  {theirs}.tar.gz\n")
    else:
        shutil.copy(source_path + ".sha256", output)


# How long a paste may take before the test fails, showing the screen: far
# more than any takes, beside parallel builds and under qemu.
WAIT = 120


with tempfile.TemporaryDirectory() as work:
    packages = os.path.join(work, "packages")
    subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                   check=True, stdout=subprocess.DEVNULL)
    archive = next(name for name in os.listdir(packages) if name.endswith(".tar.gz"))
    this_cpu = re.search(r"-linux-([^-]+)\.tar\.gz$", archive)[1]
    # Installed with --strip, the program is the archive's, byte for byte.
    stripped = os.path.join(work, "stripped")
    subprocess.run([cmake, "--install", build_dir, "--prefix", stripped, "--strip"], check=True,
                   stdout=subprocess.DEVNULL)
    with tarfile.open(os.path.join(packages, archive)) as packed, \
            open(os.path.join(stripped, "bin", "pairswap"), "rb") as program:
        shipped = packed.extractfile(archive.removesuffix(".tar.gz") + "/bin/pairswap").read()
        if program.read() != shipped:
            sys.exit("cmake --install --strip gives another program than the archive's")
    # This processor's archive with another program in it, beside the
    # release's checksum of it.
    changed = os.path.join(work, "changed")
    os.makedirs(changed)
    repacked(os.path.join(packages, archive), changed, program=b"#!/bin/sh\necho changed\n")
    # The same changed archive, beside a checksum file that names another
    # file, one whose checksum holds.
    misnamed = os.path.join(work, "misnamed")
    shutil.copytree(changed, misnamed)
    with open(os.path.join(misnamed, archive + ".sha256"), "w", encoding="utf-8") as sums:
        sums.write(f"{hashlib.sha256(b'').hexdigest()}  /dev/null\n")
    install = readme_block("sha256sum -c", "install.sh")
    removal = readme_block("uninstall.sh")
    busybox = shutil.which("busybox")
    # busybox's tar, found as tar before GNU's.
    busybox_tools = os.path.join(work, "busybox-tools")
    os.makedirs(busybox_tools)
    if busybox:
        os.symlink(busybox, os.path.join(busybox_tools, "tar"))
    # uname -m says what each case's processor is; the README's lines take
    # the archive's name from it.
    unames = {}
    for cpu in CPUS:
        unames[cpu] = os.path.join(work, f"uname-{cpu}")
        os.makedirs(unames[cpu])
        with open(os.path.join(unames[cpu], "uname"), "w", encoding="utf-8") as uname:
            uname.write(f'#!/bin/sh\n[ "$*" = -m ] && echo {cpu} || exec /bin/uname "$@"\n')
        os.chmod(os.path.join(unames[cpu], "uname"), 0o755)

    # Each: what it guards, and the home's folders before the install.
    homes = [
        ("a prefix with a private share/ and bin/ linked elsewhere", True),
        ("no ~/.local yet", False),
    ]
    # Each: its name, its command, and whether its line editor asks for
    # bracketed pastes.
    shells = [("dash", ["dash", "-i"], False),
              ("bash", ["bash", "--norc", "--noprofile", "-i"], True),
              ("zsh", [shutil.which("zsh"), "-i"], True),
              ("busybox sh", [busybox, "sh", "-i"], False)]
    tars = [("GNU tar", ""), ("busybox tar", busybox_tools)]
    # Each: what it guards, the processor uname -m names, the folder the
    # download comes from, how many times the lines are pasted before the
    # removal, and a file of the user's that the removal must leave, in a
    # folder that the install made.
    uses = [*((f"on {cpu}", cpu, packages, 1, None) for cpu in CPUS),
            ("two pastes in one terminal", this_cpu, packages, 2, None),
            ("a file of the user's in a folder the install made", this_cpu, packages, 1,
             ".local/share/man/notes.txt"),
            ("a file of the user's in the documents' folder", this_cpu, packages, 1,
             ".local/share/doc/pairswap/notes.txt"),
            ("an archive changed after its checksum", this_cpu, changed, 1, None),
            ("a checksum file that names another file", this_cpu, misnamed, 1, None)]
    runs = [(home, shell, tar, use) for home in homes for shell in shells for tar in tars
            for use in uses]
    if emulator:
        # The shells and tars are this machine's, which the native suite
        # runs: here only this archive's program is new.
        runs = [run for run in runs if run[1][0] == "dash" and not run[2][1]
                and run[3][0] == "two pastes in one terminal"]
    for cpu in sorted({run[3][1] for run in runs} - {this_cpu}):
        repacked(os.path.join(packages, archive), packages, cpu=cpu)
    profile_checked = False
    for number, ((name, prefix_exists), (shell_name, shell, bracketed), (tar_name, tools),
                 (use, cpu, download, pastes, users_file)) in enumerate(runs):
        name = f"{name}, {shell_name}, {tar_name}, {use}"
        if (tools and not busybox) or shell[0] is None:
            print(f"skipped: {name}: not installed here (Debian's packages busybox and zsh)")
            continue
        home = os.path.join(work, f"home{number}")
        local = os.path.join(home, ".local")
        elsewhere = os.path.join(home, "programs")
        os.makedirs(os.path.join(home, "notes"))
        with open(os.path.join(home, "notes", "todo.txt"), "w", encoding="utf-8") as notes:
            notes.write("the user's own\n")
        if prefix_exists:
            os.makedirs(os.path.join(local, "share"), mode=0o700)
            os.chmod(os.path.join(local, "share"), 0o700)
            os.makedirs(elsewhere)
            os.symlink(elsewhere, os.path.join(local, "bin"))
        before = tree(home)
        # The download, of this processor's archive alone, is unpacked where
        # it lies, as the README has it.
        downloads = os.path.join(work, f"downloads{number}")
        shutil.copytree(download, downloads, ignore=lambda _, names: [
            name for name in names if f"-linux-{cpu}." not in name])
        downloaded = tree(downloads)
        # The shells keep their history outside the home, which must end as
        # it began.
        environment = dict(os.environ, HOME=home, PS1=PROMPT.decode(), TERM="xterm",
                           HISTFILE=os.path.join(work, f"history{number}"),
                           PATH=os.pathsep.join(filter(None, [unames[cpu], tools,
                                                              os.environ["PATH"]])))
        environment.pop("ENV", None)
        terminal = Terminal(shell, WAIT, bracketed, downloads, environment)
        installed = None
        for paste in range(pastes):
            status, folder, screen = terminal.paste(install, f"{name}, paste {paste + 1}")
            if folder != downloads:
                sys.exit(f"{name}: paste {paste + 1} left the shell in {folder}:\n{screen}")
            if download in (changed, misnamed):
                # sha256sum's word for it is on the screen, and the lines
                # stopped there.
                if status == 0 or "FAILED" not in screen:
                    sys.exit(f"{name}: the lines ended with status {status}, showing:\n{screen}")
                if tree(home) != before or tree(downloads) != downloaded:
                    sys.exit(f"{name}: the changed archive was unpacked or installed:\n{screen}")
                continue
            if status != 0:
                sys.exit(f"{name}: paste {paste + 1} ended with status {status}:\n{screen}")
            # Pasted again, they do as they did: one install, one list.
            if installed is not None and tree(home) != installed:
                left = set(tree(home).items()) ^ set(installed.items())
                sys.exit(f"{name}: paste {paste + 1} changed the install: {sorted(left)}")
            installed = tree(home)
        if download in (changed, misnamed):
            terminal.close(name)
            continue
        if prefix_exists:
            if stat.S_IMODE(os.stat(os.path.join(local, "share")).st_mode) != 0o700:
                sys.exit(f"{name}: the install changed the mode of share/")
            if not os.path.islink(os.path.join(local, "bin")):
                sys.exit(f"{name}: the install replaced the link bin/ by a folder")
        program = os.path.join(local, "bin", "pairswap")
        ran = subprocess.run([*emulator, program],
                             input=b"1234\n", capture_output=True)
        if ran.stdout != b"Please enter a number: \nramze adade dade shode= 2143\n":
            sys.exit(f"{name}: the installed program gives {ran.stdout!r} {ran.stderr!r}")
        if not profile_checked and os.path.exists("/etc/skel/.profile"):
            # Debian's ~/.profile puts ~/.local/bin on PATH where it exists,
            # and man finds the page from there.
            found = subprocess.run(
                ["sh", "-c", ". /etc/skel/.profile && command -v pairswap && man -w pairswap"],
                env=dict(environment, PATH="/usr/bin:/bin"), capture_output=True, text=True)
            wanted = f"{program}\n{local}/share/man/man1/pairswap.1\n"
            if found.stdout != wanted:
                sys.exit(f"{name}: after Debian's ~/.profile, found {found.stdout!r}, expected "
                         f"{wanted!r}: {found.stderr}")
            profile_checked = True
        if users_file:
            with open(os.path.join(home, users_file), "w", encoding="utf-8") as kept:
                kept.write("the user's own\n")

        status, folder, screen = terminal.paste(removal, f"{name}, the removal")
        terminal.close(name)
        if status != 0 or folder != downloads:
            sys.exit(f"{name}: the removal ended with status {status} in {folder}:\n{screen}")
        # It says nothing: no line such as "rmdir: ..." among the shell's echo.
        said = re.sub(r"\x1b\[[0-9;?]*[@-~]|\x1b[=>]", "", screen).replace("\r", "\n")
        if re.search(r"^[\w./-]+: ", said, re.MULTILINE):
            sys.exit(f"{name}: the removal said:\n{screen}")
        if users_file:
            # It stays, and so do the folders that hold it; nothing else does.
            parts = users_file.split("/")
            after = tree(home)
            if users_file not in after:
                sys.exit(f"{name}: the removal took away the user's {users_file}:\n{screen}")
            for entry in ("/".join(parts[:end]) for end in range(1, len(parts) + 1)):
                if entry not in before and entry in after:
                    before[entry] = after[entry]
        if tree(home) != before:
            left = set(tree(home).items()) ^ set(before.items())
            sys.exit(f"{name}: after the removal the home differs from before: {sorted(left)}")
print(f"pasted, installed, ran and removed as the README says, {len(runs)} ways")
