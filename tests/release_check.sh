#!/usr/bin/env bash
# Runs the lines of docs/release.md that check a release, as written, in a
# home of their own whose ~/src/pairswap is a clone of this commit: once
# against the checksum that this tree's package workflow wrote, as a
# download would have it, where they must pass, and once against one with a
# changed digit, where they must fail.
#
# Usage: tests/release_check.sh   (after the package workflow, on a tree
#        with no change since its commit)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
lines=$(awk '/^## Checking a release/ {in_part = 1} in_part && /^```$/ {block++; next}
             in_part && block == 1 {print}' docs/release.md)
checksum=$(cd build/release && echo pairswap-*-linux-x86_64.tar.gz.sha256)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/src" "$work/download"
git clone -q --no-local "$source" "$work/home/src/pairswap"
# The documents name the x86-64 archive of the version they were written for.
lines=${lines//pairswap-1.0.0-linux-x86_64.tar.gz.sha256/$checksum}

check() {
    (cd "$work/download" && HOME="$work/home" bash -euo pipefail -c "$lines") >"$work/log" 2>&1
}

cp "build/release/$checksum" "$work/download/"
check || { cat "$work/log"; echo "the release check fails on the right checksum"; exit 1; }
grep -q ": OK$" "$work/log" || { cat "$work/log"; echo "sha256sum said no OK"; exit 1; }

first=$(head -c1 "$work/download/$checksum")
other=$([ "$first" = 0 ] && echo 1 || echo 0)
sed -i "1s/^./$other/" "$work/download/$checksum"
if check; then
    cat "$work/log"
    echo "the release check passes on a changed checksum"
    exit 1
fi
echo "the release check passes on the right checksum and fails on a changed one"
