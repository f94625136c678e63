#!/usr/bin/env python3
"""Installs the build into a fresh prefix and checks the layout and that the
manual page renders without a warning. Then runs the README's own commands
that install the release archive under ~/.local, on a home whose prefix has
folders of its own, and on one that has none.

Usage: install_test.py CMAKE CPACK BUILD_DIR static|dynamic [EMULATOR...]
"""

import os
import re
import stat
import subprocess
import sys
import tempfile

cmake, cpack, build_dir, linking = sys.argv[1:5]
emulator = sys.argv[5:]
tests = os.path.dirname(os.path.abspath(__file__))
LICENSES = ["GPL-3.txt", "LGPL-2.1.txt", "gcc.txt", "glibc.txt", "index.txt"]


def installed_files(prefix):
    return sorted(os.path.relpath(os.path.join(folder, name), prefix)
                  for folder, _, names in os.walk(prefix) for name in names)


def readme_install_commands():
    """The README's block that checks and installs a downloaded archive."""
    with open(os.path.join(tests, "..", "README.md"), encoding="utf-8") as readme:
        blocks = re.findall(r"^```\n(.*?)^```$", readme.read(), re.MULTILINE | re.DOTALL)
    return next(block for block in blocks if "tar -x" in block and "~/.local" in block)


with tempfile.TemporaryDirectory() as prefix:
    subprocess.run([cmake, "--install", build_dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    expected = ["bin/pairswap", "share/doc/pairswap/README.md", "share/man/man1/pairswap.1"]
    if linking == "static":
        # The licences of the runtimes linked in travel with the program.
        expected[2:2] = [f"share/doc/pairswap/licenses/{name}" for name in LICENSES]
    if installed_files(prefix) != expected:
        sys.exit(f"installed {installed_files(prefix)}, expected {expected}")
    if not os.access(os.path.join(prefix, "bin/pairswap"), os.X_OK):
        sys.exit("bin/pairswap is not executable")

    page = os.path.join(prefix, "share/man/man1/pairswap.1")
    rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                              env=dict(os.environ, MANPAGER="cat", MANWIDTH="80"))
    if rendered.returncode != 0 or rendered.stderr:
        sys.exit(f"man reports:\n{rendered.stderr}")
    if "EXIT STATUS" not in rendered.stdout:
        sys.exit("the rendered page has no EXIT STATUS section")
    # The page's header names the version that project() gives.
    with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as config:
        version = re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"', config.read())[1]
    with open(page, encoding="utf-8") as source:
        header = next(line for line in source if line.startswith(".TH "))
    if f'"pairswap {version}"' not in header:
        sys.exit(f"the manual page's header names another version than {version}: {header}")

with tempfile.TemporaryDirectory() as work:
    packages = os.path.join(work, "packages")
    subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                   check=True, stdout=subprocess.DEVNULL)
    archive = next(name for name in os.listdir(packages) if name.endswith(".tar.gz"))
    # The README names the x86-64 archive; this build's may be another's.
    commands = re.sub(r"pairswap-[^ ]*\.tar\.gz", archive, readme_install_commands())

    # Each: what it guards, and the home's folders before the install.
    homes = [
        ("a prefix with a private share/ and bin/ linked elsewhere", True),
        ("no ~/.local yet", False),
    ]
    for number, (name, prefix_exists) in enumerate(homes):
        home = os.path.join(work, f"home{number}")
        local = os.path.join(home, ".local")
        elsewhere = os.path.join(home, "programs")
        os.makedirs(home)
        if prefix_exists:
            os.makedirs(os.path.join(local, "share"), mode=0o700)
            os.chmod(os.path.join(local, "share"), 0o700)
            os.makedirs(elsewhere)
            os.symlink(elsewhere, os.path.join(local, "bin"))
        result = subprocess.run(["bash", "-euc", commands], cwd=packages, capture_output=True,
                                text=True, env=dict(os.environ, HOME=home))
        if result.returncode != 0:
            sys.exit(f"{name}: the README's install fails:\n{result.stdout}{result.stderr}")
        if prefix_exists:
            if stat.S_IMODE(os.stat(os.path.join(local, "share")).st_mode) != 0o700:
                sys.exit(f"{name}: the install changed the mode of share/")
            if not os.path.islink(os.path.join(local, "bin")):
                sys.exit(f"{name}: the install replaced the link bin/ by a folder")
        program = os.path.join(local, "bin", "pairswap")
        ran = subprocess.run([*emulator, program],
                             input=b"1234\n", capture_output=True)
        if ran.stdout != b"Please enter a number: \nramze adade dade shode= 2143\n":
            sys.exit(f"{name}: the installed program gives {ran.stdout!r} {ran.stderr!r}")
