#!/usr/bin/env python3
"""Whole-program benchmark of the dialogue: build/vandrusk is driven in a
pseudo-terminal through its prompts, and the job, timed from the Enter that
ends the output name to the arrival of the completion line, is set against
other programs doing the same copy as processes of their own:
`cp --reflink=never`, `sox -r R in out` and ffmpeg's asetrate filter.

    python3 bench/dialogue_bench.py [--vandrusk build/vandrusk]
                                    [--sizes 64,800] [--rounds 5]

For each size (MiB of samples, a canonical stereo 16-bit file) every program
runs once per round, rounds interleaved; the medians, their ranges and the
peak resident size of each process are printed. The last line is
`ratio copy/cp X in-place/cp Y` from the medians of the largest size.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import MIB, Case, JobFailed  # noqa: E402

PROMPT_TIMEOUT = 20
COMPLETION = re.compile(rb"Job (completed in|failed after)[^\n]*?seconds")
RATES = (22050, 48000)  # alternated, so that in place every job changes the file


def dialogue_job(vandrusk, folder, input_name, output_name, rate, timeout):
    """One run of the dialogue; the job's Sample (wall from the Enter after
    the output name to the completion line) and the program's own figure."""
    term = benchlib.Terminal()
    try:
        launcher = benchlib.spawn([vandrusk], cwd=folder, stdin=term.slave, stdout=term.slave,
                                  stderr=term.slave, ctty=True)
        os.close(term.slave)  # the program holds it; its end then shows as EIO
        term.slave = None
        term.read_until(re.compile(rb"Input file\?"), "input prompt", PROMPT_TIMEOUT)
        term.type(input_name.encode() + b"\r")
        term.read_until(re.compile(rb"New sampling rate \(Hz\)\?"), "rate prompt", PROMPT_TIMEOUT)
        term.type(b"%d\r" % rate)
        found, _ = term.read_until(re.compile(rb"Output file name\?"), "output prompt",
                                   PROMPT_TIMEOUT)
        if output_name:
            term.type(output_name.encode())
            found, _ = term.read_until(re.compile(re.escape(output_name.encode())),
                                       "echo of the output name", PROMPT_TIMEOUT, found.end())
        mark = len(term.output)
        start = time.perf_counter()
        term.type(b"\r")
        found, end = term.read_until(COMPLETION, "completion line", timeout, mark)
        if found.group(1) != b"completed in":
            raise JobFailed("vandrusk reported a failed job: %r" % found.group(0))
        term.type(b"q")  # the final key
        status, usage = benchlib.reap(launcher, "vandrusk", PROMPT_TIMEOUT, poll_fd=term.master)
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            raise JobFailed("vandrusk exited with %d" % code)
        return benchlib.Sample(end - start, usage.ru_maxrss)
    finally:
        term.close()


def cases_for(args, folder, size_mib):
    """The programs timed on one input file, each with its own output."""
    inp = os.path.join(folder, "in.wav")
    timeout = 60 + size_mib / 4  # generous: a quarter of a second per MiB

    def removing(name):
        path = os.path.join(folder, name)
        return lambda r: os.path.exists(path) and os.remove(path)

    cases = [
        Case("vandrusk, into another file",
             lambda r: dialogue_job(args.vandrusk, folder, "in.wav", "out.wav", RATES[r % 2],
                                    timeout),
             finish=removing("out.wav")),
        Case("vandrusk, in place",
             lambda r: dialogue_job(args.vandrusk, folder, "in.wav", "", RATES[r % 2], timeout)),
        Case("cp --reflink=never",
             lambda r: benchlib.run(["cp", "--reflink=never", inp, os.path.join(folder, "cp.wav")],
                                    "cp", timeout=timeout),
             finish=removing("cp.wav")),
    ]
    left_out = []
    if "sox" not in args.peers:
        pass
    elif benchlib.installed("sox"):
        cases.append(Case("sox -r R in out",
                          lambda r: benchlib.run(["sox", "-r", str(RATES[r % 2]), inp,
                                                  os.path.join(folder, "sox.wav")],
                                                 "sox", timeout=timeout),
                          finish=removing("sox.wav")))
    else:
        left_out.append("sox")
    if "ffmpeg" not in args.peers:
        pass
    elif benchlib.installed("ffmpeg"):
        cases.append(Case("ffmpeg -af asetrate=R",
                          lambda r: benchlib.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                                  inp, "-af", "asetrate=%d" % RATES[r % 2],
                                                  "-c:a", "pcm_s16le",
                                                  os.path.join(folder, "ffmpeg.wav")],
                                                 "ffmpeg", timeout=timeout),
                          finish=removing("ffmpeg.wav")))
    else:
        left_out.append("ffmpeg")
    return cases, left_out


def bench_size(args, size_mib):
    folder = tempfile.mkdtemp(prefix="vandrusk-bench-", dir=args.dir)
    try:
        benchlib.write_wave(os.path.join(folder, "in.wav"), size_mib * MIB)
        cases, left_out = cases_for(args, folder, size_mib)
        progress = (lambda text: print("  %d MiB: %s" % (size_mib, text), file=sys.stderr,
                                       flush=True)) if not args.quiet else None
        benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
    finally:
        shutil.rmtree(folder)
    print()
    print("%d MiB of samples (%d bytes in all), %d rounds after %d warm-up, medians:"
          % (size_mib, size_mib * MIB + 44, args.rounds, args.warmup))
    cp = cases[2]
    benchlib.print_wall_table(
        cases, lambda c: "x cp" if c is None else "%5.2f" % (benchlib.median_wall(c) /
                                                             benchlib.median_wall(cp)))
    if left_out:
        print("not installed, left out: %s" % ", ".join(left_out))
    goal = size_mib + 8
    worst = max(benchlib.peak_mib(c) for c in cases[:2])
    print("vandrusk peak RSS %.1f MiB; goal at most %d MiB (data + 8 MiB): %s"
          % (worst, goal, "met" if worst <= goal else "NOT met"))
    sys.stdout.flush()
    return (benchlib.median_wall(cases[0]) / benchlib.median_wall(cp),
            benchlib.median_wall(cases[1]) / benchlib.median_wall(cp))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--vandrusk", default="build/vandrusk", help="the dialogue program")
    parser.add_argument("--sizes", default="64,800",
                        help="MiB of samples, comma-separated (default 64,800)")
    parser.add_argument("--peers", default="sox,ffmpeg",
                        help="the programs timed beside vandrusk and cp (default sox,ffmpeg)")
    benchlib.add_round_arguments(parser)
    args = parser.parse_args()
    try:
        sizes = [int(s) for s in args.sizes.split(",")]
    except ValueError:
        parser.error("--sizes takes whole MiB, comma-separated")
    if not sizes or min(sizes) < 1 or max(sizes) > 4000 or args.rounds < 1 or args.warmup < 0:
        parser.error("sizes from 1 to 4000 MiB, at least one round")
    args.peers = [p for p in args.peers.split(",") if p]
    if any(p not in ("sox", "ffmpeg") for p in args.peers):
        parser.error("--peers names sox, ffmpeg or both")
    args.vandrusk = os.path.abspath(args.vandrusk)
    if not os.access(args.vandrusk, os.X_OK):
        parser.error("no program at %s (build it, or name it with --vandrusk)" % args.vandrusk)

    benchlib.become_subreaper()
    print("dialogue benchmark: %s" % args.vandrusk)
    for line in benchlib.machine_lines():
        print(line)
    print("Files stay in the page cache (nothing is dropped from it); sync(2) runs before every "
          "job.\nvandrusk's time runs from the Enter after the output name to the completion "
          "line;\nthe others are whole processes. Peak RSS: the largest of the rounds.")
    sys.stdout.flush()
    ratios = {}
    try:
        for size in sizes:
            ratios[size] = bench_size(args, size)
    except JobFailed as failure:
        print("dialogue_bench: %s" % failure, file=sys.stderr)
        return 1
    copy, in_place = ratios[max(sizes)]
    print()
    print("ratio copy/cp %.3f in-place/cp %.3f" % (copy, in_place))
    return 0


if __name__ == "__main__":
    sys.exit(main())
