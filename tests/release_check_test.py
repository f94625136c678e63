#!/usr/bin/python3
"""Runs the release check (release/check_release.py) as docs/release.md
says, on a table of right and wrong downloads made from the real release
folder: each must end with its own exit status and say what it must. After
every case, the user's clone must be as it was: its branch, HEAD, branches
and files.

Usage: release_check_test.py   (after release/make_release.sh, in the
       clone that made build/release-files, with Debian's Python)
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

SOURCE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RELEASE = os.path.join(SOURCE, "build", "release-files")
sys.path.insert(0, os.path.join(SOURCE, "release"))
from platforms import COMMON, platforms  # noqa: E402

with open(os.path.join(SOURCE, "docs", "release.md"), encoding="utf-8") as docs:
    DOCS = docs.read()
LINES = re.search(r"## Checking a release\n.*?```\n(.*?)```", DOCS, re.S)[1]
RECORD = next(name for name in os.listdir(RELEASE) if name.endswith(".buildinfo"))
VERSION = re.fullmatch(r"pairswap-(.+)\.buildinfo", RECORD)[1]
with open(os.path.join(RELEASE, RECORD), encoding="utf-8") as record_file:
    COMMIT = re.search(r"^Git-Commit: (\S+)$", record_file.read(), re.M)[1]
ARCHIVE = f"pairswap-{VERSION}-linux-x86_64.tar.gz"
DEB = f"pairswap_{VERSION}_amd64.deb"
ZIP = f"pairswap-{VERSION}-windows-i686.zip"
SOURCES = f"pairswap-{VERSION}-source.tar.gz"
EVERYTHING = [ARCHIVE, DEB, ZIP, "SHA256SUMS", RECORD]
with open(os.path.join(RELEASE, "SHA256SUMS"), encoding="utf-8") as listed:
    EVERYTHING_LISTED = listed.read().splitlines()

work = tempfile.mkdtemp(prefix="pairswap-release-check-")
home = os.path.join(work, "home")
download = os.path.join(work, "download")
clone = os.path.join(home, "src", "pairswap")


def git(tree, *arguments):
    return subprocess.run(["git", "-C", tree, *arguments], capture_output=True, text=True,
                          check=True).stdout


def state(tree):
    """What the check must leave as it was in the user's clone."""
    branch = subprocess.run(["git", "-C", tree, "symbolic-ref", "-q", "HEAD"],
                            capture_output=True, text=True).stdout
    return (branch, git(tree, "rev-parse", "HEAD"),
            git(tree, "for-each-ref", "refs/heads", "refs/tags"),
            git(tree, "status", "--porcelain", "--ignored"), git(tree, "worktree", "list"))


def sha256(name):
    return subprocess.run(["sha256sum", name], cwd=download, capture_output=True, text=True,
                          check=True).stdout.split()[0]


# The ways to spoil a download, each done in the download folder.
def changed(name):
    with open(os.path.join(download, name), "ab") as spoilt:
        spoilt.write(b"changed")


def edit_sums(edit):
    path = os.path.join(download, "SHA256SUMS")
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


def digit_changed(name):
    def change(line):
        return ("1" if line[0] == "0" else "0") + line[1:] if line.endswith(f" {name}\n") \
            else line
    edit_sums(lambda lines: [change(line) for line in lines])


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


def remove(*names):
    for name in names:
        os.remove(os.path.join(download, name))


def copied(name, as_name):
    shutil.copyfile(os.path.join(download, name), os.path.join(download, as_name))


def installed_version(package):
    return subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                          text=True, check=True).stdout


GCC = installed_version("gcc-12")
# Each: what it guards, the files downloaded, how they are spoilt, the exit
# status, and lines the check must print. The cases that fail before any
# rebuild first.
CASES = [
    ("an archive changed, SHA256SUMS kept", EVERYTHING, lambda: changed(ARCHIVE), 1,
     [f"{ARCHIVE}: FAILED"]),
    ("one digit of SHA256SUMS changed", EVERYTHING, lambda: digit_changed(ZIP), 1,
     [f"{ZIP}: FAILED"]),
    ("a release file in the folder with no line",
     EVERYTHING, lambda: edit_sums(lambda lines: [l for l in lines if ZIP not in l]), 1,
     [f"{ZIP}: FAILED, SHA256SUMS has no line for it"]),
    ("two lines for one file, one of them right",
     EVERYTHING, lambda: edit_sums(lambda lines: lines + [f"{'0' * 64}  {DEB}\n"]), 1,
     [f"{DEB}: FAILED, SHA256SUMS has 2 lines for it (.*)"]),
    ("a line that names a path", EVERYTHING,
     lambda: edit_sums(lambda lines: lines + [f"{'0' * 64}  ./{DEB}\n"]), 2,
     [f"SHA256SUMS:{len(EVERYTHING_LISTED) + 1}: './{re.escape(DEB)}' is not the bare name of "
      "a file of the release"]),
    ("nothing downloaded but SHA256SUMS and the record", EVERYTHING,
     lambda: remove(ARCHIVE, DEB, ZIP), 2,
     ["check_release.py: SHA256SUMS: no file of the release here to check"]),
    ("a branch name for the commit", EVERYTHING,
     lambda: record_edited(r"^Git-Commit: .*$", "Git-Commit: main"), 2,
     [r"check_release.py: pairswap-.*\.buildinfo: its Git-Commit 'main' is not a full commit id .*"]),
    ("an empty Git-Commit", EVERYTHING,
     lambda: record_edited(r"^Git-Commit: .*$", "Git-Commit:"), 2,
     [r"check_release.py: .*: its Git-Commit '' is not a full commit id .*"]),
    ("no build record", EVERYTHING, lambda: remove(RECORD), 2,
     [r"check_release.py: no build record .*"]),
    ("a second record that differs", EVERYTHING,
     lambda: (copied(RECORD, f"pairswap-{VERSION} (1).buildinfo"),
              record_edited(r"^Source: pairswap$", "Source: pairswap2")), 2,
     [r"check_release.py: more than one build record here, and they differ: .*"]),
    ("a commit that no clone holds", EVERYTHING,
     lambda: record_edited(r"^Git-Commit: .*$", f"Git-Commit: {'e' * 40}"), 2,
     [f"the commit {'e' * 40} is not in {clone}: fetching it from origin .*",
      f"check_release.py: cannot find the commit {'e' * 40}: looked in {clone} and its "
      "remotes origin"]),
    # These build again.
    ("files changed, their lines made anew in text and binary form and with CR",
     EVERYTHING, lambda: (changed(ARCHIVE), line_anew(ARCHIVE), changed(DEB),
                          line_anew(DEB, "{hash} *{name}\n"), changed(ZIP),
                          line_anew(ZIP, "{hash}  {name}\r\n")), 1,
     [f"{ARCHIVE}: OK", f"{DEB}: OK", f"{ZIP}: OK",
      f"{ARCHIVE}: FAILED, the commit makes other bytes",
      f"{DEB}: FAILED, the commit makes other bytes",
      f"{ZIP}: FAILED, the commit makes other bytes", f"changed: {ARCHIVE}, {DEB}, {ZIP}"]),
    ("the right files", EVERYTHING, lambda: None, 0,
     [f"{name}: OK" for name in (ARCHIVE, DEB, ZIP, RECORD)]
     + [f"{name}: OK, the commit makes these bytes" for name in (ARCHIVE, DEB, ZIP)]
     + ["this machine has every package of the record, at the record's version",
        f"every file checked is what the commit {COMMIT} makes"]),
    ("the right files, SHA256SUMS in binary form with CRLF, a copy of the record",
     [SOURCES, "SHA256SUMS", RECORD],
     lambda: (every_line_in("{hash} *{name}\r\n"),
              copied(RECORD, f"pairswap-{VERSION} (1).buildinfo")), 0,
     [f"{SOURCES}: OK, the commit makes these bytes"]),
    ("the right files, SHA256SUMS in tagged form with upper-case hex",
     [SOURCES, "SHA256SUMS", RECORD],
     lambda: every_line_in("SHA256 ({name}) = {hash}\n") or edit_sums(
         lambda lines: [re.sub(r"= (\w+)$", lambda m: "= " + m[1].upper(), l) for l in lines]),
     0, [f"{SOURCES}: OK, the commit makes these bytes"]),
    ("a record that names another gcc-12, a file changed with its line made anew",
     [ARCHIVE, DEB, "SHA256SUMS", RECORD],
     lambda: (record_edited(r"^ gcc-12 \(= .*\),$", f" gcc-12 (= {GCC}+1),"),
              changed(ARCHIVE), line_anew(ARCHIVE)), 2,
     [f"  gcc-12: {re.escape(GCC)}\\+1 in the record, {re.escape(GCC)} here",
      f"  sudo apt-get install .*gcc-12={re.escape(GCC)}\\+1.*",
      f"{DEB}: OK, the commit makes these bytes",
      f"{ARCHIVE}: cannot tell: the commit makes other bytes here, on packages other than "
      "the record's"]),
]


def run(case, command, cwd):
    name, files, spoil, status, said = case
    shutil.rmtree(download, ignore_errors=True)
    os.makedirs(download)
    for file in files:
        shutil.copyfile(os.path.join(RELEASE, file), os.path.join(download, file))
    spoil()
    before = state(clone)
    done = subprocess.run(command, cwd=cwd, shell=isinstance(command, str),
                          env={**os.environ, "HOME": home}, capture_output=True, text=True)
    log = done.stdout + done.stderr
    faults = []
    if done.returncode != status:
        faults.append(f"ended with {done.returncode}, expected {status}")
    faults += [f"no line says: {line}" for line in said
               if not any(re.fullmatch(line, printed) for printed in log.splitlines())]
    if state(clone) != before:
        faults.append("the user's clone changed")
    if faults:
        print(log)
        print(f"release check, {name}: " + "; ".join(faults))
        return False
    print(f"release check, {name}: status {status}, as it must")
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


try:
    os.makedirs(os.path.dirname(clone))
    subprocess.run(["git", "clone", "-q", "--no-local", SOURCE, clone], check=True)
    passed = the_packages_docs_name()
    for case in CASES:
        passed &= run(case, LINES, download)
    # A clone made before the release, with its remote: the check fetches the
    # commit and says so, and leaves the clone's branch where it was.
    old = os.path.join(home, "old")
    subprocess.run(["git", "clone", "-q", "--no-local", SOURCE, old], check=True)
    git(old, "checkout", "-q", "-B", "main", f"{COMMIT}~1")
    for ref in git(old, "for-each-ref", "--format=%(refname)").split():
        if ref != "refs/heads/main":
            git(old, "update-ref", "-d", ref)
    git(old, "reflog", "expire", "--expire=now", "--all")
    git(old, "gc", "-q", "--prune=now")
    assert subprocess.run(["git", "-C", old, "cat-file", "-e", COMMIT]).returncode != 0
    clone, kept = old, clone
    passed &= run(("a clone that lacks the commit, whose remote has it",
                   [SOURCES, "SHA256SUMS", RECORD], lambda: None, 0,
                   [f"the commit {COMMIT} is not in {old}: fetching it from origin .*",
                    f"{SOURCES}: OK, the commit makes these bytes"]),
                  [sys.executable, os.path.join(kept, "release", "check_release.py"),
                   "--clone", old], download)
finally:
    shutil.rmtree(work, ignore_errors=True)
sys.exit(0 if passed else 1)
