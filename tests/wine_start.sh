#!/bin/sh
# Starts a Wine server that stays up between tests and readies the prefix
# named by WINEPREFIX. Neither may keep this script's output open, or the
# test runner would wait for them.
set -e
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wine wineboot --init </dev/null >/dev/null 2>&1
