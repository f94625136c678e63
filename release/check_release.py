#!/usr/bin/python3
"""Checks a download of a pairswap release: that each file of the release in
the folder is what SHA256SUMS says, and what the commit that the build
record names makes when it is built again here.

Usage: check_release.py [--clone DIR] [FOLDER]
FOLDER is the download (default: the current folder); DIR is a clone of
pairswap (default: the one that holds this program). The clone is only
read, and fetched into where it lacks the commit: the rebuild runs in a
clone of its own, so the user's branch, HEAD and files stay as they are.

In this order:
1. Every file in FOLDER whose name is one of the release's must have
   exactly one line in SHA256SUMS and match it; a line for a file that was
   not downloaded is passed over.
2. SHA256SUMS is read once, in every form that `sha256sum -c` reads; a line
   that is not a SHA-256 and a bare file name of the release is refused.
3. There is one build record, whose Git-Commit is a full commit id.
4. The commit is in the clone, or fetched from its remotes.
5. The Debian packages that the platforms to rebuild use are compared with
   the record's, and those that differ named.
6. The platforms whose files were downloaded are built again.
7. Each downloaded file but the record is compared with the rebuilt one.

Exit status: 0, the files are what the commit makes; 1, a file is not what
SHA256SUMS says, or not what the commit makes on a machine whose packages
are the record's; 2, the check cannot judge: the packages here differ from
the record's (the files that differ are named "cannot tell"), an input it
cannot read, or a commit it cannot find.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from platforms import COMMON, architecture, closure, platforms, record_name  # noqa: E402

MATCHES, CHANGED, CANNOT_JUDGE = 0, 1, 2
SUMS = "SHA256SUMS"


class CannotJudge(Exception):
    """The check cannot go on: an input it cannot read, or a commit it
    cannot find."""


def say(line=""):
    print(line, flush=True)


# SHA256SUMS, read as sha256sum -c reads it (GNU coreutils): a line is
#   [blanks][\]HASH{blank}{' '|'*'}NAME      text or binary form
#   [blanks][\]HASH{blank}NAME               the BSD 'reversed' form, which
#                                            may not follow the one above
#   [blanks][\]SHA256[ ](NAME){blanks}={blanks}HASH   the tagged form
# where a leading backslash means that NAME has \\, \n and \r escaped. A
# line ends at LF, a CR before it is dropped, and empty lines and lines that
# begin with '#' are passed over.
_BLANK = " \t"
_HEX = re.compile(r"[0-9a-fA-F]{64}")


def _unescape(name):
    """NAME with sha256sum's escapes undone, or None where it may not stand
    so."""
    out, i = [], 0
    while i < len(name):
        if name[i] == "\\":
            if i + 1 == len(name) or name[i + 1] not in "\\nr":
                return None
            out.append({"\\": "\\", "n": "\n", "r": "\r"}[name[i + 1]])
            i += 2
        else:
            out.append(name[i])
            i += 1
    return "".join(out)


def _split(line, state):
    """(hash, name) of one line of SHA256SUMS, or None where sha256sum would
    call it improperly formatted. STATE is a one-item list that remembers,
    as sha256sum does, whether the file's untagged lines are of the BSD
    reversed form (True), the standard form (False), or none yet (None)."""
    i = 0
    while i < len(line) and line[i] in _BLANK:
        i += 1
    escaped = line.startswith("\\", i)
    i += escaped
    if line.startswith("SHA256", i):
        i += len("SHA256")
        i += line.startswith(" ", i)
        if not line.startswith("(", i):
            return None
        rest = line[i + 1:]
        end = rest.rfind(")")
        if end < 0:
            return None
        name, tail = rest[:end], rest[end + 1:].lstrip(_BLANK)
        if not tail.startswith("="):
            return None
        digest = tail[1:].lstrip(_BLANK)
    else:
        digest, rest = line[i:i + 64], line[i + 64:]
        # As sha256sum does, before the form is taken as the file's.
        if not rest or rest[0] not in _BLANK or not _HEX.fullmatch(digest):
            return None
        rest = rest[1:]
        if len(rest) == 1 or rest[:1] not in (" ", "*"):
            if state[0] is False:
                return None
            state[0] = True
            name = rest
        elif state[0] is True:
            name = rest
        else:
            state[0] = False
            name = rest[1:]
    if not _HEX.fullmatch(digest) or "\0" in name:
        return None
    if escaped:
        name = _unescape(name)
        if name is None:
            return None
    return digest.lower(), name


def read_sums(data, release_names):
    """The lines of SHA256SUMS (bytes): ({name: [(line number, hash)]},
    [(line number, why it is refused)]). Only bare names of the release are
    taken: a path, an odd character or another file's name is refused."""
    listed, refused, state = {}, [], [None]
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for number, raw in enumerate(lines, 1):
        raw = raw[:-1] if raw.endswith(b"\r") else raw
        if raw == b"" or raw.startswith(b"#"):
            continue
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            refused.append((number, "not UTF-8 text"))
            continue
        split = _split(line, state)
        if split is None:
            refused.append((number, "not a SHA-256 and a file name, as sha256sum writes them"))
        elif split[1] not in release_names:
            refused.append((number, f"{split[1]!r} is not the bare name of a file of the release"))
        else:
            listed.setdefault(split[1], []).append((number, split[0]))
    return listed, refused


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as opened:
        for block in iter(lambda: opened.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def check_sums(folder, release_names):
    """Steps 1 and 2: (the names of the release's files in FOLDER that match
    their one line, the ones that do not, the lines refused). Each verdict
    is printed as sha256sum prints it."""
    path = os.path.join(folder, SUMS)
    try:
        with open(path, "rb") as opened:
            data = opened.read()
    except OSError as error:
        raise CannotJudge(f"{SUMS}: cannot read it: {error.strerror}") from error
    listed, refused = read_sums(data, release_names)
    for number, why in refused:
        say(f"{SUMS}:{number}: {why}")
    present = sorted(name for name in os.listdir(folder) if name in release_names)
    matching, failed = [], []
    for name in present:
        lines = listed.get(name, [])
        if len(lines) != 1:
            said = ("has no line for it" if not lines else
                    f"has {len(lines)} lines for it ({', '.join(str(n) for n, _ in lines)})")
            say(f"{name}: FAILED, {SUMS} {said}")
            failed.append(name)
        elif sha256(os.path.join(folder, name)) == lines[0][1]:
            say(f"{name}: OK")
            matching.append(name)
        else:
            say(f"{name}: FAILED")
            failed.append(name)
    return matching, failed, refused


def find_record(folder):
    """Step 3: the one build record in FOLDER, read with Debian's deb822
    parser, and its name. A second record may only be a copy of it."""
    from debian import deb822

    records = sorted(name for name in os.listdir(folder)
                     if name.startswith("pairswap-") and name.endswith(".buildinfo"))
    if not records:
        raise CannotJudge("no build record (pairswap-VERSION.buildinfo) here")
    contents = {}
    for name in records:
        with open(os.path.join(folder, name), "rb") as opened:
            contents[name] = opened.read()
    if len(set(contents.values())) > 1:
        raise CannotJudge(f"more than one build record here, and they differ: {', '.join(records)}")
    data = contents[records[0]]
    try:
        paragraphs = list(deb822.Deb822.iter_paragraphs(data.decode("utf-8"), use_apt_pkg=False))
    except (UnicodeDecodeError, ValueError) as error:
        raise CannotJudge(f"{records[0]}: cannot read it as a build record: {error}") from error
    if len(paragraphs) != 1:
        raise CannotJudge(f"{records[0]}: holds {len(paragraphs)} paragraphs, "
                          "where a build record has one")
    record = paragraphs[0]
    version = record.get("Version", "")
    if not re.fullmatch(r"[0-9][0-9A-Za-z.+~-]*", version):
        raise CannotJudge(f"{records[0]}: its Version {version!r} is not a version of pairswap")
    if record_name(version) not in records:
        raise CannotJudge(f"{records[0]}: names version {version}, "
                          f"so it should be called {record_name(version)}")
    return record, version


def record_commit(record, version):
    commit = record.get("Git-Commit", "")
    if not re.fullmatch(r"[0-9a-f]{40}", commit):
        raise CannotJudge(f"{record_name(version)}: its Git-Commit {commit!r} is not a full "
                          "commit id (40 hexadecimal digits)")
    return commit


def git(clone, *arguments, check=True):
    return subprocess.run(["git", "-C", clone, *arguments], capture_output=True, text=True,
                          check=check)


def has_commit(clone, commit):
    return git(clone, "cat-file", "-e", f"{commit}^{{commit}}", check=False).returncode == 0


def find_commit(clone, commit):
    """Step 4: the commit in CLONE, fetched from its remotes where it is not
    there yet."""
    if git(clone, "rev-parse", "--git-dir", check=False).returncode != 0:
        raise CannotJudge(f"{clone} is not a clone of pairswap (give one with --clone)")
    if has_commit(clone, commit):
        return
    remotes = git(clone, "remote").stdout.split()
    for remote in remotes:
        url = git(clone, "remote", "get-url", remote).stdout.strip()
        say(f"the commit {commit} is not in {clone}: fetching it from {remote} ({url})")
        if git(clone, "fetch", "--quiet", remote, commit, check=False).returncode != 0:
            git(clone, "fetch", "--quiet", "--tags", remote, check=False)
        if has_commit(clone, commit):
            return
    looked = f"{clone}" + (f" and its remotes {', '.join(remotes)}" if remotes else
                           ", which has no remote to fetch it from")
    raise CannotJudge(f"cannot find the commit {commit}: looked in {looked}")


def recorded_packages(record, version):
    """The record's Installed-Build-Depends: {"name" or "name:arch": version}."""
    packages = {}
    for entry in record.get("Installed-Build-Depends", "").split(","):
        match = re.fullmatch(r"\s*([a-z0-9][a-z0-9+.-]*(?::[a-z0-9-]+)?) \(= ([^\s()]+)\)\s*",
                             entry)
        if not match:
            raise CannotJudge(f"{record_name(version)}: cannot read {entry.strip()!r} in "
                              "its Installed-Build-Depends")
        packages[match[1]] = match[2]
    return packages


def compare_packages(record, version, platform):
    """Step 5 for one platform: the packages whose versions here are not the
    record's, each as (name, the record's version or None, this machine's or
    None)."""
    recorded = recorded_packages(record, version)
    here, missing = closure(COMMON + platform.packages)
    differing = [(name, recorded.get(name), installed) for name, installed in here.items()
                 if recorded.get(name) != installed]
    differing += [(name, recorded.get(name), None) for name in missing]
    return sorted(differing)


def say_packages(record, version, rebuilt):
    """Step 5: prints what differs, with the one apt-get line that would
    bring the record's versions; returns the platforms whose packages
    differ."""
    built_on = record.get("Build-Architecture", "")
    if built_on != architecture():
        say(f"this machine is {architecture()}, and the release was built on {built_on!r}")
        return set(platform.name for platform in rebuilt)
    differing, unlike = {}, set()
    for platform in rebuilt:
        for name, recorded, installed in compare_packages(record, version, platform):
            differing[name] = (recorded, installed)
            unlike.add(platform.name)
    if not differing:
        say("this machine has every package of the record, at the record's version")
        return unlike
    say(f"this machine's packages differ from the record's, for {', '.join(sorted(unlike))}:")
    for name, (recorded, installed) in sorted(differing.items()):
        say(f"  {name}: {recorded or 'not in the record'} in the record, "
            f"{installed or 'not installed'} here")
    wanted = [f"{name}={recorded}" for name, (recorded, _) in sorted(differing.items())
              if recorded]
    if wanted:
        say("these are the record's versions (Debian's snapshot archive keeps every version):")
        say(f"  sudo apt-get install {' '.join(wanted)}")
    return unlike


def rebuild(clone, commit, rebuilt, work):
    """Step 6: the platforms in REBUILT built from COMMIT in a clone of their
    own under WORK. Returns {platform name: its build folder, or None where
    its workflow failed}."""
    tree = os.path.join(work, "pairswap")
    # --shared reads the clone's objects where they are, a fetched commit
    # that no branch holds included, and writes nothing into the clone.
    git(clone, "clone", "--quiet", "--shared", "--no-checkout", ".", tree)
    git(tree, "-c", "advice.detachedHead=false", "checkout", "--quiet", "--detach", commit)
    # The commit's own time dates the archives, whatever this shell says.
    environment = {key: value for key, value in os.environ.items()
                   if key != "SOURCE_DATE_EPOCH"}
    folders = {}
    for platform in rebuilt:
        say(f"building {platform.name} ({platform.preset}) from {commit}")
        # The log outlives the work folder where the build fails.
        descriptor, log = tempfile.mkstemp(prefix=f"pairswap-check-{platform.preset}-",
                                           suffix=".log")
        with os.fdopen(descriptor, "wb") as output:
            done = subprocess.run(["cmake", "--workflow", "--preset", platform.preset],
                                  cwd=tree, stdout=output, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, env=environment)
        if done.returncode == 0:
            os.remove(log)
            folders[platform.name] = os.path.join(tree, "build", platform.folder)
        else:
            say(f"the build of {platform.name} failed: its log is {log}")
            folders[platform.name] = None
    return folders


def same_bytes(first, second):
    with open(first, "rb") as one, open(second, "rb") as other:
        while True:
            block = one.read(1 << 20)
            if block != other.read(1 << 20):
                return False
            if not block:
                return True


def check(folder, clone, work):
    """The whole check; returns the exit status."""
    record, version = find_record(folder)
    release = platforms(version)
    release_names = {name for platform in release for name in platform.files}
    release_names.add(record_name(version))
    matching, failed, refused = check_sums(folder, release_names)
    if failed:
        say(f"changed: {', '.join(failed)} (not what {SUMS} says)")
        return CHANGED
    if refused:
        raise CannotJudge(f"{SUMS} has lines that are not the release's; "
                          "no file was checked against the commit")
    if not any(name != record_name(version) for name in matching):
        raise CannotJudge(f"{SUMS}: no file of the release here to check")
    commit = record_commit(record, version)
    find_commit(clone, commit)
    rebuilt = [platform for platform in release
               if any(name in matching for name in platform.files)]
    unlike = say_packages(record, version, rebuilt)
    folders = rebuild(clone, commit, rebuilt, work)

    verdicts = {}
    for platform in rebuilt:
        for name in (name for name in platform.files if name in matching):
            built = folders[platform.name]
            if built and same_bytes(os.path.join(folder, name), os.path.join(built, name)):
                say(f"{name}: OK, the commit makes these bytes")
                verdicts[name] = MATCHES
            elif built and platform.name not in unlike:
                say(f"{name}: FAILED, the commit makes other bytes")
                verdicts[name] = CHANGED
            else:
                why = ("its build failed" if not built else
                       "the commit makes other bytes here, on packages other than the record's")
                say(f"{name}: cannot tell: {why}")
                verdicts[name] = CANNOT_JUDGE
    status = max(verdicts.values())
    say({MATCHES: f"every file checked is what the commit {commit} makes",
         CHANGED: f"changed: {', '.join(n for n, v in verdicts.items() if v == CHANGED)}",
         CANNOT_JUDGE: "cannot tell whether "
                       f"{', '.join(n for n, v in verdicts.items() if v == CANNOT_JUDGE)} "
                       "are what the commit makes, on this machine"}[status])
    return status


def main():
    parser = argparse.ArgumentParser(
        description="Checks a download of a pairswap release against SHA256SUMS and "
                    "against a rebuild of the commit that its build record names.")
    parser.add_argument("folder", nargs="?", default=".", help="the download (default: here)")
    parser.add_argument("--clone", default=os.path.dirname(os.path.dirname(
        os.path.abspath(__file__))), help="a clone of pairswap (default: this program's)")
    arguments = parser.parse_args()
    folder = os.path.abspath(arguments.folder)
    work = tempfile.mkdtemp(prefix="pairswap-check-")
    try:
        status = check(folder, os.path.abspath(arguments.clone), work)
    except CannotJudge as error:
        say(f"check_release.py: {error}")
        status = CANNOT_JUDGE
    except OSError as error:
        say(f"check_release.py: {error}")
        status = CANNOT_JUDGE
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
