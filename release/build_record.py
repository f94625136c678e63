#!/usr/bin/python3 -B
"""Reads a release's build record (pairswap-VERSION.buildinfo) strictly, as
dpkg reads a .buildinfo: one paragraph of deb822 fields, each given once
(names compare without case), every line a field or its continuation (a
line that begins with '#' is a comment, as dpkg takes it), a signed record
taken out of its OpenPGP armour (its signature not checked), no required
field empty, every package name and version in Debian's syntax (Debian
Policy 5.6.7 and 5.6.12), every checksum line a digest, a size and a
file name, and every line of Build-Suites, which names what the build's
chroot was pinned to, an archive of Debian's snapshot archive (debian or
debian-security), a suite of it and a time in the snapshot archive's
form (YYYYMMDDTHHMMSSZ, a real time, in UTC), each suite once
(record.suites() gives them). What it refuses it names with its line
number. The values are Debian's own deb822 parser's (python3-debian),
which must read the same fields.

Usage: build_record.py FIELD RECORD
prints FIELD of RECORD, read as above, or says why it cannot, ending 2.
"""

import datetime
import re
import sys

# The fields the release check and deb-buildinfo(5) need; none may be empty.
REQUIRED = ["Format", "Source", "Binary", "Architecture", "Version", "Checksums-Md5",
            "Checksums-Sha1", "Checksums-Sha256", "Build-Architecture",
            "Installed-Build-Depends", "Environment", "Git-Commit", "Source-Date-Epoch",
            "Build-Suites"]
CHECKSUMS = {"Checksums-Md5": 32, "Checksums-Sha1": 40, "Checksums-Sha256": 64}
LARGEST = 1 << 20

# Debian Policy 5.1: a field name is printable ASCII but space and ':', and
# does not begin with '#' or '-'.
_FIELD = re.compile(r"([!-9;-~][!-9;-~]*)[ \t]*:(.*)")
PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]+")          # Policy 5.6.7
_ARCHITECTURE = re.compile(r"[a-z0-9][a-z0-9-]*")
_UPSTREAM = re.compile(r"[0-9][A-Za-z0-9.+~-]*")
_UPSTREAM_ALONE = re.compile(r"[0-9][A-Za-z0-9.+~]*")
_REVISION = re.compile(r"[A-Za-z0-9+.~]+")
# A line of Build-Suites, and of the chroot's pin file that it copies.
_SUITE = re.compile(r"[ \t]*(debian|debian-security)[ \t]+([a-z0-9][a-z0-9.+-]*)[ \t]+"
                    r"([0-9]{8}T[0-9]{6}Z)[ \t]*")


def is_version(text):
    """Whether TEXT is a Debian version, [epoch:]upstream[-revision], as
    Policy 5.6.12 has it."""
    epoch, colon, rest = text.partition(":")
    if not colon:
        epoch, rest = None, text
    elif not epoch.isascii() or not epoch.isdigit():
        return False
    upstream, hyphen, revision = rest.rpartition("-")
    if not hyphen:
        return bool(_UPSTREAM_ALONE.fullmatch(rest))
    return bool(_UPSTREAM.fullmatch(upstream) and _REVISION.fullmatch(revision))


def suite_line(text):
    """TEXT, a line "ARCHIVE SUITE TIME" of Build-Suites, as the words
    (archive, suite, time), or None where it is not one: ARCHIVE a snapshot
    archive of Debian's, TIME a real time in the snapshot archive's form,
    a day or more before the last that Python holds."""
    match = _SUITE.fullmatch(text)
    if not match:
        return None
    try:
        time = datetime.datetime.strptime(match[3], "%Y%m%dT%H%M%SZ")
    except ValueError:
        return None
    # The check asks the snapshot archive for a time some hours after it.
    if time > datetime.datetime.max - datetime.timedelta(days=1):
        return None
    return match[1], match[2], match[3]


class Refused(Exception):
    """The record is not one the check reads; the text names the line."""


class Record:
    """The fields of a record, each with the line it begins on."""

    def __init__(self, name, fields, lines):
        # Field names compare without case, as dpkg's do.
        self.name, self.signed = name, False
        self.fields = {field.lower(): value for field, value in fields.items()}
        self.lines = {field.lower(): line for field, line in lines.items()}

    def __contains__(self, field):
        return field.lower() in self.fields

    def __getitem__(self, field):
        return self.fields[field.lower()]

    def get(self, field, default=""):
        return self.fields.get(field.lower(), default)

    def refuse(self, field, why):
        return Refused(f"{self.name}:{self.lines[field.lower()]}: its {field} {why}")

    def packages(self):
        """Installed-Build-Depends: {"name" or "name:arch": version}."""
        packages = {}
        for entry in self["Installed-Build-Depends"].split(","):
            # As dpkg's Dpkg::Deps reads a relation: blanks around the
            # parentheses and the operator are its own to give or leave.
            match = re.fullmatch(r"\s*([^\s:(]+)(?::([^\s(]+))?\s*\(\s*=\s*([^\s()]+)\s*\)\s*",
                                 entry)
            if not match or not PACKAGE.fullmatch(match[1]) or not is_version(match[3]) \
                    or (match[2] is not None and not _ARCHITECTURE.fullmatch(match[2])):
                raise self.refuse("Installed-Build-Depends",
                                  f"holds {entry.strip()!r}, which is not a Debian package "
                                  "name (with an architecture) and its version, as "
                                  "\"name (= version)\"")
            key = match[1] if match[2] is None else f"{match[1]}:{match[2]}"
            if key in packages:
                raise self.refuse("Installed-Build-Depends", f"names {key} twice")
            packages[key] = match[3]
        return packages

    def suites(self):
        """Build-Suites: what the build's chroot was pinned to, a line
        "ARCHIVE SUITE TIME" for each suite, as its pin file holds them."""
        lines, seen = [], set()
        for entry in self["Build-Suites"].split("\n"):
            if not entry.strip(" \t"):
                continue
            words = suite_line(entry)
            if not words:
                raise self.refuse("Build-Suites",
                                  f"holds {entry.strip()!r}, which is not an archive (debian "
                                  "or debian-security), a suite and a time as "
                                  "YYYYMMDDTHHMMSSZ")
            if words[:2] in seen:
                raise self.refuse("Build-Suites", f"names {words[0]} {words[1]} twice")
            seen.add(words[:2])
            lines.append(" ".join(words))
        return lines

    def checksums(self, field):
        """FIELD, a Checksums-* field: {file name: (digest, size)}."""
        listed = {}
        for entry in self[field].split("\n"):
            if not entry.strip():
                continue
            match = re.fullmatch(rf"([0-9a-f]{{{CHECKSUMS[field]}}}) ([0-9]{{1,20}}) (\S+)",
                                 entry.strip())
            if not match:
                raise self.refuse(field, f"holds {entry.strip()!r}, which is not a digest, "
                                  "a size and a file name")
            if match[3] in listed:
                raise self.refuse(field, f"names {match[3]} twice")
            listed[match[3]] = (match[1], int(match[2]))
        return listed


_SIGNED = "-----BEGIN PGP SIGNED MESSAGE-----"
_SIGNATURE = "-----BEGIN PGP SIGNATURE-----"
_SIGNATURE_END = "-----END PGP SIGNATURE-----"


def _unarmoured(lines, name):
    """The record's lines, each with its number, and whether it was signed:
    a record signed in OpenPGP's cleartext form, as dpkg reads one, is its
    text between the armour's header and its signature, with the dashes
    that escape a line taken off. The signature itself is not checked."""
    numbered = list(enumerate(lines, 1))
    filled = [(number, line) for number, line in numbered if line.strip(" \t")]
    if not filled or filled[0][1] != _SIGNED:
        return numbered, False
    i = numbered.index(filled[0]) + 1
    while i < len(numbered) and numbered[i][1].strip(" \t"):
        if not re.fullmatch(r"[A-Za-z]+: .*", numbered[i][1]):
            raise Refused(f"{name}:{i + 1}: not a header of the signed record's armour")
        i += 1
    body = []
    for number, line in numbered[i + 1:]:
        if line == _SIGNATURE:
            break
        body.append((number, line[2:] if line.startswith("- ") else line))
    else:
        raise Refused(f"{name}: signed, but holds no signature ({_SIGNATURE})")
    ends = [number for number, line in numbered if line == _SIGNATURE_END]
    if not ends or any(line.strip(" \t") for _, line in numbered[ends[0]:]):
        raise Refused(f"{name}: its signature does not end the record ({_SIGNATURE_END})")
    return body, True


def _scan(numbered, name):
    """The record's fields as dpkg reads them: {field: first line}, with
    every rule above but the values' syntax held."""
    starts, seen, paragraphs, in_paragraph = {}, {}, 0, False
    for number, line in numbered:
        if line.startswith("#"):
            continue
        if not line.strip(" \t"):
            in_paragraph = False
            continue
        if not in_paragraph:
            paragraphs += 1
            in_paragraph = True
            if paragraphs == 2:
                raise Refused(f"{name}:{number}: a second paragraph, where a build record "
                              "has one")
        if line[0] in " \t":
            if not seen:
                raise Refused(f"{name}:{number}: a continuation line with no field before it")
            continue
        match = _FIELD.fullmatch(line)
        if not match or match[1][0] in "#-":
            raise Refused(f"{name}:{number}: not a field (NAME: value) nor its continuation")
        key = match[1].lower()
        if key in seen:
            raise Refused(f"{name}:{number}: the field {match[1]} again, first given on line "
                          f"{seen[key]}")
        seen[key] = number
        starts[match[1]] = number
    if not starts:
        raise Refused(f"{name}: holds no field")
    return starts


def read(data, name):
    """The Record in DATA (bytes), read as above; raises Refused."""
    from debian import deb822

    if len(data) > LARGEST:
        raise Refused(f"{name}: larger than a build record can be ({LARGEST} bytes)")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as error:
        line = data[:error.start].count(b"\n") + 1
        raise Refused(f"{name}:{line}: not UTF-8 text") from error
    # Only LF ends a line here, as for dpkg, grep and sed: a character that
    # Python's splitlines() would also break at (a form feed, U+0085,
    # U+2028, ...) could hide a field from one reader but not another.
    odd = next((i for i, c in enumerate(text) if c not in "\n\t" and not c.isprintable()), None)
    if odd is not None:
        raise Refused(f"{name}:{text[:odd].count(chr(10)) + 1}: holds U+{ord(text[odd]):04X}, a "
                      "character that is not printable text, which a build record does not")
    numbered, signed = _unarmoured(text.split("\n"), name)
    starts = _scan(numbered, name)
    paragraphs = list(deb822.Deb822.iter_paragraphs("\n".join(line for _, line in numbered),
                                                    use_apt_pkg=False))
    fields = dict(paragraphs[0]) if len(paragraphs) == 1 else {}
    if sorted(fields) != sorted(starts):
        raise Refused(f"{name}: Debian's deb822 parser reads other fields from it "
                      f"({', '.join(sorted(fields))})")
    record = Record(name, {field: value.strip("\n") for field, value in fields.items()},
                    starts)
    record.signed = signed
    for field in REQUIRED:
        if field not in record:
            raise Refused(f"{name}: has no {field} field")
        if not record[field].strip():
            raise record.refuse(field, "is empty")
    for field, syntax in (("Source", PACKAGE), ("Binary", PACKAGE),
                          ("Architecture", _ARCHITECTURE), ("Build-Architecture", _ARCHITECTURE)):
        odd = [word for word in record[field].split() if not syntax.fullmatch(word)]
        if odd:
            raise record.refuse(field, f"holds {odd[0]!r}, which is not a Debian "
                                f"{'package' if syntax is PACKAGE else 'architecture'} name")
    for field in CHECKSUMS:
        record.checksums(field)
    record.packages()
    record.suites()
    if not re.fullmatch(r"[0-9a-f]{40}", record["Git-Commit"]):
        raise record.refuse("Git-Commit", f"{record['Git-Commit']!r} is not a full commit id "
                            "(40 hexadecimal digits)")
    # The release's tag is v{Version}: a version must be a tag's name as it
    # stands, with no '~', '..' or other form that git reads as a revision.
    if not re.fullmatch(r"[0-9][0-9A-Za-z+-]*(\.[0-9A-Za-z+-]+)*", record["Version"]) \
            or record["Version"].endswith(".lock"):
        raise record.refuse("Version", f"{record['Version']!r} is not a version of pairswap "
                            "(digits, letters, '+', '-' and single dots, as a tag's name holds "
                            "them)")
    return record


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: build_record.py FIELD RECORD")
    field, path = sys.argv[1:]
    try:
        with open(path, "rb") as opened:
            data = opened.read(LARGEST + 1)
        record = read(data, path)
        if field not in record:
            raise Refused(f"{path}: has no {field} field")
    except ModuleNotFoundError as error:
        print(f"build_record.py: needs Debian's python3-debian ({error})", file=sys.stderr)
        return 2
    except Refused as error:
        print(f"build_record.py: {error}", file=sys.stderr)
        return 2
    except OSError as error:
        print(f"build_record.py: {path}: {error.strerror}", file=sys.stderr)
        return 2
    try:
        print(record[field], flush=True)
    except OSError as error:
        sys.stdout = None  # what is left unwritten is not flushed again at the end
        print(f"build_record.py: cannot write to standard output: {error.strerror}",
              file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
