#!/usr/bin/env python3
"""Drives the built program as a user would: bytes on standard input, the exact
bytes it writes back, and its exit status.

Usage: dialogue_test.py posix|windows COMMAND...
COMMAND runs the program, behind an emulator such as Wine where there is one.
"""

import errno
import fcntl
import os
import signal
import subprocess
import sys
import unittest

PLATFORM = sys.argv[1]
COMMAND = sys.argv[2:]

# Text streams on Windows end every line with CR LF.
LINE_END = b"\r\n" if PLATFORM == "windows" else b"\n"
PROMPT = b"Please enter a number: " + LINE_END
LABEL = b"ramze adade dade shode= "
READ_ERROR = b"pairswap: expected a whole number from -2147483648 to 2147483647" + LINE_END


def write_error(error):
    return b"pairswap: cannot write to standard output: " + os.strerror(error).encode() + LINE_END


# Each case: what it guards, the bytes typed, and the code shown (None when
# the read must fail).
CASES = [
    ("a number and Enter", b"1234\n", 2143),
    ("no line end after the number", b"1234", 2143),
    ("an odd count of digits", b"123\n", 1032),
    ("blank lines and blanks before the number", b"\n\n  \t 1234\n", 2143),
    ("all of the classic white space before the number", b" \t\n\v\f\r12\n", 21),
    ("leading zeros are decimal, not octal", b"0012\n", 21),
    ("a leading plus sign", b"+5\n", 50),
    ("minus zero", b"-0\n", 0),
    ("zero", b"0\n", 0),
    ("a negative number", b"-7\n", 0),
    ("the smallest number", b"-2147483648\n", 0),
    ("the largest number", b"2147483647\n", 1274846374),
    ("a code past the 32-bit range", b"300000000\n", 3000000000),
    ("letters end the number", b"42abc\n", 24),
    ("a comma ends the number", b"1,234\n", 10),
    ("a blank ends the number", b"12 34\n", 21),
    ("no hexadecimal prefix", b"0x1A\n", 0),
    ("a second line is left unread", b"5\n6\n", 50),
    ("empty input", b"", None),
    ("only white space", b" \n\t\n", None),
    ("letters before the number", b"abc\n", None),
    ("a letter before the digits", b"x1234\n", None),
    ("a lone minus sign", b"-\n", None),
    ("a lone plus sign", b"+\n", None),
    ("a sign after a sign", b"+-5\n", None),
    ("a sign apart from its digits", b"- 5\n", None),
    ("one past the largest number", b"2147483648\n", None),
    ("one below the smallest number", b"-2147483649\n", None),
    ("far out of range", b"99999999999999999999\n", None),
    ("a NUL byte before the number", b"\x0012\n", None),
]


# Wine's CreateProcess fails now and then on a busy machine, with
# ERROR_INTERNAL_ERROR, which its C runtime reports as EINVAL: the program
# then rightly says that it cannot pause. Windows has no such failure, so a
# run that shows it under Wine is run again.
WINE_START_FAILURE = b"pairswap: cannot pause: Invalid argument" + LINE_END


# The longest that one run may take: a passing one takes well under a second
# natively and about two under Wine on a busy machine. A program that hangs
# once would hang in every case, so the first hang ends the whole test.
RUN_LIMIT = 10


def hung(command, typed):
    print(f"dialogue_test.py: {command} still runs after {RUN_LIMIT} s with {typed!r} as its"
          " input: it hangs", flush=True)
    os._exit(1)


def run(typed, command=COMMAND, **options):
    """Runs the command with the bytes `typed` on standard input, capturing
    standard error, and standard output unless `options` sends it elsewhere."""
    options.setdefault("stdout", subprocess.PIPE)
    for _ in range(3):
        try:
            result = subprocess.run(command, input=typed, stderr=subprocess.PIPE,
                                    timeout=RUN_LIMIT, **options)
        except subprocess.TimeoutExpired:
            hung(command, typed)
        if not (command[0] == "wine" and result.stderr.endswith(WINE_START_FAILURE)):
            break
    return result


def outcome(result):
    """What a failure message shows of a run besides the mismatch."""
    return f"exit status {result.returncode}, standard error {result.stderr!r}"


class Dialogue(unittest.TestCase):
    def assert_output(self, result, expected):
        if PLATFORM == "windows":
            # The command processor's PAUSE writes its own prompt after ours;
            # what matters is that our lines are complete before it starts.
            self.assertEqual(result.stdout[: len(expected)], expected, outcome(result))
            self.assertTrue(result.stdout[len(expected) :].startswith(b"Press any key"),
                            f"{result.stdout!r}; {outcome(result)}")
        else:
            self.assertEqual(result.stdout, expected, outcome(result))

    def test_cases(self):
        for behaviour, stdin, code in CASES:
            with self.subTest(behaviour, stdin=stdin):
                result = run(stdin)
                if code is None:
                    self.assert_output(result, PROMPT)
                    self.assertEqual(result.stderr, READ_ERROR)
                    self.assertEqual(result.returncode, 1)
                else:
                    self.assert_output(result, PROMPT + LABEL + str(code).encode() + LINE_END)
                    self.assertEqual(result.stderr, b"")
                    self.assertEqual(result.returncode, 0)

    @unittest.skipIf(PLATFORM != "windows", "the pause is the program's own there")
    def test_a_pause_that_cannot_start_is_reported(self):
        # A command processor that cannot be started does not end the
        # dialogue's result, but is not passed over in silence either.
        program = COMMAND[-1]
        windows_path = program if program[1:2] == ":" else "Z:" + program.replace("/", "\\")
        command = [*COMMAND[:-1], "cmd", "/c", f"set COMSPEC=C:\\nowhere\\cmd.exe&& {windows_path}"]
        result = run(b"1234\n", command)
        self.assertEqual(result.stdout, PROMPT + LABEL + b"2143" + LINE_END, outcome(result))
        self.assertEqual(result.stderr, b"pairswap: cannot pause: No such file or directory"
                         + LINE_END)
        self.assertEqual(result.returncode, 0)

    @unittest.skipIf(PLATFORM == "windows", "a folder cannot be standard input there")
    def test_a_failed_read_is_not_blamed_on_the_input(self):
        folder = os.open(os.path.dirname(os.path.abspath(__file__)), os.O_RDONLY)
        try:
            result = run(None, stdin=folder)
        finally:
            os.close(folder)
        self.assert_output(result, PROMPT)
        self.assertEqual(result.stderr, b"pairswap: cannot read standard input: "
                         + os.strerror(errno.EISDIR).encode() + LINE_END)
        self.assertEqual(result.returncode, 1)


def sealed_file():
    """A file that refuses every write, with EPERM."""
    sealed = os.memfd_create("sealed", os.MFD_ALLOW_SEALING)
    fcntl.fcntl(sealed, fcntl.F_ADD_SEALS, fcntl.F_SEAL_WRITE)
    return open(sealed, "wb")


class LostOutput(unittest.TestCase):
    def test_lost_output_fails(self):
        with open("/dev/full", "wb") as full, sealed_file() as sealed:
            ways = [
                ("standard output full", {"stdout": full}, errno.ENOSPC),
                ("standard output closed", {"preexec_fn": lambda: os.close(1)}, errno.EBADF),
            ]
            if PLATFORM != "windows":
                # Wine reports any refused write as EBADF.
                ways.append(("standard output refusing writes", {"stdout": sealed}, errno.EPERM))
            for behaviour, redirect, error in ways:
                for stdin, errors in [(b"1234\n", write_error(error)),
                                      (b"abc\n", READ_ERROR + write_error(error))]:
                    with self.subTest(behaviour, stdin=stdin):
                        result = run(stdin, **redirect)
                        self.assertEqual(result.stderr, errors, outcome(result))
                        self.assertEqual(result.returncode, 1)

    @unittest.skipIf(PLATFORM == "windows", "a closed pipe raises no SIGPIPE there")
    def test_a_reader_gone_after_the_prompt_loses_the_result(self):
        # With SIGPIPE ignored the lost result line is an error of its own,
        # reported with its own reason, not the prompt's.
        program = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGPIPE, signal.SIG_IGN))
        self.assertEqual(program.stdout.readline(), PROMPT)
        program.stdout.close()
        try:
            _, errors = program.communicate(b"1234\n", timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            program.kill()
            hung(COMMAND, b"1234\n")
        self.assertEqual(errors, write_error(errno.EPIPE))
        self.assertEqual(program.returncode, 1)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
