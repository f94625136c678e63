"""The files of a release: for each platform, the package workflow that
makes them, the build folder it leaves them in, and the Debian packages it
builds them with. The release folder, its build record and the release
check all read this one table.

The packages named here are those a platform's build runs or links from;
the builds use, too, whatever these depend on, every essential package and
build-essential, as dpkg-genbuildinfo counts a build's packages, and
closure() counts them so.
"""

import re
import subprocess
from collections import namedtuple

# Every platform's packing runs these: the build tools, git (the release's
# time and the source archive's files), Debian's Python and zlib that pack
# the archives, dpkg that packs the .debs, and base-files, whose licence
# texts the archives carry.
COMMON = """
    cmake ninja-build git dpkg base-files python3 python3.11 zlib1g build-essential
""".split()
# CMake's compilers are cc and c++, which gcc and g++ point at gcc-12 and
# g++-12.
NATIVE = "gcc g++ gcc-12 g++-12 binutils libc6-dev libgcc-12-dev libstdc++-12-dev".split()

Platform = namedtuple("Platform", "name preset folder files packages")


def _cross(triplet, architecture):
    """A Linux cross build's packages. Its toolchain file calls the
    unversioned TRIPLET-gcc and TRIPLET-g++, which gcc-TRIPLET and
    g++-TRIPLET point at gcc-12's."""
    return [f"gcc-{triplet}", f"g++-{triplet}", f"gcc-12-{triplet}", f"g++-12-{triplet}",
            f"binutils-{triplet}", f"libc6-dev-{architecture}-cross",
            f"libgcc-12-dev-{architecture}-cross", f"libstdc++-12-dev-{architecture}-cross"]


def _mingw(cpu):
    return [f"gcc-mingw-w64-{cpu}-posix", f"g++-mingw-w64-{cpu}-posix",
            f"gcc-mingw-w64-{cpu}-posix-runtime", f"mingw-w64-{cpu}-dev",
            f"binutils-mingw-w64-{cpu}"]


def platforms(version):
    """Every platform of the release of VERSION. The cross builds compile
    GoogleTest's sources, since their package workflows build the tests."""
    def linux(cpu, architecture, preset, folder, packages):
        return Platform(f"linux-{cpu}", preset, folder,
                        [f"pairswap-{version}-linux-{cpu}.tar.gz",
                         f"pairswap_{version}_{architecture}.deb"], packages)

    def windows(cpu, preset, folder, packages):
        return Platform(f"windows-{cpu}", preset, folder,
                        [f"pairswap-{version}-windows-{cpu}.zip"], packages)

    return [
        linux("x86_64", "amd64", "package", "release", NATIVE),
        linux("aarch64", "arm64", "aarch64-package", "aarch64",
              [*_cross("aarch64-linux-gnu", "arm64"), "googletest"]),
        linux("armv7l", "armhf", "armhf-package", "armhf",
              [*_cross("arm-linux-gnueabihf", "armhf"), "googletest"]),
        linux("riscv64", "riscv64", "riscv64-package", "riscv64",
              [*_cross("riscv64-linux-gnu", "riscv64"), "googletest"]),
        windows("x86_64", "windows-package", "windows", [*_mingw("x86-64"), "googletest"]),
        windows("i686", "windows-i686-package", "windows-i686",
                [*_mingw("i686"), "googletest"]),
        # Its workflow configures the Linux release build, with its compiler.
        Platform("source", "source-package", "release", [f"pairswap-{version}-source.tar.gz"],
                 NATIVE),
    ]


def release_files(version):
    """Each file of the release but the record, as "FOLDER/NAME", in the
    build folder that makes it."""
    return [f"{platform.folder}/{name}" for platform in platforms(version)
            for name in platform.files]


def record_name(version):
    return f"pairswap-{version}.buildinfo"


def architecture():
    """This machine's architecture, as dpkg names it."""
    return subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                          check=True).stdout.strip()


def _installed():
    """Every installed package: (name, architecture, version, essential,
    what it depends on, what it provides)."""
    listed = subprocess.run(
        ["dpkg-query", "-W", "-f=${db:Status-Status}\\t${Package}\\t${Architecture}\\t"
         "${Version}\\t${Essential}\\t${Pre-Depends}, ${Depends}\\t${Provides}\\n"],
        capture_output=True, text=True, check=True).stdout
    return [line.split("\t")[1:] for line in listed.splitlines() if line.startswith("installed\t")]


def _names_in(relations):
    """The package names in a Depends-like field, every alternative's."""
    return {re.match(r"\s*([^\s:(\[<]+)", alternative)[1]
            for relation in relations.split(",") if relation.strip()
            for alternative in relation.split("|")}


def package_key(name, package_architecture, native):
    """A package as a build record names it: "name", or "name:arch" for
    another architecture's."""
    return name if package_architecture in (native, "all") else f"{name}:{package_architecture}"


def closure(names):
    """The packages installed here that a build with NAMES uses, as
    dpkg-genbuildinfo counts them: NAMES, every essential package, and
    whatever any of them depends on. Returns ({key: version}, the names of
    NAMES that are not installed)."""
    native = architecture()
    packages = _installed()
    by_name = {}
    for name, package_architecture, version, _, depends, provides in packages:
        by_name.setdefault(name, []).append((package_architecture, version, depends))
        for provided in _names_in(provides):
            by_name.setdefault(provided, []).append((package_architecture, None, name))
    missing = sorted({name for name in names if name not in by_name})
    wanted = set(names) | {name for name, _, _, essential, _, _ in packages
                           if essential == "yes"}
    taken, queue = {}, sorted(wanted)
    while queue:
        name = queue.pop()
        for package_architecture, version, depends in by_name.get(name, []):
            if package_architecture not in (native, "all"):
                continue
            if version is None:
                # A virtual package: the package that provides it.
                queue.append(depends)
                continue
            key = package_key(name, package_architecture, native)
            if key not in taken:
                taken[key] = version
                queue.extend(_names_in(depends))
    return dict(sorted(taken.items())), missing
