#!/usr/bin/env python3
"""Keeps a key file busy: holds an exclusive lock on its first byte and, each time another process
blocks on that lock, replaces the file by a copy (as a saver does: a new file renamed over it) whose
first byte it has locked first, then lets the old one go. The other process thus always wakes to find
the file replaced and locked again.

keep_replacing.py FILE ROUNDS; prints "locked" once the lock is held. Ends after ROUNDS replacements,
or when a line arrives on standard input, releasing its lock; prints the number of replacements and
ends when its standard input does.
"""
import fcntl
import os
import select
import sys

from proc_locks import blocked_on


def main():
    path, rounds = sys.argv[1], int(sys.argv[2])
    held = open(path, 'r+b')
    fcntl.lockf(held, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
    print('locked', flush=True)
    done = 0
    while done < rounds:
        if select.select([sys.stdin], [], [], 0.001)[0]:
            break
        if not blocked_on(os.fstat(held.fileno()).st_ino):
            continue
        # Read through the locked descriptor: closing any other descriptor of the file would drop
        # this process's lock on it.
        held.seek(0)
        content = held.read()
        fresh = open(path + '.py-new', 'w+b')
        fresh.write(content)
        fresh.flush()
        fcntl.lockf(fresh, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)
        os.rename(path + '.py-new', path)
        held.close()
        held = fresh
        done += 1
    held.close()
    print(done, flush=True)
    # Until the test closes its end.
    sys.stdin.read()


main()
