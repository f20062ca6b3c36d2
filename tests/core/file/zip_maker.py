#!/usr/bin/env python3
"""Makes zip archives that the zip tool does not: python3 zip_maker.py KIND OUT

descriptor  deflated and stored entries written to a pipe, so they carry data descriptors (flag bit 3,
            zeros in the local headers' CRC and sizes)
bzip2       one entry compressed with method 12
backslash   an entry whose stored name holds a backslash
oversized   a stored entry whose sizes claim more bytes than the file holds
"""
import io
import struct
import sys
import zipfile

DATA = bytes(range(256)) * 40 + b'tail'


class Unseekable(io.RawIOBase):
    def __init__(self, sink):
        self.sink = sink

    def writable(self):
        return True

    def write(self, b):
        self.sink.write(b)
        return len(b)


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
    else:
        sys.exit('unknown kind ' + kind)


if __name__ == '__main__':
    main()
