#!/usr/bin/python3
"""Checks the folder of a release as release/release_folder.py fills it in
the release's chroot, by means of its own: exactly the release's files, a
.sha256 beside each and SHA256SUMS, all of them right; and the build record
read with Debian's own deb822 parser (python3-debian), with every field
that deb-buildinfo(5) requires, checksums and sizes of every other file,
Build-Tainted-By as dpkg-genbuildinfo says it of a Debian 12 chroot
(merged-usr-via-aliased-dirs alone), Build-Suites as the chroot's pin file
holds it, and an Installed-Build-Depends that holds every essential
package, the packages the builds name, and whatever each of its packages
depends on, at the versions that the chroot's dpkg database holds: the
chroot's, never this machine's.

Usage: release_folder_test.py FOLDER CHROOT_TARBALL   (with Debian's Python,
       which has python3-debian; CHROOT_TARBALL is the chroot the folder was
       packed in, as release/chroot.py made it)
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

from debian import deb822

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "release"))
import build_record  # noqa: E402
import chroot  # noqa: E402

if len(sys.argv) != 3:
    sys.exit("usage: release_folder_test.py FOLDER CHROOT_TARBALL")
folder, tarball = sys.argv[1:]
faults = []


def fault(what):
    faults.append(what)


def digest(name, kind="sha256"):
    with open(os.path.join(folder, name), "rb") as packed:
        return hashlib.new(kind, packed.read()).hexdigest()


present = sorted(os.listdir(folder))
records = [name for name in present if name.endswith(".buildinfo")]
if len(records) != 1:
    sys.exit(f"{folder}: holds the records {records}, expected one")
record_name = records[0]
version = re.fullmatch(r"pairswap-(.+)\.buildinfo", record_name)[1]
cpus = {"x86_64": "amd64", "aarch64": "arm64", "armv7l": "armhf", "riscv64": "riscv64"}
release = sorted([*(f"pairswap-{version}-linux-{cpu}.tar.gz" for cpu in cpus),
                  *(f"pairswap_{version}_{architecture}.deb" for architecture in cpus.values()),
                  *(f"pairswap-{version}-windows-{cpu}.zip" for cpu in ("x86_64", "i686")),
                  f"pairswap-{version}-source.tar.gz", record_name])
expected = sorted([*release, *(name + ".sha256" for name in release), "SHA256SUMS"])
if present != expected:
    fault(f"holds {present}, expected {expected}")

with open(os.path.join(folder, "SHA256SUMS"), encoding="utf-8") as sums:
    listed = sums.read()
if listed != "".join(f"{digest(name)}  {name}\n" for name in release):
    fault("SHA256SUMS is not one line per file of the release, with its SHA-256")
for name in release:
    with open(os.path.join(folder, name + ".sha256"), encoding="utf-8") as checksum:
        if checksum.read() != f"{digest(name)}  {name}\n":
            fault(f"{name}.sha256 does not match {name}")

with open(os.path.join(folder, record_name), encoding="utf-8") as source:
    record = deb822.BuildInfo(source)
required = ["Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
            "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture", "Installed-Build-Depends",
            "Environment", "Build-Suites"]
absent = [field for field in required if field not in record]
if absent:
    fault(f"the record lacks the fields {absent}")
if record.get("Format") != "1.0" or record.get("Source") != "pairswap" or \
        record.get("Version") != version or record.get("Binary") != "pairswap":
    fault("the record's Format, Source, Binary or Version is not this release's")
if sorted(record.get("Architecture", "").split()) != sorted(cpus.values()):
    fault(f"the record names the architectures {record.get('Architecture')}")
# The chroot the release was packed in: its dpkg database and pin file.
with tempfile.TemporaryDirectory() as work:
    subprocess.run(["tar", "-C", work, "-xf", tarball, "./var/lib/dpkg/status",
                    f"./{chroot.PIN}"], check=True)
    with open(os.path.join(work, "var/lib/dpkg/status"), encoding="utf-8") as status_file:
        chroot_status = list(deb822.Deb822.iter_paragraphs(status_file, use_apt_pkg=False))
    with open(os.path.join(work, chroot.PIN), encoding="utf-8") as pin_file:
        pin_lines = pin_file.read().splitlines()
native = next(paragraph["Architecture"] for paragraph in chroot_status
              if paragraph["Package"] == "dpkg")
if record.get("Build-Architecture") != native:
    fault(f"the record was built on {record.get('Build-Architecture')}, not {native}")
if not re.fullmatch(r"[0-9a-f]{40}", record.get("Git-Commit", "")):
    fault(f"the record's Git-Commit is {record.get('Git-Commit')!r}")
if not re.fullmatch(r"[0-9]+", record.get("Source-Date-Epoch", "")):
    fault(f"the record's Source-Date-Epoch is {record.get('Source-Date-Epoch')!r}")
# What dpkg-genbuildinfo says of a Debian 12 chroot (its /bin, /lib, /sbin
# are links into /usr), and nothing of this machine's /usr/local.
if record.get("Build-Tainted-By", "").split() != ["merged-usr-via-aliased-dirs"]:
    fault(f"the record's Build-Tainted-By is {record.get('Build-Tainted-By', '').split()}, "
          "expected merged-usr-via-aliased-dirs alone")
# Build-Suites: the chroot's pin file, line for line, as the record's own
# reader reads it.
try:
    with open(os.path.join(folder, record_name), "rb") as raw:
        suites = build_record.read(raw.read(), record_name).suites()
except build_record.Refused as refused:
    fault(f"the record is refused: {refused}")
    suites = None
if suites is not None and suites != pin_lines:
    fault(f"the record's Build-Suites is {suites}, the chroot's pin {pin_lines}")
# The reader refuses every other form of the field, and reads the forms
# that deb822 gives the same lines: a tab as the continuation lines' blank,
# the first suite on the field's own line.
with open(os.path.join(folder, record_name), encoding="utf-8") as raw:
    text = raw.read()
field = re.search(r"^Build-Suites:\n(?: .*\n)+", text, re.MULTILINE)
first = pin_lines[0] if pin_lines else ""
for case, suites_field in (
        ("absent", ""),
        ("empty", "Build-Suites:\n"),
        ("another archive", f"Build-Suites:\n ubuntu{first[first.index(' '):]}\n"),
        ("two words", f"Build-Suites:\n {first.rsplit(' ', 1)[0]}\n"),
        ("four words", f"Build-Suites:\n {first} 0\n"),
        ("no such month", f"Build-Suites:\n {first[:-16]}20261301T000000Z\n"),
        ("the time as a date", f"Build-Suites:\n {first[:-16]}2026-07-11\n"),
        ("a local time", f"Build-Suites:\n {first[:-1]}\n"),
        # Six hours after it, where the check asks the snapshot archive, is
        # past the last time there is.
        ("the last hour of 9999", f"Build-Suites:\n {first[:-16]}99991231T230000Z\n"),
        ("a suite twice", f"Build-Suites:\n {first}\n {first[:-2]}0Z\n")):
    try:
        build_record.read((text[:field.start()] + suites_field + text[field.end():]).encode(),
                          record_name)
        fault(f"a record with Build-Suites {case} is read")
    except build_record.Refused:
        pass
if field and suites:
    tabbed = text[:field.start()] + field[0].replace("\n ", "\n\t") + text[field.end():]
    inline = text[:field.start()] + field[0].replace(":\n ", ": ", 1) + text[field.end():]
    for case, same in (("begin with a tab", tabbed), ("begin on the field's line", inline)):
        if build_record.read(same.encode(), record_name).suites() != suites:
            fault(f"a record whose Build-Suites lines {case} reads otherwise")
# Installed-Build-Depends as dpkg reads it too: with blanks in its relations
# or without them.
packed = build_record.read(text.encode(), record_name).packages()
for case, spelling in (("no", "(="), ("more", "  ( =  ")):
    respelled = text.replace(" (= ", spelling)
    try:
        if build_record.read(respelled.encode(), record_name).packages() != packed:
            fault(f"a record whose relations have {case} blanks reads otherwise")
    except build_record.Refused as refused:
        fault(f"a record whose relations have {case} blanks is refused: {refused}")
archives = sorted(line.split()[:2] for line in pin_lines)
if archives != [["debian", "bookworm"], ["debian", "bookworm-updates"],
                ["debian-security", "bookworm-security"]]:
    fault(f"the chroot is pinned to {archives}, not to Debian 12's three suites")
others = [name for name in release if name != record_name]
for field, kind, key in (("Checksums-Md5", "md5", "md5"), ("Checksums-Sha1", "sha1", "sha1"),
                         ("Checksums-Sha256", "sha256", "sha256")):
    named = {entry["name"]: entry for entry in record.get(field, [])}
    if sorted(named) != others:
        fault(f"{field} names {sorted(named)}, expected {others}")
        continue
    for name in others:
        if named[name][key] != digest(name, kind) or \
                int(named[name]["size"]) != os.path.getsize(os.path.join(folder, name)):
            fault(f"{field} gives {name} another checksum or size")

# Installed-Build-Depends, against what the chroot's dpkg says is installed.
dependencies = {}
for relation in record.relations["installed-build-depends"]:
    (package,) = relation
    dependencies[package["name"]] = package["version"][1]
packages = [(paragraph["Package"], paragraph["Architecture"], paragraph["Version"],
             paragraph.get("Essential", "no"),
             ", ".join(paragraph[field] for field in ("Pre-Depends", "Depends")
                       if paragraph.get(field)), paragraph.get("Provides", ""))
            for paragraph in chroot_status
            if paragraph.get("Status", "").split()[-1:] == ["installed"]]
native_packages = {name: (version_installed, essential, depends, provides)
                   for name, architecture, version_installed, essential, depends, provides
                   in packages if architecture in (native, "all")}
provided = {}
for name, (_, _, _, provides) in native_packages.items():
    for entry in deb822.PkgRelation.parse_relations(provides) if provides else []:
        provided.setdefault(entry[0]["name"], set()).add(name)
for package, pinned in dependencies.items():
    if native_packages.get(package, (None,))[0] != pinned:
        fault(f"the record has {package} (= {pinned}), which is not what the chroot holds")
essentials = sorted(name for name, (_, essential, _, _) in native_packages.items()
                    if essential == "yes")
# With every program that the packing runs: git, CMake and Ninja, binutils'
# objcopy and strip, Python, dpkg's tools and gzip (essential), and each
# compiler by the name that CMake or a toolchain file calls it: cc and c++,
# and TRIPLET-gcc and TRIPLET-g++, which no other package depends on.
compilers = [f"{compiler}-{triplet}" for triplet in
             ("aarch64-linux-gnu", "arm-linux-gnueabihf", "riscv64-linux-gnu")
             for compiler in ("gcc", "g++")]
for package in [*essentials, "googletest", "libc6", "libstdc++6", "cpp-12", "libmpc3",
                "libisl23", "python3.11", "build-essential", "dpkg-dev", "git", "cmake",
                "ninja-build", "binutils", "gcc", "g++", *compilers]:
    if package not in dependencies:
        fault(f"the record's Installed-Build-Depends lacks {package}")
# Closed: each relation of every package listed is met by a package listed.
for package in dependencies:
    if package not in native_packages:
        continue
    depends = native_packages[package][2]
    for relation in deb822.PkgRelation.parse_relations(depends) if depends else []:
        met = any(alternative["name"] in dependencies or
                  provided.get(alternative["name"], set()) & dependencies.keys()
                  for alternative in relation)
        if relation and not met:
            names = " | ".join(alternative["name"] for alternative in relation)
            fault(f"{package} depends on {names}, which the record does not list")
# How many of its versions this machine has otherwise: those the record
# would name had it been written here.
here = dict(line.split("\t") for line in subprocess.run(
    ["dpkg-query", "-W", "-f=${Package}\t${Version}\n"], capture_output=True, text=True,
    check=False).stdout.splitlines() if line.count("\t") == 1)
elsewhere = sorted(package for package, pinned in dependencies.items()
                   if here.get(package, pinned) != pinned)
if faults:
    sys.exit(f"{folder}:\n  " + "\n  ".join(faults))
print(f"{folder}: {len(release)} files, their checksums, SHA256SUMS and a full build record of "
      f"the chroot's packages ({len(elsewhere)} of them at other versions here, such as "
      f"{', '.join(elsewhere[:3]) or 'none'})")
