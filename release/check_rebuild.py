"""The rebuild of a release in a chroot made from its build record: Debian
12 with exactly the record's version of every package in its
Installed-Build-Depends, pinned to its Build-Suites, from sources that are
each asked first whether they can be reached and which of those versions
they hold. The chroot is kept, by its exact package list, so that a second
check of the same record makes none.
"""

import os
import pwd
import re
import shutil
import subprocess
import tempfile

import build_record
import chroot
from check_report import CannotJudge, say, shown

# How long a source may take to answer before it counts as one that cannot
# be reached; apt would otherwise try again for minutes.
SOURCE_PATIENCE = 15
BUILD_UMASK = 0o022
# apt's own settings for asking the sources: nothing of this machine's apt
# (its sources, preferences, configuration parts) but its trusted keys.
APT_CONFIG = """\
Dir::Etc::main "/dev/null";
Dir::Etc::Parts "{scratch}/empty";
Dir::Etc::SourceList "{scratch}/sources.list";
Dir::Etc::SourceParts "{scratch}/empty";
Dir::Etc::Preferences "/dev/null";
Dir::Etc::PreferencesParts "{scratch}/empty";
Dir::State "{scratch}/state";
Dir::State::Status "/dev/null";
Dir::Cache "{scratch}/cache";
APT::Architecture "{architecture}";
APT::Architectures {{ "{architecture}"; }};
Acquire::Languages "none";
Acquire::Check-Valid-Until "false";
Acquire::http::Timeout "{patience}";
Acquire::https::Timeout "{patience}";
Acquire::Retries "0";
Debug::NoLocking "true";
"""


def cache_folder(given=None):
    """Where the chroots are kept: GIVEN, or pairswap/chroots in the user's
    cache folder (XDG_CACHE_HOME, or ~/.cache)."""
    if given:
        return os.path.abspath(given)
    base = os.environ.get("XDG_CACHE_HOME", "")
    if not os.path.isabs(base):
        home = os.environ.get("HOME") or pwd.getpwuid(os.getuid()).pw_dir
        base = os.path.join(home, ".cache")
    return os.path.join(base, "pairswap", "chroots")


def source_line(line):
    """LINE, a source given with --archive, where it is one line of a
    sources.list that names an archive; else it is refused."""
    if not re.fullmatch(r"deb[ \t]+\S.*", line) or not line.isprintable():
        raise CannotJudge(f"--archive {shown(line)}: not a source as one line of a sources.list "
                          "gives it (deb [OPTIONS] URI SUITE COMPONENT...): refused")
    return line


class Apt:
    """apt-get and apt-cache, asking only the sources given, in a folder of
    their own."""

    def __init__(self, scratch, architecture, sources):
        self.scratch = scratch
        for folder in ("empty", "state/lists/partial", "cache/archives/partial"):
            os.makedirs(os.path.join(scratch, folder), exist_ok=True)
        with open(os.path.join(scratch, "apt.conf"), "w", encoding="utf-8") as config:
            config.write(APT_CONFIG.format(scratch=scratch, architecture=architecture,
                                           patience=SOURCE_PATIENCE))
            if os.geteuid() == 0:
                # Its own folder is root's alone: apt's download user
                # could not write there.
                config.write('APT::Sandbox::User "root";\n')
        with open(os.path.join(scratch, "sources.list"), "w", encoding="utf-8") as listed:
            listed.writelines(line + "\n" for line in sources)

    def __call__(self, *command):
        environment = {**{key: value for key, value in os.environ.items()
                          if not key.startswith("APT_")},
                       "APT_CONFIG": os.path.join(self.scratch, "apt.conf"), "LC_ALL": "C.UTF-8"}
        return subprocess.run(command, env=environment, capture_output=True, text=True,
                              errors="backslashreplace", stdin=subprocess.DEVNULL, check=False)

    @property
    def lists(self):
        return os.path.join(self.scratch, "state", "lists")


def reachable(sources, architecture, work):
    """The SOURCES that can be reached, each asked alone for its indices,
    and the folder of apt's that holds all theirs. One that cannot be
    reached is named, with what apt said of it."""
    together = Apt(os.path.join(work, "sources"), architecture, [])
    reached = []
    for number, line in enumerate(sources):
        apt = Apt(os.path.join(work, f"source-{number}"), architecture, [line])
        done = apt("apt-get", "update", "--error-on=any")
        if done.returncode != 0:
            say(f"cannot reach the source {plain(line)}: {plain(apt_said(done))}; going on "
                "without it")
            continue
        reached.append(line)
        for name in os.listdir(apt.lists):
            path = os.path.join(apt.lists, name)
            if os.path.isfile(path) and name != "lock":
                os.replace(path, os.path.join(together.lists, name))
        shutil.rmtree(apt.scratch, ignore_errors=True)
    if not reached:
        raise CannotJudge("no source of Debian's packages can be reached, so the record's chroot "
                          f"cannot be made (asked: {in_words(sources)})")
    with open(os.path.join(together.scratch, "sources.list"), "w", encoding="utf-8") as listed:
        listed.writelines(line + "\n" for line in reached)
    return reached, together


def apt_said(done):
    """What apt said of its failure, in a line: its first error, with the
    URL that "Failed to fetch URL  WHY" names taken off."""
    errors = [line[3:].strip() for line in (done.stdout + done.stderr).splitlines()
              if line.startswith("E: ")]
    if not errors:
        return f"apt ended with {done.returncode}"
    fetch = re.fullmatch(r"Failed to fetch \S+  (.+)", errors[0])
    return fetch[1] if fetch else errors[0]


def plain(text):
    """TEXT as it stands where it is printable, else as shown() writes it."""
    return text if text.isprintable() else shown(text)


def in_words(sources):
    return "; ".join(plain(line) for line in sources)


def not_held(pins, apt):
    """The packages of PINS ({name: version}) whose version no source that
    APT asks holds."""
    done = apt("apt-cache", "madison", *sorted(pins))
    if done.returncode != 0:
        raise CannotJudge(f"apt-cache cannot read the sources' indices: "
                          f"{plain(apt_said(done))}")
    held = set()
    for line in done.stdout.splitlines():
        fields = [field.strip() for field in line.split("|")]
        if len(fields) == 3:
            held.add((fields[0], fields[1]))
    return sorted(name for name, version in pins.items() if (name, version) not in held)


def record_chroot(record, sources, cache, work):
    """The tarball of the chroot of RECORD's packages, pinned to its suites:
    the one kept in CACHE, or one made now from SOURCES (None: Debian's,
    its snapshot archive at the record's time first)."""
    pins, pin_lines = record.packages(), record.suites()
    tarball = os.path.join(cache, chroot.pinned_key(pins, pin_lines) + ".tar")
    if os.path.isfile(tarball):
        say(f"reusing the chroot of the record's {len(pins)} packages made before, "
            f"{shown(tarball)}")
        return tarball
    built_on, here = record.get("Build-Architecture"), chroot_architecture()
    if built_on != here:
        raise CannotJudge(f"the release was built on {shown(built_on)}, and this machine is "
                          f"{here}: the record's chroot cannot be made here")
    if not shutil.which("mmdebstrap"):
        raise CannotJudge("needs mmdebstrap, which makes the record's chroot, and it is not "
                          "installed here")
    try:
        # As a user with no subordinate ids, before any source is asked.
        chroot.as_root_of_namespace()
    except chroot.ChrootFailed as failure:
        raise CannotJudge(f"the record's chroot cannot be made: {failure.args[0]}") from failure
    sources = sources or chroot.default_sources(pin_lines)
    reached, apt = reachable(sources, here, work)
    missing = not_held(pins, apt)
    if missing:
        wanted = ", ".join(f"{name} {pins[name]}" for name in missing)
        raise CannotJudge(f"no source holds the record's version of {wanted}, so the release "
                          f"cannot be built again as it was (asked: {in_words(sources)})")
    say(f"making a chroot of the record's {len(pins)} packages with mmdebstrap, from "
        f"{in_words(reached)}")
    descriptor, log = tempfile.mkstemp(prefix="pairswap-check-chroot-", suffix=".log")
    with os.fdopen(descriptor, "w+", encoding="utf-8", errors="backslashreplace") as output:
        try:
            chroot.make_pinned_chroot(tarball, pins, pin_lines, reached, output)
        except chroot.ChrootFailed as failure:
            raise CannotJudge(f"the record's chroot cannot be made: {failure.args[0]}; "
                              f"mmdebstrap's log is {shown(log)}") from failure
    os.remove(log)
    say(f"made it, and kept it as {shown(tarball)}")
    return tarball


def chroot_architecture():
    """This machine's architecture, as dpkg names it: the chroot's."""
    from platforms import architecture
    return architecture()


def rebuild(tarball, tree, work):
    """The whole release packed again from TREE in a fresh copy of the
    chroot TARBALL, with no environment of the user's. Returns the folder
    it made, or None where the build failed."""
    # The log outlives the work folder where the build fails.
    descriptor, log = tempfile.mkstemp(prefix="pairswap-check-build-", suffix=".log")
    # The build's umask is the check's own, as its environment is.
    umask = os.umask(BUILD_UMASK)
    with os.fdopen(descriptor, "wb") as output:
        try:
            status = chroot.run(tarball, tree, ["release/make_release.sh", "--packages-only"],
                                work=work, output=output)
        except chroot.ChrootFailed as failure:
            raise CannotJudge(f"cannot build in the chroot: {failure.args[0]}") from failure
        finally:
            os.umask(umask)
    if status != 0:
        say(f"the build in the chroot failed ({status}): its log is {shown(log)}")
        return None
    os.remove(log)
    return os.path.join(tree, "build", "release-files")


def unlike_packages(record, built):
    """{package: (the record's version, the rebuilt record's)} for each that
    differs between RECORD and the one the rebuild wrote in BUILT."""
    try:
        with open(os.path.join(built, record.name), "rb") as opened:
            rebuilt = build_record.read(opened.read(build_record.LARGEST + 1),
                                        "the rebuilt record")
        theirs = rebuilt.packages()
    except (OSError, build_record.Refused) as error:
        raise CannotJudge(f"the rebuild wrote no record that can be read: {error}") from error
    ours = record.packages()
    return {package: (ours.get(package), theirs.get(package))
            for package in sorted(set(ours) | set(theirs))
            if ours.get(package) != theirs.get(package)}
