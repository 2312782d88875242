#!/usr/bin/env python3
"""check_last_line.py PATTERN COMMAND...: runs COMMAND with its output shown,
and fails unless it exits with 0 and its last line of standard output matches
the regular expression PATTERN whole."""

import re
import subprocess
import sys


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    pattern, command = sys.argv[1], sys.argv[2:]
    done = subprocess.run(command, stdout=subprocess.PIPE)
    output = done.stdout.decode("utf-8", "replace")
    sys.stdout.write(output)
    if done.returncode != 0:
        print("check_last_line: the command exited with %d" % done.returncode)
        return 1
    lines = output.rstrip("\n").split("\n")
    if not re.fullmatch(pattern, lines[-1]):
        print("check_last_line: the last line %r does not match %r" % (lines[-1], pattern))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
