#!/usr/bin/python3
"""Checks the folder of a release as release/release_folder.py fills it, by
means of its own: exactly the release's files, a .sha256 beside each and
SHA256SUMS, all of them right; and the build record read with Debian's own
deb822 parser (python3-debian), with every field that deb-buildinfo(5)
requires, checksums and sizes of every other file, and an
Installed-Build-Depends that holds every essential package, the packages
the builds name, and whatever each of its packages depends on, at the
versions installed.

Usage: release_folder_test.py FOLDER   (with Debian's Python, which has
       python3-debian)
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile

from debian import deb822

folder = sys.argv[1]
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
            "Environment"]
absent = [field for field in required if field not in record]
if absent:
    fault(f"the record lacks the fields {absent}")
if record.get("Format") != "1.0" or record.get("Source") != "pairswap" or \
        record.get("Version") != version or record.get("Binary") != "pairswap":
    fault("the record's Format, Source, Binary or Version is not this release's")
if sorted(record.get("Architecture", "").split()) != sorted(cpus.values()):
    fault(f"the record names the architectures {record.get('Architecture')}")
native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                        check=True).stdout.strip()
if record.get("Build-Architecture") != native:
    fault(f"the record was built on {record.get('Build-Architecture')}, not {native}")
if not re.fullmatch(r"[0-9a-f]{40}", record.get("Git-Commit", "")):
    fault(f"the record's Git-Commit is {record.get('Git-Commit')!r}")
if not re.fullmatch(r"[0-9]+", record.get("Source-Date-Epoch", "")):
    fault(f"the record's Source-Date-Epoch is {record.get('Source-Date-Epoch')!r}")
# Build-Tainted-By as dpkg-genbuildinfo itself writes it on this machine,
# for a throw-away source package with one .deb.
with tempfile.TemporaryDirectory() as work:
    os.makedirs(os.path.join(work, "source", "debian"))
    for name, text in (
            ("control", "Source: pairswap\nMaintainer: x <x@example.invalid>\n\n"
                        "Package: pairswap\nArchitecture: any\nDescription: x\n x\n"),
            ("changelog", "pairswap (1.0.0) unstable; urgency=medium\n\n  * x\n\n"
                          " -- x <x@example.invalid>  Thu, 01 Jan 1970 00:00:00 +0000\n"),
            ("files", f"pairswap_1.0.0_{native}.deb misc optional\n")):
        with open(os.path.join(work, "source", "debian", name), "w", encoding="utf-8") as made:
            made.write(text)
    with open(os.path.join(work, f"pairswap_1.0.0_{native}.deb"), "wb"):
        pass
    generated = deb822.BuildInfo(subprocess.run(
        ["dpkg-genbuildinfo", "--build=binary", "-O"], cwd=os.path.join(work, "source"),
        capture_output=True, text=True, check=True).stdout)
if record.get("Build-Tainted-By", "").split() != generated.get("Build-Tainted-By", "").split():
    fault(f"the record's Build-Tainted-By is {record.get('Build-Tainted-By', '').split()}, "
          f"dpkg-genbuildinfo's {generated.get('Build-Tainted-By', '').split()}")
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

# Installed-Build-Depends, against what dpkg says is installed.
dependencies = {}
for relation in record.relations["installed-build-depends"]:
    (package,) = relation
    dependencies[package["name"]] = package["version"][1]
status = subprocess.run(
    ["dpkg-query", "-W", "-f=${db:Status-Status}\\t${Package}\\t${Architecture}\\t${Version}\\t"
     "${Essential}\\t${Pre-Depends}\\t${Depends}\\t${Provides}\\n"],
    capture_output=True, text=True, check=True).stdout
packages = [(name, architecture, version_installed, essential,
             ", ".join(part for part in (pre_depends, depends) if part), provides)
            for _, name, architecture, version_installed, essential, pre_depends, depends, provides
            in (line.split("\t") for line in status.splitlines())
            if _ == "installed"]
native_packages = {name: (version_installed, essential, depends, provides)
                   for name, architecture, version_installed, essential, depends, provides
                   in packages if architecture in (native, "all")}
provided = {}
for name, (_, _, _, provides) in native_packages.items():
    for entry in deb822.PkgRelation.parse_relations(provides) if provides else []:
        provided.setdefault(entry[0]["name"], set()).add(name)
for package, pinned in dependencies.items():
    if native_packages.get(package, (None,))[0] != pinned:
        fault(f"the record has {package} (= {pinned}), which is not what is installed")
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
if faults:
    sys.exit(f"{folder}:\n  " + "\n  ".join(faults))
print(f"{folder}: {len(release)} files, their checksums, SHA256SUMS and a full build record")
