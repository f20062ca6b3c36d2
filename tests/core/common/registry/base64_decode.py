#!/usr/bin/env python3
"""Decodes each line of standard input with base64.b64decode(validate=True): prints the bytes in
hexadecimal, or ERR when the line is refused."""
import base64
import binascii
import sys

for line in sys.stdin.read().split('\n')[:-1]:
    try:
        print(base64.b64decode(line.encode('ascii'), validate=True).hex())
    except (binascii.Error, ValueError):
        print('ERR')
