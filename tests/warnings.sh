#!/usr/bin/env bash
# Fails when a build log holds a warning of CMake's or the linker's, and shows
# them: a newcomer reads any warning as something wrong. The compilers' own
# warnings are errors already, in every preset that CI runs. A log that cannot
# be read fails too, since nothing can be said of what it holds.
#
# Usage: tests/warnings.sh LOG...
set -u
if (($# == 0)); then
    echo "usage: tests/warnings.sh LOG..." >&2
    exit 2
fi
grep -HnE '^CMake (Deprecation )?Warning|(^|: )warning: ' "$@"
case $? in
0)
    echo "the build printed the warnings above"
    exit 1
    ;;
1) exit 0 ;;
*)
    echo "tests/warnings.sh: a log could not be read" >&2
    exit 2
    ;;
esac
