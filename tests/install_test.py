#!/usr/bin/env python3
"""Installs the build into a fresh prefix and checks the layout and that the
manual page renders without a warning.

Usage: install_test.py CMAKE BUILD_DIR static|dynamic
"""

import os
import subprocess
import sys
import tempfile

cmake, build_dir, linking = sys.argv[1:]
with tempfile.TemporaryDirectory() as prefix:
    subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    installed = sorted(os.path.relpath(os.path.join(folder, name), prefix)
                       for folder, _, names in os.walk(prefix) for name in names)
    expected = ["bin/pairswap", "share/doc/pairswap/README.md", "share/man/man1/pairswap.1"]
    if linking == "static":
        # The licences of the runtimes linked in travel with the program.
        expected[2:2] = ["share/doc/pairswap/licenses/gcc.txt", "share/doc/pairswap/licenses/glibc.txt"]
    if installed != expected:
        sys.exit(f"installed {installed}, expected {expected}")
    if not os.access(os.path.join(prefix, "bin/pairswap"), os.X_OK):
        sys.exit("bin/pairswap is not executable")

    page = os.path.join(prefix, "share/man/man1/pairswap.1")
    rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
    if rendered.returncode != 0 or rendered.stderr:
        sys.exit(f"man reports:\n{rendered.stderr}")
    if "EXIT STATUS" not in rendered.stdout:
        sys.exit("the rendered page has no EXIT STATUS section")
