#!/usr/bin/env python3
"""Builds a resource module: a zip archive of the given files, deflated, with fixed times so that the
same inputs give the same bytes.

    resmod.py OUT NAME=PATH...

NAME is the entry's name in the module: English files at the root ("onramp.msg"), translations in a
folder named after their locale ("de/onramp.msg").
"""
import os
import sys
import zipfile


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    out = sys.argv[1]
    entries = []
    for item in sys.argv[2:]:
        name, sep, path = item.partition('=')
        if not sep or not name or name.startswith('/') or '\\' in name or '..' in name.split('/'):
            sys.exit(f'bad entry {item!r}: expected NAME=PATH with a relative NAME')
        entries.append((name, path))
    names = [name.lower() for name, _ in entries]
    if len(set(names)) != len(names):
        sys.exit('entry names must differ (lookups ignore case)')
    tmp = out + '.tmp'
    with zipfile.ZipFile(tmp, 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path in entries:
            info = zipfile.ZipInfo(name, date_time=(2020, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(path, 'rb') as f:
                z.writestr(info, f.read())
    os.replace(tmp, out)


if __name__ == '__main__':
    main()
