#!/usr/bin/env python3
"""Packs a folder into a release archive whose bytes depend only on the files'
contents and names, their executable bits and the given time: entries in
sorted order inside one top folder, every time that of SOURCE_DATE_EPOCH,
folders 0755, files 0644 or 0755, owned by root, and gzip with no time or
name of its own. The zip's times are written in UTC, whatever the time zone.

Usage: pack_archive.py tar.gz|zip EPOCH FOLDER TOP OUTPUT [LIST]
FOLDER is packed as TOP/; LIST, when given, names the files to take from it,
one path relative to FOLDER a line, and the others are left out.
"""

import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

archive_format, epoch, folder, top, output = sys.argv[1:6]
# A zip cannot hold a time before 1980.
epoch = max(int(epoch), 315532800)


def files_to_pack():
    if len(sys.argv) > 6:
        with open(sys.argv[6], encoding="utf-8") as listed:
            return [line.rstrip("\n") for line in listed if line.strip()]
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
    with zipfile.ZipFile(stream, "w") as archive:
        for name, mode, on_disk in entries():
            entry = zipfile.ZipInfo(name + ("/" if on_disk is None else ""), date_time)
            entry.create_system = 3  # Unix, so that the modes below are read
            entry.external_attr = ((stat.S_IFDIR if on_disk is None else stat.S_IFREG) | mode) << 16
            entry.compress_type = zipfile.ZIP_STORED if on_disk is None else zipfile.ZIP_DEFLATED
            archive.writestr(entry, b"" if on_disk is None else contents(on_disk), compresslevel=9)


with open(output, "wb") as stream:
    {"tar.gz": pack_tar, "zip": pack_zip}[archive_format](stream)
