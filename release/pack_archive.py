#!/usr/bin/env python3
"""Packs a folder into a release archive whose bytes depend only on the files'
contents and names, their executable bits and the given time: entries in
sorted order inside one top folder, every time that of SOURCE_DATE_EPOCH,
folders 0755, files 0644 or 0755, owned by root, and gzip with no time or
name of its own. The zip also gives each entry Info-ZIP's extended time stamp,
so that unzip restores the same time in any time zone.

Usage: pack_archive.py tar.gz|zip EPOCH FOLDER TOP OUTPUT [--git-files-of REPOSITORY]
FOLDER is packed as TOP/. With --git-files-of, only the files that git
tracks in REPOSITORY are taken from it, and .source-date-epoch and
.source-commit.
"""

import gzip
import io
import os
import stat
import struct
import subprocess
import sys
import tarfile
import time
import zipfile

archive_format, epoch, folder, top, output = sys.argv[1:6]
# A zip cannot hold a time before 1980.
epoch = max(int(epoch), 315532800)


def files_to_pack():
    if sys.argv[6:7] == ["--git-files-of"]:
        # Separated by NULs, names with blanks or past ASCII come as they are.
        listed = subprocess.run(["git", "ls-files", "-z"], cwd=sys.argv[7], capture_output=True,
                                check=True).stdout
        return [os.fsdecode(name) for name in listed.split(b"\0") if name] + \
            [".source-date-epoch", ".source-commit"]
    return [os.path.relpath(os.path.join(parent, name), folder)
            for parent, _, names in os.walk(folder) for name in names]


def entries():
    """Each folder and file once, as (path inside the archive, mode, path on
    disk or None for a folder), parents before what they hold."""
    files = sorted(path.replace(os.sep, "/") for path in files_to_pack())
    folders = {top}
    for path in files:
        parts = path.split("/")[:-1]
        folders.update("/".join([top, *parts[:depth]]) for depth in range(1, len(parts) + 1))
    packed = [(name, 0o755, None) for name in folders]
    for path in files:
        on_disk = os.path.join(folder, path)
        executable = os.stat(on_disk).st_mode & stat.S_IXUSR
        packed.append((f"{top}/{path}", 0o755 if executable else 0o644, on_disk))
    return sorted(packed)


def contents(on_disk):
    with open(on_disk, "rb") as source:
        return source.read()


def pack_tar(stream):
    with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=stream, mtime=0) as zipped, \
            tarfile.open(fileobj=zipped, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, mode, on_disk in entries():
            entry = tarfile.TarInfo(name)
            entry.mode, entry.mtime = mode, epoch
            entry.uid = entry.gid = 0
            entry.uname = entry.gname = "root"
            if on_disk is None:
                entry.type = tarfile.DIRTYPE
                archive.addfile(entry)
            else:
                data = contents(on_disk)
                entry.size = len(data)
                archive.addfile(entry, io.BytesIO(data))


def pack_zip(stream):
    date_time = time.gmtime(epoch)[:6]
    # A DOS time has no time zone, and unzip reads it as local time. Info-ZIP's
    # extended time stamp holds the time itself, as Unix counts it.
    extended_time = struct.pack("<HHBl", 0x5455, 5, 1, epoch)
    with zipfile.ZipFile(stream, "w") as archive:
        for name, mode, on_disk in entries():
            entry = zipfile.ZipInfo(name + ("/" if on_disk is None else ""), date_time)
            entry.extra = extended_time
            entry.create_system = 3  # Unix, so that the modes below are read
            entry.external_attr = ((stat.S_IFDIR if on_disk is None else stat.S_IFREG) | mode) << 16
            entry.compress_type = zipfile.ZIP_STORED if on_disk is None else zipfile.ZIP_DEFLATED
            archive.writestr(entry, b"" if on_disk is None else contents(on_disk), compresslevel=9)


with open(output, "wb") as stream:
    {"tar.gz": pack_tar, "zip": pack_zip}[archive_format](stream)
