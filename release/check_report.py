"""What the release check says, and how it ends: its lines on standard
output, each name quoted as a shell reads it, and the faults that end it.
"""

import errno
import os
import shlex
import sys

MATCHES, CHANGED, CANNOT_JUDGE = 0, 1, 2
PROGRAM = "check_release.py"


class CannotJudge(Exception):
    """The check cannot go on: an input it refuses or cannot read, a tag it
    cannot find, a chroot it cannot make."""


class OutputLost(Exception):
    """Standard output cannot be written."""


class Stopped(Exception):
    """A signal asked the check to end."""


# Whether a file was found changed: from then on the status is 1.
found = {"changed": False}


def say(line=""):
    if sys.stdout is None:  # started with standard output closed
        raise OutputLost(os.strerror(errno.EBADF))
    try:
        print(line, flush=True)
    except OSError as error:
        raise OutputLost(error.strerror) from error


def shown(name):
    """NAME as a shell reads it, with any character that is not printable
    ASCII (a look-alike letter, a control character) named. A name with a
    character that is not printable, or that the locale cannot write, is
    written in bash's and zsh's $'...' form, so that no control character
    reaches the terminal as it is; a byte that is not UTF-8 (a surrogate
    escape of names_in's) is named as one."""
    def named(c):
        return f"byte 0x{ord(c) - 0xDC00:02X}" if 0xDC80 <= ord(c) <= 0xDCFF else f"U+{ord(c):04X}"

    def writable(c):
        try:
            c.encode(getattr(sys.stdout, "encoding", None) or "utf-8")
        except UnicodeEncodeError:
            return False
        return c.isprintable()

    def escaped(c):
        if c in "\\'":
            return "\\" + c
        if writable(c):
            return c
        if 0xDC80 <= ord(c) <= 0xDCFF:
            return f"\\x{ord(c) - 0xDC00:02x}"
        return f"\\x{ord(c):02x}" if ord(c) < 0x80 else f"\\U{ord(c):08x}"

    odd = [named(c) for c in name if not (c.isascii() and c.isprintable())]
    quoted = (shlex.quote(name) if all(writable(c) for c in name) else
              "$'" + "".join(escaped(c) for c in name) + "'")
    return quoted + (f" (with {', '.join(odd)})" if odd else "")


def failed(name, why=""):
    found["changed"] = True
    say(f"{name}: FAILED" + (f", {why}" if why else ""))
