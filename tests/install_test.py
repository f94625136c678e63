#!/usr/bin/env python3
"""Installs the build into a fresh prefix and checks the layout and that the
manual page renders without a warning. Then runs the README's own commands
that install the release archive under ~/.local and take it away again, in
dash, bash, zsh and busybox sh, with GNU's tar and with busybox's, on a home whose
prefix has folders of its own, and on one that has none: the program must
run once installed, and the home must be as it was once it is taken away.

Usage: install_test.py CMAKE CPACK BUILD_DIR static|dynamic [EMULATOR...]
"""

import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile
import time

cmake, cpack, build_dir, linking = sys.argv[1:5]
emulator = sys.argv[5:]
tests = os.path.dirname(os.path.abspath(__file__))
LICENSES = ["GPL-3.txt", "LGPL-2.1.txt", "gcc.txt", "glibc.txt", "index.txt"]


def installed_files(prefix):
    return sorted(os.path.relpath(os.path.join(folder, name), prefix)
                  for folder, _, names in os.walk(prefix) for name in names)


def readme_block(*words):
    """The README's block of commands that holds every one of the words."""
    with open(os.path.join(tests, "..", "README.md"), encoding="utf-8") as readme:
        blocks = re.findall(r"^```\n(.*?)^```$", readme.read(), re.MULTILINE | re.DOTALL)
    return next(block for block in blocks if all(word in block for word in words))


def tree(folder):
    """Every entry below the folder, with its kind, mode and link target."""
    found = {}
    for parent, folders, names in os.walk(folder):
        for name in folders + names:
            path = os.path.join(parent, name)
            status = os.lstat(path)
            target = os.readlink(path) if stat.S_ISLNK(status.st_mode) else None
            found[os.path.relpath(path, folder)] = (stat.S_IFMT(status.st_mode),
                                                    stat.S_IMODE(status.st_mode), target)
    return found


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
    with open(os.path.join(build_dir, "CPackConfig.cmake"), encoding="utf-8") as config:
        text = config.read()
    version = re.search(r'CPACK_PACKAGE_VERSION "([^"]+)"', text)[1]
    released = int(re.search(r'CPACK_PAIRSWAP_SOURCE_DATE_EPOCH "([0-9]+)"', text)[1])
    release_day = time.strftime("%Y-%m-%d", time.gmtime(released))
    # At each width: no warning, no line broken after a hyphen (a command's
    # or a key's name split in two), and no line past the width, but for the
    # examples, which fit 80 columns.
    for width in (60, 80, 100):
        rendered = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                  text=True, env=dict(os.environ, MANPAGER="cat",
                                                      MANWIDTH=str(width)))
        if rendered.returncode != 0 or rendered.stderr:
            sys.exit(f"man reports at {width} columns:\n{rendered.stderr}")
        for line in rendered.stdout.splitlines():
            if re.search(r"\w-$", line):
                sys.exit(f"at {width} columns a line is broken after a hyphen: {line!r}")
            if len(line) > max(width, 80):
                sys.exit(f"at {width} columns a line runs to {len(line)}: {line!r}")
        for section in ("EXIT STATUS", "SEE ALSO"):
            if f"\n{section}\n" not in rendered.stdout:
                sys.exit(f"the rendered page has no {section} section")
        # The footer names the version that project() gives and the day of
        # the release time that stamps the archives.
        footer = rendered.stdout.rstrip().splitlines()[-1].split()
        if footer[:3] != ["pairswap", version, release_day]:
            sys.exit(f"the page's footer is {footer}, expected pairswap {version} {release_day}")

with tempfile.TemporaryDirectory() as work:
    packages = os.path.join(work, "packages")
    subprocess.run([cpack, "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", packages],
                   check=True, stdout=subprocess.DEVNULL)
    archive = next(name for name in os.listdir(packages) if name.endswith(".tar.gz"))
    # The README names the x86-64 archive; this build's may be another's.
    install = re.sub(r"pairswap-[^ \n]*?(?=\.tar\.gz|\n)", archive.removesuffix(".tar.gz"),
                     readme_block("tar -x", "~/.local"))
    removal = readme_block("rmdir")
    busybox = shutil.which("busybox")
    # busybox's tar, found as tar before GNU's.
    busybox_tools = os.path.join(work, "busybox-tools")
    os.makedirs(busybox_tools)
    if busybox:
        os.symlink(busybox, os.path.join(busybox_tools, "tar"))

    # Each: what it guards, and the home's folders before the install.
    homes = [
        ("a prefix with a private share/ and bin/ linked elsewhere", True),
        ("no ~/.local yet", False),
    ]
    shells = [("dash", ["dash", "-euc"]), ("bash", ["bash", "-euc"]),
              ("zsh", [shutil.which("zsh"), "-euc"]), ("busybox sh", [busybox, "sh", "-euc"])]
    tars = [("GNU tar", ""), ("busybox tar", busybox_tools)]
    runs = [(home, shell, tar) for home in homes for shell in shells for tar in tars]
    for number, ((name, prefix_exists), (shell_name, shell), (tar_name, tools)) in enumerate(runs):
        name = f"{name}, {shell_name}, {tar_name}"
        if (tools and not busybox) or shell[0] is None:
            print(f"skipped: {name}: not installed here (Debian's packages busybox and zsh)")
            continue
        home = os.path.join(work, f"home{number}")
        local = os.path.join(home, ".local")
        elsewhere = os.path.join(home, "programs")
        os.makedirs(os.path.join(home, "notes"))
        with open(os.path.join(home, "notes", "todo.txt"), "w", encoding="utf-8") as notes:
            notes.write("the user's own\n")
        if prefix_exists:
            os.makedirs(os.path.join(local, "share"), mode=0o700)
            os.chmod(os.path.join(local, "share"), 0o700)
            os.makedirs(elsewhere)
            os.symlink(elsewhere, os.path.join(local, "bin"))
        before = tree(home)
        # The download is unpacked where it lies, as the README has it.
        downloads = os.path.join(work, f"downloads{number}")
        shutil.copytree(packages, downloads)
        environment = dict(os.environ, HOME=home,
                           PATH=os.pathsep.join(filter(None, [tools, os.environ["PATH"]])))
        result = subprocess.run([*shell, install], cwd=downloads, capture_output=True, text=True,
                                env=environment)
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
        if not os.path.exists(os.path.join(local, "share/man/man1/pairswap.1")):
            sys.exit(f"{name}: the install put no manual page")

        result = subprocess.run([*shell, removal], cwd=home, capture_output=True, text=True,
                                env=environment)
        if result.returncode != 0 or result.stderr:
            sys.exit(f"{name}: the README's removal fails:\n{result.stdout}{result.stderr}")
        if tree(home) != before:
            left = set(tree(home).items()) ^ set(before.items())
            sys.exit(f"{name}: after the removal the home differs from before: {sorted(left)}")
print("installed, ran and removed as the README says")
