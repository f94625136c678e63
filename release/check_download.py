"""The files of a download that the release check reads: each a regular
file in the folder (or a link to one there), opened without waiting, read
within a size, and the one build record among them, read strictly.
"""

import hashlib
import os
import stat

import build_record
from check_report import CannotJudge, shown
from platforms import record_name

# Far more than any file of the release holds, so that no record can make
# the check hash for hours.
LARGEST_FILE = 1 << 30


def _refuse_unless_regular(name, kind):
    if not stat.S_ISREG(kind):
        what = {stat.S_IFIFO: "a FIFO", stat.S_IFCHR: "a device", stat.S_IFBLK: "a device",
                stat.S_IFDIR: "a folder", stat.S_IFSOCK: "a socket"}.get(stat.S_IFMT(kind),
                                                                        "not a file")
        raise CannotJudge(f"{shown(name)} is {what}, not a regular file: refused")


def names_in(folder):
    """The names in FOLDER, read from their bytes as UTF-8 whatever the
    locale, a byte that is not UTF-8 kept as a surrogate escape."""
    return sorted(name.decode("utf-8", "surrogateescape")
                  for name in os.listdir(os.fsencode(folder)))


def path_of(folder, name):
    """The path, as bytes, of NAME (from names_in) in FOLDER."""
    return os.path.join(os.fsencode(folder), name.encode("utf-8", "surrogateescape"))


def open_regular(folder, name):
    """NAME in FOLDER, opened for reading where it is a regular file or a
    link to one in FOLDER; anything else is refused at once, a device
    without being opened. Nothing here waits: a FIFO that takes the place
    of a file after it was looked at is opened without blocking, and then
    refused."""
    path = path_of(folder, name)
    real, inside = os.path.realpath(path), os.path.realpath(os.fsencode(folder))
    if os.path.commonpath([real, inside]) != inside:
        raise CannotJudge(f"{shown(name)} is a link that leads out of the download folder, "
                          f"to {shown(real.decode('utf-8', 'surrogateescape'))}: refused")
    try:
        _refuse_unless_regular(name, os.stat(path).st_mode)
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
    except OSError as error:
        raise CannotJudge(f"{shown(name)}: cannot open it: {error.strerror}") from error
    try:
        _refuse_unless_regular(name, os.fstat(descriptor).st_mode)
    except CannotJudge:
        os.close(descriptor)
        raise
    return os.fdopen(descriptor, "rb")


def read_small(folder, name, largest):
    with open_regular(folder, name) as opened:
        data = opened.read(largest + 1)
    if len(data) > largest:
        raise CannotJudge(f"{shown(name)}: larger than it can be ({largest} bytes): refused")
    return data


def digests(opened):
    """The MD5, SHA-1 and SHA-256 of an open file, in one read."""
    kinds = {"Checksums-Md5": hashlib.md5(), "Checksums-Sha1": hashlib.sha1(),
             "Checksums-Sha256": hashlib.sha256()}
    for block in iter(lambda: opened.read(1 << 20), b""):
        for digest in kinds.values():
            digest.update(block)
    return {field: digest.hexdigest() for field, digest in kinds.items()}


def sha256(path):
    with open(path, "rb") as opened:
        return digests(opened)["Checksums-Sha256"]


def find_record(folder, entries):
    """Step 1: the one build record in FOLDER, read strictly, and the
    names of its copies. A second record may only be a copy of it."""
    records = sorted(name for name in entries
                     if name.startswith("pairswap-") and name.endswith(".buildinfo"))
    if not records:
        raise CannotJudge("no build record (pairswap-VERSION.buildinfo) here")
    # One copy held at a time: a folder of links to one large file is read
    # in turn, not into memory at once.
    data = read_small(folder, records[0], build_record.LARGEST)
    if any(read_small(folder, name, build_record.LARGEST) != data for name in records[1:]):
        raise CannotJudge("more than one build record here, and they differ: "
                          f"{', '.join(shown(name) for name in records)}")
    try:
        record = build_record.read(data, shown(records[0]))
    except build_record.Refused as error:
        raise CannotJudge(f"{error}: refused") from error
    version = record["Version"]
    if record_name(version) not in records:
        raise CannotJudge(f"{shown(records[0])}: names version {version}, "
                          f"so it should be called {record_name(version)}")
    record.name = record_name(version)
    return record, version, [name for name in records if name != record.name]


def check_record_lists(record, release_names):
    """The record's checksum fields name the same files, with the same
    sizes, and only files of the release."""
    sizes = None
    for field in build_record.CHECKSUMS:
        listed = record.checksums(field)
        odd = sorted(set(listed) - release_names)
        if odd:
            raise CannotJudge(f"{record.name}:{record.lines[field.lower()]}: its {field} "
                              f"names {', '.join(shown(n) for n in odd)}, which are not files "
                              "of the release: refused")
        these = {name: size for name, (_, size) in listed.items()}
        large = sorted(name for name, size in these.items() if size > LARGEST_FILE)
        if large:
            raise CannotJudge(f"{record.name}:{record.lines[field.lower()]}: its {field} gives "
                              f"{large[0]} {these[large[0]]} bytes, more than a file of the "
                              f"release can hold ({LARGEST_FILE}): refused")
        if sizes is not None and these != sizes:
            raise CannotJudge(f"{record.name}:{record.lines[field.lower()]}: its {field} "
                              "gives other files or sizes than Checksums-Md5: refused")
        sizes = these


def same_bytes(folder, name, built):
    """Whether NAME in FOLDER holds the bytes of the file BUILT."""
    with open_regular(folder, name) as one, open(built, "rb") as other:
        while True:
            block = one.read(1 << 20)
            if block != other.read(1 << 20):
                return False
            if not block:
                return True
