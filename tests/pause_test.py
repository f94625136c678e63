#!/usr/bin/env python3
"""Runs the built program on a real pseudo-terminal, where it pauses after the
result until a key is pressed, and checks that the terminal is left as it was.

Usage: pause_test.py PROGRAM
"""

import fcntl
import os
import resource
import select
import signal
import sys
import termios
import time
import unittest

PROGRAM = sys.argv[1]
PAUSE_TEXT = b"Press any key to continue . . . "
# The terminal turns each line end the program writes into CR LF.
RESULT_LINE = b"ramze adade dade shode= 2143\r\n"


class Session:
    """The program on a new pseudo-terminal. The test keeps the terminal's own
    side open too, so its settings can still be read once the program is gone."""

    def __init__(self, ignored_signals=()):
        self.master, self.terminal = os.openpty()
        self.settings_before = termios.tcgetattr(self.terminal)
        self.screen = b""
        self.pid = os.fork()
        if self.pid == 0:
            os.close(self.master)
            os.setsid()
            fcntl.ioctl(self.terminal, termios.TIOCSCTTY, 0)
            for stream in (0, 1, 2):
                os.dup2(self.terminal, stream)
            # SIGQUIT would otherwise leave a core file behind.
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
            # Ignored signals stay ignored in the program, as under nohup.
            for signal_number in ignored_signals:
                signal.signal(signal_number, signal.SIG_IGN)
            os.execv(PROGRAM, [PROGRAM])

    def close(self):
        os.close(self.master)
        os.close(self.terminal)

    def type(self, keys):
        os.write(self.master, keys)

    def wait_for(self, text, seconds=30):
        deadline = time.monotonic() + seconds
        while text not in self.screen:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{text!r} never appeared; the screen shows {self.screen!r}")
            if select.select([self.master], [], [], left)[0]:
                self.screen += os.read(self.master, 4096)

    def settings(self):
        return termios.tcgetattr(self.terminal)

    def one_key_mode(self):
        local_modes = self.settings()[3]
        return not local_modes & (termios.ICANON | termios.ECHO)

    def still_running(self):
        return os.waitpid(self.pid, os.WNOHANG) == (0, 0)

    def exit_status(self):
        return os.waitpid(self.pid, 0)[1]


class Pause(unittest.TestCase):
    def start_paused(self, typed, ignored_signals=()):
        session = Session(ignored_signals)
        self.addCleanup(session.close)
        session.type(typed)
        session.wait_for(PAUSE_TEXT)
        self.assertLess(session.screen.index(RESULT_LINE), session.screen.index(PAUSE_TEXT))
        self.assertTrue(session.one_key_mode(), "the pause reads single keys without echo")
        return session

    def test_waits_for_a_fresh_key_and_restores_the_terminal(self):
        # The rest of the number's line and a line typed ahead were both there
        # before the pause began; neither may end it.
        session = self.start_paused(b"1234 rest of the line\ntyped ahead\n")
        time.sleep(0.5)
        self.assertTrue(session.still_running(), "the pause ended without a key")

        session.type(b"x")
        session.wait_for(PAUSE_TEXT + b"\r\n")
        status = session.exit_status()
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)
        self.assertTrue(session.screen.endswith(PAUSE_TEXT + b"\r\n"), "the key was echoed")
        self.assertEqual(session.settings(), session.settings_before)

    def test_ending_signals_restore_the_terminal_and_still_end_the_program(self):
        def press_ctrl_c(session):
            session.type(b"\x03")

        def send(signal_number):
            return lambda session: os.kill(session.pid, signal_number)

        ways = [
            ("Ctrl-C", press_ctrl_c, signal.SIGINT),
            ("SIGTERM", send(signal.SIGTERM), signal.SIGTERM),
            ("SIGHUP", send(signal.SIGHUP), signal.SIGHUP),
            ("SIGQUIT", send(signal.SIGQUIT), signal.SIGQUIT),
        ]
        for name, deliver, signal_number in ways:
            with self.subTest(name):
                session = self.start_paused(b"1234\n")
                deliver(session)
                status = session.exit_status()
                self.assertTrue(os.WIFSIGNALED(status), status)
                self.assertEqual(os.WTERMSIG(status), signal_number)
                self.assertEqual(session.settings(), session.settings_before)

    def test_a_signal_ignored_at_start_stays_ignored(self):
        session = self.start_paused(b"1234\n", ignored_signals=[signal.SIGHUP])
        os.kill(session.pid, signal.SIGHUP)
        time.sleep(0.5)
        self.assertTrue(session.still_running(), "an ignored SIGHUP ended the program")
        session.type(b"x")
        self.assertEqual(session.exit_status(), 0)
        self.assertEqual(session.settings(), session.settings_before)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
