"""Checks a shared log and its backup after several processes wrote numbered lines into it.

Usage: count_shared_lines.py LOG COUNT PAD TAG...

Every line must be whole ("<timestamp> ... line TAG NNNNN <PAD x>"), and the backup followed by the log
must hold each process's lines 0 .. COUNT-1 exactly once and in order. Prints one problem per line
and exits 1, or prints the number of lines in the backup and in the log and exits 0.
"""
import re
import sys


def main():
    log, count, pad, tags = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
    shape = re.compile(r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d:\d{3}[+-]\d\d:\d\d .* line (\S+) (\d{5}) (x*)$")
    problems = []
    seen = {tag: [] for tag in tags}
    sizes = []
    for path in (log + ".bak", log):
        try:
            with open(path, "rb") as stream:
                data = stream.read()
        except FileNotFoundError:
            problems.append("missing " + path)
            sizes.append(0)
            continue
        if data and not data.endswith(b"\n"):
            problems.append("%s ends inside a line" % path)
        lines = data.decode("utf-8", "replace").split("\n")[:-1] if data else []
        sizes.append(len(lines))
        for number, line in enumerate(lines, 1):
            match = shape.match(line)
            if not match or match.group(1) not in seen or len(match.group(3)) != pad:
                problems.append("%s:%d torn or foreign: %r" % (path, number, line[:200]))
                continue
            seen[match.group(1)].append(int(match.group(2)))
    for tag, numbers in seen.items():
        if numbers != list(range(count)):
            missing = sorted(set(range(count)) - set(numbers))
            twice = len(numbers) - len(set(numbers))
            ordered = numbers == sorted(numbers)
            problems.append("%s: %d lines, %d missing (first %s), %d repeated, in order: %s"
                            % (tag, len(numbers), len(missing), missing[:5], twice, ordered))
    if problems:
        print("\n".join(problems))
        return 1
    print("backup %d log %d" % (sizes[0], sizes[1]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
