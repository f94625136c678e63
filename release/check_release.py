#!/usr/bin/python3 -B
"""Checks a download of a pairswap release: that each file of the release in
the folder is what SHA256SUMS and the build record say, and what the
release's tagged commit makes when it is built again here.

Usage: check_release.py [--clone DIR] [FOLDER]
FOLDER is the download (default: the current folder); DIR is a clone of
pairswap's own repository (default: the one that holds this program). The
clone is only read: the tag is fetched, where the clone lacks it, into a
clone of the check's own, where the rebuild runs too, so the user's refs,
branch, HEAD and files stay as they are.

In this order:
1. There is one build record, read strictly (build_record.py).
2. Each entry in FOLDER with a release file's name, SHA256SUMS and a
   .sha256 beside one must be a regular file, or a link to one in FOLDER;
   anything else is refused before any of them is read. Every other entry is
   named as not checked.
3. SHA256SUMS is read once, in every form that `sha256sum -c` reads; a line
   that is not a SHA-256 and a bare file name of the release is refused.
4. Every file of the release in FOLDER must have exactly one line in
   SHA256SUMS; the record's size and checksums of it and its .sha256, where
   one lies beside it, must agree with that line, and its bytes with all of
   them. A line for a file that was not downloaded is passed over.
5. The tag v{Version} must name the record's Git-Commit: the clone's tag, or
   where it has none, the tag fetched by name from its remote origin. A
   commit that no tag names is never checked out, built or run.
6. The Debian packages that the platforms to rebuild use are compared with
   the record's, and those that differ named.
7. The platforms whose files were downloaded are built again from the
   tagged commit, in an environment of the check's own.
8. Each downloaded file but the record is compared with the rebuilt one.

Exit status: 0, the files are what the tagged commit makes; 1, a file was
found changed: it is not what SHA256SUMS or the record says, or the record
names another commit than the tag, or the file is not what the commit makes
on a machine whose packages are the record's; 2, the check cannot judge:
the packages here differ from the record's (the files that differ are named
"cannot tell"), the release is not tagged, an input it refuses or cannot
read, or a fault of its own (a signal, output it cannot write, no memory).
Once a file is found changed the status is 1, whatever comes after.
"""

import sys

sys.dont_write_bytecode = True  # nothing is written into the clone

try:
    import argparse
    import contextlib
    import errno
    import hashlib
    import os
    import re
    import shlex
    import shutil
    import signal
    import stat
    import subprocess
    import tempfile

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import build_record
    from platforms import COMMON, architecture, closure, platforms, record_name
except MemoryError:
    sys.stderr.write("check_release.py: out of memory\n")
    sys.exit(2)

MATCHES, CHANGED, CANNOT_JUDGE = 0, 1, 2
SUMS = "SHA256SUMS"
PROGRAM = "check_release.py"
# The rebuild's whole environment, with HOME and TMPDIR in the check's work
# folder: nothing of the user's (CC, CFLAGS, CMAKE_*, MAKEFLAGS, ...) enters.
BUILD_ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8",
                     "LC_ALL": "C.UTF-8", "TZ": "UTC0"}
BUILD_UMASK = 0o022
# Far more than any file of the release holds, so that no record can make
# the check hash for hours.
LARGEST_FILE = 1 << 30
CAUGHT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class CannotJudge(Exception):
    """The check cannot go on: an input it refuses or cannot read, a tag it
    cannot find."""


class OutputLost(Exception):
    """Standard output cannot be written."""


class Stopped(Exception):
    """A signal asked the check to end."""


# Whether a file was found changed: from then on the status is 1.
found = {"changed": False}


def say(line=""):
    if sys.stdout is None:  # started with standard output closed
        raise OutputLost(os.strerror(errno.EBADF))
    try:
        print(line, flush=True)
    except OSError as error:
        raise OutputLost(error.strerror) from error


def shown(name):
    """NAME as a shell reads it, with any character that is not printable
    ASCII (a look-alike letter, a control character) named. A name with a
    character that is not printable, or that the locale cannot write, is
    written in bash's and zsh's $'...' form, so that no control character
    reaches the terminal as it is; a byte that is not UTF-8 (a surrogate
    escape of names_in's) is named as one."""
    def named(c):
        return f"byte 0x{ord(c) - 0xDC00:02X}" if 0xDC80 <= ord(c) <= 0xDCFF else f"U+{ord(c):04X}"

    def writable(c):
        try:
            c.encode(getattr(sys.stdout, "encoding", None) or "utf-8")
        except UnicodeEncodeError:
            return False
        return c.isprintable()

    def escaped(c):
        if c in "\\'":
            return "\\" + c
        if writable(c):
            return c
        if 0xDC80 <= ord(c) <= 0xDCFF:
            return f"\\x{ord(c) - 0xDC00:02x}"
        return f"\\x{ord(c):02x}" if ord(c) < 0x80 else f"\\U{ord(c):08x}"

    odd = [named(c) for c in name if not (c.isascii() and c.isprintable())]
    quoted = (shlex.quote(name) if all(writable(c) for c in name) else
              "$'" + "".join(escaped(c) for c in name) + "'")
    return quoted + (f" (with {', '.join(odd)})" if odd else "")


def failed(name, why=""):
    found["changed"] = True
    say(f"{name}: FAILED" + (f", {why}" if why else ""))


# SHA256SUMS, read as sha256sum -c reads it (GNU coreutils 9.1): a line is
#   [blanks][\]HASH{blank}{' '|'*'}NAME      text or binary form
#   [blanks][\]HASH{blank}NAME               the BSD 'reversed' form, which
#                                            may not follow the one above
#   [blanks][\]SHA256[ ](NAME){blanks}={blanks}HASH   the tagged form
# where a leading backslash means that NAME has \\, \n and \r escaped. A
# line ends at LF, a CR before it is dropped, and empty lines and lines that
# begin with '#' are passed over. sha256sum holds a line as a C string: an
# unescaped NAME, and the tagged form's HASH, end at a NUL; an escaped NAME
# may not hold one. A BOM is an odd character like any other.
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
        elif name[i] == "\0":
            return None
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
        digest = tail[1:].lstrip(_BLANK).partition("\0")[0]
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
    if not _HEX.fullmatch(digest):
        return None
    if escaped:
        name = _unescape(name)
        if name is None:
            return None
    else:
        name = name.partition("\0")[0]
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
            refused.append((number, f"{shown(split[1])} is not the bare name of a file of the "
                                    "release"))
        else:
            listed.setdefault(split[1], []).append((number, split[0]))
    return listed, refused


def _refuse_unless_regular(name, kind):
    if not stat.S_ISREG(kind):
        what = {stat.S_IFIFO: "a FIFO", stat.S_IFCHR: "a device", stat.S_IFBLK: "a device",
                stat.S_IFDIR: "a folder", stat.S_IFSOCK: "a socket"}.get(stat.S_IFMT(kind),
                                                                        "not a file")
        raise CannotJudge(f"{shown(name)} is {what}, not a regular file: refused")


def names_in(folder):
    """The names in FOLDER, read from their bytes as UTF-8 whatever the
    locale, a byte that is not UTF-8 kept as a surrogate escape."""
    return sorted(name.decode("utf-8", "surrogateescape")
                  for name in os.listdir(os.fsencode(folder)))


def path_of(folder, name):
    """The path, as bytes, of NAME (from names_in) in FOLDER."""
    return os.path.join(os.fsencode(folder), name.encode("utf-8", "surrogateescape"))


def open_regular(folder, name):
    """NAME in FOLDER, opened for reading where it is a regular file or a
    link to one in FOLDER; anything else is refused at once, a device
    without being opened. Nothing here waits: a FIFO that takes the place
    of a file after it was looked at is opened without blocking, and then
    refused."""
    path = path_of(folder, name)
    real, inside = os.path.realpath(path), os.path.realpath(os.fsencode(folder))
    if os.path.commonpath([real, inside]) != inside:
        raise CannotJudge(f"{shown(name)} is a link that leads out of the download folder, "
                          f"to {shown(real.decode('utf-8', 'surrogateescape'))}: refused")
    try:
        _refuse_unless_regular(name, os.stat(path).st_mode)
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        raise CannotJudge(f"{shown(name)}: cannot open it: {error.strerror}") from error
    try:
        _refuse_unless_regular(name, os.fstat(descriptor).st_mode)
    except CannotJudge:
        os.close(descriptor)
        raise
    return os.fdopen(descriptor, "rb")


def read_small(folder, name, largest):
    with open_regular(folder, name) as opened:
        data = opened.read(largest + 1)
    if len(data) > largest:
        raise CannotJudge(f"{shown(name)}: larger than it can be ({largest} bytes): refused")
    return data


def digests(opened):
    """The MD5, SHA-1 and SHA-256 of an open file, in one read."""
    kinds = {"Checksums-Md5": hashlib.md5(), "Checksums-Sha1": hashlib.sha1(),
             "Checksums-Sha256": hashlib.sha256()}
    for block in iter(lambda: opened.read(1 << 20), b""):
        for digest in kinds.values():
            digest.update(block)
    return {field: digest.hexdigest() for field, digest in kinds.items()}


def sha256(path):
    with open(path, "rb") as opened:
        return digests(opened)["Checksums-Sha256"]


def find_record(folder, entries):
    """Step 1: the one build record in FOLDER, read strictly, and the
    names of its copies. A second record may only be a copy of it."""
    records = sorted(name for name in entries
                     if name.startswith("pairswap-") and name.endswith(".buildinfo"))
    if not records:
        raise CannotJudge("no build record (pairswap-VERSION.buildinfo) here")
    # One copy held at a time: a folder of links to one large file is read
    # in turn, not into memory at once.
    data = read_small(folder, records[0], build_record.LARGEST)
    if any(read_small(folder, name, build_record.LARGEST) != data for name in records[1:]):
        raise CannotJudge("more than one build record here, and they differ: "
                          f"{', '.join(shown(name) for name in records)}")
    try:
        record = build_record.read(data, shown(records[0]))
    except build_record.Refused as error:
        raise CannotJudge(f"{error}: refused") from error
    version = record["Version"]
    if record_name(version) not in records:
        raise CannotJudge(f"{shown(records[0])}: names version {version}, "
                          f"so it should be called {record_name(version)}")
    record.name = record_name(version)
    return record, version, [name for name in records if name != record.name]


def check_record_lists(record, release_names):
    """The record's checksum fields name the same files, with the same
    sizes, and only files of the release."""
    sizes = None
    for field in build_record.CHECKSUMS:
        listed = record.checksums(field)
        odd = sorted(set(listed) - release_names)
        if odd:
            raise CannotJudge(f"{record.name}:{record.lines[field.lower()]}: its {field} "
                              f"names {', '.join(shown(n) for n in odd)}, which are not files "
                              "of the release: refused")
        these = {name: size for name, (_, size) in listed.items()}
        large = sorted(name for name, size in these.items() if size > LARGEST_FILE)
        if large:
            raise CannotJudge(f"{record.name}:{record.lines[field.lower()]}: its {field} gives "
                              f"{large[0]} {these[large[0]]} bytes, more than a file of the "
                              f"release can hold ({LARGEST_FILE}): refused")
        if sizes is not None and these != sizes:
            raise CannotJudge(f"{record.name}:{record.lines[field.lower()]}: its {field} "
                              "gives other files or sizes than Checksums-Md5: refused")
        sizes = these


def check_sums(folder, release_names, record=None, entries=None):
    """Steps 3 and 4: (the names of the release's files in FOLDER that match
    everything said of them, the ones that do not, the lines refused). Each
    verdict is printed as sha256sum prints it, with what failed."""
    entries = names_in(folder) if entries is None else entries
    listed, refused = read_sums(read_small(folder, SUMS, 1 << 20), release_names)
    for number, why in refused:
        say(f"{SUMS}:{number}: {why}")
    recorded = ({field: record.checksums(field) for field in build_record.CHECKSUMS}
                if record else None)
    matching, failing = [], []
    for name in sorted(name for name in entries if name in release_names):
        lines = listed.get(name, [])
        why = None
        if len(lines) != 1:
            why = (f"{SUMS} has no line for it" if not lines else
                   f"{SUMS} has {len(lines)} lines for it ({', '.join(str(n) for n, _ in lines)})")
        elif name + ".sha256" in entries and not beside_agrees(folder, name, lines[0][1],
                                                               refused):
            why = f"{name}.sha256 beside it does not give the SHA-256 that {SUMS} gives"
        elif recorded and name != record.name:
            why = against_record(folder, name, lines[0][1], record, recorded)
        elif not recorded or name == record.name:
            with open_regular(folder, name) as opened:
                if digests(opened)["Checksums-Sha256"] != lines[0][1]:
                    why = ""
        if why is None:
            say(f"{name}: OK")
            matching.append(name)
        else:
            failed(name, why)
            failing.append(name)
    return matching, failing, refused


def beside_agrees(folder, name, digest, refused):
    """Whether NAME.sha256, read as SHA256SUMS is, gives no other SHA-256
    for NAME than DIGEST. A line it cannot read is printed and added to
    REFUSED, as is a .sha256 that gives none."""
    beside = name + ".sha256"
    listed, unread = read_sums(read_small(folder, beside, 1 << 16), {name})
    if not listed and not unread:
        unread = [(1, f"no line for {name}")]
    for number, why in unread:
        say(f"{beside}:{number}: {why}")
    refused += unread
    return all(line == digest for _, line in listed.get(name, []))


def against_record(folder, name, digest, record, recorded):
    """Why NAME fails against its line's DIGEST and the record, or None."""
    entry = recorded["Checksums-Sha256"].get(name)
    if entry is None:
        return "the build record has no checksum for it"
    if entry[0] != digest:
        return f"{SUMS} and the build record give other SHA-256s for it"
    with open_regular(folder, name) as opened:
        size = os.fstat(opened.fileno()).st_size
        if size != entry[1]:
            return f"it is {size} bytes, where the build record says {entry[1]}"
        made = digests(opened)
    if made["Checksums-Sha256"] != digest:
        return ""
    for field in ("Checksums-Md5", "Checksums-Sha1"):
        if made[field] != recorded[field][name][0]:
            return f"its {field[len('Checksums-'):].upper()} is not the build record's"
    return None


def git(tree, *arguments, check=True):
    # A GIT_DIR or GIT_WORK_TREE of the user's would turn -C elsewhere; a
    # fetch asks no one for a password, on the terminal or through ssh.
    environment = {**{key: value for key, value in os.environ.items()
                      if not key.startswith("GIT_")},
                   "GIT_TERMINAL_PROMPT": "0", "GIT_SSH_COMMAND": "ssh -o BatchMode=yes"}
    done = subprocess.run(["git", "-C", tree, *arguments], capture_output=True, text=True,
                          env=environment, stdin=subprocess.DEVNULL)
    if check and done.returncode != 0:
        raise CannotJudge(f"git {' '.join(arguments[:2])} in {shown(tree)} failed: "
                          f"{git_said(done)}")
    return done


def git_said(done):
    """What git said of its failure, in a line: its fatal error, or its
    last line."""
    lines = [line.strip() for line in done.stderr.splitlines() if line.strip()]
    fatal = [line[len("fatal: "):] for line in lines if line.startswith("fatal: ")]
    return (fatal or lines or ["no word from git"])[0 if fatal else -1]


def own_clone(clone, work):
    """The check's own clone of CLONE, with no checkout: --shared reads the
    clone's objects where they are, and writes nothing into it."""
    probed = git(clone, "rev-parse", "--git-dir", check=False)
    if probed.returncode != 0:
        said = git_said(probed)
        raise CannotJudge(f"{shown(clone)} is not a clone of pairswap that git reads here "
                          f"({said}); give one with --clone")
    tree = os.path.join(work, "pairswap")
    git(clone, "clone", "--quiet", "--shared", "--no-checkout", "--no-tags", ".", tree)
    return tree


def find_tag(clone, tree, version):
    """Step 5: (the commit that the tag v{VERSION} names, where it was
    found). The clone's own tag decides; where it has none, the tag is
    fetched by its name from the clone's origin into TREE."""
    tag = f"v{version}"
    ref = f"refs/tags/{tag}"
    # The exact ref, never a revision that git would read from the name.
    if git(clone, "check-ref-format", ref, check=False).returncode != 0:
        raise CannotJudge(f"{shown(tag)} is not a name a tag can have")
    if git(clone, "show-ref", "--verify", "--quiet", ref, check=False).returncode == 0:
        where, source = f"in {shown(clone)}", clone
    else:
        url = git(clone, "remote", "get-url", "origin", check=False)
        if url.returncode != 0:
            raise CannotJudge(f"the release is not tagged: {shown(clone)} has no tag {tag}, "
                              "and no remote origin to fetch it from")
        url = local_url(clone, url.stdout.strip())
        listed = git(tree, "ls-remote", "--", url, ref, check=False)
        if listed.returncode != 0:
            raise CannotJudge(f"{shown(clone)} has no tag {tag}, and its origin {shown(url)} "
                              f"cannot be asked: {git_said(listed)}")
        # ls-remote matches the tail of a name too (refs/pull/1/refs/tags/...).
        if not any(line.split("\t")[-1] == ref for line in listed.stdout.splitlines()):
            raise CannotJudge(f"the release is not tagged: no tag {tag} in {shown(clone)} "
                              f"nor in its origin {shown(url)}")
        git(tree, "fetch", "--quiet", "--no-tags", "--", url, f"+{ref}:{ref}")
        where, source = f"fetched by name from the origin of {shown(clone)}, {shown(url)}", tree
    peeled = git(source, "rev-parse", "--verify", "--quiet", "--end-of-options",
                 f"{ref}^{{commit}}", check=False)
    if peeled.returncode != 0:
        raise CannotJudge(f"the tag {tag} ({where}) names no commit")
    return tag, peeled.stdout.strip(), where


def local_url(clone, url):
    """URL, the origin of CLONE, as git would read it there: a path that is
    not absolute is taken from the clone's top folder (or its git folder,
    where it is bare), not from the check's own clone."""
    if re.match(r"[A-Za-z][A-Za-z0-9+.-]*://", url) or re.match(r"[^/]*:", url) \
            or os.path.isabs(url):
        return url
    top = git(clone, "rev-parse", "--show-toplevel", check=False)
    if top.returncode != 0 or not top.stdout.strip():
        top = git(clone, "rev-parse", "--absolute-git-dir")
    return os.path.normpath(os.path.join(top.stdout.strip(), url))


def whole_checkout(tree, commit):
    """Checks COMMIT out in TREE, refusing a clone that lacks some of its
    files (a partial clone)."""
    listed = git(tree, "rev-list", "--objects", "--no-walk", "--missing=print", commit,
                 check=False)
    if listed.returncode != 0 or any(line.startswith("?") for line in listed.stdout.split("\n")):
        raise CannotJudge("the clone lacks some of the files of the commit (a partial clone, "
                          "made with --filter?): give a complete clone of pairswap")
    git(tree, "-c", "advice.detachedHead=false", "checkout", "--quiet", "--detach", commit)


def say_packages(record, rebuilt):
    """Step 6: prints what differs; returns {platform name: {package: the
    record's version, or None}} for the platforms whose packages differ."""
    built_on = record.get("Build-Architecture")
    if built_on != architecture():
        say(f"this machine is {architecture()}, and the release was built on {shown(built_on)}")
        return {platform.name: {} for platform in rebuilt}
    recorded = record.packages()
    differing, unlike = {}, {}
    for platform in rebuilt:
        here, missing = closure(COMMON + platform.packages)
        for name, installed in [*here.items(), *((name, None) for name in missing)]:
            if recorded.get(name) != installed:
                differing[name] = (recorded.get(name), installed)
                unlike.setdefault(platform.name, {})[name] = recorded.get(name)
    if not differing:
        say("this machine has every package of the record, at the record's version")
        return unlike
    say(f"this machine's packages differ from the record's, for {', '.join(sorted(unlike))}:")
    for name, (version, installed) in sorted(differing.items()):
        say(f"  {name}: {version or 'not in the record'} in the record, "
            f"{installed or 'not installed'} here")
    return unlike


def say_install(unlike, untold):
    """The one apt-get line that would bring the record's versions of the
    packages of the platforms in UNTOLD, whose files could not be told:
    only where a rebuild needs them, since nothing but SHA256SUMS vouches
    for the record's versions."""
    wanted = sorted({f"{name}={version}" for platform in untold
                     for name, version in unlike.get(platform, {}).items() if version})
    if wanted:
        say("these are the record's versions (Debian's snapshot archive keeps every version):")
        say(f"  sudo apt-get install {' '.join(shown(word) for word in wanted)}")


def run_build(command, cwd, output, work):
    """COMMAND in a process group of its own, so that a signal that stops
    the check stops the build with it."""
    home = os.path.join(work, "home")
    os.makedirs(os.path.join(home, "tmp"), exist_ok=True)
    process = subprocess.Popen(command, cwd=cwd, stdout=output, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True,
                               umask=BUILD_UMASK, env={**BUILD_ENVIRONMENT, "HOME": home,
                                                       "TMPDIR": os.path.join(home, "tmp")})
    try:
        return process.wait()
    except BaseException:
        # The build's processes may have ended already.
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.wait()
        raise


def rebuild(tree, commit, rebuilt, work):
    """Step 7: the platforms in REBUILT built from COMMIT in TREE. Returns
    {platform name: its build folder, or None where its workflow failed}."""
    whole_checkout(tree, commit)
    folders = {}
    for platform in rebuilt:
        say(f"building {platform.name} ({platform.preset}) from {commit}")
        # The log outlives the work folder where the build fails.
        descriptor, log = tempfile.mkstemp(prefix=f"pairswap-check-{platform.preset}-",
                                           suffix=".log")
        with os.fdopen(descriptor, "wb") as output:
            status = run_build(["cmake", "--workflow", "--preset", platform.preset], tree,
                               output, work)
        if status == 0:
            os.remove(log)
            folders[platform.name] = os.path.join(tree, "build", platform.folder)
        else:
            say(f"the build of {platform.name} failed: its log is {shown(log)}")
            folders[platform.name] = None
    return folders


def same_bytes(folder, name, built):
    """Whether NAME in FOLDER holds the bytes of the file BUILT."""
    with open_regular(folder, name) as one, open(built, "rb") as other:
        while True:
            block = one.read(1 << 20)
            if block != other.read(1 << 20):
                return False
            if not block:
                return True


def check(folder, clone, work):
    """The whole check; returns the exit status."""
    entries = names_in(folder)
    record, version, copies = find_record(folder, entries)
    release = platforms(version)
    release_names = {name for platform in release for name in platform.files}
    release_names.add(record.name)
    check_record_lists(record, release_names)
    # Each .sha256 here that is named for a file of the release: {it: that file}.
    beside = {name: name[:-len(".sha256")] for name in entries
              if name.endswith(".sha256") and name[:-len(".sha256")] in release_names}
    read_here = [name for name in entries if name in release_names or name == SUMS
                 or name in beside]
    for name in read_here:
        open_regular(folder, name).close()
    if record.signed:
        say(f"{record.name}: signed with OpenPGP; its signature is not checked here, its bytes "
            f"are, against {SUMS}")
    for name in copies:
        say(f"{shown(name)}: a copy of the build record, the same bytes")
    for name in entries:
        if name in beside and beside[name] not in entries:
            say(f"{shown(name)}: not checked, since {beside[name]} is not here")
        elif name not in read_here and name not in copies:
            say(f"{shown(name)}: not checked, not a file of the release")
    matching, failing, refused = check_sums(folder, release_names, record, entries)
    if failing:
        say(f"changed: {', '.join(failing)} (not what {SUMS} and the build record say)")
        return CHANGED
    if refused:
        raise CannotJudge(f"{SUMS} or a .sha256 has lines that are not the release's; "
                          "no file was checked against the commit")
    if not any(name != record.name for name in matching):
        raise CannotJudge(f"{SUMS}: no file of the release here to check")
    commit = record["Git-Commit"]
    tree = own_clone(clone, work)
    tag, tagged, where = find_tag(clone, tree, version)
    say(f"the tag {tag} ({where}) names the commit {tagged}")
    if tagged != commit:
        failed(record.name, f"its Git-Commit {commit} is not {tagged}, the commit that the "
                            f"tag {tag} names")
        say(f"changed: {record.name} (it names a commit that is not the release's)")
        return CHANGED
    rebuilt = [platform for platform in release
               if any(name in matching for name in platform.files)]
    unlike = say_packages(record, rebuilt)
    folders = rebuild(tree, tagged, rebuilt, work)

    verdicts = {}
    for platform in rebuilt:
        for name in (name for name in platform.files if name in matching):
            built = folders[platform.name]
            if built and same_bytes(folder, name, os.path.join(built, name)):
                say(f"{name}: OK, the commit makes these bytes")
                verdicts[name] = MATCHES
            elif built and platform.name not in unlike:
                failed(name, "the commit makes other bytes")
                verdicts[name] = CHANGED
            else:
                why = ("its build failed" if not built else
                       "the commit makes other bytes here, on packages other than the record's")
                say(f"{name}: cannot tell: {why}")
                verdicts[name] = CANNOT_JUDGE
    named = {status: ", ".join(n for n, v in verdicts.items() if v == status)
             for status in (CHANGED, CANNOT_JUDGE)}
    say_install(unlike, {platform.name for platform in rebuilt
                         if any(verdicts.get(name) == CANNOT_JUDGE for name in platform.files)})
    if named[CHANGED]:
        say(f"changed: {named[CHANGED]}")
    if named[CANNOT_JUDGE]:
        say(f"cannot tell whether {named[CANNOT_JUDGE]} are what the commit makes, "
            "on this machine")
    if not named[CHANGED] and not named[CANNOT_JUDGE]:
        say(f"every file checked is what the commit {commit} of {tag} makes")
        say(f"of {record.name}, its Version, Git-Commit and checksums were checked; the rest, "
            "its packages among them, is its word alone")
    # A file found changed outweighs one that cannot be judged.
    return CHANGED if named[CHANGED] else max(verdicts.values())


def stop(signum, _frame):
    # The first signal ends the check; the ones after it find it ending.
    for caught in CAUGHT:
        signal.signal(caught, signal.SIG_IGN)
    raise Stopped(signal.Signals(signum).name)


def complain(line):
    """One line on standard error; where that is lost too, nothing."""
    try:
        print(f"{PROGRAM}: {line}", file=sys.stderr, flush=True)
    except OSError:
        pass


def ending():
    """From here on a signal finds the check ending: the verdict and the
    clean-up stand."""
    for caught in CAUGHT:
        signal.signal(caught, signal.SIG_IGN)


def main():
    for signum in CAUGHT:
        signal.signal(signum, stop)
    for stream in (sys.stdout, sys.stderr):
        if stream is not None:  # a name the locale cannot write is escaped, not a fault
            stream.reconfigure(errors="backslashreplace")
    work = None
    try:
        try:
            parser = argparse.ArgumentParser(
                description="Checks a download of a pairswap release against SHA256SUMS, its "
                            "build record, and a rebuild of the commit that its tag names.")
            parser.add_argument("folder", nargs="?", default=".",
                                help="the download (default: here)")
            parser.add_argument("--clone", default=os.path.dirname(os.path.dirname(
                os.path.abspath(__file__))), help="a clone of pairswap (default: this program's)")
            arguments = parser.parse_args()
            folder, clone = os.path.abspath(arguments.folder), os.path.abspath(arguments.clone)
            work = tempfile.mkdtemp(prefix="pairswap-check-")
            # Every program it runs (git, dpkg, ...) is the system's, run from its
            # own folder: none that the download or the user's PATH holds.
            os.environ["PATH"] = BUILD_ENVIRONMENT["PATH"]
            os.chdir(work)
            status = check(folder, clone, work)
        finally:
            ending()
    except CannotJudge as error:
        complain(error)
        status = CANNOT_JUDGE
    except OutputLost as error:
        # Python would flush the rest into the same fault as it ends.
        if sys.stdout is not None:
            os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        complain(f"cannot write to standard output: {error}")
        status = CANNOT_JUDGE
    except Stopped as error:
        complain(f"stopped by {error}")
        status = CANNOT_JUDGE
    except MemoryError:
        complain("out of memory")
        status = CANNOT_JUDGE
    except ModuleNotFoundError as error:
        complain("needs python3-debian, Debian's deb822 parser, in the Python that runs it "
                 f"({sys.executable}): apt-get install python3-debian"
                 if error.name == "debian" else str(error))
        status = CANNOT_JUDGE
    except OSError as error:
        where = f"{error.filename}: " if error.filename else ""
        complain(f"{where}{error.strerror}")
        status = CANNOT_JUDGE
    except Exception as error:  # noqa: BLE001 (a fault of its own, said in one line)
        complain(f"cannot go on, a fault of its own: {type(error).__name__}: {error}")
        status = CANNOT_JUDGE
    finally:
        if work:
            shutil.rmtree(work, ignore_errors=True)
    return CHANGED if found["changed"] else status


if __name__ == "__main__":
    sys.exit(main())
