#!/usr/bin/env bash
# The formatting and static checks, as CI runs them and as a contributor
# runs them by hand: clang-format on every C and C++ file git tracks, and
# clang-tidy on every source file with the flags of the build that compiles
# it. A build folder that is missing is configured first (configuring only:
# clang-tidy needs its compile_commands.json). Any finding fails the run.
#
# Usage: tests/static_checks.sh   (from anywhere in the source tree)
set -euo pipefail
cd "$(dirname "$0")/.."

echo "formatting"
git ls-files -z '*.cpp' '*.hpp' '*.c' | xargs -0 clang-format --dry-run -Werror

# clang-tidy counts on standard error the warnings it was asked not to show
# ("11 warnings generated."), which a reader takes for findings; the findings
# themselves and the exit status are kept.
tidy() {
    clang-tidy --quiet "$@" 2>&1 | { grep -vE '^[0-9]+ warnings? generated\.$' || true; }
}

for preset in test fuzz bench; do
    [ -f "build/$preset/compile_commands.json" ] ||
        cmake --preset "$preset" >/dev/null
done

echo "static checks"
mapfile -t -d '' sources < <(git ls-files -z 'src/*.cpp' 'tests/*.cpp' | grep -zv _windows)
tidy -p build/test "${sources[@]}"
tidy src/pause_windows.cpp -- -std=c++20 -Isrc # plain C++: it builds here too
tidy -p build/fuzz fuzz/*.cpp
tidy -p build/bench bench/*.cpp
echo "no findings"
