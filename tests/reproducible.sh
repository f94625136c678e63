#!/usr/bin/env bash
# Packs the release folder of one commit (every archive, .deb, build record
# and checksum, as release/release_folder.py fills it) in three ways, each
# in a fresh copy of the release's chroot CHROOT_TARBALL (as
# release/chroot.py makes it; release/make_release.sh makes it before these
# builds, so that no apt runs under reprotest's clock), and fails unless all
# give the same bytes, and the same as RELEASE_FOLDER's where one is given:
#   1. Debian's reprotest packs a clone twice, and varies between the two
#      builds all that it can vary here: the clock (faketime, 180 to 540
#      days on), the order in which the file system lists a folder
#      (disorderfs), the kernel's version (setarch; uname -m stays), the
#      number of CPUs (taskset, by their numbers whatever the affinity), the
#      build's path, HOME, the locale, PATH, the time zone, the umask, ASLR
#      and the environment. The build in the chroot sees them: the
#      personality, the CPUs and the umask are inherited, the tree is bound
#      at its own path, and chroot.py keeps reprotest's variables
#      (--keep-reprotest), faketime's among them, whose library the chroot
#      holds; PATH alone stops there, since the chroot has its own.
#      reprotest 0.7.23 cannot vary the user and group, since it asks for
#      them with sudo -h, which Debian 12's sudo refuses; nor, for a build
#      in the chroot, the host and domain name, since without that sudo it
#      gives them in a user namespace that maps root alone, in which the
#      chroot cannot be unpacked with its files' owners. Build 2 varies
#      those.
#   2. from a clone on tmpfs, deeper down, under another name, below a
#      folder called build and one whose name holds a dot, a plus and a
#      blank, umask 002, another time zone and locale, and, when run as
#      root, under another host and domain name, as the user
#      pairswap-builder, whose subordinate ids (as adduser gives them;
#      .ci/run makes that user) let it unpack and enter the chroot with no
#      root;
#   3. from the source archive that build 1 made, unpacked, with no git
#      history; its test suite runs there too, on this machine (it is not
#      packed from), so the source archive is known to be complete.
# A difference is shown by diffoscope: its report is kept in
# build/reproducible/, and its head printed, with the names of the files
# that differ.
#
# Usage: tests/reproducible.sh CHROOT_TARBALL [COMMIT [RELEASE_FOLDER]]
#        (default: HEAD; needs what the test workflow needs, reprotest,
#        diffoscope-minimal, disorderfs, and uidmap for build 2)
set -euo pipefail
cd "$(dirname "$0")/.."
(($#)) || { echo "usage: tests/reproducible.sh CHROOT_TARBALL [COMMIT [RELEASE_FOLDER]]"; exit 2; }
tarball=$(realpath "$1")
[ -f "$tarball" ] || { echo "reproducible.sh: no chroot tarball $tarball"; exit 2; }
commit=$(git rev-parse "${2:-HEAD}")
against=${3:+$(realpath "$3")}
builder=pairswap-builder
repository=$PWD
reports=$repository/build/reproducible
rm -rf "$reports"
mkdir -p "$reports"

work=$(mktemp -d)
on_tmpfs=$(mktemp -d /dev/shm/pairswap.XXXXXX)
trap 'rm -rf "$work" "$on_tmpfs"' EXIT

clone() {
    git clone -q --no-local "$repository" "$1"
    git -C "$1" checkout -q --detach "$commit"
}

# Makes the release folder in the source tree $1 in the chroot $3, as the
# release command does, and copies it to $2. The log goes beside $2, not
# into the tree, whose files the source archive holds. A CMake or linker
# warning fails it.
pack() {
    mkdir -p "$(dirname "$2")"
    "$1/release/make_release.sh" --packages-only --chroot "$3" >"$2.log" 2>&1 ||
        { cat "$2.log"; echo "the release could not be made in $1"; return 1; }
    cp -r "$1/build/release-files" "$2"
}

# Names each file that differs between the folders $1 and $2, with the head
# of diffoscope's report on it, kept as build/reproducible/NAME.txt.
differences() {
    local name different=0
    [ -d "$1" ] && [ -d "$2" ] || { echo "no folder $1 or $2 to compare"; return 1; }
    for name in $( { (cd "$1" && ls) && (cd "$2" && ls); } | sort -u); do
        cmp -s "$1/$name" "$2/$name" && continue
        different=1
        echo "$name differs between $1 and $2"
        diffoscope --text "$reports/$name.txt" "$1/$name" "$2/$name" >/dev/null 2>&1 || true
        head -n 20 "$reports/$name.txt" 2>/dev/null || true
    done
    return "$different"
}

echo "1: reprotest, two builds of a clone, the second varied"
clone "$work/reprotest-source"
cpus=$(nproc)
# reprotest runs its command with sh: the tarball's path, quoted for it.
quoted_tarball="'${tarball//"'"/"'\\''"}'"
# Each build of the pair is the whole packing; the first runs on half the
# CPUs, the second on a random number more of them, up to all.
if ! (cd "$work" && reprotest --variations=+all,-user_group,-domain_host --min-cpus=$(((cpus + 1) / 2)) \
    --store-dir "$work/store" -s "$work/reprotest-source" \
    "release/make_release.sh --packages-only --chroot $quoted_tarball" \
    'build/release-files/*' -- null \
    >"$reports/reprotest.log" 2>&1); then
    grep -v '^\[' "$reports/reprotest.log" | tail -n 20
    [ ! -f "$work/store/experiment-1.diffoscope.out" ] ||
        cp "$work/store/experiment-1.diffoscope.out" "$reports/reprotest-diffoscope.txt"
    built=source-root/build/release-files
    [ ! -d "$work/store/control/$built" ] || [ ! -d "$work/store/experiment-1/$built" ] ||
        differences "$work/store/control/$built" "$work/store/experiment-1/$built" || true
    echo "reprotest finds that the release is not reproducible (its log and report are in" \
        "$reports)"
    exit 1
fi
grep -E '^(Reproduction successful|No differences)' "$reports/reprotest.log"
mkdir -p "$work/made"
cp -r "$work/store/control/source-root/build/release-files" "$work/made/first"

echo "2: a clone on tmpfs, umask 002, TZ IRST-3:30, LC_ALL C.UTF-8, as $( [ "$(id -u)" = 0 ] &&
    echo "$builder on the host pairswap-elsewhere" || id -un)"
# A folder called build above the source must not hide it from the source
# archive, and names such as j.doe+x y must not upset CMake or CPack.
second="$on_tmpfs/build/j.doe+x y/pairswap-elsewhere"
mkdir -p "$(dirname "$second")" "$on_tmpfs/made"
(umask 002 && clone "$second")
as_builder=()
second_tarball=$tarball
if [ "$(id -u)" = 0 ]; then
    id "$builder" >/dev/null 2>&1 && grep -q "^$builder:" /etc/subuid ||
        { echo "reproducible.sh: build 2 needs the user $builder, with subordinate ids:" \
            "adduser --disabled-password --gecos '' $builder"; exit 1; }
    chown -R "$builder:" "$on_tmpfs"
    # Under another host and domain name too: reprotest would give those
    # to build 1 only in a user namespace that maps root alone, in which no
    # chroot can be unpacked with its owners.
    as_builder=(unshare --uts sh -c 'hostname pairswap-elsewhere &&
        domainname elsewhere.invalid && exec "$@"' sh
        setpriv --reuid="$builder" --regid="$(id -g "$builder")" --clear-groups
        env HOME="$on_tmpfs")
    # The chroot as the builder can read it, where this one's folders are
    # closed to others.
    if ! "${as_builder[@]}" test -r "$tarball"; then
        second_tarball=$work/builder/bookworm.tar
        mkdir -p "$work/builder"
        cp "$tarball" "$second_tarball"
        chmod 755 "$work" "$work/builder"
    fi
fi
"${as_builder[@]}" bash -c "umask 002 && export TZ=IRST-3:30 LC_ALL=C.UTF-8 &&
    $(declare -f pack) && pack '$second' '$on_tmpfs/made/second' '$second_tarball'"
cp -r "$on_tmpfs/made/second" "$work/made/second"

echo "3: the unpacked source archive, with no git history"
mkdir "$work/third"
tar -xzf "$work"/made/first/pairswap-*-source.tar.gz -C "$work/third"
third=$(echo "$work"/third/pairswap-*-source)
[ ! -e "$third/.git" ] || { echo "the source archive holds .git"; exit 1; }
(cd "$third" && cmake --workflow --preset test >"$work/third-test.log" 2>&1) ||
    { cat "$work/third-test.log"; echo "the test suite fails in the unpacked source archive"; exit 1; }
"$third/tests/warnings.sh" "$work/third-test.log" ||
    { echo "the test suite warns in the unpacked source archive"; exit 1; }
pack "$third" "$work/made/third" "$tarball"

cd "$work/made"
ls -l first
expected=$(ls first | wc -l)
[ "$expected" = 25 ] || {
    echo "build 1 made $expected files, expected 7 archives, 4 .debs, a record, their checksums"
    echo "and SHA256SUMS"
    exit 1
}
different=0
for build in second third ${against:+"$against"}; do
    differences first "$build" || different=1
done
(cd first && sha256sum -c --quiet SHA256SUMS ./*.sha256)
[ "$different" = 0 ] || { echo "diffoscope's reports are in $reports"; exit 1; }
echo "every build made the same bytes${against:+, as $against holds}"
