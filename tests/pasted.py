"""An interactive shell on a pseudo-terminal of its own, into which lines
are pasted as a person pastes them: each line end as the Return key (a
carriage return), the whole inside the bracketed-paste markers where the
shell's line editor asked for them, as bash's and zsh's do, and then Return
to run it. The shells start with PROMPT as their prompt, which no command
here prints."""

import os
import pty
import re
import select
import signal
import sys
import time

PROMPT = b"paste here> "


class Terminal:
    """COMMAND's shell on a terminal of its own, in FOLDER with ENVIRONMENT
    (default: this process's), waiting WAIT seconds at most for a prompt,
    for pasted lines to end and for the shell to end."""

    def __init__(self, command, wait, bracketed=True, folder=None, environment=None):
        self.wait, self.bracketed = wait, bracketed
        self.screen, self.ready_after, self.pastes = b"", 0, 0
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                if folder:
                    os.chdir(folder)
                os.execvpe(command[0], command, os.environ if environment is None
                           else environment)
            finally:
                os._exit(127)

    def read(self, deadline, what):
        left = deadline - time.monotonic()
        if left > 0 and select.select([self.master], [], [], left)[0]:
            try:
                chunk = os.read(self.master, 65536)
            except OSError:  # the shell has gone, and the terminal with it
                chunk = b""
            if chunk:
                self.screen += chunk
                return
        sys.exit(f"{what}: the screen shows:\n{self.screen[-3000:].decode(errors='replace')}")

    def paste(self, lines, what):
        """Pastes LINES once the shell is at its prompt, and types a line that
        echoes the status of the last command and the shell's folder, which
        it returns with what the screen showed meanwhile."""
        deadline = time.monotonic() + self.wait
        ready = [PROMPT] + [b"\x1b[?2004h"] * self.bracketed
        while not all(self.screen.find(sign, self.ready_after) >= 0 for sign in ready):
            self.read(deadline, f"{what}: no prompt within {self.wait} s")
        start = len(self.screen)
        typed = lines.encode().replace(b"\n", b"\r")
        os.write(self.master, b"\x1b[200~" + typed + b"\x1b[201~\r" if self.bracketed else typed)
        self.pastes += 1
        # What the shell echoes of this line holds "$?", never the digits.
        os.write(self.master, f'echo "@@{self.pastes} $? $PWD"\r'.encode())
        marker = re.compile(rb"@@%d (\d+) ([^\r\n]*)\r\n" % self.pastes)
        while not (found := marker.search(self.screen, start)):
            self.read(deadline, f"{what}: the lines did not end within {self.wait} s")
        self.ready_after = found.end()
        return int(found[1]), found[2].decode(), self.screen[start:found.start()].decode(
            errors="replace")

    def close(self, what):
        os.write(self.master, b"exit\r")
        os.close(self.master)  # and hangs the shell up, if exit did not end it
        ended = os.pidfd_open(self.pid)
        if not select.select([ended], [], [], self.wait)[0]:
            os.kill(self.pid, signal.SIGKILL)
            sys.exit(f"{what}: the shell did not end within {self.wait} s of exit")
        os.close(ended)
        os.waitpid(self.pid, 0)
