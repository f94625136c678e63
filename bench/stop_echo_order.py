#!/usr/bin/env python3
"""Counts how often the ^Z of a Ctrl-Z typed at the pause comes after the
shell's prompt, when a parent in the same job (here `sh -c`) stops at the
same key and its shell speaks at once. The pause writes ^Z from its signal
handler, as early as the system allows, so this is a race that the program
narrows and cannot close: a figure for reading, never asserted.

Runs bash in tmux and types as a user would.
Usage: bench/stop_echo_order.py PROGRAM [RUNS]
"""

import subprocess
import sys
import time

PROGRAM = sys.argv[1]
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else 20
SESSION = "pairswap-stop-order"
PROMPT = "ready$ "


def tmux(*arguments):
    return subprocess.run(["tmux", *arguments], check=True, capture_output=True, text=True).stdout


def screen():
    return tmux("capture-pane", "-p", "-J", "-t", SESSION)


def wait_for(text, seconds=10):
    deadline = time.monotonic() + seconds
    while text not in (shown := screen()):
        if time.monotonic() > deadline:
            raise SystemExit(f"{text!r} never appeared:\n{shown}")
        time.sleep(0.02)
    return shown


def main():
    subprocess.run(["tmux", "kill-session", "-t", SESSION], capture_output=True)
    tmux("new-session", "-d", "-s", SESSION, "-x", "200", "-y", "50",
         f"env PS1='{PROMPT}' bash --norc -i")
    late = 0
    try:
        wait_for(PROMPT)
        for _ in range(RUNS):
            tmux("send-keys", "-t", SESSION, "clear", "Enter")
            time.sleep(0.2)
            tmux("send-keys", "-t", SESSION, f"sh -c {PROGRAM}", "Enter")
            wait_for("Please enter a number:")
            tmux("send-keys", "-t", SESSION, "1234", "Enter")
            wait_for("Press any key to continue . . . ")
            tmux("send-keys", "-t", SESSION, "C-z")
            wait_for("Stopped")
            time.sleep(0.2)
            if "continue . . . ^Z" not in screen():
                late += 1
            tmux("send-keys", "-t", SESSION, "kill -KILL %1; wait", "Enter")
            time.sleep(0.2)
    finally:
        subprocess.run(["tmux", "kill-session", "-t", SESSION], capture_output=True)
    print(f"^Z after the shell's prompt: {late} of {RUNS} runs")


main()
