#!/usr/bin/env bash
# Counts the instructions of one whole run of the release build (reading 1234
# from a pipe, printing its code, exiting) against a minimal static C program
# that does the same, and prints the ratio. callgrind counts instructions, not
# time, so the figures repeat from run to run whatever else the machine does.
#
# Usage: bench/startup_instructions.sh   (builds the release preset if needed)
set -euo pipefail
cd "$(dirname "$0")/.."

program=build/release/pairswap
[ -x "$program" ] || cmake --workflow --preset release >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cc -O2 -static bench/startup_floor.c -o "$work/floor"

instructions() {
    printf '1234\n' | valgrind --tool=callgrind --callgrind-out-file="$work/out" "$1" \
        2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

floor=$(instructions "$work/floor")
pairswap=$(instructions "$program")
echo "static C floor: $floor instructions"
echo "pairswap:       $pairswap instructions"
awk -v p="$pairswap" -v f="$floor" 'BEGIN { printf "ratio:          %.2f (goal: at most 2.50)\n", p / f }'
