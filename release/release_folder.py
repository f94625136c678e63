#!/usr/bin/env python3
"""Fills one folder with every file of a release, as a release page carries
them: the archives and .debs that this commit's package workflows made, its
source archive, and its build record, each with a .sha256 file beside it,
and SHA256SUMS, one line per file, for `sha256sum -c`.

The build record is a .buildinfo as deb-buildinfo(5) defines it: the
release's .debs (Binary, Architecture), the checksums and sizes of every
other file of the release, the machine the builds ran on, and the whole set
of Debian packages installed that the builds used, as dpkg-genbuildinfo
counts it: the packages named below, every essential package and
build-essential, and everything they depend on. It also names the commit
(Git-Commit) and its time (Source-Date-Epoch). It depends on nothing but
these: no host, no user, no time but the commit's, so that it is
reproducible too.

Usage: release_folder.py SOURCE_DIR OUTPUT_DIR
The files are read from SOURCE_DIR/build/*/; one that is missing fails it,
and nothing else there is taken. OUTPUT_DIR is made anew. The commit is
git's, or, in an unpacked source archive, the one it recorded in
.source-commit.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

source, output = sys.argv[1:3]
# The architecture the builds ran on, as dpkg names it.
NATIVE = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                        check=True).stdout.strip()

# What the builds and the packing use: the compilers, binutils and the
# runtimes' development packages for each platform, GoogleTest's sources,
# which the cross builds compile, the build tools, Debian's Python and zlib
# that pack the archives, dpkg that packs the .debs, and base-files, whose
# licence texts the archives carry.
PACKAGES = """
    cmake ninja-build dpkg base-files python3 python3.11 zlib1g googletest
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
    build-essential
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


def release_files(version):
    """Each file of the release but the record, in the build folder that
    makes it."""
    linux = [("release", "x86_64", "amd64"), ("aarch64", "aarch64", "arm64"),
             ("armhf", "armv7l", "armhf"), ("riscv64", "riscv64", "riscv64")]
    windows = [("windows", "x86_64"), ("windows-i686", "i686")]
    return [
        *(path for folder, cpu, architecture in linux
          for path in (f"{folder}/pairswap-{version}-linux-{cpu}.tar.gz",
                       f"{folder}/pairswap_{version}_{architecture}.deb")),
        *(f"{folder}/pairswap-{version}-windows-{cpu}.zip" for folder, cpu in windows),
        f"release/pairswap-{version}-source.tar.gz",
    ]


def installed():
    """Every installed package: (name, architecture, version, essential,
    what it depends on, what it provides)."""
    listed = subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Status}\\t${Package}\\t${Architecture}\\t"
         "${Version}\\t${Essential}\\t${Pre-Depends}, ${Depends}\\t${Provides}\\n"],
        capture_output=True, text=True, check=True).stdout
    return [line.split("\t")[1:] for line in listed.splitlines() if line.startswith("installed\t")]


def names_in(relations):
    """The package names in a Depends-like field, every alternative's."""
    return {re.match(r"\s*([^\s:(\[<]+)", alternative)[1]
            for relation in relations.split(",") if relation.strip()
            for alternative in relation.split("|")}


def build_closure():
    """The packages that the builds used, as dpkg-genbuildinfo counts them,
    each as "name (= version)", or "name:arch (= version)" for another
    architecture's."""
    packages = installed()
    by_name = {}
    for name, architecture, version, essential, depends, provides in packages:
        by_name.setdefault(name, []).append((architecture, version, depends))
        for provided in names_in(provides):
            by_name.setdefault(provided, []).append((architecture, None, name))
    missing = [name for name in PACKAGES if name not in by_name]
    if missing:
        sys.exit(f"release_folder.py: not every package of the builds is installed: {missing}")
    wanted = set(PACKAGES) | {name for name, _, _, essential, _, _ in packages
                              if essential == "yes"}
    taken, queue = set(), sorted(wanted)
    while queue:
        name = queue.pop()
        for architecture, version, depends in by_name.get(name, []):
            if architecture not in (NATIVE, "all"):
                continue
            if version is None:
                # A virtual package: the package that provides it.
                queue.append(depends)
                continue
            if (name, architecture) not in taken:
                taken.add((name, architecture))
                queue.extend(names_in(depends))
    versions = {(name, architecture): version
                for name, architecture, version, _, _, _ in packages}
    return [f"{name}{'' if architecture in (NATIVE, 'all') else ':' + architecture}"
            f" (= {versions[name, architecture]})" for name, architecture in sorted(taken)]


def digests(path):
    with open(path, "rb") as packed:
        data = packed.read()
    return {kind: hashlib.new(kind, data).hexdigest() for kind in ("md5", "sha1", "sha256")}


version, epoch = release()
files = release_files(version)
absent = [path for path in files if not os.path.isfile(os.path.join(source, "build", path))]
if absent:
    sys.exit(f"release_folder.py: the release lacks {', '.join(absent)}: run its workflows first")
if os.path.exists(output):
    shutil.rmtree(output)
os.makedirs(output)
for path in files:
    shutil.copyfile(os.path.join(source, "build", path),
                    os.path.join(output, os.path.basename(path)))
names = sorted(os.path.basename(path) for path in files)
sums = {name: digests(os.path.join(output, name)) for name in names}
sizes = {name: os.path.getsize(os.path.join(output, name)) for name in names}
debs = [name for name in names if name.endswith(".deb")]
architectures = [re.match(r"pairswap_[^_]+_(\w+)\.deb$", name)[1] for name in debs]
origin = subprocess.run(["dpkg-vendor", "--query", "Vendor"], capture_output=True, text=True,
                        check=True).stdout.strip()


def checksums(kind):
    return [f" {sums[name][kind]} {sizes[name]} {name}" for name in names]


record = "\n".join([
    "Format: 1.0",
    "Source: pairswap",
    "Binary: pairswap",
    f"Architecture: {' '.join(sorted(architectures))}",
    f"Version: {version}",
    "Checksums-Md5:", *checksums("md5"),
    "Checksums-Sha1:", *checksums("sha1"),
    "Checksums-Sha256:", *checksums("sha256"),
    f"Build-Origin: {origin}",
    f"Build-Architecture: {NATIVE}",
    f"Git-Commit: {commit()}",
    f"Source-Date-Epoch: {epoch}",
    "Installed-Build-Depends:",
    ",\n".join(f" {package}" for package in build_closure()),
    "Environment:",
    f' SOURCE_DATE_EPOCH="{epoch}"',
]) + "\n"
record_name = f"pairswap-{version}.buildinfo"
with open(os.path.join(output, record_name), "w", encoding="utf-8") as record_file:
    record_file.write(record)
sums[record_name] = digests(os.path.join(output, record_name))
for name in (*names, record_name):
    with open(os.path.join(output, name + ".sha256"), "w", encoding="utf-8") as checksum:
        checksum.write(f"{sums[name]['sha256']}  {name}\n")
with open(os.path.join(output, "SHA256SUMS"), "w", encoding="utf-8") as checksum_list:
    checksum_list.writelines(f"{sums[name]['sha256']}  {name}\n"
                             for name in sorted((*names, record_name)))
print(f"release_folder.py: {len(names) + 1} files, their checksums and SHA256SUMS in {output}")
