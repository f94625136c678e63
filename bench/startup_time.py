#!/usr/bin/env python3
"""Times whole runs of the release build (reading 1234, printing its code,
exiting) against the least a C program can do for the same run, built with
`gcc -O2 -static`, and prints the ratio of the time per run.

Both programs are copied into a fresh folder first, as an install or an unpack
writes them: a file fresh from the linker starts measurably slower from the
page cache than the same bytes in a new file. Every run is pinned to one CPU,
and the rounds alternate between the two programs, so that whatever else the
machine does falls on both alike. Figures for reading, never asserted.

Usage: bench/startup_time.py [ROUNDS [RUNS_PER_ROUND]]   (builds what it needs)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROUNDS = int(sys.argv[1]) if len(sys.argv) > 1 else 15
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 300
GOAL = 1.20

source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
build = os.path.join(source, "build", "release")
if not os.path.exists(os.path.join(build, "CMakeCache.txt")):
    subprocess.run(["cmake", "--preset", "release"], cwd=source, check=True, stdout=subprocess.DEVNULL)
subprocess.run(["cmake", "--build", "--preset", "release", "--target", "pairswap", "startup_floor_plain"],
               cwd=source, check=True, stdout=subprocess.DEVNULL)


def seconds_per_run(program, stdin_path):
    actions = [(os.POSIX_SPAWN_OPEN, 0, stdin_path, os.O_RDONLY, 0),
               (os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    started = time.perf_counter()
    for _ in range(RUNS):
        pid = os.posix_spawn(program, [program], {}, file_actions=actions)
        status = os.waitpid(pid, 0)[1]
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"{program} failed: status {status}")
    return (time.perf_counter() - started) / RUNS


with tempfile.TemporaryDirectory() as work:
    programs = {}
    for name, built in (("C floor", "startup_floor_plain"), ("pairswap", "pairswap")):
        programs[name] = os.path.join(work, built)
        shutil.copyfile(os.path.join(build, built), programs[name])
        os.chmod(programs[name], 0o755)
    stdin_path = os.path.join(work, "input")
    with open(stdin_path, "w") as stdin:
        stdin.write("1234\n")

    os.sched_setaffinity(0, {max(os.sched_getaffinity(0))})
    times = {name: [] for name in programs}
    ratios = []
    for round_number in range(ROUNDS):
        order = list(programs) if round_number % 2 == 0 else list(reversed(programs))
        this_round = {name: seconds_per_run(programs[name], stdin_path) for name in order}
        for name, seconds in this_round.items():
            times[name].append(seconds)
        ratios.append(this_round["pairswap"] / this_round["C floor"])

for name, measured in times.items():
    print(f"{name + ':':15} {statistics.median(measured) * 1e6:7.1f} us per run (median of {ROUNDS} rounds of {RUNS})")
print(f"ratio:          {statistics.median(ratios):.2f} (median of the rounds' ratios; goal: at most {GOAL:.2f})")
