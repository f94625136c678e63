#!/usr/bin/env python3
"""Makes the Debian package of one Linux release from the folder that its
archive was packed from, with dpkg-deb, so that it holds the same install:
/usr/bin/pairswap, the manual page gzipped, the README and the runtimes'
licence texts and index, a changelog and a machine-readable copyright file.

Its bytes depend only on the staged files and the given time: every file is
given its mode (0755 for folders and the program, 0644 for the rest) and the
release's time, owned by root, and compressed with gzip, whose output does
not depend on the number of processors as xz's may.

Usage: pack_deb.py EPOCH FOLDER VERSION ARCHITECTURE static-pie|static OUTPUT
ARCHITECTURE is the processor as dpkg names it; the next word says how the
program is linked.
"""

import email.utils
import gzip
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

epoch, folder, version, architecture, program_kind, output = sys.argv[1:7]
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
Section: utils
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

COPYRIGHT = """Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pairswap
Comment: The program is linked statically: it holds pairswap's own code and
 the runtime libraries named in /usr/share/doc/pairswap/licenses/index.txt,
 each under its own licence. That folder also holds their notices:
 glibc.txt, with the permissive terms of some of the GNU C Library's files,
 and gcc.txt, with the text of the GCC Runtime Library Exception 3.1.

Files: *
Copyright: 2026 the pairswap developers
License: none

Files: usr/bin/pairswap
Copyright: 2026 the pairswap developers
 1991-2023 Free Software Foundation, Inc. and the other authors of the GNU C Library
 and of GCC's runtime libraries
License: none and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1 exception

License: none
 No licence has been chosen yet for pairswap's own files, so nothing gives
 leave to share or change them.

License: LGPL-2.1+
 The GNU C Library is free software; you can redistribute it and/or modify
 it under the terms of the GNU Lesser General Public License as published by
 the Free Software Foundation; either version 2.1 of the License, or (at
 your option) any later version.
 .
 On Debian systems, the full text of the GNU Lesser General Public License
 version 2.1 can be found in the file /usr/share/common-licenses/LGPL-2.1.

License: GPL-3+ with GCC-exception-3.1 exception
 GCC's runtime libraries are free software; you can redistribute them and/or
 modify them under the terms of the GNU General Public License as published
 by the Free Software Foundation; either version 3, or (at your option) any
 later version, with the GCC Runtime Library Exception 3.1, whose full text
 is in /usr/share/doc/pairswap/licenses/gcc.txt.
 .
 On Debian systems, the full text of the GNU General Public License version
 3 can be found in the file /usr/share/common-licenses/GPL-3.
"""

CHANGELOG = f"""pairswap ({version}) unstable; urgency=medium

  * Release {version}.

 -- {MAINTAINER}  {email.utils.formatdate(epoch, usegmt=True).replace("GMT", "+0000")}
"""

OVERRIDES = f"""# The program is linked statically by design, its C library included, so
# that it runs on any Linux of its processor: it needs no other package.
pairswap: {OVERRIDDEN} [usr/bin/pairswap]
"""


def write_gzipped(path, data):
    # -9n: no name and the release's time in the header.
    with open(path, "wb") as raw, gzip.GzipFile(fileobj=raw, mode="wb", compresslevel=9,
                                                filename="", mtime=epoch) as packed:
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
    write_gzipped(os.path.join(doc, "changelog.gz"), CHANGELOG.encode())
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
        control_file.write(CONTROL.format(size=size))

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
