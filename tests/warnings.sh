#!/usr/bin/env bash
# Fails when a build log holds a warning of CMake's or the linker's, and shows
# them: a newcomer reads any warning as something wrong. The compilers' own
# warnings are errors already, in every preset that CI runs.
#
# Usage: tests/warnings.sh LOG...
set -u
if grep -HnE '^CMake (Deprecation )?Warning|(^|: )warning: ' "$@"; then
    echo "the build printed the warnings above"
    exit 1
fi
