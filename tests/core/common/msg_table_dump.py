#!/usr/bin/env python3
"""Reads a message table on its own and prints its verifier, then each text as a JSON string."""
import json
import struct
import sys

data = open(sys.argv[1], 'rb').read()
size, verifier = struct.unpack_from('<II', data, 0)
assert size == len(data), 'size word'
count = verifier - 3
print(verifier)
for i in range(count):
    cell = 8 + 4 * i
    start = cell + struct.unpack_from('<I', data, cell)[0]
    end = start
    while data[end:end + 2] != b'\0\0':
        end += 2
    print(json.dumps(data[start:end].decode('utf-16-le')))
