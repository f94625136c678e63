#!/usr/bin/env python3
"""Counts the runs in which a SIGCONT sent a few microseconds after a SIGTSTP
leaves the program stopped, with nobody left to continue it. The pause lets
a SIGCONT that comes after a stop, and before the stop acts, cancel it, as
the kernel does; one that comes between the pause's last look and its raise
of the stop is lost. That window is measured here, never asserted.

The program runs on a pseudo-terminal, in the foreground of a job of the
test's own, as in tests/pause_test.py.
Usage: bench/continue_race.py PROGRAM [RUNS_PER_GAP]
"""

import os
import signal
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
from pause_harness import Session, is_stopped, lead_a_session, set_program  # noqa: E402

GAPS_US = (0, 30, 60, 100)


def one_run(gap_us):
    session = Session()
    try:
        session.reach_the_pause()
        os.killpg(session.pid, signal.SIGTSTP)
        until = time.perf_counter() + gap_us / 1e6
        while time.perf_counter() < until:
            pass
        os.killpg(session.pid, signal.SIGCONT)
        time.sleep(0.3)
        return is_stopped(session.pid)
    finally:
        session.close()


def main():
    set_program(sys.argv[1:2])
    lead_a_session()
    for gap_us in GAPS_US:
        left = sum(one_run(gap_us) for _ in range(RUNS))
        print(f"SIGCONT {gap_us:3} us after SIGTSTP: left stopped in {left} of {RUNS} runs")


main()
