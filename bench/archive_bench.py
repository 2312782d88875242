#!/usr/bin/env python3
"""Whole-program benchmark of vandrusk-batch at the scale of an archive:

1. In place: many small WAVE files in nested folders, `-j 1` and the default
   number of jobs, against rate_loop (the least a program can do: open,
   read the header, one 8-byte pwrite, close; then one syncfs) on one thread,
   on as many threads as vandrusk-batch's default uses and on as many as
   there are processors.
2. The same files copied into a folder, `-j 1` and the default, against
   `xargs cp` followed by a sync of the folder's file system.
3. A million names in place, for the peak resident size; and the same names
   copied into a folder (-R, each copy under its path there).
   Large files: 1,000 files of 8 MiB of samples copied into a folder, the
   default jobs, against `xargs cp` followed by a sync of the folder's file
   system.
4. Copies that share extents: an 800 MiB file into a folder on a loop-mounted
   XFS (reflink=1) and on a btrfs image, against `cp --reflink=always`
   (root only; skipped, saying so, where images cannot be mounted).
5. Storage where every open costs a round trip: the in-place run over a
   FUSE pass-through that waits before each open (delay_fs), `-j 1` against
   the default.
6. Statements beyond the header: in place on files with an iXML and a smpl
   chunk (three writes each, the others flushed before the header's) against
   plain files of the same sizes (one write), `-j 1` and the default; with
   --compare-batch, the same runs of a second build (one before a change) in
   the same rounds (in the in-place part too).

    python3 bench/archive_bench.py [--batch build/vandrusk-batch] [--files 100000]
        [--names 1000000] [--copy-mib 800] [--latency-files 2000] [--latency-ms 2]
        [--statement-files 10000] [--compare-batch OTHER]
        [--large-files 1000] [--large-mib 8] [--million-folder-names 1000000]
        [--parts in-place,folder,large,million,million-folder,reflink,latency,statements]
        [--rounds 5]

Every program runs as a process of its own, once per round, rounds
interleaved; medians, ranges and peak resident sizes are printed. The last
line is `ratios j1/loop1 X default/loop-threads Y latency default/j1 Z`
(files per second against files per second; n/a for what was not run).
"""

import argparse
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import MIB, Case, JobFailed  # noqa: E402

PARTS = ["in-place", "folder", "large", "million", "million-folder", "reflink", "latency",
         "statements"]


def default_jobs(in_place):
    """vandrusk-batch's default number of jobs, as its manual states it:
    twice the processors (4 to 32) in place, where the time goes waiting on
    files; the processors (2 to 8) for copies."""
    processors = os.cpu_count() or 1
    return min(max(2 * processors, 4), 32) if in_place else min(max(processors, 2), 8)


def make_tree(root, count, per_folder=1000, frames=(200, 2000), extra_chunks=()):
    """`count` small stereo 16-bit files, `per_folder` to a folder, in
    folders of two levels (root/a000/b00/f0000000.wav), with `extra_chunks`
    between fmt and data; a list file of their names, one a line. Returns the
    list's name and the total size."""
    chooser = random.Random(11)
    names, total = [], 0
    noise = random.Random(5).randbytes(frames[1] * benchlib.BLOCK)
    for i in range(count):
        if i % per_folder == 0:
            folder = os.path.join(root, "a%03d" % (i // (per_folder * 100)),
                                  "b%02d" % (i // per_folder % 100))
            os.makedirs(folder, exist_ok=True)
        name = os.path.join(folder, "f%07d.wav" % i)
        data = chooser.randint(*frames) * benchlib.BLOCK
        with open(name, "wb") as f:
            header = benchlib.wave_header(data, extra_chunks=extra_chunks)
            f.write(header + noise[:data])
        names.append(name)
        total += len(header) + data
    listing = root + ".list"
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    return listing, total


def batch_case(args, name, options, rates, items, timeout=1800, **kwargs):
    return Case(name, lambda r: benchlib.run([args.batch, "--rate", str(rates.take()), "--quiet"]
                                             + options(), "vandrusk-batch", timeout=timeout),
                items=items, **kwargs)


def loop_case(args, threads, listing, rates, items):
    return Case("rate_loop, %d thread%s" % (threads, "" if threads == 1 else "s"),
                lambda r: benchlib.run([args.loop, str(rates.take()), str(threads), listing],
                                       "rate_loop", timeout=1800),
                items=items)


def print_table(cases):
    benchlib.print_wall_table(
        cases, lambda c: "files/s" if c is None else "%9.0f" % benchlib.files_per_second(c))


def in_place_part(args, root, rates, progress):
    tree = os.path.join(root, "tree")
    listing, total = make_tree(tree, args.files)
    jobs = default_jobs(True)
    processors = os.cpu_count() or 1
    j1 = batch_case(args, "vandrusk-batch -j 1 --files-from",
                    lambda: ["--in-place", "-j", "1", "--files-from", listing], rates, args.files)
    many = batch_case(args, "vandrusk-batch --files-from",
                      lambda: ["--in-place", "--files-from", listing], rates, args.files)
    walk = batch_case(args, "vandrusk-batch -R", lambda: ["--in-place", "-R", tree], rates,
                      args.files)
    loop1 = loop_case(args, 1, listing, rates, args.files)
    loops = [loop_case(args, n, listing, rates, args.files)
             for n in sorted({jobs, processors}) if n > 1]
    cases = [j1, many, walk, loop1] + loops
    before = []
    if args.compare_batch:
        # The same runs of the build before a change, in the same rounds.
        other = argparse.Namespace(batch=args.compare_batch)
        before = [batch_case(other, "before: -j 1 --files-from",
                             lambda: ["--in-place", "-j", "1", "--files-from", listing], rates,
                             args.files),
                  batch_case(other, "before: --files-from",
                             lambda: ["--in-place", "--files-from", listing], rates, args.files)]
        cases += before
    benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
    print()
    print("In place: %d small files in place (%d to a folder, %.1f MiB in all; vandrusk-batch's "
          "default here: %d jobs), %d rounds after %d warm-up, medians:"
          % (args.files, 1000, total / MIB, jobs, args.rounds, args.warmup))
    print_table(cases)
    rate = benchlib.files_per_second
    best_loop = max(loops, key=rate) if loops else loop1
    first = rate(j1) / rate(loop1)
    second = rate(many) / rate(best_loop)
    print("-j 1 against the loop on 1 thread: %.2f (goal 0.50); the default against the loop "
          "on %s threads (the faster): %.2f (goal 0.50); the default against -j 1: %.2f "
          "(goal 1.00)" % (first, best_loop.name.split()[1], second, rate(many) / rate(j1)))
    for case in before:
        print("%s: %.2f of the loop's rate above" % (case.name, rate(case) / rate(
            loop1 if "-j 1" in case.name else best_loop)))
    sys.stdout.flush()
    return tree, listing, first, second


def folder_part(args, tree, listing, rates, progress):
    out = tree + ".out"

    def clear(r):
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    cases = [
        batch_case(args, "vandrusk-batch -j 1 --output-dir",
                   lambda: ["-j", "1", "--output-dir", out, "--files-from", listing], rates,
                   args.files, prepare=clear),
        batch_case(args, "vandrusk-batch --output-dir",
                   lambda: ["--output-dir", out, "--files-from", listing], rates, args.files,
                   prepare=clear),
        Case("xargs cp, then sync -f",
             lambda r: benchlib.run(["sh", "-c", 'xargs -d "\\n" -a "$1" cp --reflink=never -t "$2" '
                                     '&& sync -f "$2"', "sh", listing, out], "xargs cp",
                                    timeout=1800),
             prepare=clear, items=args.files),
    ]
    benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
    shutil.rmtree(out, ignore_errors=True)
    print()
    print("Into a folder: the same %d files copied into one folder (vandrusk-batch's default here: %d "
          "jobs), %d rounds after %d warm-up, medians:"
          % (args.files, default_jobs(False), args.rounds, args.warmup))
    print_table(cases)
    sys.stdout.flush()


def large_part(args, root, rates, progress):
    tree = os.path.join(root, "large")
    os.makedirs(tree)
    names = []
    block = random.Random(3).randbytes(args.large_mib * MIB)
    for i in range(args.large_files):
        name = os.path.join(tree, "l%05d.wav" % i)
        with open(name, "wb") as f:
            # Each file its own bytes, so that no file system shares them.
            f.write(benchlib.wave_header(len(block)) + struct.pack("<Q", i) + block[8:])
        names.append(name)
    listing = tree + ".list"
    with open(listing, "w") as f:
        f.write("\n".join(names) + "\n")
    out = tree + ".out"

    def clear(r):
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    cases = [
        batch_case(args, "vandrusk-batch --output-dir",
                   lambda: ["--output-dir", out, "--files-from", listing], rates, args.large_files,
                   prepare=clear),
        Case("xargs cp, then sync -f",
             lambda r: benchlib.run(["sh", "-c", 'xargs -d "\\n" -a "$1" cp --reflink=never -t "$2" '
                                     '&& sync -f "$2"', "sh", listing, out], "xargs cp",
                                    timeout=1800),
             prepare=clear, items=args.large_files),
    ]
    rounds = max(1, min(args.rounds, 3))
    benchlib.run_rounds(cases, rounds, min(args.warmup, 1), args.settle, progress)
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(tree)
    os.remove(listing)
    print()
    print("Large files: %d files of %d MiB of samples copied into one folder, %d rounds, medians:"
          % (args.large_files, args.large_mib, rounds))
    print_table(cases)
    sys.stdout.flush()


def million_folder_part(args, root, rates, progress):
    tree = os.path.join(root, "million-folder")
    listing, total = make_tree(tree, args.million_folder_names, frames=(1, 4))
    out = tree + ".out"

    def clear(r):
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    cases = [batch_case(args, "vandrusk-batch -R --output-dir",
                        lambda: ["-R", "--output-dir", out, tree], rates, args.million_folder_names,
                        prepare=clear)]
    benchlib.run_rounds(cases, 1, 0, args.settle, progress)
    print()
    print("A million names into a folder: %d files of 48-60 bytes copied, each under its path in the "
          "folder, one round:" % args.million_folder_names)
    print_table(cases)
    sys.stdout.flush()
    shutil.rmtree(out, ignore_errors=True)
    shutil.rmtree(tree)
    os.remove(listing)


# A recorder's iXML, its FILE_SAMPLE_RATE with whitespace around it, and a
# sampler's smpl chunk: the statements of the rate beyond the header.
RECORDER_IXML = (b'<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML>\n\t<SPEED>\n'
                 b"\t\t<FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE>\n\t</SPEED>\n</BWFXML>\n")
SMPL = struct.pack("<9I", 0, 0, 22676, 60, 0, 0, 0, 0, 0)


def statements_part(args, root, rates, progress):
    count = args.statement_files
    plain, total = make_tree(os.path.join(root, "plain"), count)
    stated, stated_total = make_tree(os.path.join(root, "stated"), count,
                                     extra_chunks=[(b"iXML", RECORDER_IXML), (b"smpl", SMPL)])
    programs = [("", args.batch)] + ([("before: ", args.compare_batch)] if args.compare_batch else [])
    cases = []
    for label, program in programs:
        for kind, listing in (("plain", plain), ("iXML+smpl", stated)):
            for jobs in (["-j", "1"], []):
                name = "%s%s, %s" % (label, kind, "-j 1" if jobs else "default")
                cases.append(Case(name, lambda r, p=program, j=jobs, l=listing: benchlib.run(
                    [p, "--rate", str(rates.take()), "--quiet", "--in-place"] + j + ["--files-from", l],
                    "vandrusk-batch", timeout=1800), items=count))
    benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
    print()
    print("Statements beyond the header: %d files in place, plain (%.1f MiB) and with iXML and smpl "
          "(%.1f MiB)%s, %d rounds after %d warm-up, medians:"
          % (count, total / MIB, stated_total / MIB,
             "; before: %s" % args.compare_batch if args.compare_batch else "", args.rounds, args.warmup))
    print_table(cases)
    sys.stdout.flush()
    shutil.rmtree(os.path.join(root, "plain"))
    shutil.rmtree(os.path.join(root, "stated"))


def million_part(args, root, rates, progress):
    tree = os.path.join(root, "million")
    listing, total = make_tree(tree, args.names, frames=(1, 4))
    cases = [
        batch_case(args, "vandrusk-batch -j 1 --files-from",
                   lambda: ["--in-place", "-j", "1", "--files-from", listing], rates, args.names),
        batch_case(args, "vandrusk-batch --files-from",
                   lambda: ["--in-place", "--files-from", listing], rates, args.names),
        batch_case(args, "vandrusk-batch -R", lambda: ["--in-place", "-R", tree], rates,
                   args.names),
        loop_case(args, default_jobs(True), listing, rates, args.names),
    ]
    rounds = max(1, min(args.rounds, 3))
    benchlib.run_rounds(cases, rounds, min(args.warmup, 1), args.settle, progress)
    print()
    print("A million names: %d files of 48-60 bytes in place, %d rounds, medians (rate_loop holds every "
          "name in memory):" % (args.names, rounds))
    print_table(cases)
    sys.stdout.flush()
    shutil.rmtree(tree)
    os.remove(listing)


class Mounted:
    """A file system image of `kind` (xfs with reflink=1, or btrfs) made in
    `folder` and loop-mounted there; unmounted and removed on exit."""

    def __init__(self, folder, kind, size_mib):
        self.image = os.path.join(folder, kind + ".img")
        self.mount = os.path.join(folder, kind)
        self.kind = kind
        self.size_mib = size_mib
        self.mounted = False

    def __enter__(self):
        os.mkdir(self.mount)
        with open(self.image, "wb") as f:
            f.truncate(self.size_mib * MIB)
        mkfs = ["mkfs.xfs", "-q", "-m", "reflink=1"] if self.kind == "xfs" else ["mkfs.btrfs", "-q"]
        for command in (mkfs + [self.image], ["mount", "-o", "loop", self.image, self.mount]):
            done = subprocess.run(command, capture_output=True, text=True)
            if done.returncode != 0:
                self.__exit__()
                raise OSError("%s: %s" % (" ".join(command[:2]), done.stderr.strip()))
        self.mounted = True
        return self

    def __exit__(self, *exc):
        if self.mounted:
            subprocess.run(["umount", self.mount], capture_output=True)
        shutil.rmtree(self.mount, ignore_errors=True)
        if os.path.exists(self.image):
            os.remove(self.image)
        return False


def mount_refusal():
    """Why file system images cannot be mounted here, or None."""
    if os.geteuid() != 0:
        return "not root"
    for tool in ("mkfs.xfs", "mkfs.btrfs", "mount", "umount"):
        if shutil.which(tool) is None:
            return "no " + tool
    return None


def reflink_part(args, root, rates, progress):
    refusal = mount_refusal()
    if refusal is not None:
        print()
        print("Clones skipped: the file system images cannot be mounted (%s)" % refusal)
        return
    for kind in ("xfs", "btrfs"):
        try:
            with Mounted(root, kind, args.copy_mib * 3 + 600) as fs:
                source = os.path.join(fs.mount, "in.wav")
                into = os.path.join(fs.mount, "out")
                os.mkdir(into)
                benchlib.write_wave(source, args.copy_mib * MIB)
                copied = os.path.join(into, "in.wav")

                def remove(r):
                    if os.path.exists(copied):
                        os.remove(copied)

                cases = [
                    batch_case(args, "vandrusk-batch --output-dir",
                               lambda: ["--output-dir", into, source], rates, 1, finish=remove),
                    Case("cp --reflink=always",
                         lambda r: benchlib.run(["cp", "--reflink=always", source, into + "/"], "cp"),
                         finish=remove),
                    Case("cp --reflink=always, then sync FILE",
                         lambda r: benchlib.run(["sh", "-c", 'cp --reflink=always "$1" "$2/" && '
                                                 'sync "$2/in.wav"', "sh", source, into], "cp"),
                         finish=remove),
                ]
                benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
        except OSError as refused:
            print()
            print("Clones on %s skipped: %s" % (kind, refused))
            continue
        print()
        print("Clones, %s: one file of %d MiB of samples copied into a folder of the same file "
              "system, %d rounds after %d warm-up, medians:"
              % ("XFS (reflink=1), loop-mounted" if kind == "xfs" else "btrfs, loop-mounted",
                 args.copy_mib, args.rounds, args.warmup))
        benchlib.print_wall_table(cases)
        sys.stdout.flush()


def latency_part(args, root, rates, progress):
    if shutil.which("fusermount3") is None or not os.access(args.delay_fs, os.X_OK) \
            or not os.path.exists("/dev/fuse"):
        print()
        print("Round trips skipped: no FUSE here (delay_fs, fusermount3 and /dev/fuse are needed)")
        return None
    source = os.path.join(root, "share")
    mount = os.path.join(root, "mounted")
    os.mkdir(mount)
    make_tree(source, args.latency_files)
    done = subprocess.run([args.delay_fs, source, mount, str(int(args.latency_ms * 1000)),
                           "-o", "max_threads=64"], capture_output=True, text=True)
    if done.returncode != 0:
        print()
        print("Round trips skipped: delay_fs could not mount: %s" % done.stderr.strip())
        return None
    try:
        listing = mount + ".list"
        with open(listing, "w") as f:
            for folder, _, names in sorted(os.walk(mount)):
                f.writelines(os.path.join(folder, n) + "\n" for n in sorted(names))
        jobs = default_jobs(True)
        cases = [
            batch_case(args, "vandrusk-batch -j 1 -R", lambda: ["--in-place", "-j", "1", "-R", mount],
                       rates, args.latency_files),
            batch_case(args, "vandrusk-batch -R", lambda: ["--in-place", "-R", mount], rates,
                       args.latency_files),
            loop_case(args, 1, listing, rates, args.latency_files),
            loop_case(args, jobs, listing, rates, args.latency_files),
        ]
        benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
    finally:
        subprocess.run(["fusermount3", "-u", mount], capture_output=True)
    print()
    print("Round trips: %d small files in place through delay_fs (FUSE; every open waits %g ms; "
          "vandrusk-batch's default here: %d jobs), %d rounds after %d warm-up, medians:"
          % (args.latency_files, args.latency_ms, jobs, args.rounds, args.warmup))
    print_table(cases)
    ratio = benchlib.files_per_second(cases[1]) / benchlib.files_per_second(cases[0])
    print("the default against -j 1: %.1fx faster (goal 4x on 8 or more cores)" % ratio)
    sys.stdout.flush()
    return ratio


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    build = os.path.join(here, "..", "build")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--batch", default=os.path.join(build, "vandrusk-batch"))
    parser.add_argument("--loop", default=os.path.join(build, "rate_loop"))
    parser.add_argument("--delay-fs", default=os.path.join(build, "delay_fs"))
    parser.add_argument("--files", type=int, default=100000, help="small files (default 100000)")
    parser.add_argument("--names", type=int, default=1000000,
                        help="files of the million-names run (default 1000000)")
    parser.add_argument("--copy-mib", type=int, default=800, help="MiB of the copied file (default 800)")
    parser.add_argument("--large-files", type=int, default=1000,
                        help="files of the large-files part (default 1000)")
    parser.add_argument("--large-mib", type=int, default=8,
                        help="MiB of samples in each of them (default 8)")
    parser.add_argument("--million-folder-names", type=int, default=1000000,
                        help="files of the million-names run into a folder (default 1000000)")
    parser.add_argument("--latency-files", type=int, default=2000,
                        help="files behind the delay (default 2000)")
    parser.add_argument("--latency-ms", type=float, default=2.0,
                        help="the wait of each open behind the delay (default 2 ms)")
    parser.add_argument("--statement-files", type=int, default=None,
                        help="files of each kind in the statements part (default: --files, at most 10000)")
    parser.add_argument("--compare-batch", default=None,
                        help="a second vandrusk-batch timed beside the first in the in-place and "
                        "statements parts")
    parser.add_argument("--parts", default=",".join(PARTS),
                        help="which parts, comma-separated (default all: %s)" % ",".join(PARTS))
    benchlib.add_round_arguments(parser)
    args = parser.parse_args()
    parts = args.parts.split(",")
    if any(p not in PARTS for p in parts) or args.files < 1 or args.names < 1 \
            or (args.statement_files or 1) < 1 or args.latency_files < 1 or args.rounds < 1 \
            or args.large_files < 1 or not 1 <= args.large_mib <= 1024 or args.million_folder_names < 1 \
            or not 1 <= args.copy_mib <= 4000:
        parser.error("parts among %s; counts from 1; --copy-mib from 1 to 4000" % ",".join(PARTS))
    if args.statement_files is None:
        args.statement_files = min(args.files, 10000)
    for program in (args.batch, args.loop) + ((args.compare_batch,) if args.compare_batch else ()):
        if not os.access(program, os.X_OK):
            parser.error("no program at %s (build it first)" % program)
    args.batch, args.loop, args.delay_fs = (os.path.abspath(p)
                                            for p in (args.batch, args.loop, args.delay_fs))
    if args.compare_batch:
        args.compare_batch = os.path.abspath(args.compare_batch)

    benchlib.become_subreaper()
    print("archive benchmark: %s" % args.batch)
    for line in benchlib.machine_lines():
        print(line)
    print("Files stay in the page cache; sync(2) runs before every job, and %g s pass from the "
          "end of one\njob to the start of the next. Peak RSS: the largest of the rounds."
          % args.settle)
    sys.stdout.flush()

    progress = benchlib.progress_printer(args.quiet)
    rates = benchlib.Rates()
    root = tempfile.mkdtemp(prefix="vandrusk-archive-bench-", dir=args.dir)
    first = second = latency = None
    try:
        if "in-place" in parts or "folder" in parts:
            tree, listing, first, second = in_place_part(args, root, rates, progress("in place")) \
                if "in-place" in parts else (None, None, None, None)
            if tree is None:
                tree = os.path.join(root, "tree")
                listing, _ = make_tree(tree, args.files)
            if "folder" in parts:
                folder_part(args, tree, listing, rates, progress("into a folder"))
            shutil.rmtree(tree)
        if "large" in parts:
            large_part(args, root, rates, progress("large files"))
        if "million" in parts:
            million_part(args, root, rates, progress("a million names"))
        if "million-folder" in parts:
            million_folder_part(args, root, rates, progress("a million names into a folder"))
        if "reflink" in parts:
            reflink_part(args, root, rates, progress("clones"))
        # Before the latency part: the FUSE file system it leaves ending is
        # a child of this process that a later job's wait could take.
        if "statements" in parts:
            statements_part(args, root, rates, progress("statements"))
        if "latency" in parts:
            latency = latency_part(args, root, rates, progress("round trips"))
    except JobFailed as failure:
        print("archive_bench: %s" % failure, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def text(value):
        return "n/a" if value is None else "%.3f" % value
    print()
    print("ratios j1/loop1 %s default/loop-threads %s latency default/j1 %s"
          % (text(first), text(second), text(latency)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
