#!/usr/bin/env bash
# Runs the lines of docs/release.md that check a release, as written, in a
# home of their own whose ~/src/pairswap is a clone of this commit, on a
# table of downloads made from build/release-files: the right files, which
# must pass, and four wrong ones, each of which must fail with a line that
# names the file at fault.
#
# Usage: tests/release_check.sh   (after release/make_release.sh, on a tree
#        with no change since its commit)
set -euo pipefail
cd "$(dirname "$0")/.."
source=$PWD
release=$source/build/release-files
lines=$(awk '/^## Checking a release/ {in_part = 1} in_part && /^```$/ {block++; next}
             in_part && block == 1 {print}' docs/release.md)
version=$(sed -n 's/^Version: //p' "$release"/pairswap-*.buildinfo)
archive=pairswap-$version-linux-x86_64.tar.gz
zip=pairswap-$version-windows-i686.zip
record=pairswap-$version.buildinfo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/src"
git clone -q --no-local "$source" "$work/home/src/pairswap"

# A download of the Linux archive, the .deb, the 32-bit Windows zip,
# SHA256SUMS and the record, as the release holds them.
download() {
    rm -rf "$work/download"
    mkdir "$work/download"
    local file
    for file in "$@"; do cp "$release/$file" "$work/download/"; done
}
check() {
    (cd "$work/download" && HOME="$work/home" bash -c "$lines") >"$work/log" 2>&1
}
changed() {
    printf 'changed' >>"$work/download/$1"
}
sums_made_anew_for() {
    sed -i "/  $1\$/d" "$work/download/SHA256SUMS"
    (cd "$work/download" && sha256sum "$1") >>"$work/download/SHA256SUMS"
}
digit_changed_for() {
    sed -i "/  $1\$/{s/^0/1/;t;s/^./0/}" "$work/download/SHA256SUMS"
}
everything=("$archive" "pairswap_${version}_amd64.deb" "$zip" SHA256SUMS "$record")

# Each: what it guards, how the download is made wrong, and the lines that
# must say so (a changed archive with SHA256SUMS made to match passes the
# first step and fails the rebuild's). The ones that fail before the
# rebuild first.
cases=(
    "an archive changed, SHA256SUMS kept|changed $archive|$archive: FAILED"
    "one digit of SHA256SUMS changed|digit_changed_for $zip|$zip: FAILED"
    "nothing downloaded but SHA256SUMS and the record|rm $work/download/$archive $work/download/pairswap_${version}_amd64.deb $work/download/$zip|SHA256SUMS: no file of the release here to check"
    "an archive changed, SHA256SUMS made anew to match|changed $archive; sums_made_anew_for $archive|$archive: OK;$archive: FAILED"
)
for case in "${cases[@]}"; do
    IFS='|' read -r name spoil said <<<"$case"
    download "${everything[@]}"
    eval "$spoil"
    if check; then
        cat "$work/log"
        echo "the release check passes with $name"
        exit 1
    fi
    IFS=';' read -r -a lines_said <<<"$said"
    for line in "${lines_said[@]}"; do
        grep -qxF "$line" "$work/log" || {
            cat "$work/log"
            echo "the release check fails with $name, but no line says: $line"
            exit 1
        }
    done
    echo "fails, as it must, with $name: $said"
done

download "${everything[@]}"
check || { cat "$work/log"; echo "the release check fails on the right files"; exit 1; }
for name in "$archive" "pairswap_${version}_amd64.deb" "$zip"; do
    [ "$(grep -c "^$name: OK$" "$work/log")" = 2 ] || {
        cat "$work/log"
        echo "$name was not checked both against SHA256SUMS and against the rebuild"
        exit 1
    }
done
echo "passes on the right files, each checked against SHA256SUMS and the rebuild"
