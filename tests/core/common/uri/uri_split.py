#!/usr/bin/env python3
"""Splits URIs with urllib.parse.urlsplit.

Reads one URI per line, as the hex of its UTF-8 bytes, and prints for each the hex of its UTF-8
components, percent-decoded: scheme, user name, host, port, path, query, fragment (a '-' for an
empty field, and -1 for no port), or "ERR" when urlsplit refuses it.
"""
import sys
from urllib.parse import unquote, urlsplit


def field(text):
    return text.encode('utf-8', 'surrogatepass').hex() or '-'


for line in sys.stdin:
    text = bytes.fromhex(line.strip()).decode('utf-8')
    try:
        parts = urlsplit(text)
        port = parts.port
    except ValueError:
        print('ERR')
        continue
    values = [parts.scheme, unquote(parts.username or ''), unquote(parts.hostname or ''),
              unquote(parts.path), unquote(parts.query), unquote(parts.fragment)]
    print(*(field(v) for v in values[:3]), -1 if port is None else port, *(field(v) for v in values[3:]))
