#!/usr/bin/env bash
# Makes the release of this commit and checks it, in this order: every
# platform's test suite (native, both Windows builds under Wine, the Arm and
# RISC-V builds under qemu-user), every archive and .deb, the Linux x86-64
# archive's own package test, then the release's Debian 12 chroot
# (release/chroot.py, made anew each run, into build/chroot/bookworm.tar),
# the whole release packed in it from a fresh copy of the commit's files,
# and each of its archives and .debs compared byte for byte with the one
# packed here from the programs that the suites ran, so that what ships is
# what was tested. Then lintian on every .deb at every level, and the same
# bytes from reprotest's varied pair of builds, a clone built as another
# user and the source archive, each packed in that chroot too. It fills
# build/release-files with every file of the release as the chroot packed
# it, a .sha256 beside each, and SHA256SUMS. A CMake or linker warning
# fails it, as any failure does.
#
# With --packages-only it makes the files and the folder alone, as
# tests/reproducible.sh does to rebuild a release: only in the release's
# chroot, which holds /etc/pairswap-chroot. With --chroot TARBALL it runs
# itself there, in a fresh chroot unpacked from TARBALL, with this tree
# bound at its own path, keeping the environment that reprotest varies.
#
# Usage: release/make_release.sh [--packages-only [--chroot TARBALL]]
#        (in a clone with no change since its commit, or in an unpacked
#        source archive; the packages are those .ci/run installs)
set -euo pipefail
cd "$(dirname "$0")/.."
packages_only=false chroot_tarball=
while (($#)); do
    case $1 in
    --packages-only) packages_only=true ;;
    --chroot)
        (($# > 1)) || { echo "make_release.sh: --chroot needs the chroot's tarball"; exit 2; }
        chroot_tarball=$(realpath "$2")
        shift
        ;;
    *)
        echo "usage: release/make_release.sh [--packages-only [--chroot TARBALL]]"
        exit 2
        ;;
    esac
    shift
done
if [ -n "$chroot_tarball" ] && ! $packages_only; then
    echo "make_release.sh: --chroot goes with --packages-only"
    exit 2
fi
pin=/etc/pairswap-chroot
if $packages_only && [ -z "$chroot_tarball" ] && [ ! -f "$pin" ]; then
    echo "make_release.sh: --packages-only packs only in the release's chroot, which holds $pin;" \
        "give it with --chroot TARBALL (release/chroot.py make TARBALL makes one)"
    exit 2
fi

# An unpacked source archive is its commit's files; it may lie inside
# someone else's repository, whose changes are not its own.
changed=
in_clone=false
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    in_clone=true
    changed=$(git status --porcelain --untracked-files=no)
fi
if [ -n "$changed" ]; then
    printf 'make_release.sh: the tree has changes that are not committed:\n%s\n' "$changed"
    echo "make_release.sh: a release is made of a commit; commit or stash them first"
    exit 1
fi

if [ -n "$chroot_tarball" ]; then
    exec /usr/bin/python3 -B release/chroot.py run "$chroot_tarball" . --keep-reprotest -- \
        release/make_release.sh --packages-only
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
started=$SECONDS
step() {
    printf '\n== %s (%d s so far)\n' "$*" $((SECONDS - started))
}
workflow() {
    cmake --workflow --preset "$1" 2>&1 | tee "$log"
    tests/warnings.sh "$log"
}

if ! $packages_only; then
    for preset in test windows windows-i686 aarch64 armhf riscv64; do
        step "test suite: $preset"
        workflow "$preset"
    done
fi

for preset in package windows-package windows-i686-package aarch64-package armhf-package \
    riscv64-package source-package; do
    step "packing: $preset"
    workflow "$preset"
done

if $packages_only; then
    step "the release folder"
    python3 release/release_folder.py . build/release-files
    step "done: the release is in build/release-files"
    ls build/release-files
    exit 0
fi

# The Linux x86-64 archive comes from the release preset, which has no
# test suite of its own.
step "the Linux x86-64 archive and .deb, unpacked and run"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/release/CPackConfig.cmake)
python3 tests/package_test.py posix static cpack build/release "$version" "$(uname -m)" objdump

step "the release's chroot: Debian 12, made anew from Debian's archive"
tarball=$PWD/build/chroot/bookworm.tar
rm -rf build/chroot
mkdir -p build/chroot
/usr/bin/python3 -B release/chroot.py make "$tarball"

step "the release packed in the chroot, from a fresh copy of the commit's files"
packed=$PWD/build/chroot/source
if $in_clone; then
    git clone -q --no-local . "$packed"
    git -C "$packed" checkout -q --detach "$(git rev-parse HEAD)"
else
    mkdir "$packed"
    tar -c --exclude=./build . | tar -x -C "$packed"
fi
if ! "$packed/release/make_release.sh" --packages-only --chroot "$tarball" \
    >build/chroot/packing.log 2>&1; then
    cat build/chroot/packing.log
    echo "make_release.sh: the release could not be packed in the chroot (the log is" \
        "build/chroot/packing.log)"
    exit 1
fi

step "what ships is what was tested: the chroot's files are the ones packed here"
files=$(/usr/bin/python3 -B -c '
import sys
sys.path.insert(0, "release")
from platforms import release_files
print("\n".join(release_files(sys.argv[1])))
' "$version")
different=
for path in $files; do
    if ! cmp -s "build/$path" "$packed/build/$path"; then
        echo "make_release.sh: the chroot packed another ${path##*/} than build/$path"
        different=1
    fi
done
[ -z "$different" ] || exit 1
echo "the same bytes here and in the chroot: $(echo $files | wc -w) archives and .debs"
rm -rf build/release-files
cp -r "$packed/build/release-files" build/release-files

step "lintian on every .deb, at every level"
# Nothing but each package's own documented override.
lintian -EvIL +pedantic --fail-on error,warning,info,pedantic build/release-files/*.deb

step "the folder, its checksums and its build record"
/usr/bin/python3 tests/release_folder_test.py build/release-files "$tarball"

step "the same bytes from reprotest's varied pair, another user's clone and the source archive"
tests/reproducible.sh "$tarball" HEAD build/release-files

step "done: the release is in build/release-files"
ls build/release-files
