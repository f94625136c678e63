#!/usr/bin/env bash
# Fuzzes the dialogue for SECONDS (default 60), starting from the hand-chosen
# inputs in fuzz/seeds. New inputs go to build/fuzz/corpus, never to the
# seeds. A crash or a mismatch with the model prints the input that caused
# it, saves it under build/fuzz/ and fails. The last line says what was
# found: nothing, or the files kept.
#
# Usage: fuzz/run.sh [SECONDS]   (after cmake --workflow --preset fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=build/fuzz/corpus
mkdir -p "$corpus"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# libFuzzer adds what it finds to the first folder it is given. Its log goes
# by as it runs; the last line says what came of it.
status=0
build/fuzz/fuzz/dialogue_fuzz -max_total_time="${1:-60}" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$corpus" fuzz/seeds 2>&1 | tee "$log" || status=$?
if [ "$status" = 0 ]; then
    echo "fuzz: nothing found in $(sed -n 's/^stat::number_of_executed_units: *//p' "$log") runs"
else
    echo "fuzz: found a fault, kept in:" $(sed -n 's/.*Test unit written to //p' "$log")
fi
exit "$status"
