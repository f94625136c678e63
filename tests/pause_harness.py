"""The test as the program's job-control shell: the built program on a real
pseudo-terminal, in a process group of its own, in the foreground of a
terminal whose session the test leads. Used by the pause's tests, its state
machine and the benchmarks of its races.

set_program() names the command that runs the program, behind an emulator
such as Wine or qemu-user where there is one; lead_a_session() makes the
calling test the shell.
"""

import contextlib
import ctypes
import fcntl
import os
import re
import resource
import select
import shutil
import signal
import struct
import tempfile
import termios
import time

PROMPT = b"Please enter a number:"
PAUSE_TEXT = b"Press any key to continue . . . "
NOBODY = 65534
# The signals a job-control shell ignores, and resets for the jobs it starts.
SHELL_IGNORES = (signal.SIGTTOU, signal.SIGTTIN, signal.SIGTSTP, signal.SIGHUP)
# The command that runs the program; see set_program().
COMMAND = []


def set_program(command):
    """Names the command that runs the program, for every session that names
    no other."""
    COMMAND[:] = command



def lead_a_session():
    """Makes the test a session leader, as a login shell is. setsid() is refused
    to a process group leader, so a child of the test does it and carries on,
    and the test itself only passes on how the child ended."""
    child = os.fork()
    if child != 0:
        status = os.waitpid(child, 0)[1]
        os._exit(os.WEXITSTATUS(status) if os.WIFEXITED(status) else 1)
    os.setsid()
    # Programs whose parent ends come to the test, which can then tell how
    # they ended: PR_SET_CHILD_SUBREAPER.
    ctypes.CDLL(None, use_errno=True).prctl(36, 1, 0, 0, 0)
    # TIOCNOTTY sends SIGHUP to the terminal's foreground group, which may be
    # the test's own once it has taken the terminal back.
    # Where the program is not in the terminal's session, the test's group is
    # the terminal's foreground, and a Ctrl-C typed for the program must not
    # end the test if the pause lets the terminal send it.
    for signal_number in (*SHELL_IGNORES, signal.SIGINT, signal.SIGQUIT):
        signal.signal(signal_number, signal.SIG_IGN)


@contextlib.contextmanager
def runnable_by_anyone(command):
    """The command with the program copied to a folder that every user may
    read, since the build's may be closed to others."""
    with tempfile.TemporaryDirectory() as folder:
        os.chmod(folder, 0o755)
        program = shutil.copy(command[-1], folder)
        os.chmod(program, 0o755)
        yield [*command[:-1], program]


def is_stopped(pid):
    """Whether the process is stopped now, as /proc tells it."""
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        return stat.read().rpartition(")")[2].split()[0] == "T"


def rendered(screen):
    """The screen's text. Wine's console writes a blank as a move of the cursor
    to the right, and hides and shows the cursor around each character; a line
    editor such as yash's sets the keypad's mode and the character set too,
    and ends a line with a carriage return more, which shows nothing."""

    def text_of(sequence):
        parameters, command = sequence[1], sequence[2]
        return b" " * int(parameters or 1) if command == b"C" and parameters.isdigit() else b""

    screen = re.sub(rb"\x1b([=>]|[()][0-9A-Z])", b"", screen)
    return re.sub(rb"\r+\n", b"\r\n", re.sub(rb"\x1b\[([0-9;?]*)([@-~])", text_of, screen))


# How long a wait for the program lasts before it fails. The longest that a
# passing row waited was 3 s, beside twelve busy loops; a program that hangs
# fails within seconds, not after ctest's limit.
WAIT = 10


class Session:
    """The program on a new pseudo-terminal, which becomes the test's
    controlling terminal. The test keeps the terminal's own side open too, so
    its settings can still be read once the program is gone."""

    def __init__(self, in_foreground=True, ignored_signals=(), blocked_signals=(), min_before=None,
                 local_modes_off=0, keys=None, role="job", output=None, input_access=os.O_RDWR,
                 command=None, user=None, error=None, error_access=os.O_RDWR):
        """role: "job", a job in the test's session; "other", in a session of
        its own where the terminal is just a file, as su -c starts it;
        "uncontrolled", the same on a terminal that no session controls;
        "leader", the leader of a session of its own whose controlling
        terminal this is, as the only program of a window is; "kept group", a
        job whose program's parent has left the session, kept from being
        orphaned by its first member, whose parent is the test (see
        keep_the_group). keys: control characters to set, such as
        {termios.VINTR: b"\x7f"}. user: the user ID the program runs as, on a
        terminal that only its owner, the test, may open. output, error: a
        file or descriptor for standard output or error in place of the
        terminal. input_access, error_access: the terminal opened anew for
        reading or writing only, for standard input or error."""
        command = COMMAND if command is None else command
        self.master, self.terminal = os.openpty()
        self.role = role
        if role not in ("leader", "uncontrolled"):
            fcntl.ioctl(self.terminal, termios.TIOCSCTTY, 0)
        settings = self.settings()
        if min_before is not None:
            settings[6][termios.VMIN] = min_before
        for setting, key in (keys or {}).items():
            settings[6][setting] = key
        settings[3] &= ~local_modes_off
        termios.tcsetattr(self.terminal, termios.TCSANOW, settings)
        if user is not None:
            os.fchmod(self.terminal, 0o600)
        self.settings_before = self.settings()
        self.screen = b""
        self.status = None
        if role == "kept group":
            self.statuses, self.status_writer = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            try:
                self.start_program(in_foreground, ignored_signals, blocked_signals, output,
                                   input_access, command, user, error, error_access)
            finally:
                os._exit(127)
        if role == "kept group":
            os.close(self.status_writer)
        if role in ("job", "kept group"):
            # Both sides set the group and hand over the terminal, as a shell
            # does, so neither has to wait for the other. The child may have
            # started the program already, and then the group is set.
            with contextlib.suppress(PermissionError):
                os.setpgid(self.pid, self.pid)
            if in_foreground:
                self.give_terminal()

    def start_program(self, in_foreground, ignored_signals, blocked_signals, output, input_access,
                      command, user, error, error_access):
        os.close(self.master)
        if self.role in ("job", "kept group"):
            os.setpgid(0, 0)
            if in_foreground:
                os.tcsetpgrp(self.terminal, os.getpid())
            if self.role == "kept group":
                self.keep_the_group()
        else:
            os.setsid()
            if self.role == "leader":
                fcntl.ioctl(self.terminal, termios.TIOCSCTTY, 0)
        # A shell starts its jobs with every signal at its default and none
        # blocked, whatever it was itself started with. Ignored signals stay
        # ignored in the program, as under nohup, and so do blocked ones.
        for signal_number in signal.valid_signals() - {signal.SIGKILL, signal.SIGSTOP}:
            with contextlib.suppress(OSError, ValueError):
                signal.signal(signal_number, signal.SIG_DFL)
        for signal_number in ignored_signals:
            signal.signal(signal_number, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked_signals)
        for stream in (0, 1, 2):
            os.dup2(self.terminal, stream)
        for stream, access in ((0, input_access), (2, error_access)):
            if access != os.O_RDWR:
                # As `pairswap < /dev/tty` or `pairswap 0> /dev/tty` opens it.
                os.dup2(os.open(os.ttyname(self.terminal), access), stream)
        for stream, file in ((1, output), (2, error)):
            if file is not None:
                os.dup2(file if isinstance(file, int) else file.fileno(), stream)
        # SIGQUIT and the faults would otherwise leave a core file behind.
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        if user is not None:
            os.setgroups([])
            os.setgid(user)
            os.setuid(user)
        os.execvp(command[0], command)

    def keep_the_group(self):
        """Returns in the program's process, a grandchild in this job. This
        process stays as the job's first member, whose parent is the test, and
        the program's parent leaves for a session of its own once the program
        has started, as a job such as `sh -c 'pairswap &' | sleep 60` is left
        when the shell's `sh` has exited. That parent tells the test each
        stop and the end of the program."""
        os.close(self.statuses)
        if os.fork() != 0:
            signal.pause()
            os._exit(0)
        started_reader, started = os.pipe()
        program = os.fork()
        if program == 0:
            os.close(self.status_writer)
            os.close(started)
            os.read(started_reader, 1)
            os.close(started_reader)
            return
        os.setsid()
        os.write(started, b"x")
        while True:
            status = os.waitpid(program, os.WUNTRACED)[1]
            os.write(self.status_writer, struct.pack("i", status))
            if not os.WIFSTOPPED(status):
                os._exit(0)

    def close(self):
        # The whole group goes, whatever runs the program (strace, a shell)
        # and whether or not it has ended: the child of the test leads it in
        # every role. The test collects its own child, unless it has already
        # (in a kept group that child is not the program).
        with contextlib.suppress(ProcessLookupError):
            os.killpg(self.pid, signal.SIGKILL)
        if self.status is None or self.role == "kept group":
            with contextlib.suppress(ChildProcessError):
                os.waitpid(self.pid, 0)
        if self.role == "kept group":
            os.close(self.statuses)
        # Lets go of the terminal, so that the next session's can be taken.
        if self.role not in ("leader", "uncontrolled"):
            # A terminal that was hung up has let go already.
            with contextlib.suppress(OSError):
                fcntl.ioctl(self.terminal, termios.TIOCNOTTY)
        if self.master is not None:
            os.close(self.master)
        os.close(self.terminal)

    def hang_up(self):
        """Closes the terminal's own side, which hangs the terminal up."""
        os.close(self.master)
        self.master = None

    def give_terminal(self):
        os.tcsetpgrp(self.terminal, self.pid)

    def take_terminal(self):
        os.tcsetpgrp(self.terminal, os.getpgrp())

    def type(self, *parts):
        """Types each part, 20 ms apart, as keys come over a slow link."""
        for number, part in enumerate(parts):
            if number > 0:
                time.sleep(0.02)
            os.write(self.master, part)

    def text(self):
        return rendered(self.screen)

    def wait_for(self, text, after=0, seconds=WAIT):
        deadline = time.monotonic() + seconds
        while text not in self.text()[after:]:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(f"{text!r} never appeared; the screen shows {self.screen!r}")
            if select.select([self.master], [], [], left)[0]:
                self.screen += os.read(self.master, 4096)

    def read_the_rest(self):
        while self.master is not None and select.select([self.master], [], [], 0)[0]:
            self.screen += os.read(self.master, 4096)

    def settings(self):
        return termios.tcgetattr(self.terminal)

    def change_a_setting(self, flow_control=False):
        """Changes the terminal's erase character, or turns its flow control
        off, as a shell or another job may while the program is stopped, and
        returns the settings then."""
        changed = self.settings()
        if flow_control:
            changed[0] &= ~termios.IXON
        else:
            changed[6][termios.VERASE] = b"\x08"
        termios.tcsetattr(self.terminal, termios.TCSANOW, changed)
        return changed

    def program_pid(self):
        """The program's process ID, where the session's process only starts
        it (a shell, unshare): the newest process at the end of the chain of
        children."""
        pid = self.pid
        while True:
            with open(f"/proc/{pid}/task/{pid}/children", encoding="ascii") as children:
                found = children.read().split()
            if not found:
                return pid
            pid = int(found[-1])

    def program_stopped(self, pid, seconds=WAIT):
        """Waits until the process is stopped, and says whether it was."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if is_stopped(pid):
                return True
            time.sleep(0.01)
        return False

    def one_key_mode(self):
        local_modes = self.settings()[3]
        return not local_modes & (termios.ICANON | termios.ECHO)

    def wait_for_one_key_mode(self, seconds=WAIT):
        deadline = time.monotonic() + seconds
        while not self.one_key_mode():
            if time.monotonic() >= deadline:
                raise AssertionError(f"never in one-key mode; the screen shows {self.screen!r}")
            time.sleep(0.01)

    def reach_the_pause(self):
        """Answers the prompt and waits until the pause waits for a key."""
        self.wait_for(PROMPT)
        self.type(b"1234\n")
        self.wait_for(PAUSE_TEXT)
        self.wait_for_one_key_mode()

    def queued_input(self):
        """How many bytes the terminal holds that nobody has read. A line not
        yet ended counts only outside canonical mode, so the terminal leaves
        it for a moment."""
        settings = self.settings()
        uncooked = self.settings()
        uncooked[3] &= ~termios.ICANON
        termios.tcsetattr(self.terminal, termios.TCSANOW, uncooked)
        try:
            count = fcntl.ioctl(self.terminal, termios.FIONREAD, struct.pack("i", 0))
        finally:
            termios.tcsetattr(self.terminal, termios.TCSANOW, settings)
        return struct.unpack("i", count)[0]

    def fill_output(self):
        """Fills the terminal's output with what nobody reads, as a stalled
        link leaves it."""
        writer = os.open(os.ttyname(self.terminal), os.O_WRONLY | os.O_NOCTTY | os.O_NONBLOCK)
        try:
            # The terminal moves what it holds on towards its own side in the
            # background, which makes room again once or twice.
            full_since = None
            while full_since is None or time.monotonic() - full_since < 0.1:
                try:
                    os.write(writer, b"." * 512)
                    full_since = None
                except BlockingIOError:
                    full_since = full_since or time.monotonic()
                    time.sleep(0.01)
        finally:
            os.close(writer)

    def status_now(self):
        """The status if the program has ended or stopped, else None. An end
        is kept, since the kernel reports it only once."""
        if self.status is not None:
            return self.status
        if self.role != "kept group":
            pid, status = os.waitpid(self.pid, os.WNOHANG | os.WUNTRACED)
            if pid == 0:
                return None
        elif select.select([self.statuses], [], [], 0)[0]:
            status = struct.unpack("i", os.read(self.statuses, 4))[0]
        else:
            return None
        if not os.WIFSTOPPED(status):
            self.status = status
            self.read_the_rest()
        return status

    def still_running(self):
        return self.status_now() is None

    def wait(self, seconds=WAIT):
        """The status once the program has ended or stopped."""
        deadline = time.monotonic() + seconds
        while (status := self.status_now()) is None:
            if time.monotonic() >= deadline:
                raise AssertionError(f"still running after {seconds} s; the screen shows {self.screen!r}")
            time.sleep(0.01)
        return status


