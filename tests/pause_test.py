#!/usr/bin/env python3
"""Runs the built program on a real pseudo-terminal, where it pauses after the
result until a key is pressed. The test acts as the program's job-control
shell: the program runs in a process group of its own, in the foreground of a
terminal whose session the test leads.

On POSIX it checks how the pause ends, what signals and job control do to it,
and that the terminal is left as it was. On Windows, where the command
processor's PAUSE does the waiting, it checks that the .exe waits on a console
for one key.

Usage: pause_test.py posix|windows COMMAND...
COMMAND runs the program, behind an emulator such as Wine where there is one.
"""

import collections
import contextlib
import fcntl
import itertools
import os
import re
import select
import shlex
import shutil
import signal
import sys
import tempfile
import termios
import time
import unittest

from pause_harness import (NOBODY, PAUSE_TEXT, PROMPT, Session, is_stopped, lead_a_session,
                           runnable_by_anyone, set_program)

PLATFORM = sys.argv[1]
COMMAND = sys.argv[2:]
set_program(COMMAND)

# The terminal turns each line end the program writes into CR LF.
RESULT_LINE = b"ramze adade dade shode= 2143\r\n"
# What standard output holds when it is not the terminal.
DIALOGUE = b"Please enter a number: \nramze adade dade shode= 2143\n"
READ_ERROR = b"pairswap: expected a whole number from -2147483648 to 2147483647"
READ_FAILURE = b"pairswap: cannot read standard input: Input/output error"
# The faults of a program, which the pause must also catch when they come
# from outside, and whether an emulator runs the program.
FAULTS = (signal.SIGSEGV, signal.SIGBUS)
EMULATED = "qemu" in os.path.basename(COMMAND[0])


class PauseTest(unittest.TestCase):
    @contextlib.contextmanager
    def session(self, **options):
        session = Session(**options)
        try:
            yield session
        finally:
            session.close()

    def assert_exited(self, status, code):
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == code, status)

    def assert_stopped(self, status, signal_number):
        self.assertTrue(os.WIFSTOPPED(status) and os.WSTOPSIG(status) == signal_number, status)

    def assert_ended_by(self, status, signal_number):
        self.assertTrue(os.WIFSIGNALED(status) and os.WTERMSIG(status) == signal_number, status)

    def assert_shown_before_the_signal(self, session, shown):
        """The pause's line ends as the signal found it: with the line ended
        and nothing else (shown is None), so that what the shell says next,
        or an emulator on a signal that ends its guest, has a line of its
        own; or, for a key typed for the signal, with what the terminal's
        echo would have shown and no line end, which is the shell's to
        write, as after any program."""
        session.read_the_rest()
        after_the_text = session.text().rpartition(PAUSE_TEXT)[2]
        # qemu-user tells on a line of its own of a signal that dumps core.
        if EMULATED:
            after_the_text = re.sub(rb"qemu: uncaught target signal .*\r\n$", b"",
                                    after_the_text)
        self.assertEqual(after_the_text, b"\r\n" if shown is None else shown, session.screen)

    def assert_still_waiting(self, session, seconds=0.3):
        time.sleep(seconds)
        self.assertTrue(session.still_running(), "the pause ended without a key")


class Pause(PauseTest):
    @classmethod
    def setUpClass(cls):
        # A changed prompt, or a program that does not start, would have
        # every case wait out its limit, and ctest's limit end the run with
        # no reason given: this says why at once, with the screen it saw.
        session = Session()
        try:
            session.wait_for(PROMPT)
        finally:
            session.close()

    @contextlib.contextmanager
    def paused(self, typed=b"1234\n", **options):
        with self.session(**options) as session:
            if options.get("output") is None:
                session.wait_for(PROMPT)
            session.type(typed)
            session.wait_for(PAUSE_TEXT)
            if options.get("output") is None:
                self.assertLess(session.text().index(RESULT_LINE), session.text().index(PAUSE_TEXT))
            self.assertTrue(session.one_key_mode(), "the pause reads single keys without echo")
            yield session

    def stop_and_continue_in_the_background(self, session, stopped_by, shown=None):
        """Checks that the stop gave the shell its settings back, and that
        continued without the terminal, the program leaves it alone and its
        wait for a key stops it again, as reading the terminal stops any
        background job. shown: as for assert_shown_before_the_signal."""
        self.assert_stopped(session.wait(), stopped_by)
        self.assert_shown_before_the_signal(session, shown)
        session.take_terminal()
        self.assertEqual(session.settings(), session.settings_before)
        os.killpg(session.pid, signal.SIGCONT)
        self.assert_stopped(session.wait(), signal.SIGTTIN)
        self.assertEqual(session.settings(), session.settings_before)

    def test_only_a_key_pressed_during_the_pause_ends_it(self):
        # The rest of the number's line and a line typed ahead were both there
        # before the pause began; neither may end it.
        with self.paused(b"1234 rest of the line\ntyped ahead\n") as session:
            self.assert_still_waiting(session)
            session.type(b"x")
            self.assert_exited(session.wait(), 0)

    def test_what_is_typed_after_the_key_is_left_for_the_shell(self):
        # The key takes with it only what comes within a moment of it: a key
        # typed half a second later is the next program's.
        with self.paused() as session:
            session.type(b"x")
            time.sleep(0.5)
            shown = len(session.text())
            session.type(b"y")
            self.assert_exited(session.wait(), 0)
            # The terminal's echo, once the settings are back, shows that it
            # has the key.
            session.wait_for(b"y", after=shown, seconds=5)
            self.assertEqual(session.queued_input(), 1, "the next key was taken")

    def test_ways_a_pause_ends(self):
        # Each: what it guards, the key pressed, and how the session differs
        # from a job's in the foreground of a new terminal.
        keys = [
            ("a key that sends one byte", [b"x"], {}),
            ("a key that sends several bytes at once", [b"\x1b[A"], {}),
            ("an arrow key whose bytes come apart", [b"\x1b", b"[A"], {}),
            ("a letter whose UTF-8 bytes come apart", [b"\xc3", b"\xa9"], {}),
            ("a paste, which the shell would run unseen",
             [b"a" * 32 + b"echo LEFTOVER-RAN\n" + b"b" * 300], {}),
            ("Ctrl-S, which would stop the terminal's output", [b"\x13"], {}),
            ("a terminal left at min 0", [b"x"], {"min_before": 0}),
            ("a terminal left at min 4", [b"x"], {"min_before": 4}),
            ("a terminal that is not the controlling one", [b"x"], {"role": "other"}),
            # Its signals would go to another session's job, and the pause
            # would wait on and take the shell's next key.
            ("Ctrl-C on a terminal that is not the controlling one", [b"\x03"], {"role": "other"}),
            ("Ctrl-Z on a terminal that is not the controlling one", [b"\x1a"], {"role": "other"}),
            ("the leader of the terminal's session", [b"x"], {"role": "leader"}),
            ("another user, on a terminal that only its owner may open", [b"x"],
             {"user": NOBODY}),
            # As su -c starts it: neither /dev/tty nor the terminal's name
            # opens, and the descriptor it has serves.
            ("another user, in a session of its own", [b"x"], {"user": NOBODY, "role": "other"}),
            # Opened without O_NOCTTY, the terminal would become the
            # program's, and Ctrl-C would end it.
            ("Ctrl-C on a terminal that no session controls", [b"\x03"], {"role": "uncontrolled"}),
        ]
        for name, key, options in keys:
            with self.subTest(name), contextlib.ExitStack() as stack:
                if options.get("user") is not None:
                    if os.geteuid() != 0:
                        self.skipTest("only root can run the program as another user")
                    options = {**options,
                               "command": stack.enter_context(runnable_by_anyone(COMMAND))}
                session = stack.enter_context(self.paused(**options))
                self.assert_still_waiting(session)
                session.type(*key)
                self.assert_exited(session.wait(), 0)
                self.assertTrue(session.text().endswith(PAUSE_TEXT + b"\r\n"), "the key was echoed")
                self.assertEqual(session.queued_input(), 0, "part of the key was left for the shell")
                self.assertEqual(session.settings(), session.settings_before)
                # The program's standard descriptors share the test's open
                # file, as they share a shell's.
                self.assertFalse(fcntl.fcntl(session.terminal, fcntl.F_GETFL) & os.O_NONBLOCK,
                                 "the shell's open file was left non-blocking")

        # In a background group that ignores SIGTTIN and SIGTTOU every read of
        # the terminal fails, the number's included, so the pause must end by
        # itself rather than wait or spin.
        with self.subTest("a read that fails"), self.session(
            in_foreground=False, ignored_signals=[signal.SIGTTIN, signal.SIGTTOU]
        ) as session:
            self.assert_exited(session.wait(), 1)
            self.assertIn(READ_FAILURE, session.text())
            self.assertNotIn(PAUSE_TEXT, session.text())
            self.assertEqual(session.settings(), session.settings_before)

        # Started in the foreground with both ignored, as after trap '' TTIN
        # TTOU, then Ctrl-Z and bg: the key's read there fails as cat's does,
        # and the pause ends by itself, with no key, rather than wait or spin.
        with self.subTest("continued in the background, where a read fails"), \
                self.paused(ignored_signals=[signal.SIGTTIN, signal.SIGTTOU]) as session:
            session.type(b"\x1a")
            self.assert_stopped(session.wait(), signal.SIGTSTP)
            session.take_terminal()
            self.assertEqual(session.settings(), session.settings_before)
            os.killpg(session.pid, signal.SIGCONT)
            self.assert_exited(session.wait(), 0)
            self.assertEqual(session.settings(), session.settings_before)

    def test_the_pause_writes_on_the_terminal_it_reads(self):
        # Standard output holds the dialogue alone, whatever it is; the text
        # goes to the terminal, also when that is open for reading only.
        ways = [
            ("standard output to a file", {}),
            ("the terminal open for reading only", {"input_access": os.O_RDONLY}),
        ]
        for name, options in ways:
            with self.subTest(name), tempfile.TemporaryFile() as output, \
                    self.paused(output=output, **options) as session:
                session.type(b"x")
                self.assert_exited(session.wait(), 0)
                # The terminal echoes the number as it is typed.
                self.assertEqual(session.text(), b"1234\r\n" + PAUSE_TEXT + b"\r\n")
                output.seek(0)
                self.assertEqual(output.read(), DIALOGUE)

    def test_ending_signals_restore_the_terminal_and_still_end_the_program(self):
        def send(signal_number):
            def deliver(session):
                os.kill(session.pid, signal_number)
                # qemu-user takes SIGSEGV and SIGBUS for faults of its own,
                # and on a busy machine loses one now and then that comes
                # from outside; the program, not the emulator, is under test.
                for _ in range(5 if EMULATED and signal_number in FAULTS else 0):
                    time.sleep(1)
                    if not session.still_running():
                        break
                    os.kill(session.pid, signal_number)
            return deliver

        def press(key):
            return lambda session: session.type(key)

        # Each: what it guards, how the signal comes, the signal, what the
        # pause's line ends with (None: a line end), and the session's options.
        ways = [
            ("Ctrl-C", press(b"\x03"), signal.SIGINT, b"^C", {}),
            ("Ctrl-\\", press(b"\x1c"), signal.SIGQUIT, b"^\\", {}),
            ("Ctrl-C where the echo showed no control characters", press(b"\x03"), signal.SIGINT,
             b"", {"local_modes_off": termios.ECHOCTL}),
            ("Ctrl-C where the terminal did not echo", press(b"\x03"), signal.SIGINT, b"",
             {"local_modes_off": termios.ECHO}),
            ("an interrupt key of DEL", press(b"\x7f"), signal.SIGINT, b"^?",
             {"keys": {termios.VINTR: b"\x7f"}}),
            ("an interrupt key of Ctrl-_", press(b"\x1f"), signal.SIGINT, b"^_",
             {"keys": {termios.VINTR: b"\x1f"}}),
            ("an interrupt key that is no control character", press(b"q"), signal.SIGINT, b"q",
             {"keys": {termios.VINTR: b"q"}}),
            ("an interrupt key of space, the first that is no control character", press(b" "),
             signal.SIGINT, b" ", {"keys": {termios.VINTR: b" "}}),
            ("Ctrl-C as the leader of the terminal's session", press(b"\x03"), signal.SIGINT,
             b"^C", {"role": "leader"}),
        ] + [
            (signal.Signals(signal_number).name, send(signal_number), signal_number, None, {})
            for signal_number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT,
                                  signal.SIGUSR1, signal.SIGALRM, signal.SIGPIPE, signal.SIGXFSZ,
                                  signal.SIGRTMAX, *FAULTS)
        ]
        for name, deliver, signal_number, shown, options in ways:
            with self.subTest(name), self.paused(**options) as session:
                deliver(session)
                self.assert_ended_by(session.wait(), signal_number)
                self.assertEqual(session.settings(), session.settings_before)
                self.assert_shown_before_the_signal(session, shown)

    def test_signals_that_leave_the_pause_alone(self):
        def end_first_member(session):
            # Ended but not yet collected, a member no longer counts.
            os.kill(session.pid, signal.SIGKILL)
            while os.waitid(os.P_PID, session.pid, os.WEXITED | os.WNOWAIT) is None:
                pass

        def send(*signal_numbers):
            def deliver(session):
                for signal_number in signal_numbers:
                    os.kill(session.pid, signal_number)
                    time.sleep(0.05)
            return deliver

        def end_first_member_and_send(signal_number):
            # The group outlives its first member, which the program is not.
            return lambda session: (end_first_member(session),
                                    os.killpg(session.pid, signal_number))

        def send_a_stop_to_the_program(session):
            shown = len(session.text())
            os.kill(session.program_pid(), signal.SIGTSTP)
            session.wait_for(PAUSE_TEXT, after=shown)

        first_of_a_namespace = ["unshare", "--pid", "--fork", "--mount-proc", *COMMAND]
        ctrl_z_three_times = (lambda session: session.type(b"\x1a", b"\x1a", b"\x1a"))
        # Each: what it guards, how the signal comes, the session's options,
        # and what follows the pause's text once a key has ended it: the line
        # end, after what the terminal's echo shows of a typed signal that is
        # ignored or that the kernel drops, as it shows it after cat.
        ways = [
            ("SIGHUP ignored at start", send(signal.SIGHUP), {"ignored_signals": [signal.SIGHUP]},
             b"\r\n"),
            # As rxvt-unicode starts its child, and as after trap '' INT.
            ("Ctrl-Z ignored at start", lambda session: session.type(b"\x1a"),
             {"ignored_signals": [signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU]}, b"^Z\r\n"),
            ("Ctrl-C and Ctrl-\\ ignored at start", lambda session: session.type(b"\x03", b"\x1c"),
             {"ignored_signals": [signal.SIGINT, signal.SIGQUIT]}, b"^C^\\\r\n"),
            ("SIGINT sent, ignored at start", send(signal.SIGINT),
             {"ignored_signals": [signal.SIGINT]}, b"\r\n"),
            ("Ctrl-C blocked at start", lambda session: session.type(b"\x03"),
             {"blocked_signals": [signal.SIGINT]}, b"\r\n"),
            ("continued twice with no stop", send(signal.SIGCONT, signal.SIGCONT), {}, b"\r\n"),
            ("the window resized", send(signal.SIGWINCH), {}, b"\r\n"),
            ("a child ended", send(signal.SIGCHLD), {}, b"\r\n"),
            ("urgent data on a socket", send(signal.SIGURG), {}, b"\r\n"),
            # Only a shell in its session could continue it, and none holds
            # the session's own group: a stop cannot happen there.
            ("Ctrl-Z three times as the leader of the terminal's session", ctrl_z_three_times,
             {"role": "leader"}, b"^Z^Z^Z\r\n"),
            ("SIGTSTP, SIGTTIN and SIGTTOU sent to the leader of the terminal's session",
             send(signal.SIGTSTP, signal.SIGTTIN, signal.SIGTTOU), {"role": "leader"}, b"\r\n"),
            ("Ctrl-Z three times under a leader with no job control", ctrl_z_three_times,
             {"role": "leader", "command": ["sh", "-c", '"$@"; exit', "sh", *COMMAND]},
             b"^Z^Z^Z\r\n"),
            # The job's shell has gone, and the program's own parent is in
            # another session: no shell is left to continue the job, and the
            # kernel drops its stops. A stop sent from outside ends the line
            # before it would act, as every sent signal does, so the text
            # comes again.
            ("Ctrl-Z three times in a job whose first member has gone",
             lambda session: (end_first_member(session), ctrl_z_three_times(session)),
             {"role": "kept group"}, b"^Z^Z^Z\r\n"),
            ("SIGTSTP sent to a job whose first member has gone",
             end_first_member_and_send(signal.SIGTSTP), {"role": "kept group"},
             b"\r\n" + PAUSE_TEXT + b"\r\n"),
            # The kernel drops a signal with its default action sent to a PID
            # namespace's first process, as in a container with no init, also
            # the stop that the program raises for one sent to it: Ctrl-C
            # shows ^C there, as after cat, and a sent stop ends the line.
            ("Ctrl-C to the first process of a PID namespace",
             lambda session: session.type(b"\x03"), {"command": first_of_a_namespace},
             b"^C\r\n"),
            ("SIGTSTP sent to the first process of a PID namespace", send_a_stop_to_the_program,
             {"command": first_of_a_namespace}, b"\r\n" + PAUSE_TEXT + b"\r\n"),
        ]
        for name, deliver, options, after in ways:
            with self.subTest(name):
                if options.get("command") == first_of_a_namespace and (
                        os.geteuid() != 0 or EMULATED):
                    self.skipTest("only root can make a PID namespace here, and under an"
                                  " emulator the emulator would be its first process")
                with self.paused(**options) as session:
                    deliver(session)
                    self.assert_still_waiting(session)
                    session.type(b"x")
                    self.assert_exited(session.wait(), 0)
                    self.assertEqual(session.text().partition(PAUSE_TEXT)[2], after)
                    self.assertEqual(session.settings(), session.settings_before)

    def test_a_stop_gives_the_terminal_back_until_the_program_is_brought_back(self):
        # How the pause then ends: the key, or Ctrl-C, which the pause must
        # catch again after a stop.
        key, ctrl_c = (b"x", None), (b"\x03", signal.SIGINT)

        def press_ctrl_z(session):
            session.type(b"\x1a")

        def send(signal_number):
            return lambda session: os.kill(session.pid, signal_number)

        # shown: what the pause's line ends with before the stop (None: a
        # line end); options: the session's; ending: the last key and the
        # signal it sends.
        Stop = collections.namedtuple("Stop", "name stop stopped_by shown options ending")
        stops = [
            Stop("Ctrl-Z", press_ctrl_z, signal.SIGTSTP, b"^Z", {}, ctrl_c),
            Stop("SIGTSTP", send(signal.SIGTSTP), signal.SIGTSTP, None, {}, key),
            Stop("SIGTTIN", send(signal.SIGTTIN), signal.SIGTTIN, None, {}, key),
            Stop("SIGTTOU", send(signal.SIGTTOU), signal.SIGTTOU, None, {}, key),
            Stop("Ctrl-Z with SIGCONT ignored at start", press_ctrl_z, signal.SIGTSTP, b"^Z",
                 {"ignored_signals": [signal.SIGCONT]}, key),
            # The key came, but the stop came before the pause was over: it
            # must wait for a key of its own once brought back.
            Stop("a key and Ctrl-Z 20 ms apart", lambda session: session.type(b"x", b"\x1a"),
                 signal.SIGTSTP, b"^Z", {}, key),
            # As `sh -c 'pairswap &' | sleep 60` in an interactive dash: the
            # program's parent is gone, yet the job's other member has the
            # shell for its parent, so the shell can continue the job.
            Stop("Ctrl-Z in a job that its other member keeps", press_ctrl_z, signal.SIGTSTP,
                 b"^Z", {"role": "kept group"}, key),
        ]
        for row in stops:
            last_key, ended_by = row.ending
            with self.subTest(row.name), self.paused(**row.options) as session:
                row.stop(session)
                self.stop_and_continue_in_the_background(session, row.stopped_by, row.shown)

                # Meanwhile the shell's settings change; they are the ones the
                # program must leave behind.
                changed = session.change_a_setting()

                # fg: the pause takes the terminal again and asks for a new key.
                self.bring_back(session)
                self.assert_still_waiting(session)
                session.type(last_key)
                if ended_by is None:
                    self.assert_exited(session.wait(), 0)
                else:
                    self.assert_ended_by(session.wait(), ended_by)
                self.assertEqual(session.settings(), changed)

    def bring_back(self, session):
        """fg: gives the job the terminal, continues it, and waits until the
        pause asks again, its text first, where the shell left the line: the
        line end that a sent stop wrote is read before."""
        session.read_the_rest()
        shown = len(session.text())
        session.give_terminal()
        os.killpg(session.pid, signal.SIGCONT)
        session.wait_for(PAUSE_TEXT, after=shown)
        self.assertTrue(session.text()[shown:].startswith(PAUSE_TEXT), session.screen)
        self.assertTrue(session.one_key_mode(), "the pause reads single keys without echo")

    def bring_back_and_press_a_key(self, session, settings_left):
        """fg, then a key: the pause waits for it, ends with 0 and leaves the
        settings it found."""
        self.bring_back(session)
        self.assert_still_waiting(session)
        session.type(b"x")
        self.assert_exited(session.wait(), 0)
        self.assertEqual(session.settings(), settings_left)

    def test_after_a_stop_that_cannot_be_caught_the_pause_takes_the_terminal_again(self):
        # SIGSTOP leaves the terminal in the pause's mode, and bash then puts
        # its own settings back; brought back, the pause must read one key
        # unechoed, not a line, and leave the shell's settings behind, to
        # the last flag.
        for flow_control in (False, True):
            with self.subTest(flow_control_changed=flow_control), self.paused() as session:
                os.kill(session.pid, signal.SIGSTOP)
                self.assert_stopped(session.wait(), signal.SIGSTOP)
                session.take_terminal()
                termios.tcsetattr(session.terminal, termios.TCSANOW, session.settings_before)
                changed = session.change_a_setting(flow_control)
                self.bring_back_and_press_a_key(session, changed)

    def test_continued_in_the_background_after_a_stop_that_cannot_be_caught(self):
        # dash leaves the terminal in the pause's mode after SIGSTOP, and its
        # bg continues the program in the background: the pause must give the
        # terminal back and stop as any reader there does, not take the
        # shell's next key.
        with self.paused() as session:
            os.kill(session.pid, signal.SIGSTOP)
            self.assert_stopped(session.wait(), signal.SIGSTOP)
            session.take_terminal()
            os.killpg(session.pid, signal.SIGCONT)
            self.assert_stopped(session.wait(), signal.SIGTTIN)
            self.assertEqual(session.settings(), session.settings_before)
            self.bring_back_and_press_a_key(session, session.settings_before)

    def test_busybox_sh_after_a_stop_that_cannot_be_caught(self):
        # busybox's line editor notes the settings it finds at each prompt and
        # puts them back before each command it runs. After SIGSTOP it notes
        # the pause's mode, and bg and fg hand the pause its own mode back:
        # the pause must still leave the settings it found before the stop,
        # which the shell's next command then runs with.
        if shutil.which("busybox") is None:
            self.skipTest("no busybox here (Debian's package busybox)")

        def send(signal_number):
            return lambda session, pid: os.kill(pid, signal_number)

        # Each: how the pause is ended, or stopped again, once back after fg.
        ends = [
            ("a key", lambda session, pid: session.type(b"x")),
            ("Ctrl-C", lambda session, pid: session.type(b"\x03")),
            ("a sent SIGTTOU", send(signal.SIGTTOU)),
        ]
        for name, end in ends:
            with self.subTest(name), self.session(
                    role="leader", command=["env", "PS1=$ ", "busybox", "sh", "-i"]) as shell:
                self.run_in_shell(shell, b"set -m")
                settings_before = self.settings_the_shell_runs_with(shell)
                with self.stopped_at_the_pause(shell) as pid:
                    shown = len(shell.text())
                    shell.type(b"bg\n")
                    shell.wait_for(b"[1] ", after=shown)
                    # The shell's next prompt and the pause's putting back of
                    # the settings race, and the prompt may not show: the
                    # shell reads the next line all the same.
                    time.sleep(0.1)
                    self.assertTrue(shell.program_stopped(pid), "it read in the background")
                    shown = len(shell.text())
                    shell.type(b"fg\n")
                    shell.wait_for(PAUSE_TEXT, after=shown)
                    shell.wait_for_one_key_mode()
                    end(shell, pid)
                    self.assertEqual(self.settings_the_shell_runs_with(shell), settings_before)

    def test_yash_after_a_stop_that_cannot_be_caught(self):
        # yash notes the settings at its prompt, and puts them back once a job
        # that it continued has ended, after the pause has put back its own.
        # After SIGSTOP it notes the pause's mode, and its later commands run
        # in that mode whatever the pause leaves, until stty sane.
        if shutil.which("yash") is None:
            self.skipTest("no yash here (Debian's package yash)")
        with tempfile.NamedTemporaryFile("w", suffix=".yashrc") as startup:
            # Its line editor's mark of a line left open, and the command
            # it would guess, would only clutter the screen.
            startup.write("PS1='$ '\nset +o le-promptsp +o le-predict\n")
            startup.flush()
            with self.session(role="leader",
                              command=["yash", f"--rcfile={startup.name}", "-i"]) as shell:
                self.run_in_shell(shell, b"true")
                with self.stopped_at_the_pause(shell) as pid:
                    self.run_in_shell(shell, b"true")
                    shown = len(shell.text())
                    shell.type(b"fg\n")
                    shell.wait_for(b"[1] ", after=shown)
                    deadline = time.monotonic() + 10
                    while is_stopped(pid):
                        self.assertLess(time.monotonic(), deadline, "fg did not continue it")
                        time.sleep(0.01)
                    shell.type(b"x")
                    # The local modes, the fourth of stty -g's fields.
                    local_modes = int(self.settings_the_shell_runs_with(shell).split(b":")[3], 16)
                    self.assertFalse(local_modes & (termios.ICANON | termios.ECHO), shell.screen)
                    self.run_in_shell(shell, b"stty sane")
                    local_modes = int(self.settings_the_shell_runs_with(shell).split(b":")[3], 16)
                    self.assertEqual(local_modes & (termios.ICANON | termios.ECHO),
                                     termios.ICANON | termios.ECHO, shell.screen)

    @staticmethod
    @contextlib.contextmanager
    def stopped_at_the_pause(shell):
        """The program run at the shell's prompt, stopped by SIGSTOP at its
        pause, as the shell then reports it. Yields its PID, and kills it on
        the way out."""
        shell.type(" ".join(shlex.quote(part) for part in COMMAND).encode() + b"\n")
        shell.reach_the_pause()
        pid = shell.program_pid()
        try:
            shown = len(shell.text())
            os.kill(pid, signal.SIGSTOP)
            shell.wait_for(b"Stopped", after=shown)
            yield pid
        finally:
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)

    @staticmethod
    def run_in_shell(shell, line):
        """Types the line at the shell's prompt, and waits for the next prompt.
        Returns what the command showed."""
        shown = len(shell.text())
        shell.wait_for(b"$ ", after=shown - 2)
        shell.type(line + b"\n")
        shell.wait_for(line + b"\r\n", after=shown)
        output_from = shell.text().index(line + b"\r\n", shown) + len(line) + 2
        shell.wait_for(b"$ ", after=output_from)
        return shell.text()[output_from:shell.text().index(b"$ ", output_from)]

    def settings_the_shell_runs_with(self, shell):
        """The settings that the shell's next command finds, as `stty -g`
        gives them."""
        return self.run_in_shell(shell, b"stty -g").strip()

    def test_a_stop_whose_keeper_the_program_cannot_see(self):
        # The shell's job goes on outside what the program sees of the
        # system: the kernel still stops it, and fg continues it.
        if os.geteuid() != 0:
            self.skipTest("only root can make namespaces and run as another user here")
        with runnable_by_anyone(COMMAND) as anyones:
            ways = [
                # The keeper, unshare, is outside the program's PID namespace.
                ("a PID namespace", ["unshare", "--pid", "--fork", "--mount-proc", "sh", "-c",
                                     '"$@"; exit $?', "sh", *COMMAND]),
                # runuser, which keeps the group, is hidden from nobody.
                ("/proc with hidepid=invisible",
                 ["unshare", "--mount", "sh", "-c", "mount -t proc -o hidepid=invisible proc /proc"
                  ' && exec runuser -u nobody -- "$@"', "sh", *anyones]),
            ]
            # Typed, or sent to the job as kill -TSTP %1 does, which ends the
            # line before the stop, though getpgrp() and getsid() read 0 in a
            # PID namespace that holds neither leader.
            stops = [("typed", lambda session: session.type(b"\x1a"), b"^Z"),
                     ("sent", lambda session: os.killpg(session.pid, signal.SIGTSTP), None)]
            for (name, command), (how, stop, shown) in itertools.product(ways, stops):
                with self.subTest(f"{name}, {how}"), self.paused(command=command) as session:
                    program = session.program_pid()
                    stop(session)
                    self.assertTrue(session.program_stopped(program), "the stop was swallowed")
                    session.wait()
                    self.assert_shown_before_the_signal(session, shown)
                    session.take_terminal()
                    self.assertEqual(session.settings(), session.settings_before)
                    self.bring_back_and_press_a_key(session, session.settings_before)

    def test_a_continue_keeps_the_key_that_came_before_it(self):
        # A SIGCONT that finds the pause's mode in force leaves the wait as it
        # was: a key typed within the 50 ms of its quiet, or while the
        # program was stopped with the terminal left to it, still ends it.
        def key_then_continue(session):
            session.type(b"x")
            os.kill(session.pid, signal.SIGCONT)

        def key_while_stopped(session):
            os.kill(session.pid, signal.SIGSTOP)
            self.assert_stopped(session.wait(), signal.SIGSTOP)
            session.type(b"x")
            time.sleep(0.05)
            os.kill(session.pid, signal.SIGCONT)

        for name, act in (("a key, then SIGCONT", key_then_continue),
                          ("a key while stopped, then SIGCONT", key_while_stopped)):
            with self.subTest(name), self.paused() as session:
                act(session)
                self.assert_exited(session.wait(seconds=2), 0)
                self.assertEqual(session.settings(), session.settings_before)

    def test_the_kernels_hangup_when_the_sessions_leader_ends(self):
        # It comes marked as the kernel's, as a typed signal does, yet no key
        # sent it: the line is ended, with no echo before it.
        command = ["sh", "-c", '"$@"; exit', "sh", *COMMAND]
        with self.paused(role="leader", command=command) as session:
            program = session.program_pid()
            os.kill(session.pid, signal.SIGKILL)
            session.wait()
            # The test is the subreaper that the program's end comes to.
            self.assert_ended_by(os.waitpid(program, 0)[1], signal.SIGHUP)
            self.assert_shown_before_the_signal(session, None)
            self.assertEqual(session.settings(), session.settings_before)

    def test_stops_at_once_stop_the_program_once(self):
        # Standard signals do not queue: a second stop, which comes while the
        # first is acted on or just after, must not be noted as a stop of its
        # own, to act after fg. qemu-riscv64 lets a second signal in as soon
        # as the first's handler has run, where the kernel keeps it blocked;
        # qemu-aarch64 and qemu-arm do as the kernel does.
        # Each: what it guards, the two signals, and the gaps between them,
        # one pair of stops for each gap: after the handler has run, or
        # while it runs. None is no gap at all: the second is sent by the
        # very next call, with not even a sleep of 0 between, which would
        # let the first one's handler run to its end before the second.
        ways = [
            ("SIGTSTP twice", (signal.SIGTSTP, signal.SIGTSTP),
             (0.0005, 0.001, 0.0005, 0.002, 0.0005, 0.001)),
            ("SIGTSTP and SIGTTOU", (signal.SIGTSTP, signal.SIGTTOU), (None,)),
        ]
        for name, (first, second), gaps in ways:
            with self.subTest(name), self.paused() as session:
                if first != second and os.path.basename(COMMAND[0]) == "qemu-riscv64":
                    self.skipTest("qemu-riscv64 does not keep a caught signal blocked")
                for gap in gaps:
                    os.kill(session.pid, first)
                    if gap is not None:
                        time.sleep(gap)
                    os.kill(session.pid, second)
                    self.assertTrue(os.WIFSTOPPED(session.wait()))
                    session.take_terminal()
                    self.bring_back(session)
                    self.assert_still_waiting(session)
                session.type(b"x")
                self.assert_exited(session.wait(), 0)
                self.assertEqual(session.settings(), session.settings_before)

    def test_a_stop_in_the_sessions_own_group_that_another_group_keeps(self):
        # A process of another group of the session has joined the leader's
        # group, so that a shell there could continue it: the kernel lets a
        # stop act, and the terminal must be given back for it. No shell of
        # the group speaks, so the text comes again on a line of its own
        # however the program is continued: at once, or in the background
        # while the other group has the terminal (where it stops again as any
        # reader there does), and then once the terminal is back.
        joined = (
            "import os, signal, sys\n"
            "joined, joining = os.pipe()\n"
            "if os.fork() == 0:\n"
            "    os.setpgid(0, 0)\n"
            "    # The other group takes the terminal on SIGUSR1, gives it\n"
            "    # back to the leader's on SIGUSR2.\n"
            "    signal.signal(signal.SIGTTOU, signal.SIG_IGN)\n"
            "    tty = os.open('/dev/tty', os.O_RDWR)\n"
            "    signal.signal(signal.SIGUSR1, lambda *_: os.tcsetpgrp(tty, os.getpgrp()))\n"
            "    signal.signal(signal.SIGUSR2, lambda *_: os.tcsetpgrp(tty, os.getsid(0)))\n"
            "    member = os.fork()\n"
            "    if member == 0:\n"
            "        os.setpgid(0, os.getsid(0))\n"
            "        os.write(joining, b'x')\n"
            "        os.execvp('sleep', ['sleep', '600'])\n"
            "    os.waitpid(member, 0)\n"
            "    os._exit(0)\n"
            "os.read(joined, 1)\n"
            "os.execvp(sys.argv[1], sys.argv[1:])\n"
        )

        def hand_the_terminal(session, other_group, signal_number, to):
            os.kill(other_group, signal_number)
            deadline = time.monotonic() + 10
            while foreground_group(session.pid) != to:
                self.assertLess(time.monotonic(), deadline, "the terminal never changed hands")
                time.sleep(0.01)

        # Each: what it guards, the stop, the signal that stops the program,
        # whether it is continued in the background first, and what the
        # pause's text is followed by once a key has ended it.
        ways = [
            ("Ctrl-Z, continued in the foreground", lambda session: session.type(b"\x1a"),
             signal.SIGTSTP, False, b"^Z\r\n"),
            ("Ctrl-Z, continued in the background, then in the foreground",
             lambda session: session.type(b"\x1a"), signal.SIGTSTP, True, b"^Z\r\n"),
            ("SIGSTOP, continued in the background, then in the foreground",
             lambda session: os.kill(session.pid, signal.SIGSTOP), signal.SIGSTOP, True, b"\r\n"),
        ]
        for name, stop, stopped_by, in_the_background, shown in ways:
            with self.subTest(name), self.paused(
                    role="leader", command=[sys.executable, "-c", joined, *COMMAND]) as session:
                stop(session)
                self.assert_stopped(session.wait(), stopped_by)
                if in_the_background:
                    with open(f"/proc/{session.pid}/task/{session.pid}/children",
                              encoding="ascii") as children:
                        other_group = int(children.read().split()[0])
                    hand_the_terminal(session, other_group, signal.SIGUSR1, other_group)
                    os.kill(session.pid, signal.SIGCONT)
                    self.assert_stopped(session.wait(), signal.SIGTTIN)
                    self.assertEqual(session.settings(), session.settings_before)
                    hand_the_terminal(session, other_group, signal.SIGUSR2, session.pid)
                else:
                    self.assertEqual(session.settings(), session.settings_before)
                shown_before = len(session.text())
                os.kill(session.pid, signal.SIGCONT)
                session.wait_for(PAUSE_TEXT, after=shown_before)
                session.wait_for_one_key_mode()
                session.type(b"x")
                self.assert_exited(session.wait(), 0)
                self.assertEqual(session.settings(), session.settings_before)
                self.assertEqual(session.text().partition(PAUSE_TEXT)[2],
                                 shown + PAUSE_TEXT + b"\r\n")

    def test_after_each_stop_the_text_comes_again_with_sigcont_blocked(self):
        # With SIGCONT blocked at start nothing tells of the end of a stop,
        # and every stop counts as one that happened. Not a row of the stop
        # table: brought back straight to the foreground, since the table's
        # continue in the background ends in a stop for SIGTTIN, after which
        # the text comes again whatever the first stop counted as.
        with self.paused(blocked_signals=[signal.SIGCONT]) as session:
            for _ in range(2):
                session.type(b"\x1a")
                self.assert_stopped(session.wait(), signal.SIGTSTP)
                session.take_terminal()
                self.bring_back(session)
            session.type(b"x")
            self.assert_exited(session.wait(), 0)
            self.assertEqual(session.settings(), session.settings_before)

    def test_the_foreground_taken_with_no_stop(self):
        # The shell takes the terminal and sends no signal: the next key
        # finds the program in the background, which must give the settings
        # back and stop as any reader there does, and ask anew once back.
        with self.paused() as session:
            session.take_terminal()
            session.type(b"x")
            self.assert_stopped(session.wait(), signal.SIGTTIN)
            self.assertEqual(session.settings(), session.settings_before)
            self.bring_back_and_press_a_key(session, session.settings_before)

    def test_the_terminal_of_another_job_is_left_alone(self):
        # SIGTTOU ignored would let the program change the terminal from the
        # background; it must see for itself that the terminal is not its own.
        with self.paused(ignored_signals=[signal.SIGTTOU]) as session:
            session.type(b"\x1a")
            self.assert_stopped(session.wait(), signal.SIGTSTP)
            # A later job takes the terminal and its own settings.
            other_job = os.fork()
            if other_job == 0:
                os.setpgid(0, 0)
                time.sleep(60)
                os._exit(0)
            try:
                os.setpgid(other_job, other_job)
                os.tcsetpgrp(session.terminal, other_job)
                changed = session.change_a_setting()
                shown = len(session.text())

                os.kill(session.pid, signal.SIGCONT)
                self.assert_stopped(session.wait(), signal.SIGTTIN)
                self.assertEqual(session.settings(), changed)
                self.assertNotIn(PAUSE_TEXT, session.text()[shown:])
            finally:
                os.kill(other_job, signal.SIGKILL)
                os.waitpid(other_job, 0)

    def under_strace(self, change, call="write", when=1):
        """The command under strace, which changes the program's first write
        through /dev/tty, the pause's text, or another call there, as `change`
        says: strace's inject=CALL:CHANGE:when=WHEN."""
        if EMULATED:
            self.skipTest("strace would see the emulator's writes")
        if shutil.which("strace") is None:
            self.skipTest("no strace here (Debian's package strace)")
        # LeakSanitizer, in a sanitizer build, cannot work under ptrace.
        sanitizer_options = os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"
        return ["env", f"ASAN_OPTIONS={sanitizer_options}", "strace", "-f", "-o", os.devnull,
                "-P", "/dev/tty", "-e", f"trace={call}", "-e", f"inject={call}:{change}:when={when}",
                *COMMAND]

    def test_the_text_comes_out_whatever_its_write_meets(self):
        # Each: what it guards, what strace makes of the text's write, and
        # what the terminal then shows of the text.
        writes = [
            ("a write that takes only part of the text", "retval=5", PAUSE_TEXT[5:]),
            ("a write that finds no room", "error=EAGAIN", PAUSE_TEXT),
        ]
        for name, change, shown in writes:
            with self.subTest(name), self.session(command=self.under_strace(change)) as session:
                session.wait_for(PROMPT)
                session.type(b"1234\n")
                session.wait_for(RESULT_LINE + shown)
                self.assert_still_waiting(session)
                session.type(b"x")
                self.assert_exited(session.wait(), 0)
                self.assertEqual(session.settings(), session.settings_before)

    def test_a_continue_before_the_stop_has_acted_cancels_it(self):
        # strace holds each of the pause's calls on the terminal from its
        # second on, so that a SIGCONT comes after the stop was noted and
        # before it acts, as a script's quick fg may. As the kernel has it,
        # the SIGCONT cancels the stop: the program must not be left stopped
        # with nobody to continue it. The line was ended for the stop, so the
        # text comes again.
        command = self.under_strace("delay_enter=300000", call="ioctl", when="2+")
        with self.session(command=command) as session:
            session.reach_the_pause()
            program = session.program_pid()
            shown = len(session.text())
            os.kill(program, signal.SIGTSTP)
            time.sleep(0.1)
            os.kill(program, signal.SIGCONT)
            session.wait_for(PAUSE_TEXT, after=shown, seconds=10)
            session.type(b"x")
            self.assert_exited(session.wait(seconds=10), 0)
            self.assertEqual(session.settings(), session.settings_before)

    def test_a_key_that_another_reader_takes_first_leaves_the_pause_waiting(self):
        # strace holds the read of the key that woke the pause, and another
        # process of the job reads the key meanwhile. The pause's first read
        # there, of no bytes, asks whether it is in the foreground.
        with self.session(command=self.under_strace("delay_enter=500000", call="read",
                                                    when=2)) as session:
            session.wait_for(PROMPT)
            session.type(b"1234\n")
            session.wait_for(PAUSE_TEXT)
            reader = os.fork()
            if reader == 0:
                os.setpgid(0, session.pid)
                if not select.select([session.terminal], [], [], 30)[0]:
                    os._exit(2)
                os._exit(0 if os.read(session.terminal, 16) == b"x" else 1)
            try:
                session.type(b"x")
                self.assert_exited(os.waitpid(reader, 0)[1], 0)
                reader = None
                self.assert_still_waiting(session, seconds=1)
                session.type(b"y")
                self.assert_exited(session.wait(), 0)
            finally:
                if reader is not None:
                    os.kill(reader, signal.SIGKILL)
                    os.waitpid(reader, 0)

    def test_a_signal_that_comes_while_the_text_is_written_acts_at_once(self):
        # strace holds the text's write for a second; SIGTERM comes meanwhile.
        with self.session(command=self.under_strace("delay_enter=1000000")) as session:
            session.wait_for(PROMPT)
            session.type(b"1234\n")
            session.wait_for(RESULT_LINE)
            time.sleep(0.3)
            with open(f"/proc/{session.pid}/task/{session.pid}/children", encoding="ascii") as traced:
                os.kill(int(traced.read().split()[0]), signal.SIGTERM)
            self.assert_ended_by(session.wait(seconds=5), signal.SIGTERM)
            self.assertEqual(session.settings(), session.settings_before)

    def test_stopped_output_does_not_hold_the_signals(self):
        # Ctrl-S at the shell stops the terminal's output; brought back, the
        # pause must still show its text and let a signal end it.
        with self.paused() as session:
            session.type(b"\x1a")
            self.assert_stopped(session.wait(), signal.SIGTSTP)
            session.take_terminal()
            session.type(b"\x13")
            self.bring_back(session)
            os.kill(session.pid, signal.SIGTERM)
            self.assert_ended_by(session.wait(), signal.SIGTERM)
            self.assertEqual(session.settings(), session.settings_before)

    def test_output_that_nobody_reads_does_not_hold_the_signals(self):
        # As over a stalled link: the output fills up before the pause writes
        # its text, or after it, before the line end that a signal asks for.
        # Where the shell's open file is the pause's (in a chroot with no
        # /dev and no /proc), it is made non-blocking while the pause has it,
        # so that the line end holds no signal there either.
        # Each: what it guards, whether the output fills before the text,
        # and the session's options (with standard output sent nowhere).
        ways = [
            ("full before the text", True, {"output": "nowhere"}),
            ("full after the text", False, {}),
            ("full after the text, the shell's open file serving", False,
             {"output": "nowhere", "command": hiding(*HIDDEN), "input_access": os.O_RDONLY}),
        ]
        for name, before_the_text, options in ways:
            with self.subTest(name), open(os.devnull, "wb") as nowhere:
                if "command" in options:
                    needs_mount_namespaces(self)
                if options.get("output"):
                    options = {**options, "output": nowhere}
                with (self.session(**options) if before_the_text else
                      self.paused(**options)) as session:
                    session.fill_output()
                    if before_the_text:
                        session.type(b"1234\n")
                        session.wait_for_one_key_mode()
                    os.kill(session.pid, signal.SIGTERM)
                    self.assert_ended_by(session.wait(seconds=5), signal.SIGTERM)
                    self.assertEqual(session.settings(), session.settings_before)

    def test_a_hangup_ends_the_pause(self):
        # With SIGHUP ignored nothing but the terminal itself tells the pause
        # that no key will come, whether it was waiting or stopped.
        with self.subTest("while waiting"), \
                self.paused(ignored_signals=[signal.SIGHUP]) as session:
            session.hang_up()
            self.assert_exited(session.wait(seconds=5), 0)

        # A mend that waited for room for the text would spin for ever here.
        with self.subTest("before the text is out"), open(os.devnull, "wb") as nowhere, \
                self.session(output=nowhere, ignored_signals=[signal.SIGHUP]) as session:
            session.fill_output()
            session.type(b"1234\n")
            session.wait_for_one_key_mode()
            session.hang_up()
            self.assert_exited(session.wait(seconds=5), 0)

        with self.subTest("while stopped"), \
                self.paused(ignored_signals=[signal.SIGHUP]) as session:
            session.type(b"\x1a")
            self.assert_stopped(session.wait(), signal.SIGTSTP)
            session.hang_up()
            os.kill(session.pid, signal.SIGCONT)
            self.assert_exited(session.wait(seconds=5), 0)

        # What the text's first write found must not hide the hangup.
        with self.subTest("after the text's write found no room"), self.session(
                command=self.under_strace("error=EAGAIN"), ignored_signals=[signal.SIGHUP]) as session:
            session.wait_for(PROMPT)
            session.type(b"1234\n")
            session.wait_for(PAUSE_TEXT)
            session.hang_up()
            self.assert_exited(session.wait(seconds=5), 0)

    def test_no_wait_where_the_key_cannot_be_read_or_the_text_shown(self):
        # With the terminal open for writing only, the read of the number
        # fails, and so would the key's.
        with self.subTest("standard input open for writing only"), \
                self.session(input_access=os.O_WRONLY) as session:
            self.assert_exited(session.wait(), 1)
            self.assertIn(b"pairswap: cannot read standard input: Bad file descriptor",
                          session.text())
            self.assertNotIn(PAUSE_TEXT, session.text())
            self.assertEqual(session.settings(), session.settings_before)

    def test_a_terminal_whose_name_cannot_be_reached(self):
        # In a mount namespace of its own, with the terminals' folder hidden,
        # the name is gone. The controlling terminal still opens as /dev/tty;
        # with that hidden too (a file that is no terminal in its place),
        # Linux still opens the terminal through /proc; without the program's
        # folder of descriptors there too, there is no descriptor to write
        # the text through.
        needs_mount_namespaces(self)
        for name, hidden in [("through /dev/tty", ["names", "/proc"]),
                             ("through /proc", ["names", "/dev/tty"])]:
            with self.subTest(name), tempfile.TemporaryFile() as output, \
                    self.paused(command=hiding(*hidden), input_access=os.O_RDONLY,
                                output=output) as session:
                session.type(b"x")
                self.assert_exited(session.wait(), 0)
                self.assertEqual(session.text(), b"1234\r\n" + PAUSE_TEXT + b"\r\n")

        # As in a chroot with no /dev and no /proc: the descriptor that the
        # program has serves, here standard error, the one open for reading
        # and writing.
        with self.subTest("nowhere"), tempfile.TemporaryFile() as output, \
                self.paused(command=hiding(*HIDDEN), input_access=os.O_RDONLY,
                            output=output) as session:
            session.type(b"x")
            self.assert_exited(session.wait(), 0)
            self.assertEqual(session.text(), b"1234\r\n" + PAUSE_TEXT + b"\r\n")
            self.assertEqual(session.settings(), session.settings_before)
            output.seek(0)
            self.assertEqual(output.read(), DIALOGUE)

    def test_a_session_of_its_own_with_no_descriptor_for_the_pause(self):
        # Standard input is the terminal open for reading only, standard
        # output a file and standard error the terminal open for writing
        # only, in a session of its own: only the terminal opened anew, by
        # its name or through /proc, can serve.
        if os.geteuid() != 0:
            self.skipTest("only root can run the program as another user")
        needs_mount_namespaces(self)
        nowhere_to_pause = b"pairswap: cannot pause: "
        with runnable_by_anyone(COMMAND) as anyones:
            # Each: what it guards, the session's options, and what the
            # terminal shows after the number typed: the pause's text ended
            # by the key, or the line that says why there is no pause.
            ways = [
                ("by its name, /proc hidden", {"command": hiding("/proc")},
                 PAUSE_TEXT + b"\r\n"),
                ("through /proc, the names hidden", {"command": hiding("names")},
                 PAUSE_TEXT + b"\r\n"),
                ("neither, as a user that may not open it", {"user": NOBODY, "command": anyones},
                 nowhere_to_pause + b"Permission denied\r\n"),
            ]
            for name, options, shown in ways:
                with self.subTest(name), tempfile.TemporaryFile() as output, self.session(
                        role="other", input_access=os.O_RDONLY, error_access=os.O_WRONLY,
                        output=output, **options) as session:
                    session.type(b"1234\n")
                    if shown.startswith(PAUSE_TEXT):
                        session.wait_for(PAUSE_TEXT)
                        self.assert_still_waiting(session)
                        session.type(b"x")
                    self.assert_exited(session.wait(), 0)
                    self.assertEqual(session.text(), b"1234\r\n" + shown)
                    output.seek(0)
                    self.assertEqual(output.read(), DIALOGUE)

        # Another terminal, on standard error, is no way to the input's.
        other_side, other_terminal = os.openpty()
        try:
            with self.subTest("another terminal on standard error"), \
                    tempfile.TemporaryFile() as output, self.session(
                        role="other", input_access=os.O_RDONLY, output=output,
                        error=other_terminal, command=hiding(*HIDDEN)) as session:
                session.type(b"1234\n")
                self.assert_exited(session.wait(), 0)
                self.assertEqual(session.text(), b"1234\r\n")
                shown = b""
                while select.select([other_side], [], [], 1)[0]:
                    shown += os.read(other_side, 4096)
                self.assertEqual(shown, nowhere_to_pause + b"No such file or directory\r\n")
        finally:
            os.close(other_side)
            os.close(other_terminal)


# In a mount namespace of its own, each hides a way to the terminal: the
# terminals' folder, /dev/tty (a file that is no terminal in its place), and
# the program's folder of descriptors in /proc. The shell's folder is the
# program's, since the program takes the shell's process.
HIDDEN = {
    "names": "mount -t tmpfs none /dev/pts",
    "/dev/tty": "mount --bind /dev/null /dev/tty",
    "/proc": "mount -t tmpfs none /proc/$$/fd",
}


def foreground_group(pid):
    """The foreground group of the process's controlling terminal, as /proc
    tells it to a process that does not share that terminal."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        return int(stat.read().rpartition(")")[2].split()[5])


def hiding(*hidden):
    """The command, run with the ways to the terminal named hidden."""
    mounts = " && ".join(HIDDEN[what] for what in hidden)
    return ["unshare", "--mount", "sh", "-c", mounts + ' && exec "$@"', "sh", *COMMAND]


def needs_mount_namespaces(test):
    if os.system("unshare --mount true 2>/dev/null") != 0:
        test.skipTest("no mount namespace can be made here")


class ConsolePause(PauseTest):
    """The .exe on a console, where the command processor's PAUSE must wait for
    one key; with piped input it returns at once."""

    def test_waits_for_one_key_after_the_result_or_the_error(self):
        # Each: what it guards, the line typed, the line shown, the exit status.
        cases = [
            ("a number", b"1234\r", b"ramze adade dade shode= 2143", 0),
            ("a failed read", b"abc\r", READ_ERROR, 1),
        ]
        for name, typed, shown, code in cases:
            with self.subTest(name), self.session() as session:
                session.wait_for(PROMPT)
                # Until Wine's console has the terminal in raw mode, the
                # terminal would turn Enter into a line feed.
                session.wait_for_one_key_mode()
                session.type(typed)
                session.wait_for(shown)
                session.wait_for(b"Press any key", after=session.text().index(shown))
                self.assert_still_waiting(session, seconds=0.5)
                session.type(b"x")
                self.assert_exited(session.wait(), code)


if __name__ == "__main__":
    lead_a_session()
    tests = ConsolePause if PLATFORM == "windows" else Pause
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(tests)
    # PAIRSWAP_FAILFAST=1 stops at the first failure, as for a mutation run.
    result = unittest.TextTestRunner(verbosity=2,
                                     failfast=os.environ.get("PAIRSWAP_FAILFAST") == "1").run(suite)
    sys.exit(0 if result.wasSuccessful() else 1)
