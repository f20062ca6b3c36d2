#!/usr/bin/env python3
"""Makes zip archives that the zip tool does not: python3 zip_maker.py KIND OUT

descriptor  deflated and stored entries written to a pipe, so they carry data descriptors (flag bit 3,
            zeros in the local headers' CRC and sizes)
bzip2       one entry compressed with method 12
backslash   an entry whose stored name holds a backslash
oversized   a stored entry whose sizes claim more bytes than the file holds
zip64       entries whose local headers carry zip64 sizes (force_zip64), one streamed with a descriptor
central64   other data, then an archive whose central record takes its sizes, offset and disk from a
            zip64 extra field, with zip64 end records
many        65537 small stored entries (zip64 end records, 0xFFFF in the end record's counts)
huge        one stored entry of 4 GiB + 1 MiB of zeros, its sizes in zip64 fields: OUT.head and OUT.tail
            hold the bytes around the zeros
utf8        names flagged as UTF-8 (general purpose bit 11)
empty       no entries: the end record alone
comment     one entry and an archive comment of the format's maximum length, 65535 bytes
overclaimed stored entries that declare more than they hold: "declared.bin" 0xFFFFFFF0 bytes in its
            32-bit fields, "wide.bin" 4 GiB + 5 bytes in a zip64 field
"""
import io
import struct
import sys
import zipfile
import zlib

DATA = bytes(range(256)) * 40 + b'tail'

LOCAL = 0x04034b50
CENTRAL = 0x02014b50
END = 0x06054b50
END64 = 0x06064b50
LOCATOR64 = 0x07064b50


class Unseekable(io.RawIOBase):
    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        self.sink.write(b)
        return len(b)


def local_header(name, crc, compressed, size, method=0, flags=0, extra=b''):
    return struct.pack('<IHHHHHIIIHH', LOCAL, 45, flags, method, 0, 0, crc, compressed, size, len(name),
                       len(extra)) + name + extra


def central_header(name, crc, compressed, size, offset, method=0, flags=0, extra=b'', disk=0):
    return struct.pack('<IHHHHHHIIIHHHHHII', CENTRAL, 45, 45, flags, method, 0, 0, crc, compressed, size,
                       len(name), len(extra), 0, disk, 0, 0, offset) + name + extra


def end_records(count, size, offset, zip64_at=None, markers=False):
    """The end records of a central directory of `count` records and `size` bytes at `offset`; with
    zip64_at (where the zip64 end record goes), the zip64 record and its locator first, and in the end
    record the values cut to its fields (as Python writes them) or, with markers, all bits set."""
    out = b''
    if zip64_at is not None:
        out += struct.pack('<IQHHIIQQQQ', END64, 44, 45, 45, 0, 0, count, count, size, offset)
        out += struct.pack('<IIQI', LOCATOR64, 0, zip64_at, 1)
        if markers:
            count, size, offset = 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF
        else:
            count, size, offset = min(count, 0xFFFF), min(size, 0xFFFFFFFF), min(offset, 0xFFFFFFFF)
    return out + struct.pack('<IHHHHIIH', END, 0, 0, count, count, size, offset, 0)


def crc32_of_zeros(count):
    """zlib.crc32 of `count` zero bytes, in steps doubling like zlib's crc32_combine."""
    def times(matrix, vector):
        total, i = 0, 0
        while vector:
            if vector & 1:
                total ^= matrix[i]
            vector >>= 1
            i += 1
        return total

    def square(matrix):
        return [times(matrix, matrix[n]) for n in range(32)]

    register = 0xFFFFFFFF
    step = [0xEDB88320] + [1 << n for n in range(31)]  # one zero bit
    for _ in range(3):
        step = square(step)  # one zero byte
    while count:
        if count & 1:
            register = times(step, register)
        count >>= 1
        step = square(step)
    return register ^ 0xFFFFFFFF


def main():
    kind, out = sys.argv[1], sys.argv[2]
    if kind == 'descriptor':
        with open(out, 'wb') as f:
            with zipfile.ZipFile(Unseekable(f), 'w') as z:
                info = zipfile.ZipInfo('deflated.bin')
                info.compress_type = zipfile.ZIP_DEFLATED
                with z.open(info, 'w') as e:
                    e.write(DATA)
                info = zipfile.ZipInfo('stored.bin')
                info.compress_type = zipfile.ZIP_STORED
                with z.open(info, 'w') as e:
                    e.write(DATA[:1000])
    elif kind == 'bzip2':
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr('plain.txt', b'plain', compress_type=zipfile.ZIP_STORED)
            z.writestr('packed.bin', DATA, compress_type=zipfile.ZIP_BZIP2)
    elif kind == 'backslash':
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr('dir\\name.txt', b'backslash', compress_type=zipfile.ZIP_STORED)
            z.writestr('dir/name.txt', b'slash', compress_type=zipfile.ZIP_STORED)
    elif kind == 'oversized':
        name = b'big.bin'
        data = b'0123456789' * 10
        claimed = 1 << 20
        crc = zipfile.crc32(data)
        local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0, crc, claimed, claimed, len(name), 0) + name
        central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 20, 10, 0, 0, 0, 0, crc, claimed, claimed,
                              len(name), 0, 0, 0, 0, 0, 0) + name
        body = local + data
        end = struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(body), 0)
        with open(out, 'wb') as f:
            f.write(body + central + end)
    elif kind == 'zip64':
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr('plain.txt', b'plain')
            for name, method in (('deflated.bin', zipfile.ZIP_DEFLATED), ('stored.bin', zipfile.ZIP_STORED)):
                info = zipfile.ZipInfo(name)
                info.compress_type = method
                with z.open(info, 'w', force_zip64=True) as e:
                    e.write(DATA)
        with open(out + '.streamed', 'wb') as f:
            with zipfile.ZipFile(Unseekable(f), 'w') as z:
                info = zipfile.ZipInfo('streamed.bin')
                info.compress_type = zipfile.ZIP_DEFLATED
                with z.open(info, 'w', force_zip64=True) as e:
                    e.write(DATA)
    elif kind == 'central64':
        prefix = b'#!/bin/sh\nexit 0\n' * 10
        name = b'wide.bin'
        data = DATA
        crc = zlib.crc32(data)
        size64 = struct.pack('<QQ', len(data), len(data))
        local = local_header(name, crc, 0xFFFFFFFF, 0xFFFFFFFF, extra=struct.pack('<HH', 1, 16) + size64)
        body = local + data
        extra = struct.pack('<HH', 1, 28) + size64 + struct.pack('<QI', 0, 0)
        central = central_header(name, crc, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, extra=extra, disk=0xFFFF)
        with open(out, 'wb') as f:
            f.write(prefix + body + central + end_records(1, len(central), len(body), len(body) + len(central), markers=True))
    elif kind == 'many':
        count = 65537
        body, central = [], []
        offset = 0
        for i in range(count):
            name = b'e%05d' % i
            data = b'%d' % i
            crc = zlib.crc32(data)
            local = local_header(name, crc, len(data), len(data)) + data
            central.append(central_header(name, crc, len(data), len(data), offset))
            body.append(local)
            offset += len(local)
        directory = b''.join(central)
        with open(out, 'wb') as f:
            f.write(b''.join(body) + directory + end_records(count, len(directory), offset, offset + len(directory)))
    elif kind == 'huge':
        # The archive around a stored entry of zeros too large to write here: OUT.head is everything
        # in front of the zeros, OUT.tail everything behind them.
        size = 4097 << 20
        for check in (1000, 3 << 20):
            assert crc32_of_zeros(check) == zlib.crc32(bytes(check))
        crc = crc32_of_zeros(size)
        name = b'zeros.bin'
        size64 = struct.pack('<QQ', size, size)
        local = local_header(name, crc, 0xFFFFFFFF, 0xFFFFFFFF, extra=struct.pack('<HH', 1, 16) + size64)
        central = central_header(name, crc, 0xFFFFFFFF, 0xFFFFFFFF, 0, extra=struct.pack('<HH', 1, 16) + size64)
        end = len(local) + size
        with open(out + '.head', 'wb') as f:
            f.write(local)
        with open(out + '.tail', 'wb') as f:
            f.write(central + end_records(1, len(central), end, end + len(central)))
    elif kind == 'utf8':
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr('gr\u00fc\u00dfe.txt', b'utf-8 name')
            z.writestr('\u65e5\u672c/\U0001F600.txt', b'wide name')
            z.writestr('plain.txt', b'plain')
    elif kind == 'empty':
        zipfile.ZipFile(out, 'w').close()
    elif kind == 'comment':
        with zipfile.ZipFile(out, 'w') as z:
            z.writestr('a.txt', b'abc')
            z.comment = b'c' * 65535
    elif kind == 'overclaimed':
        body, central = b'', b''
        for name, data, size in ((b'declared.bin', b'x', 0xFFFFFFF0), (b'wide.bin', b'12345', (1 << 32) + 5)):
            crc = zlib.crc32(data)
            if size < 0xFFFFFFFF:
                local = local_header(name, crc, len(data), size)
                record = central_header(name, crc, len(data), size, len(body))
            else:
                extra = struct.pack('<HHQQ', 1, 16, size, len(data))
                local = local_header(name, crc, 0xFFFFFFFF, 0xFFFFFFFF, extra=extra)
                record = central_header(name, crc, len(data), 0xFFFFFFFF, len(body),
                                        extra=struct.pack('<HHQ', 1, 8, size))
            central += record
            body += local + data
        with open(out, 'wb') as f:
            f.write(body + central + end_records(2, len(central), len(body)))
    else:
        sys.exit('unknown kind ' + kind)


if __name__ == '__main__':
    main()
