"""Walks the gzip members of a file with zlib, one decompressor per member.

Prints one line per member: its offset, its compressed size, the length of its text, the header's
FLG, MTIME and XFL bytes, and 1 when its text ends with a line feed (or is empty), else 0. A member
that does not end (damaged, cut short) prints "incomplete OFFSET" and the walk ends with status 1.
"""
import sys
import zlib


def main(path):
    with open(path, "rb") as stream:
        data = memoryview(stream.read())
    offset = 0
    while offset < len(data):
        member = zlib.decompressobj(16 + zlib.MAX_WBITS)
        try:
            text = member.decompress(data[offset:])
        except zlib.error:
            print("incomplete", offset)
            return 1
        if not member.eof:
            print("incomplete", offset)
            return 1
        size = len(data) - offset - len(member.unused_data)
        header = bytes(data[offset:offset + 10])
        whole = 1 if not text or text.endswith(b"\n") else 0
        print(offset, size, len(text), header[3], int.from_bytes(header[4:8], "little"), header[8], whole)
        offset += size
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
