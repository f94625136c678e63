#!/usr/bin/env python3
"""Makes the Debian package of one Linux release from the folder that its
archive was packed from, with dpkg-deb, so that it holds the same install:
/usr/bin/pairswap, the manual page gzipped, the README and install.md, the
runtimes' notices and index, a changelog and a machine-readable copyright
file, but not the archive's install.sh and uninstall.sh. The
full licence texts that Debian keeps in /usr/share/common-licenses are not
shipped again; the copyright file and the index point there. Built-Using
names the source packages of the runtimes linked in, as the index does.

Its bytes depend only on the staged files and the given time: every file is
given its mode (0755 for folders and the program, 0644 for the rest) and the
release's time, owned by root, and compressed with gzip, whose output does
not depend on the number of processors as xz's may.

Usage: pack_deb.py EPOCH FOLDER VERSION ARCHITECTURE static-pie|static CHANGES OUTPUT
ARCHITECTURE is the processor as dpkg names it; the next word says how the
program is linked. CHANGES is the project's CHANGELOG.md, whose entry for
the version goes into the package's changelog.
"""

import email.utils
import gzip
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import textwrap

epoch, folder, version, architecture, program_kind, changes, output = sys.argv[1:8]
epoch = int(epoch)
# lintian takes a static PIE for a shared library, which then misses the C
# library among its prerequisites, and marks a static program that is not
# position-independent as such: both are by design, so that the program
# runs on any Linux of its processor whatever its C library.
OVERRIDDEN = {"static-pie": "shared-library-lacks-prerequisites",
              "static": "statically-linked-binary"}[program_kind]
# The project has no mail address yet: .invalid is the name kept for one
# that reaches nobody.
MAINTAINER = "pairswap developers <developers@pairswap.invalid>"

CONTROL = f"""Package: pairswap
Version: {version}
Architecture: {architecture}
Maintainer: {MAINTAINER}
Installed-Size: {{size}}
{{built_using}}Section: utils
Priority: optional
Description: exchange the two digits of every pair of a number
 pairswap asks for a whole number and prints its code: the number's decimal
 digits are split into pairs counted from the units end, and the two digits
 of every pair are exchanged, so 1234 becomes 2143 and 123 becomes 1032.
 .
 On a terminal it then waits for one key, so that the answer stays on a
 console window that closes when the program ends. The program is linked
 statically and needs no other package.
"""

# The Files stanzas name the source's paths, all of them pairswap's own.
# The program built from them holds the runtimes too, whose licences the
# header's comment gives, as the licence index does.
COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pairswap
Comment: The program is linked statically: besides pairswap's own code it
 holds the runtime libraries named in
 /usr/share/doc/pairswap/licenses/index.txt, each under its own licence.
 .
 The GNU C Library is free software; you can redistribute it and/or modify
 it under the terms of the GNU Lesser General Public License as published by
 the Free Software Foundation; either version 2.1 of the License, or (at
 your option) any later version. Some of its files have permissive terms of
 their own, in /usr/share/doc/pairswap/licenses/glibc.txt.
 .
 GCC's runtime libraries are free software; you can redistribute them and/or
 modify them under the terms of the GNU General Public License as published
 by the Free Software Foundation; either version 3, or (at your option) any
 later version, with the GCC Runtime Library Exception 3.1, whose full text
 is in /usr/share/doc/pairswap/licenses/gcc.txt.
 .
 On Debian systems, the full text of the GNU Lesser General Public License
 version 2.1 can be found in the file /usr/share/common-licenses/LGPL-2.1,
 and that of the GNU General Public License version 3 in the file
 /usr/share/common-licenses/GPL-3.

Files: *
Copyright: 2026 the pairswap developers
License: none

License: none
 No licence has been chosen yet for pairswap's own files, so nothing gives
 leave to share or change them.
"""

# The full licence texts that Debian keeps, by the names the archives give
# them.
COMMON_LICENCES = {"GPL-3.txt": "GPL-3", "LGPL-2.1.txt": "LGPL-2.1"}


def changelog():
    """The version's entry of CHANGELOG.md in Debian's changelog format: its
    list items as the entry's items, folded at 80 columns."""
    with open(changes, encoding="utf-8") as source:
        # Keep a Changelog's heading: "## [VERSION] - YYYY-MM-DD".
        entry = re.search(rf"^## \[{re.escape(version)}\] - [0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}\n"
                          r"(.*?)(?=^## |\Z)", source.read(), re.MULTILINE | re.DOTALL)
    if entry is None:
        sys.exit(f"pack_deb.py: {changes} has no entry for {version}")
    items = re.findall(r"^- (.*(?:\n  .*)*)", entry[1], re.MULTILINE)
    if not items:
        sys.exit(f"pack_deb.py: the entry for {version} in {changes} lists no change")
    lines = [textwrap.fill(" ".join(item.split()), width=80, initial_indent="  * ",
                           subsequent_indent="    ", break_on_hyphens=False) for item in items]
    when = email.utils.formatdate(epoch, usegmt=True).replace("GMT", "+0000")
    return (f"pairswap ({version}) unstable; urgency=medium\n\n" + "\n".join(lines) +
            f"\n\n -- {MAINTAINER}  {when}\n")


# The sources of the runtimes themselves. A cross build links them from
# Debian's cross packages, whose own sources (cross-toolchain-base,
# gcc-12-cross) only repackage them; those packages' Built-Using names these.
RUNTIME_SOURCES = ("glibc", "gcc-12")


def built_using(index):
    """The source packages that the index names for the runtimes linked in,
    and the runtimes' own sources that the packages linked from were built
    from, as Built-Using lists them."""
    sources = re.findall(r"^  (?:source {7}| {13})source package (\S+) (\S+)$", index,
                         re.MULTILINE)
    if not sources:
        sys.exit("pack_deb.py: the licence index names no source package")
    linked = re.findall(r"^  (?:linked from  | {13})package (\S+) \S+$", index, re.MULTILINE)
    for package in linked:
        field = subprocess.run(["dpkg-query", "-W", "-f=${Built-Using}", package],
                               capture_output=True, text=True, check=True).stdout
        sources += [(name, source_version) for name, source_version in
                    re.findall(r"([^\s,]+) \(= ([^)]+)\)", field) if name in RUNTIME_SOURCES]
    return ", ".join(f"{package} (= {source_version})"
                     for package, source_version in sorted(set(sources)))


def pointing_to_common_licences(index):
    """The index as the package holds it: the full texts it names are
    Debian's own. The words it changes are licences.cmake's; where they are
    not found, the package would name files that it does not hold."""
    archived = ("This folder has their notices and the full texts of the licences that "
                "those notices invoke for them.")
    packaged = ("This folder has their notices; the full texts of the licences that those "
                "notices invoke for them are Debian's, in /usr/share/common-licenses.")
    paragraphs = index.split("\n\n")
    for number, paragraph in enumerate(paragraphs):
        if archived in " ".join(paragraph.split()):
            paragraphs[number] = textwrap.fill(" ".join(paragraph.split()).replace(
                archived, packaged), width=80, break_on_hyphens=False)
    index = "\n\n".join(paragraphs)
    for text, common in COMMON_LICENCES.items():
        index = index.replace(f"({text})", f"({common})")
    if "/usr/share/common-licenses." not in index or any(text in index
                                                          for text in COMMON_LICENCES):
        sys.exit("pack_deb.py: the licence index's words are not those it knows how to change")
    return index

OVERRIDES = f"""# The program is linked statically by design, its C library included, so
# that it runs on any Linux of its processor: it needs no other package.
pairswap: {OVERRIDDEN} [usr/bin/pairswap]
"""


def write_gzipped(path, data):
    # As gzip -9n: no name and no time in the header.
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9,
                                                filename="", mtime=0) as packed:
        packed.write(data)


def stage(root):
    usr = os.path.join(root, "usr")
    doc = os.path.join(usr, "share", "doc", "pairswap")
    man = os.path.join(usr, "share", "man", "man1")
    for path in (os.path.join(usr, "bin"), doc, man):
        os.makedirs(path)
    shutil.copyfile(os.path.join(folder, "bin", "pairswap"), os.path.join(usr, "bin", "pairswap"))
    with open(os.path.join(folder, "share", "man", "man1", "pairswap.1"), "rb") as page:
        write_gzipped(os.path.join(man, "pairswap.1.gz"), page.read())
    shutil.copytree(os.path.join(folder, "share", "doc", "pairswap"), doc, dirs_exist_ok=True)
    # Only a program linked statically holds runtimes, and brings their
    # notices and index along.
    licences = os.path.join(doc, "licenses")
    built_using_line = ""
    if os.path.isdir(licences):
        for text in COMMON_LICENCES:
            os.remove(os.path.join(licences, text))
        with open(os.path.join(licences, "index.txt"), encoding="utf-8") as index_file:
            index = index_file.read()
        with open(os.path.join(licences, "index.txt"), "w", encoding="utf-8") as index_file:
            index_file.write(pointing_to_common_licences(index))
        built_using_line = f"Built-Using: {built_using(index)}\n"
    write_gzipped(os.path.join(doc, "changelog.gz"), changelog().encode())
    with open(os.path.join(doc, "copyright"), "w", encoding="utf-8") as copyright_file:
        copyright_file.write(COPYRIGHT)
    overrides = os.path.join(usr, "share", "lintian", "overrides")
    os.makedirs(overrides)
    with open(os.path.join(overrides, "pairswap"), "w", encoding="utf-8") as overrides_file:
        overrides_file.write(OVERRIDES)

    # What dpkg checks the installed files against (debsums), and the size
    # as dpkg counts it: KiB for each file, rounded up, and one per folder.
    sums, size = [], 0
    for parent, folders, names in sorted(os.walk(root)):
        folders.sort()
        size += len(folders)
        for name in sorted(names):
            path = os.path.join(parent, name)
            with open(path, "rb") as installed:
                sums.append(f"{hashlib.md5(installed.read()).hexdigest()}  "
                            f"{os.path.relpath(path, root)}\n")
            size += (os.path.getsize(path) + 1023) // 1024
    control = os.path.join(root, "DEBIAN")
    os.mkdir(control)
    with open(os.path.join(control, "md5sums"), "w", encoding="ascii") as sums_file:
        sums_file.write("".join(sums))
    with open(os.path.join(control, "control"), "w", encoding="utf-8") as control_file:
        control_file.write(CONTROL.format(size=size, built_using=built_using_line))

    program = os.path.join(usr, "bin", "pairswap")
    for parent, folders, names in os.walk(root):
        for name in folders:
            os.chmod(os.path.join(parent, name), 0o755)
        for name in names:
            path = os.path.join(parent, name)
            os.chmod(path, 0o755 if path == program else 0o644)
        for name in folders + names:
            os.utime(os.path.join(parent, name), (epoch, epoch))
    os.chmod(root, 0o755)
    os.utime(root, (epoch, epoch))


with tempfile.TemporaryDirectory() as staging:
    root = os.path.join(staging, "root")
    os.mkdir(root)
    stage(root)
    subprocess.run(["dpkg-deb", "--root-owner-group", "-Zgzip", "-z9", "--build", root, output],
                   check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, "SOURCE_DATE_EPOCH": str(epoch)})
