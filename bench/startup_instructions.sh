#!/usr/bin/env bash
# Counts the instructions of one whole run of the release build (reading 1234
# from a pipe, printing its code, exiting) against a minimal C program that
# does the same, built and linked the same way, and prints the ratio.
# callgrind counts instructions, not time, so the figures repeat from run to
# run whatever else the machine does.
#
# Usage: bench/startup_instructions.sh   (builds what it needs of the release preset)
set -euo pipefail
cd "$(dirname "$0")/.."

[ -f build/release/CMakeCache.txt ] || cmake --preset release >/dev/null
cmake --build --preset release --target pairswap startup_floor >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {
    printf '1234\n' | valgrind --tool=callgrind --callgrind-out-file="$work/out" "$1" \
        2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

floor=$(instructions build/release/startup_floor)
pairswap=$(instructions build/release/pairswap)
echo "C floor:        $floor instructions"
echo "pairswap:       $pairswap instructions"
awk -v p="$pairswap" -v f="$floor" 'BEGIN { printf "ratio:          %.2f (goal: at most 2.20)\n", p / f }'
