#!/usr/bin/env python3
"""Another process's view of the record locks on a file, through fcntl.lockf.

Usage: lock_probe.py PATH, then one command per line on standard input, one answer per line:
  probe r|w START LEN   "free" when this process could take the lock now, else "busy"
  hold r|w START LEN    takes the lock without waiting: "ok" or "busy"
  release START LEN     "ok"
"""
import fcntl
import os
import sys


def main():
    fd = os.open(sys.argv[1], os.O_RDWR)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] in ('probe', 'hold'):
            kind = fcntl.LOCK_SH if words[1] == 'r' else fcntl.LOCK_EX
            start, length = int(words[2]), int(words[3])
            try:
                fcntl.lockf(fd, kind | fcntl.LOCK_NB, length, start)
            except OSError:
                answer = 'busy'
            else:
                answer = 'free' if words[0] == 'probe' else 'ok'
                if words[0] == 'probe':
                    fcntl.lockf(fd, fcntl.LOCK_UN, length, start)
        elif words[0] == 'release':
            fcntl.lockf(fd, fcntl.LOCK_UN, int(words[2]), int(words[1]))
            answer = 'ok'
        else:
            answer = 'unknown command'
        print(answer, flush=True)


if __name__ == '__main__':
    main()
