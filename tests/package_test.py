#!/usr/bin/env python3
"""Makes a build's release archive with CPack, as the package workflows do,
unpacks it into a fresh folder, checks exactly what it holds, and runs the
unpacked program through the dialogue test.

Usage: package_test.py posix|windows CPACK BUILD_DIR VERSION OBJDUMP [EMULATOR...]
"""

import os
import subprocess
import sys
import tarfile
import tempfile
import zipfile

platform, cpack, build_dir, version, objdump = sys.argv[1:6]
emulator = sys.argv[6:]
tests = os.path.dirname(os.path.abspath(__file__))

# Each platform's archive: its name's ending, what it holds, and the program.
ARCHIVES = {
    "posix": ("Linux.tar.gz",
              ["bin/pairswap", "share/doc/pairswap/README.md", "share/man/man1/pairswap.1"],
              "bin/pairswap"),
    "windows": ("win64.zip", ["README.md", "pairswap.exe"], "pairswap.exe"),
}
ending, expected, program_path = ARCHIVES[platform]


def unpack(archive, folder):
    """Unpacks the archive and returns the files it lists, folders left out."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            packed.extractall(folder)
            return sorted(name for name in packed.namelist() if not name.endswith("/"))
    with tarfile.open(archive) as packed:
        # Python before 3.11.4 has no extraction filters; the archive is our own.
        packed.extractall(folder, **({"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}))
        return sorted(member.name for member in packed.getmembers() if not member.isdir())


with tempfile.TemporaryDirectory() as work:
    packages, unpacked = os.path.join(work, "packages"), os.path.join(work, "unpacked")
    subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                   check=True, stdout=subprocess.DEVNULL)
    archive = os.path.join(packages, f"pairswap-{version}-{ending}")
    made = sorted(name for name in os.listdir(packages) if os.path.isfile(os.path.join(packages, name)))
    if made != [os.path.basename(archive)]:
        sys.exit(f"CPack made {made}, expected {os.path.basename(archive)}")

    listed = unpack(archive, unpacked)
    if listed != expected:
        sys.exit(f"{os.path.basename(archive)} holds {listed}, expected {expected}")
    readme = next(name for name in listed if name.endswith("README.md"))
    with open(os.path.join(unpacked, readme), "rb") as packed, \
            open(os.path.join(tests, "..", "README.md"), "rb") as source:
        if packed.read() != source.read():
            sys.exit(f"{readme} in the archive is not the project's README")

    program = os.path.join(unpacked, program_path)
    symbols = subprocess.run([objdump, "-t", program], capture_output=True, text=True, check=True)
    if symbols.stdout.partition("SYMBOL TABLE:")[2].strip() not in ("", "no symbols"):
        sys.exit(f"{program_path} in the archive is not stripped")

    # The program runs from where it was unpacked, nothing else beside it.
    subprocess.run([sys.executable, os.path.join(tests, "dialogue_test.py"), platform, *emulator,
                    program], check=True)
