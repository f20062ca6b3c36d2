#!/usr/bin/env python3
"""Holds a shared lock on the first byte of a key file, waits until another process blocks on that
byte, then replaces the file (as a saver does: a new file renamed over it) with one that adds the value
"theirs", and lets the lock go.

lock_and_replace.py FILE; prints "locked" once the lock is held. Exit 3 when nobody blocks in time.
"""
import fcntl
import os
import sys
import time
import xml.etree.ElementTree as ET

from proc_locks import blocked_on


def main():
    path = sys.argv[1]
    with open(path, 'rb') as held:
        fcntl.lockf(held, fcntl.LOCK_SH, 1, 0)
        print('locked', flush=True)
        inode = os.fstat(held.fileno()).st_ino
        deadline = time.monotonic() + 20
        while not blocked_on(inode):
            if time.monotonic() > deadline:
                sys.exit(3)
            time.sleep(0.01)
        # Read through the locked descriptor: closing any other descriptor of the file would drop
        # this process's locks on it.
        held.seek(0)
        root = ET.parse(held).getroot()
        value = ET.SubElement(root, 'value', name='theirs', type='TString')
        value.text = '"t"'
        with open(path + '.py-tmp', 'wb') as out:
            ET.ElementTree(root).write(out, encoding='UTF-8', xml_declaration=True)
        os.rename(path + '.py-tmp', path)
        fcntl.lockf(held, fcntl.LOCK_UN, 1, 0)


main()
