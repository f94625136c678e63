#!/usr/bin/env python3
"""Makes a build's release archive with CPack, as the package workflows do,
checks its name, its checksum and exactly what it holds, unpacks it into a
fresh folder and runs the unpacked program through the dialogue test. On
Linux it checks the Debian package beside the archive the same way, with
dpkg-deb, and has lintian judge it.

Usage: package_test.py posix|windows static|dynamic CPACK BUILD_DIR VERSION CPU OBJDUMP [EMULATOR...]
"""

import fnmatch
import gzip
import hashlib
import os
import re
import struct
import subprocess
import sys
import tarfile
import tempfile
import zipfile

platform, linking, cpack, build_dir, version, cpu, objdump = sys.argv[1:8]
emulator = sys.argv[8:]
tests = os.path.dirname(os.path.abspath(__file__))

# Each platform's archive: its name, what its one folder holds, the program,
# and the files in it that are the source's own, with their paths there.
ARCHIVES = {
    "posix": (f"pairswap-{version}-linux-{cpu}.tar.gz",
              ["bin/pairswap", "install.sh", "share/doc/pairswap/README.md",
               "share/doc/pairswap/install.md",
               *(f"share/doc/pairswap/licenses/{name}"
                 for name in ["GPL-3.txt", "LGPL-2.1.txt", "gcc.txt", "glibc.txt", "index.txt"]),
               "share/man/man1/pairswap.1", "uninstall.sh"],
              "bin/pairswap",
              {"install.sh": "release/install.sh", "uninstall.sh": "release/uninstall.sh",
               "share/doc/pairswap/README.md": "README.md",
               "share/doc/pairswap/install.md": "docs/install.md"}),
    "windows": (f"pairswap-{version}-windows-{cpu}.zip",
                ["README.md", "install.md",
                 *(f"licenses/{name}"
                   for name in ["GPL-3.txt", "gcc.txt", "index.txt", "mingw-w64.txt"]),
                 "pairswap.exe"],
                "pairswap.exe",
                {"README.md": "README.md", "install.md": "docs/install.md"}),
}
name, expected, program_path, sources = ARCHIVES[platform]
notices = [path for path in expected if "licenses/" in path]
if linking != "static":
    # Only what is linked in brings its licence notice along.
    expected = [path for path in expected if path not in notices]
    notices = []
top = name.removesuffix(".tar.gz").removesuffix(".zip")
DEB_ARCHITECTURES = {"x86_64": "amd64", "aarch64": "arm64", "armv7l": "armhf", "riscv64": "riscv64"}
deb = f"pairswap_{version}_{DEB_ARCHITECTURES[cpu]}.deb" if platform == "posix" else None


def zip_time(entry):
    """The time of a zip entry as Unix counts it, from its extended time stamp
    (Info-ZIP's extra field 0x5455), or None. Unless the entry was made by
    Unix, unzip reads neither that time nor the modes."""
    extra = entry.extra
    while len(extra) >= 4 and entry.create_system == 3:
        tag, size = struct.unpack("<HH", extra[:4])
        if tag == 0x5455 and size >= 5 and extra[4] & 1:
            return struct.unpack("<l", extra[5:9])[0]
        extra = extra[4 + size:]
    return None


def unpack(archive, folder):
    """Unpacks the archive and returns each entry as (name, mode, owner, time),
    folders with a slash at the end of their names."""
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as packed:
            packed.extractall(folder)
            return [(entry.filename, entry.external_attr >> 16 & 0o7777, None, zip_time(entry))
                    for entry in packed.infolist()]
    with tarfile.open(archive) as packed:
        # Python before 3.11.4 has no extraction filters; the archive is our own.
        packed.extractall(folder, **({"filter": "tar"} if hasattr(tarfile, "tar_filter") else {}))
        return [(entry.name + ("/" if entry.isdir() else ""), entry.mode,
                 (entry.uid, entry.gid, entry.uname, entry.gname), entry.mtime)
                for entry in packed.getmembers()]


def release_time():
    """The time the archive's entries carry: the build's release time, which
    a zip cannot hold before 1980."""
    with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as config:
        return max(int(re.search(r'CPACK_PAIRSWAP_SOURCE_DATE_EPOCH "([0-9]+)"', config.read())[1]),
                   315532800)


def linked_packages(link_map):
    """The Debian packages whose files the linker took into the program, as
    its map records them: the archives it took members from, and the object
    files it loaded, other than the program's own."""
    with open(link_map, encoding="utf-8", errors="replace") as lines:
        taken = {os.path.realpath(match[1] or match[2])
                 for match in re.finditer(r"^(?:(/[^ (\n]+\.a)\(|LOAD (/\S+\.o)$)", lines.read(),
                                          re.MULTILINE)}
    owners = subprocess.run(["dpkg-query", "-S", *sorted(taken)], capture_output=True, text=True,
                            check=True).stdout
    return sorted({re.match(r"[^:, ]+", line)[0] for line in owners.splitlines()})


def fail(what, of=name):
    sys.exit(f"{of}: {what}")


def check_checksum(path):
    """The checksum file reads as sha256sum -c expects it."""
    with open(path, "rb") as packed, open(path + ".sha256", encoding="utf-8") as checksum:
        expected = f"{hashlib.sha256(packed.read()).hexdigest()}  {os.path.basename(path)}\n"
        if checksum.read() != expected:
            fail("the checksum file does not match", os.path.basename(path))


def check_deb(path, archive_folder, released, work):
    """The Debian package: its fields, exactly what it holds, the program in
    it run, and lintian's word."""
    def dpkg_deb(option, *after):
        return subprocess.run(["dpkg-deb", option, path, *after], capture_output=True, text=True,
                              check=True).stdout

    check_checksum(path)
    fields = dict(re.findall(r"^([A-Za-z-]+): (.*)$", dpkg_deb("-f"), re.MULTILINE))
    wanted = {"Package": "pairswap", "Version": version,
              "Architecture": DEB_ARCHITECTURES[cpu], "Section": "utils"}
    if any(fields.get(field) != value for field, value in wanted.items()) or "Depends" in fields:
        fail(f"has the fields {fields}, expected {wanted} and no Depends", deb)
    if len(dpkg_deb("-f", "Description").splitlines()) < 2:
        fail("has no extended description", deb)
    # Built-Using names the source packages of what the linker took in, and
    # for a cross build, whose packages only repackage the runtimes, the
    # runtimes' own sources, glibc and gcc-12, as those packages' Built-Using
    # gives them; a program linked dynamically holds none.
    sources = []
    if linking == "static":
        listed = subprocess.run(
            ["dpkg-query", "-W", "-f=${source:Package} (= ${source:Version})\t${Built-Using}\n",
             *linked_packages(os.path.join(build_dir, "pairswap.map"))],
            capture_output=True, text=True, check=True).stdout
        sources = set()
        for line in listed.splitlines():
            source, built_using = line.split("\t")
            sources |= {source, *(entry for entry in built_using.split(", ")
                                  if entry.split(" ")[0] in ("glibc", "gcc-12"))}
        sources = sorted(sources)
        if not {"glibc", "gcc-12"} <= {entry.split()[0] for entry in sources}:
            fail(f"links runtimes whose sources are not glibc and gcc-12: {sources}", deb)
    if sources != sorted(filter(None, fields.get("Built-Using", "").split(", "))):
        fail(f"has Built-Using: {fields.get('Built-Using')}, expected {sources}", deb)
    doc = "usr/share/doc/pairswap/"
    # The full licence texts are Debian's own, in /usr/share/common-licenses.
    expected_files = sorted(["usr/bin/pairswap", "usr/share/man/man1/pairswap.1.gz",
                             "usr/share/lintian/overrides/pairswap",
                             *(doc + file for file in ["README.md", "changelog.gz", "copyright",
                                                        "install.md"]),
                             *(doc + notice.removeprefix("share/doc/pairswap/")
                               for notice in notices
                               if not notice.endswith(("/GPL-3.txt", "/LGPL-2.1.txt")))])
    listed = []
    for line in dpkg_deb("-c").splitlines():
        mode, owner, _, _, _, entry = line.split(None, 5)
        if owner != "root/root":
            fail(f"{entry} is owned by {owner}", deb)
        if not mode.startswith("d"):
            listed.append(entry.removeprefix("./"))
    if sorted(listed) != expected_files:
        fail(f"holds {sorted(listed)}, expected {expected_files}", deb)
    installed = os.path.join(work, "installed")
    dpkg_deb("-x", installed)
    for entry in listed:
        if int(os.stat(os.path.join(installed, entry)).st_mtime) != released:
            fail(f"{entry} is not dated the release time {released}", deb)
    with gzip.open(os.path.join(installed, "usr/share/man/man1/pairswap.1.gz")) as page, \
            open(os.path.join(archive_folder, "share/man/man1/pairswap.1"), "rb") as archived:
        if page.read() != archived.read():
            fail("holds another manual page than the archive", deb)
    # The index names no licence text that the package does not hold.
    if notices:
        with open(os.path.join(installed, doc, "licenses/index.txt"), encoding="utf-8") as index:
            named = set(re.findall(r"[\w.+-]+\.txt", index.read()))
        absent = sorted(name for name in named
                        if not os.path.exists(os.path.join(installed, doc, "licenses", name)))
        if absent:
            fail(f"its licence index names {absent}, which it does not hold", deb)
    for member in ("usr/share/man/man1/pairswap.1.gz", doc + "changelog.gz"):
        with open(os.path.join(installed, member), "rb") as packed:
            if struct.unpack("<I", packed.read(8)[4:8])[0] != 0:
                fail(f"{member} stores a time, as gzip -n does not", deb)
    # The copyright file's Files stanzas name paths of the source, as the
    # machine-readable format has them, not of the package.
    with open(os.path.join(installed, doc, "copyright"), encoding="utf-8") as copyright_file:
        patterns = [pattern for field in re.findall(r"^Files: (.*)$", copyright_file.read(),
                                                    re.MULTILINE) for pattern in field.split()]
    top = os.path.dirname(tests)
    source_files = []
    for parent, folders, names in os.walk(top):
        if parent == top:
            folders[:] = [folder for folder in folders if folder not in ("build", ".git")]
        source_files += [os.path.relpath(os.path.join(parent, name), top) for name in names]
    strays = [pattern for pattern in patterns
              if not any(fnmatch.fnmatchcase(path, pattern) for path in source_files)]
    if not patterns or strays:
        fail(f"has a copyright file whose Files name no file of the source: {strays}", deb)
    # The changelog carries the version's entry of CHANGELOG.md.
    with gzip.open(os.path.join(installed, doc + "changelog.gz"), "rt", encoding="utf-8") as log, \
            open(os.path.join(tests, "..", "CHANGELOG.md"), encoding="utf-8") as changes:
        text = changes.read()
        # Keep a Changelog's form: what is not released yet on top, then
        # each version with its day.
        if not text.startswith("# Changelog\n") or "\n## [Unreleased]\n" not in text:
            fail("CHANGELOG.md is not in Keep a Changelog's form", deb)
        entry = re.search(rf"^## \[{re.escape(version)}\] - [0-9]{{4}}-[0-9]{{2}}-[0-9]{{2}}\n"
                          r"(.*?)(?=^## |\Z)", text, re.MULTILINE | re.DOTALL)[1]
        logged = log.read()
        items = re.findall(r"^- (.*(?:\n  .*)*)", entry, re.MULTILINE)
        if not logged.startswith(f"pairswap ({version}) ") or not items or any(
                " ".join(item.split()) not in " ".join(logged.split()) for item in items):
            fail(f"has a changelog without the entry for {version} in CHANGELOG.md", deb)
    subprocess.run([sys.executable, os.path.join(tests, "dialogue_test.py"), platform, *emulator,
                    os.path.join(installed, "usr/bin/pairswap")], check=True)
    if linking == "static":
        # A build linked for testing only is no release, and lintian rightly
        # asks a dynamically linked program for its Depends.
        # At every level, experimental and pedantic tags included: nothing
        # but the package's own documented override.
        result = subprocess.run(["lintian", "-EvIL", "+pedantic", "--fail-on",
                                 "error,warning,info,pedantic", path],
                                capture_output=True, text=True)
        if result.returncode != 0:
            fail(f"lintian finds fault:\n{result.stdout}{result.stderr}", deb)


with tempfile.TemporaryDirectory() as work:
    packages, unpacked = os.path.join(work, "packages"), os.path.join(work, "unpacked")
    subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                   check=True, stdout=subprocess.DEVNULL)
    archive = os.path.join(packages, name)
    made = sorted(entry for entry in os.listdir(packages)
                  if os.path.isfile(os.path.join(packages, entry)))
    wanted_files = sorted([name, name + ".sha256", *([deb, deb + ".sha256"] if deb else [])])
    if made != wanted_files:
        fail(f"CPack made {made}, expected {wanted_files}")
    check_checksum(archive)

    entries = unpack(archive, unpacked)
    released = release_time()
    listed = sorted(entry for entry, _, _, _ in entries if not entry.endswith("/"))
    if listed != [f"{top}/{path}" for path in expected]:
        fail(f"holds {listed}, expected {expected} in one folder {top}")
    for entry, mode, owner, when in entries:
        wanted = 0o755 if entry.endswith("/") or entry.endswith(program_path) else 0o644
        if mode != wanted or owner not in (None, (0, 0, "root", "root")):
            fail(f"{entry} has mode {mode:o} and owner {owner}, expected {wanted:o} and root")
        if when != released:
            fail(f"{entry} is dated {when}, expected the release time {released}")

    folder = os.path.join(unpacked, top)
    for packed_path, source_path in sources.items():
        with open(os.path.join(folder, packed_path), "rb") as packed, \
                open(os.path.join(tests, "..", source_path), "rb") as source:
            if packed.read() != source.read():
                fail(f"{packed_path} is not the project's {source_path}")
    for notice in notices:
        if os.path.getsize(os.path.join(folder, notice)) == 0:
            fail(f"{notice} is empty")
    # The index names every notice and licence text beside it, and exactly
    # the packages that the linker took files from, in lines that fit a
    # terminal.
    if notices:
        index_path = next(path for path in notices if path.endswith("index.txt"))
        with open(os.path.join(folder, index_path), encoding="utf-8") as index:
            index_text = index.read()
        for notice in notices:
            if os.path.basename(notice) not in index_text and notice != index_path:
                fail(f"{index_path} does not name {os.path.basename(notice)}")
        named = sorted(re.findall(r"^  (?:linked from|           )  package (\S+) ", index_text,
                                  re.MULTILINE))
        linked = linked_packages(os.path.join(build_dir, "pairswap.map"))
        if named != linked:
            fail(f"{index_path} names the packages {named}; the program was linked from {linked}")
        for line in index_text.splitlines():
            if len(line) > 80:
                fail(f"{index_path} has a line of {len(line)} columns: {line!r}")

    program = os.path.join(folder, program_path)
    symbols = subprocess.run([objdump, "-t", program], capture_output=True, text=True, check=True)
    if symbols.stdout.partition("SYMBOL TABLE:")[2].strip() not in ("", "no symbols"):
        fail(f"{program_path} is not stripped")
    sections = subprocess.run([objdump, "-h", program], capture_output=True, text=True,
                              check=True).stdout
    if re.search(r"^\s*\d+\s+\.comment\s", sections, re.MULTILINE):
        fail(f"{program_path} keeps the compilers' names (.comment)")

    # The program runs from where it was unpacked, nothing else beside it.
    subprocess.run([sys.executable, os.path.join(tests, "dialogue_test.py"), platform, *emulator,
                    program], check=True)

    if deb:
        check_deb(os.path.join(packages, deb), folder, released, work)
