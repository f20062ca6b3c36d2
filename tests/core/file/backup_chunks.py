#!/usr/bin/env python3
"""Backup chunk streams for the backup tests, written and read from the chunk tables.

    python3 backup_chunks.py make DIR             writes the chunks of every case to DIR/CASE.chunks
                                                  (and DIR/CASE.chunks.expected when the case restores
                                                  to known bytes)
    python3 backup_chunks.py check [data-only] STREAM PATH [STREAM PATH ...]
                                                  compares the chunks of each STREAM, written by a
                                                  backup of PATH, with what the system says of PATH;
                                                  prints one line per pair: "ok" or the differences

Chunks are framed for the tests as: u8 type, u64 length, payload. Payloads (little-endian, unpadded):
  1 u32 DOS attributes (0x10 folder)        5 i64 modification, i64 creation (ms since 1970)
  2 stream records: u32 id, u32 attributes, u64 size, u32 name size, name, size bytes
    (id 9: i64 offset, then the data;       6 u32 size, kind, owner, group, permissions;
    id 1 with attribute 8: the length of a sparse file, no bytes)
  4 the file's bytes                          devices: u32 major, minor; links: u16 n, n+1 UTF-16LE units
  7 records: u16 name size (with NUL), u64 value size, name, value
  8 u32 ext2 flags   9 u32 type, u32 n, n bytes of text   10 u32 BSD flags
"""
import os
import stat
import struct
import sys


def chunk(kind, payload):
    return struct.pack('<BQ', kind, len(payload)) + payload


def u32(value):
    return struct.pack('<I', value)


def times(modification, creation=0):
    return chunk(5, struct.pack('<qq', modification, creation))


def unix(kind, owner, group, permissions, rest=b'', size=None):
    if size is None:
        size = 20 + len(rest)
    return chunk(6, struct.pack('<IIIII', size, kind, owner, group, permissions) + rest)


def link_rest(target):
    units = target.encode('utf-16-le')
    return struct.pack('<H', len(units) // 2) + units + b'\0\0'


def stream_record(stream_id, data, name=b''):
    return struct.pack('<IIQI', stream_id, 0, len(data), len(name)) + name + data


def sparse(offset, data=b''):
    return stream_record(9, struct.pack('<q', offset) + data)


def sparse_length(length):
    """The data header of a sparse file: its length, followed by no bytes."""
    return struct.pack('<IIQI', 1, 8, length, 0)


def attribute(name, value, declared=None):
    raw = name.encode() + b'\0'
    return struct.pack('<HQ', len(raw), len(value) if declared is None else declared) + raw + value


SPARSE_DATA = bytes(range(100))
FORK = bytes((i * 7) & 0xFF for i in range(40000))
UID, GID = os.getuid(), os.getgid()


def expected_sparse():
    data = bytearray(65536)
    data[8192:8292] = SPARSE_DATA
    return bytes(data)


def expected_mixed():
    data = bytearray(b'head'.ljust(100, b'\0'))
    return bytes(data) + b'tail'


CASES = {
    'sparse': (chunk(1, u32(0)) + chunk(2, sparse_length(65536) + sparse(8192, SPARSE_DATA) + sparse(65536)),
               expected_sparse()),
    # The declared length alone gives the file its length.
    'sparse_declared_length': (chunk(2, sparse_length(65536) + sparse(8192, SPARSE_DATA)), expected_sparse()),
    'mixed_streams': (chunk(2, sparse_length(104) + sparse(0, b'head') + stream_record(4, b'skipped', name=b'n\0a\0')
                               + stream_record(3, b'also skipped') + sparse(100, b'tail')), expected_mixed()),
    'data_record': (chunk(2, stream_record(1, b'head') + stream_record(3, b'skipped')), b'head'),
    'out_of_order': (chunk(2, sparse_length(65536) + sparse(8192, SPARSE_DATA) + sparse(4096, b'early')), None),
    # 37 bytes that would make a file of 1 TiB: a sparse block with no length declared.
    'sparse_far': (chunk(2, sparse(1 << 40)), None),
    'sparse_undeclared': (chunk(2, sparse(8192, SPARSE_DATA) + sparse(65536)), None),
    # 29 and 57 bytes that declare a file of 1 TiB, more than the test folder's file system has free.
    'declared_far': (chunk(2, sparse_length(1 << 40)), None),
    'final_block_far': (chunk(2, sparse_length(1 << 40) + sparse(1 << 40)), None),
    # A one-byte block at the last byte of that length: the seek to it alone would make the file.
    'tail_block_far': (chunk(2, sparse_length(1 << 40) + sparse((1 << 40) - 1, b'x')), None),
    'sparse_past_length': (chunk(2, sparse_length(65536) + sparse(65530, b'0123456789')), None),
    'final_block_past_length': (chunk(2, sparse_length(65536) + sparse(65537)), None),
    'length_declared_twice': (chunk(2, sparse_length(10) + sparse_length(10)), None),
    'length_after_data': (chunk(2, stream_record(1, b'abc') + sparse_length(10)), None),
    'data_past_length': (chunk(2, sparse_length(2) + stream_record(1, b'abc')), None),
    'unknown_kind': (unix(7, UID, GID, 0o100644), None),
    'unknown_kind_after_data': (chunk(4, b'x') + unix(99, UID, GID, 0o100644), None),
    'big_data': (chunk(1, u32(0)) + chunk(4, bytes(100000)), None),
    'folder_after_file': (chunk(4, b'abc') + unix(128, UID, GID, 0o40755), None),
    'empty': (b'', b''),
    'link': (chunk(1, u32(0)) + times(1600000000123) + unix(5, UID, GID, 0o120777, link_rest('some/target')),
             None),
    'folder': (chunk(1, u32(0x10)) + unix(128, UID, GID, 0o40750), None),
    'fifo': (unix(3, UID, GID, 0o10640), None),
    'char_device': (unix(1, 0, 0, 0o20600, struct.pack('<II', 1, 3)), None),
    'file_with_meta': (chunk(1, u32(0)) + chunk(4, b'hello world') + times(1600000000123)
                       + unix(0, UID, GID, 0o100640)
                       + chunk(7, attribute('comment', b'hello') + attribute('com.apple.system.Security', b'\1\2')
                               + attribute('empty', b''))
                       + chunk(8, u32(0x10)) + chunk(9, u32(0x100) + u32(7) + b'!#acl 1'),
                       b'hello world'),
    'owner': (chunk(4, b'x') + unix(0, 0, 0, 0o100600), b'x'),
    'fork': (chunk(4, b'x') + chunk(7, attribute('com.apple.ResourceFork', FORK) + attribute('after', b'1')), b'x'),
    'attribute_too_big': (chunk(4, b'x') + chunk(7, attribute('big', bytes(70000))), None),
    # Damaged streams.
    'chunk3_first': (chunk(3, b'??'), None),
    'device_without_rest': (unix(1, 0, 0, 0o20600), None),
    # A record two bytes longer than its target needs.
    'link_size_mismatch': (unix(5, UID, GID, 0o120777, link_rest('abc') + b'\0\0'), None),
    'link_without_rest': (unix(5, UID, GID, 0o120777), None),
    'huge_unix_record': (unix(0, UID, GID, 0o100644, size=0xFFFFFFFF), None),
    'times_short': (chunk(5, bytes(8)), None),
    'stream_header_short': (chunk(2, bytes(12)), None),
    'sparse_without_offset': (chunk(2, struct.pack('<IIQI', 9, 0, 4, 0) + bytes(4)), None),
    'attribute_header_short': (chunk(4, b'x') + chunk(7, bytes(5)), None),
    'attribute_value_huge': (chunk(4, b'x') + chunk(7, attribute('big', bytes(10), declared=1 << 60)), None),
    'attribute_name_short': (chunk(4, b'x') + chunk(7, struct.pack('<HQ', 200, 0) + b'abc'), None),
}


def make(folder):
    for case, (data, expected) in CASES.items():
        out = os.path.join(folder, case + '.chunks')
        with open(out, 'wb') as f:
            f.write(data)
        if expected is not None:
            with open(out + '.expected', 'wb') as f:
                f.write(expected)


def read_chunks(path):
    with open(path, 'rb') as f:
        data = f.read()
    chunks, at = [], 0
    while at < len(data):
        kind, length = struct.unpack_from('<BQ', data, at)
        at += 9
        chunks.append((kind, data[at:at + length]))
        at += length
    return chunks


def kind_of(mode):
    for test, kind in ((stat.S_ISCHR, 1), (stat.S_ISBLK, 2), (stat.S_ISFIFO, 3), (stat.S_ISSOCK, 4),
                       (stat.S_ISLNK, 5), (stat.S_ISDIR, 128)):
        if test(mode):
            return kind
    return 0


def check(stream, path, data_only):
    problems = []
    chunks = read_chunks(stream)
    types = [kind for kind, _ in chunks]
    by_type = dict(chunks)
    st = os.lstat(path)
    kind = kind_of(st.st_mode)
    if types != sorted(set(types)) or not set(types) <= {1, 4, 5, 6, 7, 8, 10}:
        problems.append('chunk order %s' % types)

    if data_only:
        for forbidden in (1, 5, 6):
            if forbidden in by_type:
                problems.append('chunk %d with the data-only flag' % forbidden)
    else:
        if by_type.get(1) != u32(0x10 if kind == 128 else 0):
            problems.append('chunk 1 %r' % by_type.get(1))
        modification = st.st_mtime_ns // 1000000
        want5 = None if kind == 128 else struct.pack('<qq', modification, 0)
        if by_type.get(5) != want5:
            problems.append('chunk 5 %r, expected %r' % (by_type.get(5), want5))
        rest = b''
        if kind in (1, 2):
            rest = struct.pack('<II', os.major(st.st_rdev), os.minor(st.st_rdev))
        elif kind == 5:
            rest = link_rest(os.readlink(path))
        want6 = struct.pack('<IIIII', 20 + len(rest), kind, st.st_uid, st.st_gid, st.st_mode & 0xFFFF) + rest
        if by_type.get(6) != want6:
            problems.append('chunk 6 %r, expected %r' % (by_type.get(6), want6))

    if kind == 0:
        with open(path, 'rb') as f:
            if by_type.get(4) != f.read():
                problems.append('chunk 4 is not the file content')
    elif 4 in by_type:
        problems.append('chunk 4 for kind %d' % kind)

    records = b''
    try:
        names = os.listxattr(path, follow_symlinks=False)
    except OSError:
        names = []
    for name in names:
        if name.startswith('user.'):
            records += attribute(name[5:], os.getxattr(path, name, follow_symlinks=False))
    if by_type.get(7) != records:
        problems.append('chunk 7 %r, expected %r' % (by_type.get(7), records))
    for absent in (8, 10):
        if absent in by_type:
            problems.append('chunk %d: this system has no such flags' % absent)
    print('; '.join(problems) if problems else 'ok')


def main():
    args = sys.argv[1:]
    if len(args) == 2 and args[0] == 'make':
        make(args[1])
    elif args and args[0] == 'check':
        data_only = len(args) > 1 and args[1] == 'data-only'
        pairs = args[2:] if data_only else args[1:]
        if not pairs or len(pairs) % 2:
            sys.exit(__doc__)
        for stream, path in zip(pairs[::2], pairs[1::2]):
            check(stream, path, data_only)
    else:
        sys.exit(__doc__)


if __name__ == '__main__':
    main()
