#!/usr/bin/python3 -B
"""Runs the documented release check where the machine is not the one the
release was built on: on Debian 13 (trixie), and here as a normal user.

The Debian 13 machine is a tree that mmdebstrap makes, holding mmdebstrap,
git, python3-debian and what the check needs beside them to make its
chroot as a normal user (below), and nothing of this machine's. It is
entered with pivot_root, in mount and PID namespaces of its own, so that a
process inside may make user namespaces (the kernel refuses them to a
chrooted one). There adduser makes a normal user, with the subordinate ids
that Debian's adduser gives. The project's repository is played by a bare
clone of this one, tagged with the documented tag step; the user's clone
of it is ~/src/pairswap. The user pastes the documented check line into an
interactive shell on a pseudo-terminal of its own, in a download folder,
which holds the amd64 .deb, the Linux x86-64 archive, SHA256SUMS and the
build record:

- as released: the check ends 0, having made its chroot;
- with the .deb changed and its SHA256SUMS line made anew: 1;
- the same, with the record's checksums of it made anew too, so that only
  the rebuild can tell: 1, and the check says that it reuses the chroot it
  made the first time, and makes no other;
- with a record that names a version of gcc-12 that no source holds (its
  SHA256SUMS line made anew): 2, naming the package and that version.

Then the download as released is checked the same way on this machine, by
the normal user named on the command line (one made by adduser, with
subordinate ids), in a home of its own: 0.

No case may print a command for the user to run.

Usage: release_check_trixie.py USER   (as root, after release/make_release.sh,
       in the clone that made build/release-files; USER is a normal user with
       subordinate ids, as adduser makes one)
"""

import sys

sys.dont_write_bytecode = True

import hashlib  # noqa: E402
import os  # noqa: E402
import pwd  # noqa: E402
import re  # noqa: E402
import shutil  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402
import time  # noqa: E402

from pasted import PROMPT, Terminal  # noqa: E402
from release_docs import CHECK_LINE, RECORD, RELEASE, SOURCE, VERSION, tag_as_docs_say  # noqa: E402

DEB = f"pairswap_{VERSION}_amd64.deb"
ARCHIVE = f"pairswap-{VERSION}-linux-x86_64.tar.gz"
# What a user of one amd64 machine downloads: an archive and a .deb, beside
# SHA256SUMS and the record. The check's chroot is the whole record's, and
# it packs the whole release again, whichever files were downloaded; the
# other files are compared as these are.
DOWNLOAD = [DEB, ARCHIVE, "SHA256SUMS", RECORD]
# The Debian 13 machine. mmdebstrap recommends uidmap (newuidmap and
# newgidmap, which map a normal user's subordinate ids) and mount (the
# chroot is entered with mount and umount), and apt's variant installs no
# recommendations; adduser makes the user, with passwd's useradd.
TRIXIE_PACKAGES = ["mmdebstrap", "git", "python3-debian", "uidmap", "adduser", "mount"]
TRIXIE_USER = "reader"
# A version of gcc-12 that Debian never published.
UNPUBLISHED = "12.2.0-99"
# Debian's PATH for a normal user.
USER_PATH = "/usr/local/bin:/usr/bin:/bin"
# A check makes its chroot, unpacks it and builds: far more than that takes
# beside parallel builds, and then the test fails, showing the screen.
WAIT = 1500
# A line that tells the user to run something: a command for root or for
# apt, or one set out as a shell prompt shows it.
COMMAND = re.compile(r"(^|\s|`)(sudo|su -c|apt-get|apt install|aptitude|dpkg -i|usermod|sysctl|"
                     r"pip3? install)\s|^\s*[$#] \S")

# Enters the tree with pivot_root, in the mount namespace that unshare
# made: the tree, the machine's /dev and a /proc of this PID namespace
# alone, and nothing else of the machine.
ENTER = r"""
set -e
tree=$1; shift
mount --make-rprivate /
mount --bind "$tree" "$tree"
mount --rbind /dev "$tree/dev"
mount -t proc proc "$tree/proc"
mkdir -p "$tree/.machine"
cd "$tree"
pivot_root . .machine
umount -l /.machine
rmdir /.machine
exec "$@"
"""


def entered(tree, command):
    """COMMAND's words, run as root in TREE entered as above."""
    return ["unshare", "--mount", "--pid", "--fork", "--kill-child", "sh", "-c", ENTER, "sh",
            tree, *command]


def as_user(user, home, folder):
    """An interactive shell of USER's in FOLDER, with HOME, and nothing of
    this process's environment."""
    return ["runuser", "-u", user, "--", "env", "-i", f"HOME={home}", f"USER={user}",
            f"LOGNAME={user}", f"PATH={USER_PATH}", "LANG=C.UTF-8", "TERM=xterm",
            f"PS1={PROMPT.decode()}", "sh", "-c", 'cd "$0" && exec bash --norc --noprofile -i',
            folder]


def pasted(command, what):
    """The documented check line pasted into COMMAND's shell: its status and
    what the screen showed, without the terminal's control sequences."""
    terminal = Terminal(command, WAIT)
    status, _, shown = terminal.paste(CHECK_LINE, what)
    terminal.close(what)
    return status, re.sub(r"\x1b\[[0-9;?]*[@-~]|\x1b[=>]", "", shown).replace("\r", "")


def run(command, **options):
    return subprocess.run(command, check=True, stdin=subprocess.DEVNULL, **options)


def git(tree, *arguments):
    return run(["git", "-C", tree, *arguments], capture_output=True, text=True).stdout


def sha256(path):
    with open(path, "rb") as opened:
        return hashlib.sha256(opened.read()).hexdigest()


def line_anew(folder, name):
    """NAME's line in SHA256SUMS made anew, where the file now is."""
    path = os.path.join(folder, "SHA256SUMS")
    with open(path, encoding="utf-8") as sums:
        lines = sums.read().splitlines(keepends=True)
    digest = sha256(os.path.join(folder, name))
    with open(path, "w", encoding="utf-8") as sums:
        sums.writelines(f"{digest}  {name}\n" if line.endswith(f" {name}\n") else line
                        for line in lines)


def last_byte_changed(folder, name):
    path = os.path.join(folder, name)
    with open(path, "rb") as spoilt:
        data = spoilt.read()
    with open(path, "wb") as spoilt:
        spoilt.write(data[:-1] + bytes([data[-1] ^ 1]))


def record_edited(folder, edit):
    """The record's text given to EDIT, and its SHA256SUMS line made anew."""
    path = os.path.join(folder, RECORD)
    with open(path, encoding="utf-8") as record:
        text = record.read()
    edited = edit(text)
    assert edited != text
    with open(path, "w", encoding="utf-8") as record:
        record.write(edited)
    line_anew(folder, RECORD)


def record_checksums_anew(folder, name):
    with open(os.path.join(folder, name), "rb") as opened:
        data = opened.read()

    def edit(text):
        for field, kind in (("Checksums-Md5", "md5"), ("Checksums-Sha1", "sha1"),
                            ("Checksums-Sha256", "sha256")):
            text = re.sub(rf"(^{field}:\n(?: .*\n)*? )\w+ [0-9]+ ({re.escape(name)}$)",
                          lambda m: f"{m[1]}{hashlib.new(kind, data).hexdigest()} "
                                    f"{len(data)} {m[2]}", text, count=1, flags=re.M)
        return text
    record_edited(folder, edit)


def unpublished_gcc(folder):
    record_edited(folder, lambda text: re.sub(r"^( gcc-12 \(= )[^)]+\)", rf"\g<1>{UNPUBLISHED})",
                                              text, count=1, flags=re.M))


def deb_changed(folder):
    last_byte_changed(folder, DEB)
    line_anew(folder, DEB)


def deb_and_record_changed(folder):
    deb_changed(folder)
    record_checksums_anew(folder, DEB)


def tarballs(home):
    """The tarballs under HOME, each with what tells a new one from it."""
    found = {}
    for parent, folders, names in os.walk(home):
        for name in names:
            if name.endswith(".tar"):
                status = os.stat(os.path.join(parent, name))
                found[os.path.join(parent, name)] = (status.st_ino, status.st_mtime_ns)
    return found


def project(work):
    """The project's repository, played by a bare clone of this one, tagged
    with the documented tag step from a clone that holds the release
    folder."""
    origin = os.path.join(work, "pairswap.git")
    run(["git", "clone", "-q", "--bare", "--no-local", SOURCE, origin])
    for tag in git(origin, "tag", "-l").split():
        git(origin, "tag", "-d", tag)
    maker = os.path.join(work, "maker")
    run(["git", "clone", "-q", origin, maker])
    git(maker, "config", "user.email", "release@pairswap.invalid")
    git(maker, "config", "user.name", "release")
    os.makedirs(os.path.join(maker, "build", "release-files"))
    shutil.copy(os.path.join(RELEASE, RECORD), os.path.join(maker, "build", "release-files"))
    status, shown = tag_as_docs_say(maker)
    if status != 0:
        sys.exit(f"the documented tag step ended {status}:\n{shown}")
    shutil.rmtree(maker)
    return origin


def place(origin, home, uid, gid):
    """A home for a user of UID and GID, with a clone of ORIGIN in
    ~/src/pairswap."""
    clone = os.path.join(home, "src", "pairswap")
    os.makedirs(os.path.dirname(clone), exist_ok=True)
    run(["git", "clone", "-q", "--no-local", origin, clone])
    run(["chown", "-R", f"{uid}:{gid}", home])


def download(home, name, spoil, uid, gid):
    folder = os.path.join(home, name)
    os.makedirs(folder)
    for file in DOWNLOAD:
        shutil.copy(os.path.join(RELEASE, file), folder)
    if spoil:
        spoil(folder)
    run(["chown", "-R", f"{uid}:{gid}", folder])
    return folder


def judged(what, status, screen, wanted):
    """Whether the check ended WANTED and printed no command."""
    # The shell echoes the pasted line, and again as it runs it.
    while screen.startswith(CHECK_LINE):
        screen = screen[len(CHECK_LINE):].lstrip("\n")
    commands = [line for line in screen.splitlines() if COMMAND.search(line)]
    if status != wanted or commands or "Traceback" in screen:
        print(f"{what}: ended {status} (wanted {wanted})"
              + (f", printing commands {commands}" if commands else "") + f":\n{tail(screen)}")
        return False
    return True


def tail(screen):
    """The screen's last lines, enough to show what the check said last."""
    return "\n".join(screen.splitlines()[-40:])


def trixie(work, origin):
    """The Debian 13 cases. Returns whether they passed."""
    tree = os.path.join(work, "trixie")
    started = time.monotonic()
    run(["mmdebstrap", "--quiet", "--mode=unshare", "--variant=apt",
         f"--include={','.join(TRIXIE_PACKAGES)}", "trixie", tree])
    run(entered(tree, ["adduser", "--quiet", "--disabled-password", "--comment", "",
                       TRIXIE_USER]), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(tree, "etc", "os-release"), encoding="utf-8") as release:
        assert 'VERSION_CODENAME=trixie' in release.read()
    with open(os.path.join(tree, "etc", "subuid"), encoding="utf-8") as subuid:
        assert re.search(rf"^{TRIXIE_USER}:\d+:65536$", subuid.read(), re.M)
    with open(os.path.join(tree, "etc", "passwd"), encoding="utf-8") as users:
        user = next(line.split(":") for line in users if line.startswith(f"{TRIXIE_USER}:"))
    uid, gid, home = int(user[2]), int(user[3]), user[5]
    inside = tree + home
    place(origin, inside, uid, gid)
    print(f"Debian 13 made, with its user {TRIXIE_USER}, in {time.monotonic() - started:.0f} s")

    passed = True
    made = None
    # Each: what it is, how the download is spoilt, the status it must
    # end with, and what the check must say.
    cases = [("as released", None, 0, [r"every file checked is what the commit"]),
             ("the .deb changed, its line made anew", deb_changed, 1, [rf"{DEB}: FAILED"]),
             ("the .deb changed, its line and the record's checksums made anew",
              deb_and_record_changed, 1, [rf"{DEB}: FAILED", r"(?i)reus"]),
             (f"the record names gcc-12 {UNPUBLISHED}, which no source holds", unpublished_gcc,
              2, [rf"no source holds .*\bgcc-12\W+{re.escape(UNPUBLISHED)}\b",
                  r"deb\.debian\.org"])]
    for number, (what, spoil, wanted, said) in enumerate(cases):
        what = f"Debian 13: {what}"
        started = time.monotonic()
        folder = download(inside, f"download{number}", spoil, uid, gid)
        status, screen = pasted(entered(tree, as_user(TRIXIE_USER, home,
                                                      folder.removeprefix(tree))), what)
        ok = judged(what, status, screen, wanted)
        missing = [pattern for pattern in said if not re.search(pattern, screen, re.M)]
        if missing:
            print(f"{what}: says nothing that matches {missing}:\n{tail(screen)}")
            ok = False
        # The first check makes the chroot; no check after it makes another.
        if made is None:
            made = tarballs(inside)
            if not made:
                print(f"{what}: left no chroot under {home}")
                ok = False
        elif tarballs(inside) != made:
            print(f"{what}: the chroots were {made}, now {tarballs(inside)}")
            ok = False
        print(f"{what}: {'as it must' if ok else 'FAILED'}, in {time.monotonic() - started:.0f} s")
        passed &= ok
    return passed


def this_machine(work, origin, user):
    """The download as released, checked here by USER. Returns whether it
    ended 0."""
    started = time.monotonic()
    entry = pwd.getpwnam(user)
    home = os.path.join(work, "home")
    os.makedirs(home)
    place(origin, home, entry.pw_uid, entry.pw_gid)
    folder = download(home, "download", None, entry.pw_uid, entry.pw_gid)
    what = f"here, as {user}: as released"
    status, screen = pasted(as_user(user, home, folder), what)
    ok = judged(what, status, screen, 0)
    print(f"{what}: {'as it must' if ok else 'FAILED'}, in {time.monotonic() - started:.0f} s")
    return ok


def main():
    if len(sys.argv) != 2 or os.geteuid() != 0:
        sys.exit(__doc__.split("\n\n")[-1])
    user = sys.argv[1]
    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="pairswap-trixie-")
    # The users reach their homes below it.
    os.chmod(work, 0o755)
    try:
        origin = project(work)
        passed = trixie(work, origin)
        passed &= this_machine(work, origin, user)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"release_check_trixie.py: {'passed' if passed else 'FAILED'} in "
          f"{time.monotonic() - started:.0f} s")
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main())
