#!/usr/bin/env python3
"""Whole-program benchmark of vandrusk-batch, in two parts:

1. Many small files declared at a new rate in place, in files per second,
   against a shell loop of `sox -r R f tmp && mv tmp f` over the same files
   and a Python loop that writes the two rate fields at offset 24.
2. One large file copied into a folder, against `cp --reflink=never`.

    python3 bench/batch_bench.py [--batch build/vandrusk-batch] [--files 10000]
                                 [--copy-mib 800] [--rounds 5]

Every program runs as a process of its own, once per round, rounds
interleaved; medians, ranges and peak resident sizes are printed. The last
line is `ratio batch-copy/cp X` (median against median).
"""

import argparse
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import MIB, Case, JobFailed  # noqa: E402

# Writes the two rate fields of each file named, as a script would for files
# whose fmt chunk sits at offset 12 (all of those made here).
PATCHER = """import struct, sys
rate = int(sys.argv[1])
fields = struct.pack("<II", rate, rate * 4)
for name in sys.argv[2:]:
    with open(name, "r+b") as f:
        f.seek(24)
        f.write(fields)
"""

# The same, then the changes written through to the disk before it ends, as
# vandrusk-batch writes them (one flush at the end of the run).
SYNCED_PATCHER = PATCHER + """import os
os.sync()
"""

# sox cannot change a file in place: it writes a new file, moved over the old.
SOX_LOOP = """rate=$1; shift
for f do
  sox -r "$rate" "$f" "$f.tmp.wav" && mv "$f.tmp.wav" "$f" || exit 1
done
"""


def make_small_files(folder, count, seconds, list_every):
    """`count` stereo 16-bit files of random whole-frame lengths within
    `seconds` (low, high); every `list_every`-th has a LIST chunk after fmt.
    Their names and total size."""
    chooser = random.Random(7)
    names, total = [], 0
    for i in range(count):
        frames = int(44100 * chooser.uniform(*seconds))
        name = "f%05d.wav" % i
        extra = [benchlib.list_chunk("take %d" % i)] if list_every and i % list_every == 0 else []
        benchlib.write_wave(os.path.join(folder, name), frames * benchlib.BLOCK,
                            extra_chunks=extra)
        names.append(name)
        total += os.path.getsize(os.path.join(folder, name))
    return names, total


def in_place_part(args, root, rates, progress):
    folder = os.path.join(root, "small")
    os.mkdir(folder)
    names, total = make_small_files(folder, args.files, args.seconds, args.list_every)
    step = max(1, len(names) // args.sox_files)
    subset = names[::step][:args.sox_files]

    cases = []
    if args.batch_present:
        cases.append(Case("vandrusk-batch --in-place",
                          lambda r: benchlib.run([args.batch, "--rate", str(rates.take()),
                                                  "--in-place", "--quiet"] + names,
                                                 "vandrusk-batch", cwd=folder),
                          items=len(names)))
    cases.append(Case("python loop (seek 24, write 8)",
                      lambda r: benchlib.run([sys.executable, "-c", PATCHER, str(rates.take())]
                                             + names, "python loop", cwd=folder),
                      items=len(names)))
    cases.append(Case("python loop, then os.sync()",
                      lambda r: benchlib.run([sys.executable, "-c", SYNCED_PATCHER,
                                              str(rates.take())] + names,
                                             "python loop", cwd=folder),
                      items=len(names)))
    if benchlib.installed("sox"):
        cases.append(Case("sh loop: sox -r R f t && mv t f",
                          lambda r: benchlib.run(["sh", "-c", SOX_LOOP, "sh", str(rates.take())]
                                                 + subset, "sox loop", cwd=folder),
                          items=len(subset)))
    benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)

    print()
    print("Part 1: %d small files in place (%g-%g s stereo 16-bit, every %d%s with a LIST "
          "chunk; %.1f MiB in all), %d rounds after %d warm-up, medians:"
          % (len(names), args.seconds[0], args.seconds[1], args.list_every,
             ordinal_suffix(args.list_every), total / MIB, args.rounds, args.warmup))
    benchlib.print_wall_table(
        cases, lambda c: "files/s" if c is None else "%9.0f" % benchlib.files_per_second(c))
    for case in cases:
        if case.items != len(names):
            print("the %s ran on %d of the %d files (every %d%s) in each job; for all %d, "
                  "scaled: %.1f s" % (case.name.split(":")[0], case.items, len(names), step,
                                      ordinal_suffix(step), len(names),
                                      len(names) / benchlib.files_per_second(case)))
    if args.batch_present:
        batch = benchlib.files_per_second(cases[0])
        print("vandrusk-batch's files/s over " + ", ".join(
            "%s's: %.1fx" % (c.name.split(" (")[0].split(":")[0], batch / benchlib.files_per_second(c))
            for c in cases[1:]))
    sys.stdout.flush()
    shutil.rmtree(folder)


def ordinal_suffix(n):
    return {1: "st", 2: "nd", 3: "rd"}.get(n % 10 if n % 100 not in (11, 12, 13) else 0, "th")


def copy_part(args, root, rates, progress):
    folder = os.path.join(root, "large")
    into = os.path.join(folder, "out")
    os.makedirs(into)
    source = os.path.join(folder, "in.wav")
    benchlib.write_wave(source, args.copy_mib * MIB)
    copied = os.path.join(into, "in.wav")

    def remove(r):
        if os.path.exists(copied):
            os.remove(copied)

    timeout = 60 + args.copy_mib / 4
    cases = []
    if args.batch_present:
        cases.append(Case("vandrusk-batch --output-dir",
                          lambda r: benchlib.run([args.batch, "--rate", str(rates.take()),
                                                  "--output-dir", into, "--quiet", source],
                                                 "vandrusk-batch", timeout=timeout),
                          finish=remove))
    cp = Case("cp --reflink=never",
              lambda r: benchlib.run(["cp", "--reflink=never", source, into + "/"], "cp",
                                     timeout=timeout),
              finish=remove)
    cases.append(cp)
    # cp's copy written through to the disk, as vandrusk-batch writes its
    # copy before the rename.
    cases.append(Case("cp --reflink=never, then sync FILE",
                      lambda r: benchlib.run(["sh", "-c", 'cp --reflink=never "$1" "$2/" && '
                                              'sync "$2/in.wav"', "sh", source, into],
                                             "cp and sync", timeout=timeout),
                      finish=remove))
    benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
    shutil.rmtree(folder)

    print()
    print("Part 2: one file of %d MiB of samples copied into a folder, %d rounds after %d "
          "warm-up, medians:" % (args.copy_mib, args.rounds, args.warmup))
    benchlib.print_wall_table(
        cases, lambda c: "x cp" if c is None else "%5.2f" % (benchlib.median_wall(c) /
                                                             benchlib.median_wall(cp)))
    if not args.batch_present:
        return None
    return benchlib.median_wall(cases[0]) / benchlib.median_wall(cp)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--batch", default="build/vandrusk-batch", help="the batch program")
    parser.add_argument("--files", type=int, default=10000, help="small files (default 10000)")
    parser.add_argument("--seconds", default="1-2",
                        help="range of the small files' lengths in seconds (default 1-2)")
    parser.add_argument("--list-every", type=int, default=4,
                        help="every N-th small file has a LIST chunk (default 4; 0: none)")
    parser.add_argument("--sox-files", type=int, default=200,
                        help="small files the sox loop runs on, spread over all (default 200)")
    parser.add_argument("--copy-mib", type=int, default=800,
                        help="MiB of samples of the copied file (default 800)")
    benchlib.add_round_arguments(parser)
    args = parser.parse_args()
    try:
        low, high = (float(x) for x in args.seconds.split("-"))
    except ValueError:
        parser.error("--seconds takes LOW-HIGH")
    args.seconds = (low, high)
    if not 0 < low <= high or args.files < 1 or args.sox_files < 1 or args.rounds < 1 \
            or args.warmup < 0 or not 1 <= args.copy_mib <= 4000 or args.list_every < 0:
        parser.error("counts from 1, lengths above 0, --copy-mib from 1 to 4000")
    args.sox_files = min(args.sox_files, args.files)
    args.batch = os.path.abspath(args.batch)
    args.batch_present = os.access(args.batch, os.X_OK)

    benchlib.become_subreaper()
    print("batch benchmark: %s" % args.batch)
    for line in benchlib.machine_lines():
        print(line)
    print("Files stay in the page cache (nothing is dropped from it); sync(2) runs before every "
          "job,\nand %g s pass from the end of one job to the start of the next. All programs are "
          "whole\nprocesses. Peak RSS: the largest of the rounds." % args.settle)
    if not args.batch_present:
        print("no vandrusk-batch at %s: only the other programs are timed" % args.batch)
    sys.stdout.flush()

    progress = benchlib.progress_printer(args.quiet)
    rates = benchlib.Rates()
    root = tempfile.mkdtemp(prefix="vandrusk-batch-bench-", dir=args.dir)
    try:
        in_place_part(args, root, rates, progress("part 1"))
        ratio = copy_part(args, root, rates, progress("part 2"))
    except JobFailed as failure:
        print("batch_bench: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print()
    if ratio is None:
        print("ratio batch-copy/cp n/a")
        return 1
    print("ratio batch-copy/cp %.3f" % ratio)
    return 0


if __name__ == "__main__":
    sys.exit(main())
