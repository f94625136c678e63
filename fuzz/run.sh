#!/usr/bin/env bash
# Fuzzes the dialogue for SECONDS (default 60), starting from the hand-chosen
# inputs in fuzz/seeds. New inputs go to build/fuzz/corpus, never to the
# seeds. A crash or a mismatch with the model prints the input that caused
# it, saves it under build/fuzz/ and fails.
#
# Usage: fuzz/run.sh [SECONDS]   (after cmake --workflow --preset fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=build/fuzz/corpus
mkdir -p "$corpus"
# libFuzzer adds what it finds to the first folder it is given.
exec build/fuzz/fuzz/dialogue_fuzz -max_total_time="${1:-60}" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/ "$corpus" fuzz/seeds
