#!/usr/bin/python3 -B
"""Runs the release check (release/check_release.py) as docs/release.md
says, on a table of right and wrong downloads made from the real release
folder: each must end with its own exit status and say what it must, never
with a traceback, and never wait on what the download holds. After every
case, the user's clone must be as it was, byte for byte: its branch, HEAD,
refs and files, no byte-code cache among them. The cases that rebuild share
one chroot, which the first of them makes, in the test's own cache.

The project's repository is played by a bare clone of this one, which the
documented tag step tags; the user's clones are made from it. Every case
runs with PYTHONDONTWRITEBYTECODE unset and with CC, CXX and the build
flags of a user who builds with clang.

Usage: release_check_test.py [PATTERN]   (after release/make_release.sh, in
       the clone that made build/release-files in the release's chroot, with
       Debian's Python, mmdebstrap and Debian's archive within reach; with
       PATTERN, only the cases whose names it matches, a regular expression)
"""

import sys

sys.dont_write_bytecode = True

import hashlib  # noqa: E402
import os  # noqa: E402
import re  # noqa: E402
import shlex  # noqa: E402
import shutil  # noqa: E402
import signal  # noqa: E402
import stat  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402
from collections import namedtuple  # noqa: E402
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer  # noqa: E402

from release_docs import CHECK_LINE as LINES  # noqa: E402
from release_docs import DOCS, RECORD, RELEASE, SOURCE, VERSION, tag_as_docs_say  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE, "release"))
import build_record  # noqa: E402
import chroot  # noqa: E402
from platforms import COMMON, platforms  # noqa: E402

with open(os.path.join(RELEASE, RECORD), "rb") as record_file:
    READ = build_record.read(record_file.read(), RECORD)
COMMIT = READ["Git-Commit"]
GCC, GPP, LIBC = (READ.packages()[name] for name in ("gcc-12", "g++-12", "libc6"))
ARCHIVE = f"pairswap-{VERSION}-linux-x86_64.tar.gz"
DEB = f"pairswap_{VERSION}_amd64.deb"
ZIP = f"pairswap-{VERSION}-windows-i686.zip"
SOURCES = f"pairswap-{VERSION}-source.tar.gz"
EVERYTHING = [ARCHIVE, DEB, ZIP, "SHA256SUMS", RECORD]
with open(os.path.join(RELEASE, "SHA256SUMS"), encoding="utf-8") as listed:
    EVERYTHING_LISTED = listed.read().splitlines()
# A user who builds with clang, and Python's default of writing byte code.
ENVIRONMENT = {**{key: value for key, value in os.environ.items()
                  if key not in ("PYTHONDONTWRITEBYTECODE", "XDG_CACHE_HOME")},
               "CC": "clang", "CXX": "clang++", "CFLAGS": "-O0", "CXXFLAGS": "-O0",
               "LDFLAGS": "-fuse-ld=gold", "CMAKE_BUILD_TYPE": "Debug",
               # A git variable that would turn the check's git elsewhere.
               "GIT_DIR": "/nonexistent"}
# A case ends well within this, one that builds within BUILDING: a check
# that waits on what the download holds is stopped and fails.
PATIENCE, BUILDING = 60, 900
ONLY = re.compile(sys.argv[1] if len(sys.argv) > 1 else "")

work = tempfile.mkdtemp(prefix="pairswap-release-check-")
# The check's own work folders are made here, where the signal cases look
# for what it left running.
ENVIRONMENT["TMPDIR"] = os.path.join(work, "tmp")
os.makedirs(ENVIRONMENT["TMPDIR"])
home = os.path.join(work, "home")
download = os.path.join(work, "download")
origin = os.path.join(work, "pairswap.git")
clone = os.path.join(home, "src", "pairswap")
marker = os.path.join(work, "the-commit-ran")
# Where the check keeps its chroots, for a user whose HOME is HOME.
CACHE = os.path.join(home, ".cache", "pairswap", "chroots")
# Debian's archive, as the check's sources, and one that cannot be reached.
DEBIAN = [line for line in chroot.default_sources() if "deb.debian.org" in line]
REFUSING = "deb http://127.0.0.1:9/debian bookworm main"


def git(tree, *arguments):
    return subprocess.run(["git", "-C", tree, *arguments], capture_output=True, text=True,
                          check=True).stdout


def state(tree):
    """What the check must leave as it was in the user's clone: git's view
    of it, then every byte under it."""
    branch = subprocess.run(["git", "-C", tree, "symbolic-ref", "-q", "HEAD"],
                            capture_output=True, text=True).stdout
    seen = [branch, git(tree, "rev-parse", "HEAD"), git(tree, "for-each-ref"),
            git(tree, "status", "--porcelain", "--ignored"), git(tree, "worktree", "list")]
    files = hashlib.sha256()
    for parent, folders, names in os.walk(tree):
        folders.sort()
        for name in sorted(names):
            path = os.path.join(parent, name)
            files.update(path.encode() + b"\0")
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as opened:
                    files.update(opened.read())
    return seen + [files.hexdigest()]


def sha256(name):
    return subprocess.run(["sha256sum", name], cwd=download, capture_output=True, text=True,
                          check=True).stdout.split()[0]


# The ways to spoil a download, each done in the download folder.
def changed(name):
    with open(os.path.join(download, name), "ab") as spoilt:
        spoilt.write(b"changed")


def byte_changed(name, old=None, new=None):
    """NAME with OLD changed to NEW, or its last byte flipped."""
    path = os.path.join(download, name)
    with open(path, "rb") as spoilt:
        data = spoilt.read()
    data = data.replace(old, new, 1) if old else data[:-1] + bytes([data[-1] ^ 1])
    with open(path, "wb") as spoilt:
        spoilt.write(data)


def edit_sums(edit, name="SHA256SUMS"):
    path = os.path.join(download, name)
    with open(path, "rb") as sums:
        lines = sums.read().decode().splitlines(keepends=True)
    with open(path, "wb") as sums:
        sums.write("".join(edit(lines)).encode())


def line_anew(name, form="{hash}  {name}\n"):
    """NAME's line made anew in FORM, where the file now is."""
    digest = sha256(name)
    edit_sums(lambda lines: [form.format(hash=digest, name=name) if line.endswith(f" {name}\n")
                             else line for line in lines])


def every_line_in(form):
    def rewrite(lines):
        return [form.format(hash=line.split()[0], name=line.split()[1]) for line in lines]
    edit_sums(rewrite)


def digit_changed(name, file="SHA256SUMS"):
    def change(line):
        return ("1" if line[0] == "0" else "0") + line[1:] if line.endswith(f" {name}\n") \
            else line
    edit_sums(lambda lines: [change(line) for line in lines], file)


def record_edited(old, new):
    """The record changed (OLD, a pattern, to NEW) and its line made anew."""
    path = os.path.join(download, RECORD)
    with open(path, encoding="utf-8") as record:
        text = record.read()
    edited = re.sub(old, new, text, count=1, flags=re.M)
    assert edited != text, old
    with open(path, "w", encoding="utf-8") as record:
        record.write(edited)
    line_anew(RECORD)


def signed(name):
    """NAME, a record, in the armour of an OpenPGP cleartext signature (one
    that nobody made), and its line made anew."""
    path = os.path.join(download, name)
    with open(path, encoding="utf-8") as record:
        text = record.read()
    with open(path, "w", encoding="utf-8") as record:
        record.write("-----BEGIN PGP SIGNED MESSAGE-----\nHash: SHA512\n\n"
                     + re.sub("^-", "- -", text, flags=re.M)
                     + "-----BEGIN PGP SIGNATURE-----\n\niQ==\n-----END PGP SIGNATURE-----\n")
    line_anew(name)


def record_anew(name):
    """NAME's sizes and checksums in the record made anew, where the file
    now is, and the record's line too."""
    with open(os.path.join(download, name), "rb") as opened:
        data = opened.read()
    for field, kind in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                        ("Checksums-Sha256", "sha256")):
        record_edited(rf"(^{field}:\n(?: .*\n)*? )\w+ [0-9]+ ({re.escape(name)}$)",
                      lambda m: f"{m[1]}{hashlib.new(kind, data).hexdigest()} {len(data)} {m[2]}")


def record_digit_changed(name, field):
    """One digit of NAME's checksum in the record's FIELD changed, and the
    record's line made anew."""
    record_edited(rf"(^{field}:\n(?: .*\n)*? )(\w)(\w+ [0-9]+ {re.escape(name)}$)",
                  lambda m: m[1] + ("1" if m[2] == "0" else "0") + m[3])


def renamed_version(version, commit):
    """The source archive and the record renamed to VERSION, the record
    naming it and COMMIT, and SHA256SUMS made anew for both."""
    path = os.path.join(download, RECORD)
    with open(path, encoding="utf-8") as record:
        text = record.read()
    for old in (f"pairswap-{VERSION}", f"pairswap_{VERSION}_"):
        text = text.replace(old, old.replace(VERSION, version))
    text = re.sub(r"^Version: .*$", f"Version: {version}", text, flags=re.M)
    text = re.sub(r"^Git-Commit: .*$", f"Git-Commit: {commit}", text, flags=re.M)
    remove(RECORD)
    names = [f"pairswap-{version}.buildinfo", SOURCES.replace(VERSION, version)]
    with open(os.path.join(download, names[0]), "w", encoding="utf-8") as record:
        record.write(text)
    os.rename(os.path.join(download, SOURCES), os.path.join(download, names[1]))
    with open(os.path.join(download, "SHA256SUMS"), "w", encoding="utf-8") as sums:
        sums.write("".join(f"{sha256(name)}  {name}\n" for name in names))


def executable(name, text):
    path = os.path.join(download, name)
    with open(path, "w", encoding="utf-8") as script:
        script.write(text)
    os.chmod(path, 0o755)


def remove(*names):
    for name in names:
        os.remove(os.path.join(download, name))


def copied(name, as_name):
    shutil.copyfile(os.path.join(download, name), os.path.join(download, as_name))


def replaced(name, make):
    remove(name)
    make(os.path.join(download, name))


def kept_as_the_record_names():
    """The chroot that the first rebuild kept, kept again under the name of
    the download's record: a chroot that is not that record's."""
    with open(os.path.join(download, RECORD), "rb") as opened:
        record = build_record.read(opened.read(), RECORD)
    made = [name for name in os.listdir(CACHE) if name.endswith(".tar")]
    assert len(made) == 1, made
    os.link(os.path.join(CACHE, made[0]),
            os.path.join(CACHE, chroot.pinned_key(record.packages(), record.suites()) + ".tar"))


def no_marker():
    return "the commit's CMake code ran" if os.path.exists(marker) else None


def no_escape(log):
    return "a control character printed as it is" if "\033" in log or "\a" in log else None


BUILT = ("every file checked is what the commit {commit} of v{version} makes, in the chroot "
         "that its record names")
MADE = "making a chroot of the record's [0-9]+ packages with mmdebstrap, from .*"
REUSED = "reusing the chroot of the record's [0-9]+ packages made before, .*"
NOT_TAGGED = "check_release.py: the release is not tagged: .*"
Case = namedtuple("Case", "name files spoil status said clone after command builds",
                  defaults=(None, None, None, False))
# Each: what it guards, the files downloaded, how they are spoilt, the exit
# status, lines the check must print, and where they differ, the clone, a
# check of the log afterwards, and the command. The cases that end before
# any rebuild first.


def cases():
    """The table, once the clones and the commits it names are made."""
    quick = [
        Case("an archive changed, SHA256SUMS kept", EVERYTHING, lambda: changed(ARCHIVE), 1,
             [f"{ARCHIVE}: FAILED, it is [0-9]+ bytes, where the build record says [0-9]+"]),
        Case("an archive a sparse file of a TiB, which the size refuses unread", EVERYTHING,
             lambda: os.truncate(os.path.join(download, ARCHIVE), 1 << 40), 1,
             [f"{ARCHIVE}: FAILED, it is {1 << 40} bytes, where the build record says [0-9]+"]),
        Case("a byte of an archive changed, its size kept", EVERYTHING,
             lambda: byte_changed(ZIP), 1, [f"{ZIP}: FAILED"]),
        Case("the record changed, SHA256SUMS kept", EVERYTHING,
             lambda: byte_changed(RECORD, b"Format: 1.0\n", b"Format: 1.1\n"), 1,
             [f"{RECORD}: FAILED"]),
        Case("one digit of SHA256SUMS changed", EVERYTHING, lambda: digit_changed(ZIP), 1,
             [f"{ZIP}: FAILED, SHA256SUMS and the build record give other SHA-256s for it"]),
        Case("a release file in the folder with no line",
             EVERYTHING, lambda: edit_sums(lambda lines: [l for l in lines if ZIP not in l]), 1,
             [f"{ZIP}: FAILED, SHA256SUMS has no line for it"]),
        Case("two lines for one file, one of them right",
             EVERYTHING, lambda: edit_sums(lambda lines: lines + [f"{'0' * 64}  {DEB}\n"]), 1,
             [f"{DEB}: FAILED, SHA256SUMS has 2 lines for it (.*)"]),
        Case("a line that names a path", EVERYTHING,
             lambda: edit_sums(lambda lines: lines + [f"{'0' * 64}  ./{DEB}\n"]), 2,
             [f"SHA256SUMS:{len(EVERYTHING_LISTED) + 1}: ./{re.escape(DEB)} is not the bare name of "
              "a file of the release"]),
        Case("nothing downloaded but SHA256SUMS and the record", EVERYTHING,
             lambda: remove(ARCHIVE, DEB, ZIP), 2,
             ["check_release.py: SHA256SUMS: no file of the release here to check"]),
        Case("a branch name for the commit", EVERYTHING,
             lambda: record_edited(r"^Git-Commit: .*$", "Git-Commit: main"), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: its Git-Commit 'main' is not a full commit "
              r"id .*: refused"]),
        Case("an empty Git-Commit", EVERYTHING,
             lambda: record_edited(r"^Git-Commit: .*$", "Git-Commit:"), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: its Git-Commit is empty: refused"]),
        Case("no build record", EVERYTHING, lambda: remove(RECORD), 2,
             [r"check_release.py: no build record .*"]),
        Case("300 links to a record of a MiB, an archive changed", EVERYTHING,
             lambda: (record_edited(r"\A", "#" * ((1 << 20) - (1 << 15)) + "\n"),
                      [os.link(os.path.join(download, RECORD),
                               os.path.join(download, f"pairswap-{VERSION} ({n}).buildinfo"))
                       for n in range(300)], changed(ARCHIVE)), 1,
             [f"{ARCHIVE}: FAILED, .*"], command=f"ulimit -v 200000; {LINES}"),
        Case("a second record that differs", EVERYTHING,
             lambda: (copied(RECORD, f"pairswap-{VERSION} (1).buildinfo"),
                      record_edited(r"^Source: pairswap$", "Source: pairswap2")), 2,
             [r"check_release.py: more than one build record here, and they differ: .*"]),
        # The record read strictly.
        Case("a Git-Commit given twice, the first another commit", EVERYTHING,
             lambda: record_edited(r"^Source:", f"Git-Commit: {'e' * 40}\nSource:"), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: the field Git-Commit again, first given on "
              r"line 2: refused"]),
        Case("a line of the record that is not a field", EVERYTHING,
             lambda: record_edited(r"^Source:", "Source pairswap\nSource:"), 2,
             [rf"check_release.py: {RECORD}:2: not a field \(NAME: value\) nor its continuation: "
              "refused"]),
        Case("a second paragraph in the record", EVERYTHING,
             lambda: record_edited(r"\Z", "\nSource: other\n"), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: a second paragraph, where a build record has "
              "one: refused"]),
        Case("an empty required field", EVERYTHING,
             lambda: record_edited(r"^Source: pairswap$", "Source:"), 2,
             [rf"check_release.py: {RECORD}:2: its Source is empty: refused"]),
        Case("shell in a package's version", EVERYTHING,
             lambda: record_edited(r"^ gcc-12 \(= .*\),$",
                                   f" gcc-12 (= {GCC};touch${{IFS}}pwned),"), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: its Installed-Build-Depends holds "
              rf"'gcc-12 \(= {re.escape(GCC)};touch\${{IFS}}pwned\)', which is not .*: refused"]),
        Case("a package name that is not Debian's", EVERYTHING,
             lambda: record_edited(r"^ gcc-12 \(=", " gcc-12`id` (="), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: its Installed-Build-Depends holds "
              r"'gcc-12`id` .*, which is not .*: refused"]),
        Case("a record signed in OpenPGP's cleartext form, a file changed", EVERYTHING,
             lambda: (signed(RECORD), changed(ZIP)), 1,
             [f"{RECORD}: signed with OpenPGP; its signature is not checked here, its bytes are, "
              "against SHA256SUMS", f"{RECORD}: OK", f"{ZIP}: FAILED, .*"]),
        Case("a version with '~', which git would read as the tag's parent, files renamed to it",
             [SOURCES, "SHA256SUMS", RECORD], lambda: renamed_version(f"{VERSION}~1", PARENT), 2,
             [rf"check_release.py: 'pairswap-{VERSION}~1.buildinfo':[0-9]+: its Version "
              rf"'{VERSION}~1' is not a version of pairswap .*: refused"],
             after=lambda log: no_marker()),
        Case("a Git-Commit hidden behind a U+2028 in a value, which splitlines() breaks at",
             EVERYTHING, lambda: record_edited(r"^Source: pairswap$",
                                               f"Source: pairswap\u2028Git-Commit: {PARENT}"), 2,
             [rf"check_release.py: {RECORD}:2: holds U\+2028, a character that is not printable "
              "text, which a build record does not: refused"]),
        Case("a size in the record of more than 4300 digits", EVERYTHING,
             lambda: record_edited(rf"^( \w+ )[0-9]+( {re.escape(ZIP)})$", rf"\g<1>{'9' * 4301}\2"),
             2, [rf"check_release.py: {RECORD}:[0-9]+: its Checksums-Md5 holds .*, which is not "
                 "a digest, a size and a file name: refused"]),
        Case("an archive a sparse file of a TiB, the record giving that size", EVERYTHING,
             lambda: (os.truncate(os.path.join(download, ARCHIVE), 1 << 40),
                      [record_edited(rf"(^{field}:\n(?: .*\n)*? \w+ )[0-9]+"
                                     rf"( {re.escape(ARCHIVE)}$)",
                                     rf"\g<1>{1 << 40}\2")
                       for field in ("Checksums-Md5", "Checksums-Sha1", "Checksums-Sha256")]), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: its Checksums-Md5 gives {re.escape(ARCHIVE)} "
              rf"{1 << 40} bytes, more than a file of the release can hold .*: refused"]),
        Case("a binary package name that is not Debian's", EVERYTHING,
             lambda: record_edited(r"^Binary: pairswap$", "Binary: pairswap;id"), 2,
             [rf"check_release.py: {RECORD}:3: its Binary holds 'pairswap;id', which is not a "
              "Debian package name: refused"]),
        Case("the record's MD5 of a file changed", EVERYTHING,
             lambda: record_digit_changed(DEB, "Checksums-Md5"), 1,
             [f"{DEB}: FAILED, its MD5 is not the build record's"]),
        Case("the record's SHA-256 of a file changed", EVERYTHING,
             lambda: record_digit_changed(ZIP, "Checksums-Sha256"), 1,
             [f"{ZIP}: FAILED, SHA256SUMS and the build record give other SHA-256s for it"]),
        # What the folder holds.
        Case("a FIFO with a release file's name", EVERYTHING, lambda: replaced(DEB, os.mkfifo), 2,
             [f"check_release.py: {DEB} is a FIFO, not a regular file: refused"]),
        Case("SHA256SUMS a link to /dev/zero", EVERYTHING,
             lambda: replaced("SHA256SUMS", lambda path: os.symlink("/dev/zero", path)), 2,
             ["check_release.py: SHA256SUMS is a link that leads out of the download folder, to "
              "/dev/zero: refused"]),
        Case("the record a link to /dev/zero", EVERYTHING,
             lambda: replaced(RECORD, lambda path: os.symlink("/dev/zero", path)), 2,
             [f"check_release.py: {RECORD} is a link that leads out of the download folder, to "
              "/dev/zero: refused"]),
        *([Case("a device with a release file's name (/dev/zero's)", EVERYTHING,
                 lambda: replaced(ARCHIVE, lambda path: os.mknod(
                     path, stat.S_IFCHR | 0o644, os.makedev(1, 5))), 2,
                 [f"check_release.py: {ARCHIVE} is a device, not a regular file: refused"])]
          if os.geteuid() == 0 else []),  # only root makes a device
        Case("a folder with a release file's name", EVERYTHING, lambda: replaced(ZIP, os.mkdir), 2,
             [f"check_release.py: {ZIP} is a folder, not a regular file: refused"]),
        Case("names with a forged OK line in terminal escapes, and a byte that is not UTF-8",
             EVERYTHING, lambda: (
                 open(os.path.join(download, f"x\n\033[1A\033[2K{DEB}: OK\033]0;t\a"), "w").close(),
                 open(os.path.join(download.encode(), b"notes-\xff.txt"), "w").close(),
                 changed(ARCHIVE)), 1,
             [rf"\$'x\\x0a\\x1b\[1A\\x1b\[2K{re.escape(DEB)}: OK\\x1b\]0;t\\x07' \(with "
              r"U\+000A, U\+001B, U\+001B, U\+001B, U\+0007\): not checked, not a file of the "
              "release",
              r"\$'notes-\\xff.txt' \(with byte 0xFF\): not checked, not a file of the release",
              f"{ARCHIVE}: FAILED, .*"], after=no_escape),
        Case("a look-alike name in an ISO-8859-1 locale, a file changed", EVERYTHING,
             lambda: (copied(ZIP, DEB.replace("amd64", "\u0430md64")), changed(ARCHIVE)), 1,
             [f"\\$'{re.escape(DEB).replace('amd64', '.U00000430md64')}' \\(with U\\+0430\\): "
              "not checked, not a file of the release", f"{ARCHIVE}: FAILED, .*"],
             command=f"LC_ALL=en_US {LINES}"),
        Case("a .sha256 beside a file, with another hash, and one beside no file",
             [*EVERYTHING, DEB + ".sha256", SOURCES + ".sha256"],
             lambda: digit_changed(DEB, DEB + ".sha256"), 1,
             [f"{DEB}: FAILED, {DEB}.sha256 beside it does not give the SHA-256 that SHA256SUMS "
              "gives", f"{ARCHIVE}: OK",
              f"{SOURCES}.sha256: not checked, since {SOURCES} is not here"]),
        Case("a .sha256 that holds only the hash, which is not a line sha256sum reads",
             [*EVERYTHING, DEB + ".sha256"],
             lambda: executable(DEB + ".sha256", sha256(DEB) + "\n"), 2,
             [f"{DEB}.sha256:1: not a SHA-256 and a file name, .*",
              "check_release.py: SHA256SUMS or a .sha256 has lines that are not the release's; "
              ".*"]),
        Case("a NUL after a name, and a BOM before a line, as sha256sum reads them", EVERYTHING,
             lambda: edit_sums(lambda lines: [
                 line.replace(f"{DEB}\n", f"{DEB}\0 ignored\n") if DEB in line else
                 "\ufeff" + line if ZIP in line else line for line in lines]), 1,
             [f"{DEB}: OK", "SHA256SUMS:[0-9]+: not a SHA-256 and a file name, .*",
              f"{ZIP}: FAILED, SHA256SUMS has no line for it"]),
        # The tag decides which commit is the release's.
        Case("a commit that no tag names, a ref of the origin holds, its CMake code a trap",
             EVERYTHING, lambda: record_edited(r"^Git-Commit: .*$", f"Git-Commit: {TRAP}"), 1,
             [f"the tag v{VERSION} \\(in {clone}\\) names the commit {COMMIT}",
              f"{RECORD}: FAILED, its Git-Commit {TRAP} is not {COMMIT}, the commit that the tag "
              f"v{VERSION} names"], after=lambda log: no_marker()),
        Case("the tag's parent named", EVERYTHING,
             lambda: record_edited(r"^Git-Commit: .*$", f"Git-Commit: {PARENT}"), 1,
             [f"{RECORD}: FAILED, its Git-Commit {PARENT} is not {COMMIT}, the commit that the "
              f"tag v{VERSION} names"]),
        Case("a commit that no clone holds", EVERYTHING,
             lambda: record_edited(r"^Git-Commit: .*$", f"Git-Commit: {'e' * 40}"), 1,
             [f"{RECORD}: FAILED, its Git-Commit {'e' * 40} is not {COMMIT}, .*"]),
        Case("no tag in the clone nor in its origin", EVERYTHING, lambda: None, 2,
             [NOT_TAGGED], clone="untagged"),
        Case("no tag in the clone, its origin a path from the clone that is tagged, the parent "
             "named", EVERYTHING,
             lambda: record_edited(r"^Git-Commit: .*$", f"Git-Commit: {PARENT}"), 1,
             [f"the tag v{VERSION} \\(fetched by name from the origin of .*/relative/clone, "
              f"{re.escape(origin)}\\) names the commit {COMMIT}", f"{RECORD}: FAILED, .*"],
             clone="relative"),
        Case("a git in the download and on PATH, the parent named", EVERYTHING,
             lambda: (executable("git", f"#!/bin/sh\necho ran >{marker}\n"
                                        "exec /usr/bin/git \"$@\"\n"),
                      record_edited(r"^Git-Commit: .*$", f"Git-Commit: {PARENT}")), 1,
             [f"{RECORD}: FAILED, .*"], after=lambda log: no_marker(),
             command=f"PATH=.:$PATH {LINES}"),
        # On a terminal of its own, where git would ask for a name and wait.
        Case("no tag in the clone, its origin one that asks for a password", EVERYTHING,
             lambda: None, 2,
             [r"check_release.py: .* has no tag v.*, and its origin http://.* cannot be asked: "
              r".*terminal prompts disabled"], clone="asking",
             command="script -qec " + shlex.quote(f"{LINES} --clone {os.path.join(work, 'asking')}")
             + " /dev/null"),
        Case("a partial clone, which lacks the commit's files", [SOURCES, "SHA256SUMS", RECORD],
             lambda: None, 2, [r"check_release.py: the clone lacks some of the files of the "
                               r"commit .*"], clone="partial"),
        # The check's own faults.
        Case("standard output closed", EVERYTHING, lambda: None, 2,
             ["check_release.py: cannot write to standard output: Bad file descriptor"],
             command=f"{LINES} >&-"),
        Case("standard output a full disk", EVERYTHING, lambda: None, 2,
             ["check_release.py: cannot write to standard output: No space left on device"],
             command=f"{LINES} >/dev/full"),
        Case("standard output into head -n1, a file changed", EVERYTHING,
             lambda: changed(ARCHIVE), 1, [f"{ARCHIVE}: FAILED, .*"],
             command=f"({LINES}; echo $? >../status) | head -n1; exit $(cat ../status)"),
        Case("standard output a pipe that nobody reads", EVERYTHING, lambda: None, 2,
             ["check_release.py: cannot write to standard output: Broken pipe"],
             command=f"(sleep 1; {LINES}; echo $? >../status) | true; exit $(cat ../status)"),
        # Standard error a FIFO already full: the check's last line waits
        # there when the signal comes, and is read after it.
        Case("a signal as the check says its last line, the record missing", EVERYTHING,
             lambda: remove(RECORD), 2, [],
             command="mkfifo ../err; exec 3<>../err; head -c 65536 /dev/zero >&3; "
                     f"{LINES} 2>&3 & sleep 3; kill -TERM $!; sleep 1; "
                     "head -c 65536 <&3 >/dev/null; wait $!"),
        # Enough memory for Debian's Python to start, not for the check.
        Case("no memory", EVERYTHING, lambda: None, 2, ["check_release.py: out of memory"],
             command=f"ulimit -v 25000; {LINES}"),
        Case("a Python without python3-debian", EVERYTHING, lambda: None, 2,
             [r"check_release.py: needs python3-debian, Debian's deb822 parser, in the Python "
              r"that runs it \(/usr/bin/python3\)"],
             command=f"/usr/bin/python3 -S {LINES}"),
        # The forms of SHA256SUMS, read before the tag is looked for; the
        # right files of a release that is not tagged.
        Case("SHA256SUMS in binary form with CRLF, a copy of the record, files that look like "
             "the release's, no tag", [SOURCES, "SHA256SUMS", RECORD],
             lambda: (every_line_in("{hash} *{name}\r\n"),
                      copied(RECORD, f"pairswap-{VERSION} (1).buildinfo"),
                      copied(SOURCES, SOURCES + " "),
                      copied(SOURCES, DEB.replace("amd64", "\u0430md64"))), 2,
             [f"{SOURCES}: OK", f"{RECORD}: OK",
              f"'pairswap-{VERSION} \\(1\\).buildinfo': a copy of the build record, the same bytes",
              f"'{SOURCES} ': not checked, not a file of the release",
              f"'{DEB.replace('amd64', 'аmd64')}' \\(with U\\+0430\\): not checked, not a file of "
              "the release", NOT_TAGGED], clone="untagged"),
        Case("SHA256SUMS in tagged form with upper-case hex, no tag",
             [SOURCES, "SHA256SUMS", RECORD],
             lambda: every_line_in("SHA256 ({name}) = {hash}\n") or edit_sums(
                 lambda lines: [re.sub(r"= (\w+)$", lambda m: "= " + m[1].upper(), l)
                                for l in lines]),
             2, [f"{SOURCES}: OK", f"{RECORD}: OK", NOT_TAGGED], clone="untagged"),
        # The chroot that the record names, and the sources it comes from.
        Case("a record with no Build-Suites", EVERYTHING,
             lambda: record_edited(r"^Build-Suites:\n(?: .*\n)*", ""), 2,
             [rf"check_release.py: {RECORD}: has no Build-Suites field: refused"]),
        Case("shell in a suite of Build-Suites", EVERYTHING,
             lambda: record_edited(r"^ debian bookworm (\S+)$", r" debian bookworm;id \1"), 2,
             [rf"check_release.py: {RECORD}:[0-9]+: its Build-Suites holds 'debian bookworm;id "
              r"[0-9TZ]+', which is not an archive .*: refused"]),
        Case("an --archive that is not a line of a sources.list", EVERYTHING, lambda: None, 2,
             [r"check_release.py: --archive 'http://127.0.0.1:9/; id': not a source as one line "
              r"of a sources.list gives it .*: refused"],
             command=f"{LINES} --archive 'http://127.0.0.1:9/; id'"),
        Case("no source that can be reached", EVERYTHING, lambda: None, 2,
             [f"cannot reach the source {re.escape(REFUSING)}: .*Connection refused.*; going on "
              "without it",
              "check_release.py: no source of Debian's packages can be reached, so the record's "
              f"chroot cannot be made \\(asked: {re.escape(REFUSING)}\\)"],
             command=f"{LINES} --archive {shlex.quote(REFUSING)}"),
        Case("a record that names versions of gcc-12 and g++-12 that no source holds, one source "
             "that cannot be reached", [ARCHIVE, DEB, "SHA256SUMS", RECORD],
             lambda: (record_edited(r"^ gcc-12 \(= .*\),$", f" gcc-12 (= {GCC}+1),"),
                      record_edited(r"^ g\+\+-12 \(= .*\),$", f" g++-12 (= {GPP}~1),")), 2,
             [f"cannot reach the source {re.escape(REFUSING)}: .*; going on without it",
              f"check_release.py: no source holds the record's version of g\\+\\+-12 "
              f"{re.escape(GPP)}~1, gcc-12 {re.escape(GCC)}\\+1, so the release cannot be built "
              f"again as it was \\(asked: {re.escape('; '.join([REFUSING, *DEBIAN]))}\\)"],
             after=lambda log: "a chroot was made" if os.path.exists(CACHE) else None,
             command=f"{LINES} " + " ".join(f"--archive {shlex.quote(line)}"
                                            for line in [REFUSING, *DEBIAN])),
    ]
    # These build again, all but the first in the chroot that it makes.
    building = [
        Case("the right files, with clang in CC and CXX", EVERYTHING, lambda: None, 0,
             [f"{name}: OK" for name in (ARCHIVE, DEB, ZIP, RECORD)]
             + [f"{name}: OK, the commit makes these bytes" for name in (ARCHIVE, DEB, ZIP, RECORD)]
             + [f"the tag v{VERSION} \\(in {clone}\\) names the commit {COMMIT}", MADE,
                f"made it, and kept it as {re.escape(CACHE)}/[0-9a-f]{{64}}\\.tar",
                BUILT.format(commit=COMMIT, version=VERSION)]),
        Case("files changed, their lines made anew in text and binary form and with CR",
             EVERYTHING, lambda: (changed(ARCHIVE), line_anew(ARCHIVE), changed(DEB),
                                  line_anew(DEB, "{hash} *{name}\n"), changed(ZIP),
                                  line_anew(ZIP, "{hash}  {name}\r\n"),
                                  record_anew(ARCHIVE), record_anew(DEB), record_anew(ZIP)), 1,
             [f"{ARCHIVE}: OK", f"{DEB}: OK", f"{ZIP}: OK", REUSED,
              f"{ARCHIVE}: FAILED, the commit makes other bytes",
              f"{DEB}: FAILED, the commit makes other bytes",
              f"{ZIP}: FAILED, the commit makes other bytes",
              f"{RECORD}: FAILED, the commit makes other bytes",
              f"changed: {ARCHIVE}, {ZIP}, {RECORD}, {DEB}"],
             after=lambda log: None if len(os.listdir(CACHE)) == 1 else
             f"the cache holds {os.listdir(CACHE)}, not the one chroot"),
        Case("a shallow clone of one commit", [SOURCES, "SHA256SUMS", RECORD], lambda: None, 0,
             [REUSED, f"{SOURCES}: OK, the commit makes these bytes"], clone="shallow"),
        Case("a clone that lacks the commit and the tag, whose origin has them; a kept chroot "
             "whose libc6 is not the record's, a file changed with its line made anew",
             [ARCHIVE, DEB, "SHA256SUMS", RECORD],
             lambda: (record_edited(r"^ libc6 \(= .*\),$", f" libc6 (= {LIBC}+1),"),
                      changed(ARCHIVE), line_anew(ARCHIVE), record_anew(ARCHIVE),
                      kept_as_the_record_names()), 2,
             [f"the tag v{VERSION} \\(fetched by name from the origin of .*/old, .*\\) names the "
              f"commit {COMMIT}", REUSED,
              f"  libc6: {re.escape(LIBC)}\\+1 in the record, {re.escape(LIBC)} in the chroot",
              f"{DEB}: OK, the commit makes these bytes",
              f"{ARCHIVE}: cannot tell: the commit makes other bytes, in a chroot whose packages "
              "are not the record's",
              f"{RECORD}: cannot tell: .*",
              f"cannot tell whether {ARCHIVE}, {RECORD} are what the commit makes"],
             after=lambda log: "a file found changed" if "FAILED" in log else None, clone="old"),
    ]
    return quick + [case._replace(builds=True) for case in building]


def command_for(case, where):
    if case.command:
        return case.command
    return LINES if where == clone else f"{LINES} --clone {shlex.quote(where)}"


def run(case, clones):
    where = clones.get(case.clone, clone)
    shutil.rmtree(download, ignore_errors=True)
    os.makedirs(download)
    for file in case.files:
        shutil.copyfile(os.path.join(RELEASE, file), os.path.join(download, file))
    case.spoil()
    before = state(where)
    # In a session of its own, so that a check that waits is stopped with
    # everything it started.
    process = subprocess.Popen(command_for(case, where), cwd=download, shell=True,
                               env={**ENVIRONMENT, "HOME": home}, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, errors="backslashreplace",
                               stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, errors = process.communicate(timeout=BUILDING if case.builds else PATIENCE)
        status, log = process.returncode, out + errors
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        out, errors = process.communicate()
        status, log = None, out + errors
    faults = []
    if status != case.status:
        faults.append(f"ended with {status}, expected {case.status}")
    faults += [f"no line says: {line}" for line in case.said
               if not any(re.fullmatch(line, printed) for printed in log.splitlines())]
    if "Traceback" in log:
        faults.append("a traceback")
    after = case.after(log) if case.after else None
    if after:
        faults.append(after)
    if state(where) != before:
        faults.append("the user's clone changed")
    if faults:
        print(log)
        print(f"release check, {case.name}: " + "; ".join(faults))
        return False
    print(f"release check, {case.name}: status {case.status}, as it must")
    return True


def building():
    """The processes that work in one of the check's work folders, or in a
    chroot unpacked there."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if any(os.readlink(f"/proc/{pid}/{link}").startswith(ENVIRONMENT["TMPDIR"])
                   for link in ("cwd", "root")):
                found.append(pid)
        except OSError:
            pass
    return found


def stopped_by(signum):
    """A signal during the rebuild ends the check with 2 and one line, and
    ends its build too."""
    shutil.rmtree(download, ignore_errors=True)
    os.makedirs(download)
    for file in (ZIP, "SHA256SUMS", RECORD):
        shutil.copyfile(os.path.join(RELEASE, file), os.path.join(download, file))
    process = subprocess.Popen(shlex.split(LINES.replace("~", home)), cwd=download,
                               env={**ENVIRONMENT, "HOME": home}, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True, start_new_session=True)
    for line in process.stdout:
        if line.startswith("packing the release again"):
            break
    waited = 0
    while not [pid for pid in building() if pid != str(process.pid)] and waited < 100:
        time.sleep(0.1)
        waited += 1
    process.send_signal(signum)
    try:
        # The build, killed with the check, does not run on to its end.
        rest, errors = process.communicate(timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        print(f"release check, stopped by {signum.name} while it builds: did not end")
        return False
    left = building()
    faults = []
    if process.returncode != 2:
        faults.append(f"ended with {process.returncode}, expected 2")
    if errors != f"check_release.py: stopped by {signum.name}\n":
        faults.append(f"said on standard error: {errors!r}")
    if left:
        faults.append(f"left processes {left}")
    if faults:
        print(f"release check, stopped by {signum.name} while it builds: " + "; ".join(faults))
        return False
    print(f"release check, stopped by {signum.name} while it builds: status 2, as it must")
    return True


def the_packages_docs_name():
    """docs/release.md names each platform's packages for the rebuild as
    release/platforms.py has them."""
    for platform in platforms(VERSION):
        row = re.search(rf"^\| `{re.escape(platform.name)}` \| (.*) \|$", DOCS, re.M)
        if not row or row[1].replace("`", "").split() != platform.packages:
            print(f"docs/release.md does not name the packages of {platform.name}: "
                  f"{' '.join(platform.packages)}")
            return False
    if not re.search(" ".join(COMMON), DOCS.replace("`", "").replace("\n", " ")):
        print(f"docs/release.md does not name the packages every platform needs: {COMMON}")
        return False
    return True


def tagged_as_docs_say(maker):
    """The documented tag step, pasted into a shell in a clone of the
    project that holds the release folder: a record whose Git-Commit is
    given twice is refused and makes no tag; the release's record makes
    the tag, on its commit, in the project's repository."""
    folder = os.path.join(maker, "build", "release-files")
    os.makedirs(folder)
    with open(os.path.join(RELEASE, RECORD), encoding="utf-8") as record:
        text = record.read()
    with open(os.path.join(folder, RECORD), "w", encoding="utf-8") as doubled:
        doubled.write(text.replace("Source:", f"Git-Commit: {PARENT}\nSource:", 1))
    _, shown = tag_as_docs_say(maker)
    if "the field Git-Commit again" not in shown or git(maker, "tag", "-l"):
        print(f"the documented tag step took a record with Git-Commit twice: {shown}")
        return False
    shutil.copyfile(os.path.join(RELEASE, RECORD), os.path.join(folder, RECORD))
    _, shown = tag_as_docs_say(maker)
    tagged = subprocess.run(["git", "-C", origin, "rev-parse", f"v{VERSION}^{{commit}}"],
                            capture_output=True, text=True).stdout.strip()
    if tagged != COMMIT:
        print(f"the documented tag step did not tag {COMMIT}: {shown}")
        return False
    print("the documented tag step: refuses a doubled Git-Commit, tags the record's commit")
    return True


def make_clones():
    """The project's repository (ORIGIN), tagged as the docs say, with a
    commit that no tag names in one of its refs; the user's clone of it, and
    the other clones that cases name."""
    global TRAP, PARENT
    PARENT = git(SOURCE, "rev-parse", f"{COMMIT}~1").strip()
    subprocess.run(["git", "clone", "-q", "--bare", "--no-local", SOURCE, origin], check=True)
    for tag in git(origin, "tag", "-l").split():
        git(origin, "tag", "-d", tag)
    git(origin, "config", "uploadpack.allowFilter", "true")
    maker = os.path.join(work, "maker")
    subprocess.run(["git", "clone", "-q", origin, maker], check=True)
    git(maker, "config", "user.email", "release@pairswap.invalid")
    git(maker, "config", "user.name", "release")
    # A project's repository that has no tag for the release, and its clone.
    untagged = os.path.join(work, "untagged")
    subprocess.run(["git", "clone", "-q", "--bare", "--no-local", origin, untagged + ".git"],
                   check=True)
    subprocess.run(["git", "clone", "-q", "--no-local", untagged + ".git", untagged], check=True)
    passed = tagged_as_docs_say(maker)
    # A pull request's commit: its CMake code writes the marker.
    git(maker, "checkout", "-q", "--detach", COMMIT)
    with open(os.path.join(maker, "CMakeLists.txt"), "a", encoding="utf-8") as trap:
        trap.write(f'file(WRITE "{marker}" "ran")\n')
    git(maker, "commit", "-q", "-am", "A pull request")
    TRAP = git(maker, "rev-parse", "HEAD").strip()
    git(maker, "push", "-q", "origin", "HEAD:refs/pull/1/head")
    os.makedirs(os.path.dirname(clone))
    subprocess.run(["git", "clone", "-q", "--no-local", origin, clone], check=True)
    git(clone, "fetch", "-q", "origin", "+refs/pull/*:refs/remotes/origin/pull/*")
    shallow = os.path.join(work, "shallow")
    subprocess.run(["git", "clone", "-q", "--depth", "1", f"file://{origin}", shallow],
                   check=True)
    # A ref whose name ends as the tag's does, which is not the tag.
    git(untagged + ".git", "update-ref", f"refs/pull/1/refs/tags/v{VERSION}", COMMIT)
    # A clone with no tags whose origin is a path from the clone.
    relative = os.path.join(work, "relative", "clone")
    subprocess.run(["git", "clone", "-q", "--no-local", "--no-tags", origin, relative], check=True)
    git(relative, "remote", "set-url", "origin", os.path.relpath(origin, relative))
    # A clone with no tags whose origin asks for a password.
    asking = os.path.join(work, "asking")
    subprocess.run(["git", "clone", "-q", "--no-local", "--no-tags", origin, asking], check=True)
    git(asking, "remote", "set-url", "origin", f"http://127.0.0.1:{ASKING.server_port}/x.git")
    partial = os.path.join(work, "partial")
    subprocess.run(["git", "clone", "-q", "--no-checkout", "--filter=blob:none",
                    f"file://{origin}", partial], check=True)
    # A clone made before the release: it lacks the commit and the tag.
    old = os.path.join(work, "old")
    subprocess.run(["git", "clone", "-q", "--no-local", "--no-tags", origin, old], check=True)
    git(old, "checkout", "-q", "-B", "main", PARENT)
    for ref in git(old, "for-each-ref", "--format=%(refname)").split():
        if ref != "refs/heads/main":
            git(old, "update-ref", "-d", ref)
    git(old, "reflog", "expire", "--expire=now", "--all")
    git(old, "gc", "-q", "--prune=now")
    assert subprocess.run(["git", "-C", old, "cat-file", "-e", COMMIT]).returncode != 0
    return passed, {"asking": asking, "relative": relative, "untagged": untagged,
                    "shallow": shallow, "partial": partial, "old": old}


class Unauthorized(BaseHTTPRequestHandler):
    def do_GET(self):  # noqa: N802 (the name http.server calls)
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="pairswap"')
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *_):
        pass


ASKING = ThreadingHTTPServer(("127.0.0.1", 0), Unauthorized)
threading.Thread(target=ASKING.serve_forever, daemon=True).start()
TRAP = PARENT = None
try:
    started = time.monotonic()
    passed, clones = make_clones()
    passed &= the_packages_docs_name()
    table = [case for case in cases() if ONLY.search(case.name)]
    for case in table:
        passed &= run(case, clones)
    for signum in (signal.SIGTERM, signal.SIGINT):
        if ONLY.search(f"stopped by {signum.name}"):
            passed &= stopped_by(signum)
    print(f"release_check_test.py: {len(table) + 2} cases in "
          f"{time.monotonic() - started:.0f} s")
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(0 if passed else 1)
