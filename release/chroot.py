#!/usr/bin/python3 -B
"""The Debian 12 chroot that a release is packed in, and that the release
check packs it again in: made by mmdebstrap from Debian's archive, kept as
a tarball, and unpacked afresh for each build, which sees nothing of the
machine but the build's own tree.

A chroot is pinned: it holds a file, /etc/pairswap-chroot, with a line
"ARCHIVE SUITE TIME" for each suite that its packages came from, TIME in
the timestamp form of Debian's snapshot archive. A release chroot takes
TIME from each suite's Release file, its Date: the archive's own time,
never the clock. A chroot made from a build record takes the record's.

As root, mmdebstrap and the builds need nothing more. As another user,
they run in a user namespace that maps the user to root and the user's
subordinate ids (/etc/subuid and /etc/subgid, as Debian's adduser gives
them) to the rest, with newuidmap and newgidmap (Debian's uidmap).

Usage: chroot.py make TARBALL [--archive LINE]...
         a release chroot from Debian's archive (or the sources given)
       chroot.py run TARBALL TREE [--keep NAME]... -- COMMAND...
         COMMAND in TREE, in the chroot, with TREE bound at its own path
"""

import argparse
import datetime
import hashlib
import os
import pwd
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from platforms import COMMON, platforms  # noqa: E402

DISTRIBUTION = "bookworm"
# The suites, as Debian's archives publish them: (snapshot archive, URL,
# suites). The snapshot archive's name is the one its URLs use.
ARCHIVES = [
    ("debian", "http://deb.debian.org/debian", ["bookworm", "bookworm-updates"]),
    ("debian-security", "http://deb.debian.org/debian-security", ["bookworm-security"]),
]
SNAPSHOT = "http://snapshot.debian.org/archive"
# Where the chroot says what it was pinned to.
PIN = "etc/pairswap-chroot"
# A build's environment in the chroot; nothing of the caller's enters
# unless named with --keep.
ENVIRONMENT = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LANG": "C.UTF-8", "HOME": "/root",
               "TMPDIR": "/tmp"}
# What reprotest varies by the environment, which a varied build must see
# in the chroot too. faketime's library is the chroot's own.
REPROTEST = ["TZ", "LANG", "LANGUAGE", "LC_ALL", "HOME", "FAKETIME", "FAKETIME_ONLY_CMDS",
             "FAKETIME_SKIP_CMDS", "NO_FAKE_STAT", "LD_PRELOAD", "CAPTURE_ENVIRONMENT",
             "SOURCE_DATE_EPOCH"]
# The release chroot holds faketime beside the table's packages, so that
# reprotest's clock reaches a build in it; the record names only what the
# builds use.
RELEASE_EXTRAS = ["faketime"]


class ChrootFailed(Exception):
    """mmdebstrap or the chroot failed; the text says how, in one line."""


def release_packages():
    """The packages that the table names, every platform's."""
    return COMMON + sorted({name for platform in platforms("0") for name in platform.packages})


def snapshot_time(pin_lines, archive):
    """The snapshot archive's time that holds every suite of ARCHIVE as
    PIN_LINES name them, or None. Snapshot serves at a time the last import
    at or before it, and an archive is imported some hours after its
    Release's Date: the newest Date and six hours more (the archive is
    published four times a day) find that import."""
    times = [datetime.datetime.strptime(time, "%Y%m%dT%H%M%SZ")
             for line_archive, _, time in (line.split() for line in pin_lines)
             if line_archive == archive]
    if not times:
        return None
    return (max(times) + datetime.timedelta(hours=6)).strftime("%Y%m%dT%H%M%SZ")


def default_sources(pin_lines=()):
    """The source lines of Debian's archive, and before them, where
    PIN_LINES are given, of its snapshot archive at their time."""
    lines = []
    for archive, url, suites in ARCHIVES:
        time = snapshot_time(pin_lines, archive)
        if time:
            lines += [f"deb [check-valid-until=no] {SNAPSHOT}/{archive}/{time}/ "
                      f"{suite} main" for suite in suites]
    lines += [f"deb {url} {suite} main" for _, url, suites in ARCHIVES for suite in suites]
    return lines


def subordinate(kind):
    """This user's first range of subordinate ids in /etc/sub{kind}:
    (start, count), or None."""
    try:
        with open(f"/etc/sub{kind}", encoding="utf-8") as listed:
            lines = listed.read().splitlines()
    except OSError:
        return None
    names = {str(os.getuid()), pwd.getpwuid(os.getuid()).pw_name}
    for line in lines:
        fields = line.split(":")
        if len(fields) == 3 and fields[0] in names and fields[1].isdigit() \
                and fields[2].isdigit() and int(fields[2]) >= 65535:
            return int(fields[1]), 65535
    return None


def as_root_of_namespace(mount=True):
    """The unshare(1) words that make this user root with a tree's ids, or,
    as root, only the mount and PID namespaces."""
    words = ["unshare"]
    if os.geteuid() != 0:
        uids, gids = subordinate("uid"), subordinate("gid")
        if not uids or not gids:
            raise ChrootFailed(
                "this user has no subordinate ids in /etc/subuid and /etc/subgid, which "
                "a user made by Debian's adduser has; without them a chroot is made and "
                "entered as root only")
        words += ["--map-root-user", f"--map-users={uids[0]},1,{uids[1]}",
                  f"--map-groups={gids[0]},1,{gids[1]}"]
    if mount:
        words += ["--mount", "--pid", "--fork", "--kill-child"]
    return words


def mmdebstrap(tarball, packages, sources, pin_hook, preferences="", log=None):
    """Makes TARBALL with mmdebstrap: Debian 12 with PACKAGES (a name, or
    name=version) from SOURCES. PIN_HOOK is a shell command that writes the
    pin file into the tree "$1"; PREFERENCES, apt's preferences for the
    build. Raises ChrootFailed, with apt's errors, where it fails."""
    # mmdebstrap needs the same ids as the builds: that is said before it
    # runs, in the words of the builds' own refusal.
    as_root_of_namespace()
    # A name of this process's own, so that two makers of one chroot at
    # once do not write into each other's.
    made = f"{tarball}.{os.getpid()}.new"
    hooks = []
    if preferences:
        hooks.append("--setup-hook=mkdir -p \"$1/etc/apt/preferences.d\" && printf %s "
                     f"{shlex.quote(preferences)} >\"$1/etc/apt/preferences.d/pairswap\"")
    hooks.append(f"--customize-hook={pin_hook}")
    command = ["mmdebstrap", "--mode=unshare", "--variant=apt", "--format=tar",
               f"--include={','.join(packages)}",
               "--aptopt=Acquire::Check-Valid-Until \"false\"",
               "--aptopt=APT::Get::Allow-Downgrades \"true\"",
               *hooks, DISTRIBUTION, made, *sources]
    try:
        result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=log or subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, check=False)
    except BaseException:
        # Stopped by a signal: no half-made tarball is left behind.
        removed_if_there(made)
        raise
    if result.returncode != 0:
        with_errors = result.stdout or ""
        if log:
            log.seek(0)
            with_errors = log.read()
        errors = [line for line in with_errors.splitlines() if line.startswith("E: ")]
        removed_if_there(made)
        raise ChrootFailed(f"mmdebstrap failed ({result.returncode})"
                           + (f": {errors[0][3:]}" if errors else ""), errors)
    os.chmod(made, 0o644)
    os.replace(made, tarball)


def removed_if_there(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass


# Writes the pin from the chroot's Release files: for each, its Label's
# archive, its Codename and its Date in snapshot form.
READ_PIN = f'pin="$1/{PIN}"' + r"""
cd "$1/var/lib/apt/lists" || exit 1
for release in *_InRelease; do
    field() { sed -n "s/^$1: //p" "$release" | head -n 1; }
    case $(field Label) in
        Debian) archive=debian ;;
        Debian-Security) archive=debian-security ;;
        *) continue ;;
    esac
    printf '%s %s %s\n' "$archive" "$(field Codename)" \
        "$(date -u -d "$(field Date)" +%Y%m%dT%H%M%SZ)" || exit 1
done | sort >"$pin"
[ -s "$pin" ]
"""


def make_release_chroot(tarball, sources=None):
    """The release's chroot: the table's packages at the versions that
    SOURCES (default: Debian's archive) give today."""
    mmdebstrap(tarball, release_packages() + RELEASE_EXTRAS, sources or default_sources(),
               READ_PIN)


def pinned_key(pins, pin_lines):
    """The cache's name for a chroot of exactly PINS ({name: version})
    pinned to PIN_LINES."""
    text = "\n".join([DISTRIBUTION, *pin_lines, *(f"{n}={v}" for n, v in sorted(pins.items()))])
    return hashlib.sha256(text.encode()).hexdigest()


def make_pinned_chroot(tarball, pins, pin_lines, sources, log):
    """Makes TARBALL, a chroot of exactly PINS ({name: version}), whose pin
    file holds PIN_LINES."""
    os.makedirs(os.path.dirname(tarball), exist_ok=True)
    text = "".join(line + "\n" for line in pin_lines)
    preferences = "".join(f"Package: {name}\nPin: version {version}\nPin-Priority: 1001\n\n"
                          for name, version in sorted(pins.items()))
    mmdebstrap(tarball, [f"{name}={version}" for name, version in sorted(pins.items())],
               sources, f"printf %s {shlex.quote(text)} >\"$1/{PIN}\"", preferences, log)


# Unpacks the tarball, enters it with the tree bound at its own path, runs
# the command there in the environment given, and leaves the tree to be
# removed by the caller. The device nodes are the machine's own, bound.
RUN = r"""
set -e
# chroot is in /usr/sbin, which a normal user's PATH lacks on Debian.
PATH=/usr/sbin:/usr/bin:/sbin:/bin
root=$1 tarball=$2 tree=$3; shift 3
mkdir "$root"
tar -C "$root" --exclude='./dev/*' -xf "$tarball"
mount --make-rprivate /
mount --rbind /dev "$root/dev"
mount -t proc proc "$root/proc"
mkdir -p "$root$tree"
mount --bind "$tree" "$root$tree"
exec chroot "$root" "$@"
"""


def run(tarball, tree, command, keep=(), work=None, output=None):
    """COMMAND in a fresh chroot from TARBALL, in TREE, which is bound at
    its own path; the environment is ENVIRONMENT and the caller's variables
    named in KEEP. Returns its exit status."""
    tree = os.path.realpath(tree)
    environment = {**ENVIRONMENT, **{name: os.environ[name] for name in keep
                                     if name in os.environ}}
    # Where this user cannot enter a chroot, that is said before anything
    # is made that would be left behind.
    namespace = as_root_of_namespace()
    scratch = tempfile.mkdtemp(prefix="pairswap-chroot-", dir=work)
    root = os.path.join(scratch, "root")
    inside = ["/usr/bin/env", "-i", *(f"{n}={v}" for n, v in environment.items()),
              "/bin/sh", "-c", 'cd "$0" && exec "$@"', tree, *command]
    try:
        process = subprocess.run([*namespace, "/bin/sh", "-c", RUN, "sh", root,
                                  os.path.realpath(tarball), tree, *inside],
                                 stdin=subprocess.DEVNULL, stdout=output, stderr=output,
                                 check=False)
        return process.returncode
    finally:
        remove(scratch)


def remove(scratch):
    """Removes a scratch folder whose tree holds the namespace's ids. The
    namespace's mounts ended with it, so nothing outside is reached."""
    if os.geteuid() == 0:
        shutil.rmtree(scratch, ignore_errors=True)
    else:
        subprocess.run([*as_root_of_namespace(mount=False), "rm", "-rf", "--one-file-system",
                        scratch], check=False)


def read_pin(tarball):
    """The pin file's lines in TARBALL."""
    listed = subprocess.run(["tar", "-xOf", tarball, f"./{PIN}"], capture_output=True,
                            check=True, text=True).stdout
    return listed.splitlines()


def main():
    # A build stopped by SIGTERM (as a time-out or reprotest stops one)
    # still removes its copy of the chroot.
    signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(128 + number))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)
    make = commands.add_parser("make")
    make.add_argument("tarball")
    make.add_argument("--archive", action="append")
    running = commands.add_parser("run")
    running.add_argument("tarball")
    running.add_argument("tree")
    running.add_argument("--keep", action="append", default=[])
    running.add_argument("--keep-reprotest", action="store_true")
    running.add_argument("command", nargs="+")
    arguments = parser.parse_args()
    try:
        if arguments.command == "make":
            make_release_chroot(arguments.tarball, arguments.archive)
            print(f"chroot.py: {arguments.tarball}, pinned to:")
            for line in read_pin(arguments.tarball):
                print(f"  {line}")
            return 0
        keep = arguments.keep + (REPROTEST if arguments.keep_reprotest else [])
        return run(arguments.tarball, arguments.tree, arguments.command, keep)
    except ChrootFailed as failure:
        print(f"chroot.py: {failure.args[0]}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
