#!/usr/bin/env python3
"""Fills one folder with every file of a release, as a release page carries
them: the archives and .debs that this commit's package workflows made, its
source archive, and its build record, each with a .sha256 file beside it,
and SHA256SUMS, one line per file, for `sha256sum -c`.

The build record is a .buildinfo as deb-buildinfo(5) defines it: the
release's .debs (Binary, Architecture), the checksums and sizes of every
other file of the release, the machine the builds ran on, and the whole set
of Debian packages installed that the builds used, as dpkg-genbuildinfo
counts it: the packages that platforms.py names, every essential
package and build-essential, and everything they depend on. It also names the commit
(Git-Commit) and its time (Source-Date-Epoch), and, as Build-Suites, the
lines of the chroot's pin file, /etc/pairswap-chroot: each suite that its
packages came from, with its archive's own time. It depends on nothing but
these: no host, no user, no time but the commit's and the archive's, so
that it is reproducible too.

It runs only in the release's chroot (release/chroot.py makes it, and
release/make_release.sh packs there), so the packages and the machine it
describes are the chroot's, never those of the machine that holds it.

Usage: release_folder.py SOURCE_DIR OUTPUT_DIR
The files are read from SOURCE_DIR/build/*/; one that is missing fails it,
and nothing else there is taken. OUTPUT_DIR is made anew. The commit is
git's HEAD, the one the release's tag will name (build_record.py reads it
back for the tag step), or, in an unpacked source archive, the one it
recorded in .source-commit.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from build_record import suite_line  # noqa: E402
import chroot  # noqa: E402
from platforms import (COMMON, architecture, closure, platforms,  # noqa: E402
                       record_name, release_files)

source, output = sys.argv[1:3]
PIN = "/" + chroot.PIN


def build_suites():
    """The pin file's lines, each checked as the record's reader reads it."""
    try:
        with open(PIN, encoding="utf-8") as pinned:
            lines = pinned.read().splitlines()
    except FileNotFoundError:
        sys.exit(f"release_folder.py: packs only in the release's chroot, which holds {PIN}, "
                 "and this machine has none: run release/make_release.sh, which packs there")
    for number, line in enumerate(lines, 1):
        words = suite_line(line)
        if not words or " ".join(words) != line:
            sys.exit(f"release_folder.py: {PIN}:{number}: {line!r} is not a line "
                     "\"ARCHIVE SUITE TIME\"")
    if not lines:
        sys.exit(f"release_folder.py: {PIN} names no suite")
    return lines


SUITES = build_suites()
NATIVE = architecture()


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


def build_closure(version):
    """The packages that the builds used, each as "name (= version)", or
    "name:arch (= version)" for another architecture's."""
    names = COMMON + sorted({name for platform in platforms(version)
                             for name in platform.packages})
    taken, missing = closure(names)
    if missing:
        sys.exit(f"release_folder.py: not every package of the builds is installed: {missing}")
    return [f"{key} (= {installed})" for key, installed in taken.items()]


def build_tainted_by():
    """What of this machine can make a build differ from a clean Debian
    one, as dpkg-genbuildinfo's Build-Tainted-By says it (Dpkg::Vendor::
    Debian): the directories merged into /usr by links, and files in
    /usr/local where the toolchain would find them."""
    tainted = set()
    for path in ("/bin", "/sbin", "/lib", "/lib32", "/libo32", "/libx32", "/lib64"):
        if os.path.islink(path) and os.readlink(path) in (f"usr{path}", f"/usr{path}"):
            tainted.add("merged-usr-via-aliased-dirs")
            break
    kinds = {"configs": ["etc"], "includes": ["include"], "programs": ["bin", "sbin"],
             "libraries": ["lib"]}
    for kind, folders in kinds.items():
        for folder in folders:
            # As Perl's File::Find with -f: links to files count, links to
            # folders are not walked.
            for parent, _, names in os.walk(os.path.join("/usr/local", folder)):
                if any(os.path.isfile(os.path.join(parent, name)) for name in names):
                    tainted.add(f"usr-local-has-{kind}")
    return sorted(tainted)


def digests(path):
    with open(path, "rb") as packed:
        data = packed.read()
    return {kind: hashlib.new(kind, data).hexdigest() for kind in ("md5", "sha1", "sha256")}


version, epoch = release()
TAINTS = build_tainted_by()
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
    *(["Build-Tainted-By:", *(f" {taint}" for taint in TAINTS)] if TAINTS else []),
    "Build-Suites:", *(f" {line}" for line in SUITES),
    f"Git-Commit: {commit()}",
    f"Source-Date-Epoch: {epoch}",
    "Installed-Build-Depends:",
    ",\n".join(f" {package}" for package in build_closure(version)),
    "Environment:",
    f' SOURCE_DATE_EPOCH="{epoch}"',
]) + "\n"
record_file_name = record_name(version)
with open(os.path.join(output, record_file_name), "w", encoding="utf-8") as record_file:
    record_file.write(record)
sums[record_file_name] = digests(os.path.join(output, record_file_name))
for name in (*names, record_file_name):
    with open(os.path.join(output, name + ".sha256"), "w", encoding="utf-8") as checksum:
        checksum.write(f"{sums[name]['sha256']}  {name}\n")
with open(os.path.join(output, "SHA256SUMS"), "w", encoding="utf-8") as checksum_list:
    checksum_list.writelines(f"{sums[name]['sha256']}  {name}\n"
                             for name in sorted((*names, record_file_name)))
print(f"release_folder.py: {len(names) + 1} files, their checksums and SHA256SUMS in {output}")
