#!/usr/bin/env python3
"""Writes the byte form of the error chain that serialized_error_test.cpp builds, from the layout
alone: prints the bytes in hex, then the offsets just past each entry's end byte."""

import errno
import os
import struct

MODULE = b"onramp_macia64_43461"  # the installer's module name


def text(value):
    return value.encode("utf-8") + b"\0"


def narrow(name, value):
    return text(name) + b"A" + value + b"\0"


def wide(name, value):
    return text(name) + b"W" + text(value)


def number(name, value):
    return text(name) + b"N" + struct.pack("<Q", value)


def entry(code, tag, message, fields, file=None, func=None, line=0):
    out = struct.pack("<IQ", code, tag) + text(message)
    for field in fields:
        out += field
    if file is not None:
        out += b"$file\0A" + file + b"\0"
    if func is not None:
        out += b"$func\0A" + func + b"\0"
    if line:
        out += b"$line\0N" + struct.pack("<Q", line)
    return out + b"\0"


entries = [
    entry(0x40011, 0x1122334455667788, "Cannot open \u201cdata.bin\u201d",
          [narrow("path", b"/var/tmp/data.bin"),
           wide("name", "Gr\u00fc\u00dfe \u2713 \U0001d11e"),
           number("count", 0x0102030405060708),
           number("owner", 0),  # a text field without a value
           narrow("$module", MODULE)],
          file=b"core/file/unix/posix_file.cpp", func=b"Open", line=812),
    # Narrow messages widen byte by byte: 0xE9 is U+00E9.
    entry(0x2470007, 0xAABB000000000042, "narrow \u00e9", [narrow("$module", MODULE)]),
    entry(0xFFF1, 0x0F0F0F0F0F0F015A, os.strerror(errno.ENOENT),
          [number("code", errno.ENOENT), narrow("$module", MODULE)],
          file=b"core/common/error.cpp", func=b"AddPosixError", line=346),
]

data = b"\x01"
ends = []
for e in entries:
    data += e
    ends.append(len(data))
print(data.hex())
print(" ".join(str(e) for e in ends))
