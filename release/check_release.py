#!/usr/bin/python3 -B
"""Checks a download of a pairswap release: that each file of the release in
the folder is what SHA256SUMS and the build record say, and what the
release's tagged commit makes when it is packed again in a Debian 12 chroot
of exactly the record's packages.

Usage: check_release.py [--clone DIR] [--archive LINE]... [--cache DIR] [FOLDER]
FOLDER is the download (default: the current folder); DIR is a clone of
pairswap's own repository (default: the one that holds this program). The
clone is only read: the tag is fetched, where the clone lacks it, into a
clone of the check's own, where the rebuild runs too, so the user's refs,
branch, HEAD and files stay as they are. Each --archive is a source of
Debian's packages, as a line of a sources.list, in place of Debian's own
(its snapshot archive at the record's time, then deb.debian.org); --cache
is where the chroots are kept (default: ~/.cache/pairswap/chroots).

In this order, each step in the module named:
1. There is one build record, read strictly (check_download.py,
   build_record.py).
2. Each entry in FOLDER with a release file's name, SHA256SUMS and a
   .sha256 beside one must be a regular file, or a link to one in FOLDER;
   anything else is refused before any of them is read. Every other entry is
   named as not checked (check_download.py).
3. SHA256SUMS is read once, in every form that `sha256sum -c` reads; a line
   that is not a SHA-256 and a bare file name of the release is refused
   (check_sums.py).
4. Every file of the release in FOLDER must have exactly one line in
   SHA256SUMS; the record's size and checksums of it and its .sha256, where
   one lies beside it, must agree with that line, and its bytes with all of
   them. A line for a file that was not downloaded is passed over
   (check_sums.py).
5. The tag v{Version} must name the record's Git-Commit: the clone's tag, or
   where it has none, the tag fetched by name from its remote origin. A
   commit that no tag names is never checked out, built or run
   (check_tag.py).
6. The chroot of the record's packages, pinned to its suites, is the one
   kept from before, or is made with mmdebstrap from the sources that can be
   reached, once each is found to hold every version (check_rebuild.py,
   chroot.py).
7. The tagged commit is packed whole in a fresh copy of it, with no
   environment of the user's, and writes its own record (check_rebuild.py).
8. Each downloaded file, the record included, is compared with the rebuilt
   one.

Exit status: 0, the files are what the tagged commit makes; 1, a file was
found changed: it is not what SHA256SUMS or the record says, or the record
names another commit than the tag, or the file is not what the commit makes
in the record's chroot; 2, the check cannot judge: no source holds a
version of the record's, or none can be reached, the chroot the rebuild
ran in was not the record's (the files that differ are named "cannot
tell"), the build failed, the release is not tagged, an input it refuses
or cannot read, or a fault of its own (a signal, output it cannot write, no
memory). Once a file is found changed the status is 1, whatever comes
after.
"""

import sys

sys.dont_write_bytecode = True  # nothing is written into the clone

try:
    import argparse
    import os
    import shutil
    import signal
    import tempfile

    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import check_rebuild
    from check_download import check_record_lists, find_record, names_in, open_regular, \
        same_bytes
    from check_report import CANNOT_JUDGE, CHANGED, MATCHES, PROGRAM, CannotJudge, OutputLost, \
        Stopped, failed, found, say, shown
    from check_sums import SUMS, check_sums
    from check_tag import find_tag, own_clone, whole_checkout
    from platforms import platforms
except MemoryError:
    sys.stderr.write("check_release.py: out of memory\n")
    sys.exit(2)

# The check's own programs (git, apt, mmdebstrap) are the system's, found
# here and nowhere that the download or the user's PATH names.
PATH = "/usr/sbin:/usr/bin:/sbin:/bin"
CAUGHT = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def check(folder, clone, work, sources, cache):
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
    whole_checkout(tree, tagged)
    tarball = check_rebuild.record_chroot(record, sources, cache, work)
    say(f"packing the release again from {tagged}, in a fresh copy of that chroot")
    built = check_rebuild.rebuild(tarball, tree, work)
    unlike = check_rebuild.unlike_packages(record, built) if built else {}
    if unlike:
        say("the chroot's packages are not the record's, so a file that differs cannot be "
            "judged:")
        for name, (ours, theirs) in unlike.items():
            say(f"  {name}: {ours or 'not in the record'} in the record, "
                f"{theirs or 'not in the chroot'} in the chroot")

    verdicts = {}
    for name in sorted(matching):
        if built and same_bytes(folder, name, os.path.join(built, name)):
            say(f"{name}: OK, the commit makes these bytes")
            verdicts[name] = MATCHES
        elif built and not unlike:
            failed(name, "the commit makes other bytes")
            verdicts[name] = CHANGED
        else:
            why = ("its build failed" if not built else
                   "the commit makes other bytes, in a chroot whose packages are not the record's")
            say(f"{name}: cannot tell: {why}")
            verdicts[name] = CANNOT_JUDGE
    named = {status: ", ".join(n for n, v in verdicts.items() if v == status)
             for status in (CHANGED, CANNOT_JUDGE)}
    if named[CHANGED]:
        say(f"changed: {named[CHANGED]}")
    if named[CANNOT_JUDGE]:
        say(f"cannot tell whether {named[CANNOT_JUDGE]} are what the commit makes")
    if not named[CHANGED] and not named[CANNOT_JUDGE]:
        say(f"every file checked is what the commit {commit} of {tag} makes, in the chroot that "
            f"its record names")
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
            parser.add_argument("--archive", action="append", metavar="LINE",
                                help="a source of Debian's packages, a line of a sources.list, "
                                     "in place of Debian's own (repeatable)")
            parser.add_argument("--cache", metavar="DIR",
                                help="where the chroots are kept (default: "
                                     "~/.cache/pairswap/chroots)")
            arguments = parser.parse_args()
            folder, clone = os.path.abspath(arguments.folder), os.path.abspath(arguments.clone)
            sources = [check_rebuild.source_line(line) for line in arguments.archive or []]
            cache = check_rebuild.cache_folder(arguments.cache)
            work = tempfile.mkdtemp(prefix="pairswap-check-")
            # Every program it runs (git, apt, mmdebstrap, ...) is the system's,
            # run from its own folder: none that the download or the user's PATH holds.
            os.environ["PATH"] = PATH
            os.chdir(work)
            status = check(folder, clone, work, sources, cache)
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
                 f"({sys.executable})" if error.name == "debian" else str(error))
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
