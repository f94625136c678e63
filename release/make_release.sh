#!/usr/bin/env bash
# Makes the release of this commit and checks it, in this order: every
# platform's test suite (native, both Windows builds under Wine, the Arm and
# RISC-V builds under qemu-user), every archive and .deb, the Linux x86-64
# archive's own package test, lintian on every .deb at every level, and the
# same bytes from reprotest's varied pair of builds, a clone built as
# another user and the source archive. Then it fills
# build/release-files with every file of the release, a .sha256 beside each,
# and SHA256SUMS. A CMake or linker warning fails it, as any failure does.
#
# With --packages-only it makes the files and the folder alone, as
# tests/reproducible.sh does to rebuild a release.
#
# Usage: release/make_release.sh [--packages-only]   (in a clone with no change
#        since its commit, or in an unpacked source archive; the packages are
#        those .ci/run installs)
set -euo pipefail
cd "$(dirname "$0")/.."
packages_only=false
[ "${1:-}" = --packages-only ] && packages_only=true

# An unpacked source archive is its commit's files; it may lie inside
# someone else's repository, whose changes are not its own.
changed=
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    changed=$(git status --porcelain --untracked-files=no)
fi
if [ -n "$changed" ]; then
    printf 'make_release.sh: the tree has changes that are not committed:\n%s\n' "$changed"
    echo "make_release.sh: a release is made of a commit; commit or stash them first"
    exit 1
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

if ! $packages_only; then
    # The Linux x86-64 archive comes from the release preset, which has no
    # test suite of its own.
    step "the Linux x86-64 archive and .deb, unpacked and run"
    version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' build/release/CPackConfig.cmake)
    python3 tests/package_test.py posix static cpack build/release "$version" "$(uname -m)" objdump
fi

step "the release folder"
python3 release/release_folder.py . build/release-files

if ! $packages_only; then
    step "lintian on every .deb, at every level"
    # Nothing but each package's own documented override.
    lintian -EvIL +pedantic --fail-on error,warning,info,pedantic build/release-files/*.deb

    step "the folder, its checksums and its build record"
    /usr/bin/python3 tests/release_folder_test.py build/release-files

    step "the same bytes from reprotest's varied pair, another user's clone and the source archive"
    tests/reproducible.sh HEAD build/release-files
fi

step "done: the release is in build/release-files"
ls build/release-files
