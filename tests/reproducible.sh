#!/usr/bin/env bash
# Packs the release folder of one commit (every archive, .deb, build record
# and checksum, as release/release_folder.py fills it) three ways and fails
# unless all three give the same bytes, and the same as RELEASE_FOLDER's
# where one is given:
#   1. from a clone in a temporary folder, umask 022, TZ UTC, LC_ALL C;
#   2. from a clone on tmpfs, deeper down, under another name, below a
#      folder called build and one whose name holds a dot, a plus and a
#      blank, umask 002, another time zone and locale, and as another user
#      when run as root;
#   3. from the source archive that build 1 made, unpacked, with no git
#      history; its test suite runs there too, so the source archive is
#      known to be complete.
#
# Usage: tests/reproducible.sh [COMMIT [RELEASE_FOLDER]]   (default: HEAD;
#        needs what the package, both Windows packages', the Linux cross
#        builds' and the test workflows need)
set -euo pipefail
cd "$(dirname "$0")/.."
commit=$(git rev-parse "${1:-HEAD}")
against=${2:+$(realpath "$2")}
repository=$PWD

work=$(mktemp -d)
on_tmpfs=$(mktemp -d /dev/shm/pairswap.XXXXXX)
trap 'rm -rf "$work" "$on_tmpfs"' EXIT

clone() {
    git clone -q --no-local "$repository" "$1"
    git -C "$1" checkout -q --detach "$commit"
}

# Makes the release folder in the source tree $1, as the release command
# does, and copies it to $2. The log goes beside $2, not into the tree,
# whose files the source archive holds. A CMake or linker warning fails it.
pack() {
    mkdir -p "$(dirname "$2")"
    "$1/release/make_release.sh" --packages-only >"$2.log" 2>&1 ||
        { cat "$2.log"; echo "the release could not be made in $1"; return 1; }
    cp -r "$1/build/release-files" "$2"
}

echo "1: a clone, umask 022, TZ UTC, LC_ALL C"
(umask 022 && export TZ=UTC LC_ALL=C && clone "$work/first" && pack "$work/first" "$work/made/first")

echo "2: a clone on tmpfs, umask 002, TZ IRST-3:30, LC_ALL C.UTF-8, as $( [ "$(id -u)" = 0 ] && echo nobody || id -un)"
# A folder called build above the source must not hide it from the source
# archive, and names such as j.doe+x y must not upset CMake or CPack.
second="$on_tmpfs/build/j.doe+x y/pairswap-elsewhere"
mkdir -p "$(dirname "$second")" "$on_tmpfs/made"
(umask 002 && clone "$second")
as_builder=()
if [ "$(id -u)" = 0 ]; then
    chown -R nobody:nogroup "$on_tmpfs"
    as_builder=(setpriv --reuid=nobody --regid=nogroup --clear-groups env HOME="$on_tmpfs")
fi
"${as_builder[@]}" bash -c "umask 002 && export TZ=IRST-3:30 LC_ALL=C.UTF-8 &&
    $(declare -f pack) && pack '$second' '$on_tmpfs/made/second'"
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
pack "$third" "$work/made/third"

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
    if ! diff <(cd first && sha256sum *) <(cd "$build" && sha256sum *); then
        echo "build $build differs from build first"
        different=1
    fi
done
(cd first && sha256sum -c --quiet SHA256SUMS ./*.sha256)
[ "$different" = 0 ] && echo "all three builds made the same bytes${against:+, as $against holds}"
