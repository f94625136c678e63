#!/usr/bin/env python3
"""Writes the record of a release's build, in the deb822 form of Debian's
.buildinfo: the commit and its time, the name and version of every Debian
package that the builds used, and the SHA-256 and size of every archive and
.deb that they made. With it anyone can install those versions (Debian keeps
every version it has published) and check that a commit makes the release.

The record depends on nothing but these: no host, no user, no time but the
commit's, so that it is reproducible too.

Usage: build_record.py SOURCE_DIR OUTPUT
The archives are read from SOURCE_DIR/build/*/. The commit is git's, or,
in an unpacked source archive, the one it recorded in .source-commit.
"""

import glob
import hashlib
import os
import re
import subprocess
import sys

source, output = sys.argv[1:3]

# What the builds and the packing run: the compilers, binutils and the
# runtimes' development packages for each platform, the build tools, Python
# and zlib that pack the archives, dpkg that packs the .debs, and base-files,
# whose licence texts the archives carry.
PACKAGES = """
    cmake ninja-build dpkg base-files python3 python3.11 zlib1g
    gcc-12 g++-12 binutils libc6-dev libgcc-12-dev libstdc++-12-dev
    gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix
    gcc-mingw-w64-x86-64-posix-runtime mingw-w64-x86-64-dev binutils-mingw-w64-x86-64
    gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix-runtime
    mingw-w64-i686-dev binutils-mingw-w64-i686
    g++-12-aarch64-linux-gnu binutils-aarch64-linux-gnu libc6-dev-arm64-cross
    libgcc-12-dev-arm64-cross libstdc++-12-dev-arm64-cross
    g++-12-arm-linux-gnueabihf binutils-arm-linux-gnueabihf libc6-dev-armhf-cross
    libgcc-12-dev-armhf-cross libstdc++-12-dev-armhf-cross
    g++-12-riscv64-linux-gnu binutils-riscv64-linux-gnu libc6-dev-riscv64-cross
    libgcc-12-dev-riscv64-cross libstdc++-12-dev-riscv64-cross
""".split()


def commit():
    recorded = os.path.join(source, ".source-commit")
    if os.path.exists(recorded):
        with open(recorded, encoding="ascii") as saved:
            return saved.read().strip()
    return subprocess.run(["git", "rev-parse", "HEAD"], cwd=source, capture_output=True,
                          text=True, check=True).stdout.strip()


def release():
    """The version and SOURCE_DATE_EPOCH, as the Linux release build has them."""
    with open(os.path.join(source, "build", "release", "CPackConfig.cmake"),
              encoding="utf-8") as config:
        text = config.read()
    return (re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"', text)[1],
            re.search(r'CPACK_PAIRSWAP_SOURCE_DATE_EPOCH "([0-9]+)"', text)[1])


def installed():
    listed = subprocess.run(["dpkg-query", "-W", "-f=${Package} ${Version}\\n", *PACKAGES],
                            capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit(f"build_record.py: not every package of the builds is installed:\n{listed.stderr}")
    return sorted(line.split(" ", 1) for line in listed.stdout.splitlines())


def made():
    found = []
    for path in glob.glob(os.path.join(source, "build", "*", "pairswap[-_]*")):
        if re.search(r"\.(tar\.gz|zip|deb)$", path):
            with open(path, "rb") as packed:
                found.append((os.path.basename(path), hashlib.sha256(packed.read()).hexdigest(),
                              os.path.getsize(path)))
    return sorted(found)


version, epoch = release()
lines = [
    "Format: 1.0",
    "Source: pairswap",
    f"Version: {version}",
    f"Git-Commit: {commit()}",
    f"Source-Date-Epoch: {epoch}",
    "Checksums-Sha256:",
    *(f" {digest} {size} {name}" for name, digest, size in made()),
    "Installed-Build-Depends:",
    ",\n".join(f" {package} (= {package_version})" for package, package_version in installed()),
]
with open(output, "w", encoding="utf-8") as record:
    record.write("\n".join(lines) + "\n")
