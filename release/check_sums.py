"""SHA256SUMS and the .sha256 files of a download, read as sha256sum -c
reads them, and each file of the release checked against its line and the
build record.
"""

import os
import re

import build_record
from check_download import digests, names_in, open_regular, read_small
from check_report import failed, say, shown

SUMS = "SHA256SUMS"


# SHA256SUMS, read as sha256sum -c reads it (GNU coreutils 9.1): a line is
#   [blanks][\]HASH{blank}{' '|'*'}NAME      text or binary form
#   [blanks][\]HASH{blank}NAME               the BSD 'reversed' form, which
#                                            may not follow the one above
#   [blanks][\]SHA256[ ](NAME){blanks}={blanks}HASH   the tagged form
# where a leading backslash means that NAME has \\, \n and \r escaped. A
# line ends at LF, a CR before it is dropped, and empty lines and lines that
# begin with '#' are passed over. sha256sum holds a line as a C string: an
# unescaped NAME, and the tagged form's HASH, end at a NUL; an escaped NAME
# may not hold one. A BOM is an odd character like any other.
_BLANK = " \t"
_HEX = re.compile(r"[0-9a-fA-F]{64}")


def _unescape(name):
    """NAME with sha256sum's escapes undone, or None where it may not stand
    so."""
    out, i = [], 0
    while i < len(name):
        if name[i] == "\\":
            if i + 1 == len(name) or name[i + 1] not in "\\nr":
                return None
            out.append({"\\": "\\", "n": "\n", "r": "\r"}[name[i + 1]])
            i += 2
        elif name[i] == "\0":
            return None
        else:
            out.append(name[i])
            i += 1
    return "".join(out)


def _split(line, state):
    """(hash, name) of one line of SHA256SUMS, or None where sha256sum would
    call it improperly formatted. STATE is a one-item list that remembers,
    as sha256sum does, whether the file's untagged lines are of the BSD
    reversed form (True), the standard form (False), or none yet (None)."""
    i = 0
    while i < len(line) and line[i] in _BLANK:
        i += 1
    escaped = line.startswith("\\", i)
    i += escaped
    if line.startswith("SHA256", i):
        i += len("SHA256")
        i += line.startswith(" ", i)
        if not line.startswith("(", i):
            return None
        rest = line[i + 1:]
        end = rest.rfind(")")
        if end < 0:
            return None
        name, tail = rest[:end], rest[end + 1:].lstrip(_BLANK)
        if not tail.startswith("="):
            return None
        digest = tail[1:].lstrip(_BLANK).partition("\0")[0]
    else:
        digest, rest = line[i:i + 64], line[i + 64:]
        # As sha256sum does, before the form is taken as the file's.
        if not rest or rest[0] not in _BLANK or not _HEX.fullmatch(digest):
            return None
        rest = rest[1:]
        if len(rest) == 1 or rest[:1] not in (" ", "*"):
            if state[0] is False:
                return None
            state[0] = True
            name = rest
        elif state[0] is True:
            name = rest
        else:
            state[0] = False
            name = rest[1:]
    if not _HEX.fullmatch(digest):
        return None
    if escaped:
        name = _unescape(name)
        if name is None:
            return None
    else:
        name = name.partition("\0")[0]
    return digest.lower(), name


def read_sums(data, release_names):
    """The lines of SHA256SUMS (bytes): ({name: [(line number, hash)]},
    [(line number, why it is refused)]). Only bare names of the release are
    taken: a path, an odd character or another file's name is refused."""
    listed, refused, state = {}, [], [None]
    lines = data.split(b"\n")
    if lines[-1] == b"":
        lines.pop()
    for number, raw in enumerate(lines, 1):
        raw = raw[:-1] if raw.endswith(b"\r") else raw
        if raw == b"" or raw.startswith(b"#"):
            continue
        try:
            line = raw.decode("utf-8")
        except UnicodeDecodeError:
            refused.append((number, "not UTF-8 text"))
            continue
        split = _split(line, state)
        if split is None:
            refused.append((number, "not a SHA-256 and a file name, as sha256sum writes them"))
        elif split[1] not in release_names:
            refused.append((number, f"{shown(split[1])} is not the bare name of a file of the "
                                    "release"))
        else:
            listed.setdefault(split[1], []).append((number, split[0]))
    return listed, refused


def check_sums(folder, release_names, record=None, entries=None):
    """Steps 3 and 4: (the names of the release's files in FOLDER that match
    everything said of them, the ones that do not, the lines refused). Each
    verdict is printed as sha256sum prints it, with what failed."""
    entries = names_in(folder) if entries is None else entries
    listed, refused = read_sums(read_small(folder, SUMS, 1 << 20), release_names)
    for number, why in refused:
        say(f"{SUMS}:{number}: {why}")
    recorded = ({field: record.checksums(field) for field in build_record.CHECKSUMS}
                if record else None)
    matching, failing = [], []
    for name in sorted(name for name in entries if name in release_names):
        lines = listed.get(name, [])
        why = None
        if len(lines) != 1:
            why = (f"{SUMS} has no line for it" if not lines else
                   f"{SUMS} has {len(lines)} lines for it ({', '.join(str(n) for n, _ in lines)})")
        elif name + ".sha256" in entries and not beside_agrees(folder, name, lines[0][1],
                                                               refused):
            why = f"{name}.sha256 beside it does not give the SHA-256 that {SUMS} gives"
        elif recorded and name != record.name:
            why = against_record(folder, name, lines[0][1], record, recorded)
        else:
            with open_regular(folder, name) as opened:
                if digests(opened)["Checksums-Sha256"] != lines[0][1]:
                    why = ""
        if why is None:
            say(f"{name}: OK")
            matching.append(name)
        else:
            failed(name, why)
            failing.append(name)
    return matching, failing, refused


def beside_agrees(folder, name, digest, refused):
    """Whether NAME.sha256, read as SHA256SUMS is, gives no other SHA-256
    for NAME than DIGEST. A line it cannot read is printed and added to
    REFUSED, as is a .sha256 that gives none."""
    beside = name + ".sha256"
    listed, unread = read_sums(read_small(folder, beside, 1 << 16), {name})
    if not listed and not unread:
        unread = [(1, f"no line for {name}")]
    for number, why in unread:
        say(f"{beside}:{number}: {why}")
    refused += unread
    return all(line == digest for _, line in listed.get(name, []))


def against_record(folder, name, digest, record, recorded):
    """Why NAME fails against its line's DIGEST and the record, or None."""
    entry = recorded["Checksums-Sha256"].get(name)
    if entry is None:
        return "the build record has no checksum for it"
    if entry[0] != digest:
        return f"{SUMS} and the build record give other SHA-256s for it"
    with open_regular(folder, name) as opened:
        size = os.fstat(opened.fileno()).st_size
        if size != entry[1]:
            return f"it is {size} bytes, where the build record says {entry[1]}"
        made = digests(opened)
    if made["Checksums-Sha256"] != digest:
        return ""
    for field in ("Checksums-Md5", "Checksums-Sha1"):
        if made[field] != recorded[field][name][0]:
            return f"its {field[len('Checksums-'):].upper()} is not the build record's"
    return None
