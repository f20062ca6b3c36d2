#!/usr/bin/env python3
"""Holds the first byte of one file, then waits for the first byte of another that the test holds:
a lock the test then asks for on the first file would close a cycle, which the system refuses
(EDEADLK) instead of waiting.

deadlock_partner.py HELD WANTED SECONDS; prints "locked" once the byte of HELD is held. Gives up
waiting after SECONDS ("gave up"), or gets the lock ("got it"); then lets both go and ends.
"""
import fcntl
import signal
import sys


class GaveUp(Exception):
    pass


def on_alarm(*_):
    raise GaveUp()


def main():
    held = open(sys.argv[1], 'rb')
    fcntl.lockf(held, fcntl.LOCK_SH | fcntl.LOCK_NB, 1, 0)
    print('locked', flush=True)
    wanted = open(sys.argv[2], 'r+b')
    signal.signal(signal.SIGALRM, on_alarm)
    signal.alarm(int(sys.argv[3]))
    try:
        fcntl.lockf(wanted, fcntl.LOCK_EX, 1, 0)
        print('got it', flush=True)
    except GaveUp:
        print('gave up', flush=True)


main()
