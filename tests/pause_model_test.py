#!/usr/bin/env python3
"""A state machine over the pause: random walks of keys, pastes, typed and
sent signals, stops (SIGSTOP too) and continues in the foreground and the
background, on a real pseudo-terminal, with the test as the job-control
shell, as in pause_test.py. After every step it checks what the manual page
promises:
- the terminal is in the pause's mode only while the program waits in the
  foreground;
- the settings the pause found are back whenever it is stopped or has ended;
- nothing typed at the pause is left for the shell;
- the exit status is what the last key or acting signal says.

Usage: pause_model_test.py COMMAND...
PAIRSWAP_EXAMPLES sets how many walks to take (60 by default). The walks are
derandomized, so that every run takes the same ones, unless
PAIRSWAP_RANDOM_WALKS=1 asks for new ones.
"""

import functools
import os
import signal
import sys
import termios
import time
import unittest

try:
    from hypothesis import settings, strategies
    from hypothesis.stateful import RuleBasedStateMachine, invariant, precondition, rule
except ImportError:
    print("skipped: Hypothesis cannot be imported (Debian's package python3-hypothesis)")
    sys.exit(77)

from pause_harness import PAUSE_TEXT, Session, lead_a_session, set_program

WAITING, STOPPED, ENDED = "waiting", "stopped", "ended"


def counted(step):
    """Counts the step in the log's figures each time it is taken."""

    @functools.wraps(step)
    def take(self, *arguments, **keywords):
        PauseMachine.steps += 1
        return step(self, *arguments, **keywords)

    return take

# Typed keys for the signals, and the signals a walk sends from outside.
TYPED = {b"\x03": signal.SIGINT, b"\x1c": signal.SIGQUIT, b"\x1a": signal.SIGTSTP}
SENT = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGUSR1, signal.SIGTSTP,
        signal.SIGTTIN, signal.SIGTTOU, signal.SIGCONT, signal.SIGWINCH]


WALKS = int(os.environ.get("PAIRSWAP_EXAMPLES", "60"))


class PauseMachine(RuleBasedStateMachine):
    # How many walks, steps and programs the run took, for the log.
    walks = 0
    steps = 0
    programs = 0

    def __init__(self):
        super().__init__()
        # A long run shows how far it has come as it goes. Hypothesis takes
        # at least the walks asked for, and more where some do not count
        # towards them (or to shrink one that failed).
        PauseMachine.walks += 1
        print(f"walk {PauseMachine.walks}, {WALKS} asked for", file=sys.stderr, flush=True)
        self.session = None
        self.start()

    def start(self):
        PauseMachine.programs += 1
        self.session = Session()
        self.session.reach_the_pause()
        self.state = WAITING
        # The shell's settings: what the program must leave whenever it does
        # not wait in the foreground.
        self.shells_settings = self.session.settings_before
        # After SIGSTOP, which no handler sees, a shell like dash leaves the
        # pause's mode in force until the program runs again.
        self.left_in_pause_mode = False
        # A line editor's mode while the shell is at its prompt, and the
        # settings it noted there (see edit_at_the_prompt); None while the
        # shell runs a command.
        self.editing_mode = None
        self.noted_at_the_prompt = None

    def teardown(self):
        self.session.close()

    @precondition(lambda self: self.state == ENDED)
    @rule()
    @counted
    def run_the_program_again(self):
        self.session.close()
        self.start()

    def stopped(self):
        status = self.session.wait()
        assert os.WIFSTOPPED(status), f"ended instead of stopping: {status}"
        self.session.take_terminal()
        self.state = STOPPED

    def ended(self, ended_by):
        status = self.session.wait()
        if ended_by is None:
            assert os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status
        else:
            assert os.WIFSIGNALED(status) and os.WTERMSIG(status) == ended_by, status
        self.state = ENDED

    @precondition(lambda self: self.state == WAITING)
    # A key, an arrow key whose bytes come apart, and a paste longer than
    # one read takes.
    @rule(key=strategies.sampled_from([(b"x",), (b"\x1b", b"[A"),
                                       (b"a" * 40 + b"echo LEFTOVER\n" + b"b" * 300,)]))
    @counted
    def press_a_key_or_paste(self, key):
        self.session.type(*key)
        self.ended(None)

    @precondition(lambda self: self.state == WAITING)
    @rule(key=strategies.sampled_from(sorted(TYPED)))
    @counted
    def type_a_signal(self, key):
        self.session.type(key)
        if TYPED[key] == signal.SIGTSTP:
            self.stopped()
        else:
            self.ended(TYPED[key])

    @precondition(lambda self: self.state == WAITING)
    @rule(signal_number=strategies.sampled_from(SENT))
    @counted
    def send_a_signal(self, signal_number):
        os.kill(self.session.pid, signal_number)
        if signal_number in (signal.SIGCONT, signal.SIGWINCH):
            time.sleep(0.05)
        elif signal_number in (signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU):
            self.stopped()
        else:
            self.ended(signal_number)

    @precondition(lambda self: self.state == WAITING)
    @rule(shell=strategies.sampled_from(["bash", "dash", "busybox"]))
    @counted
    def stop_uncaught(self, shell):
        os.kill(self.session.pid, signal.SIGSTOP)
        self.stopped()
        if shell == "bash":
            # bash puts its own settings back for a job that stops; then the
            # shell's own settings change.
            termios.tcsetattr(self.session.terminal, termios.TCSANOW, self.shells_settings)
            self.session.change_a_setting()
            self.shells_settings = self.session.settings()
        elif shell == "busybox":
            self.edit_at_the_prompt()
        # dash, and busybox before each command, leave the pause's mode in
        # force until the program runs again.
        self.left_in_pause_mode = shell != "bash"

    def edit_at_the_prompt(self):
        """As busybox's line editor does at each prompt: notes the settings it
        finds, and edits in a mode of its own."""
        self.noted_at_the_prompt = self.session.settings()
        editing = self.session.settings()
        editing[3] &= ~(termios.ICANON | termios.ECHO | termios.ECHONL)
        editing[6][termios.VINTR] = b"\0"
        termios.tcsetattr(self.session.terminal, termios.TCSANOW, editing)
        self.editing_mode = self.session.settings()

    def run_a_command(self):
        """As busybox does before each command it runs: puts back the settings
        it noted at the prompt."""
        if self.editing_mode is not None:
            termios.tcsetattr(self.session.terminal, termios.TCSANOW, self.noted_at_the_prompt)
            self.editing_mode = None

    @precondition(lambda self: self.state == STOPPED)
    @rule()
    @counted
    def continue_in_the_foreground(self):
        shown = len(self.session.text())
        self.run_a_command()
        self.session.give_terminal()
        os.killpg(self.session.pid, signal.SIGCONT)
        self.state = WAITING
        if self.left_in_pause_mode:
            # Nothing tells the pause that it was stopped: it waits on.
            time.sleep(0.05)
        else:
            self.session.wait_for(PAUSE_TEXT, after=shown)
            self.session.wait_for_one_key_mode()
        self.left_in_pause_mode = False

    @precondition(lambda self: self.state == STOPPED)
    @rule()
    @counted
    def continue_in_the_background(self):
        line_editor = self.editing_mode is not None
        self.run_a_command()
        if line_editor:
            # The shell's next prompt comes before the program runs again, as
            # it often does.
            self.edit_at_the_prompt()
        os.killpg(self.session.pid, signal.SIGCONT)
        status = self.session.wait()
        assert os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal.SIGTTIN, status
        # The pause has put back the settings it found, which are the
        # shell's also where the shell left the pause's mode in force, and
        # left a line editor's mode alone.
        self.left_in_pause_mode = False

    @invariant()
    def in_the_pauses_mode_only_while_waiting_in_the_foreground(self):
        if self.state == WAITING:
            assert self.session.one_key_mode(), "waiting, but not in one-key mode"
        elif self.editing_mode is not None:
            assert self.session.settings() == self.editing_mode, "the shell's mode was changed"
        elif not self.left_in_pause_mode:
            assert self.session.settings() == self.shells_settings, "the settings were not put back"

    @invariant()
    def nothing_typed_is_left_for_the_shell(self):
        if self.state == ENDED:
            assert self.session.queued_input() == 0, "a key was left for the shell"


PauseMachine.TestCase.settings = settings(
    max_examples=WALKS,
    stateful_step_count=12,
    derandomize=os.environ.get("PAIRSWAP_RANDOM_WALKS") != "1",
    deadline=None,
    # No example database: CI takes the same walks every time, and nothing
    # is written into the tree.
    database=None,
    print_blob=True,
)

if __name__ == "__main__":
    set_program(sys.argv[1:])
    lead_a_session()
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(PauseMachine.TestCase)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    print(f"{PauseMachine.steps} steps, {PauseMachine.programs} programs run")
    sys.exit(0 if result.wasSuccessful() else 1)
