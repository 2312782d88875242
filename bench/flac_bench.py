#!/usr/bin/env python3
"""vandrusk-batch re-declaring the rate of one large FLAC file in place, against
reading the file once (`cat FILE >/dev/null`) and against the re-encode a
user would otherwise run (`ffmpeg -i in.flac -af asetrate=R -c:a flac
out.flac`).

The file (about --mib MiB: flac's default -5, blocks of 4096 samples, of
noise, so the frames are as large as the samples) sits in the page cache,
as the benchmark just wrote it. Each
in-place job changes it between 44100 and 48000 Hz, two rates with a frame
header code of their own, so that every job rewrites every frame header
and CRC-16 and STREAMINFO: the frame walk reads the whole file once.

    python3 bench/flac_bench.py [--batch build/vandrusk-batch] [--mib 800] [--level 5] [--rounds 5]

Every program runs as a process of its own, once per round, rounds
interleaved, sync before each job; medians, ranges and peak resident sizes
are printed, and a dry run's (the read, the frame walk and the plan alone).
The last line is
`ratio in-place/cat X ffmpeg/in-place Y in-place-peak Z MiB`."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib  # noqa: E402
from benchlib import MIB, Case  # noqa: E402


def make_flac(folder, mib, level):
    """A stereo 16-bit FLAC of noise, about `mib` MiB, as flac writes it at
    `level` (by default -5); its path."""
    wav = os.path.join(folder, "noise.wav")
    benchlib.write_wave(wav, mib * MIB - (mib * MIB) % benchlib.BLOCK)
    path = os.path.join(folder, "noise.flac")
    subprocess.run(["flac", "-s", "-%d" % level, "-f", "-o", path, wav], check=True)
    os.remove(wav)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--batch", default="build/vandrusk-batch")
    parser.add_argument("--mib", type=int, default=800, help="the FLAC file's size (default 800)")
    parser.add_argument("--level", type=int, default=5, choices=range(9),
                        help="flac's compression level (default 5: blocks of 4096 samples; 0 to 2 "
                             "write blocks of 1152, 3.6 times the frames)")
    benchlib.add_round_arguments(parser)
    args = parser.parse_args()
    for program in ("flac", "ffmpeg", benchlib.LAUNCHER):
        if not benchlib.installed(program):
            sys.exit("flac_bench: %s is not installed" % program)
    benchlib.become_subreaper()
    progress = benchlib.progress_printer(args.quiet)
    folder = tempfile.mkdtemp(prefix="vandrusk-flac-bench-", dir=args.dir)
    try:
        path = make_flac(folder, args.mib, args.level)
        size = os.path.getsize(path)
        out = os.path.join(folder, "out.flac")
        jobs = {"count": 0}

        def in_place(_):
            jobs["count"] += 1
            rate = 48000 if jobs["count"] % 2 else 44100
            return benchlib.run([args.batch, "-r", str(rate), "-i", path], "vandrusk-batch")

        def dry_run(_):
            # The read, the frame walk and the plan, nothing written: what of
            # the in-place time is not the writes and their flushes.
            rate = 44100 if jobs["count"] % 2 else 48000
            return benchlib.run([args.batch, "--dry-run", "-r", str(rate), "-i", path], "vandrusk-batch")

        def cat(_):
            return benchlib.run(["sh", "-c", 'cat "$1" >/dev/null', "sh", path], "cat")

        def ffmpeg(_):
            return benchlib.run(["ffmpeg", "-y", "-v", "error", "-i", path, "-af", "asetrate=48000",
                                 "-c:a", "flac", out], "ffmpeg")

        def remove_out(_):
            if os.path.exists(out):
                os.remove(out)

        # The physical floor of the flush on a disk: the change dirties the
        # page of every frame boundary, and those pages are written back
        # before STREAMINFO. As many pages, written and flushed in one run.
        analysis = subprocess.run(["flac", "-s", "--analyze", "-c", path], check=True,
                                  capture_output=True).stdout
        frame_count = max(1, sum(line.startswith(b"frame=") for line in analysis.splitlines()))
        floor_file = os.path.join(folder, "floor")

        def floor(_):
            return benchlib.run(["dd", "if=/dev/zero", "of=" + floor_file, "bs=4096",
                                 "count=%d" % frame_count, "conv=fdatasync", "status=none"], "dd")

        def remove_floor(_):
            if os.path.exists(floor_file):
                os.remove(floor_file)

        cases = [Case("vandrusk-batch --in-place", in_place), Case("cat FILE >/dev/null", cat),
                 Case("ffmpeg asetrate, -c:a flac", ffmpeg, finish=remove_out),
                 Case("vandrusk-batch --dry-run", dry_run),
                 Case("floor: dd a page a frame, flushed", floor, finish=remove_floor)]
        benchlib.run_rounds(cases, args.rounds, warmup=args.warmup, settle=args.settle,
                            progress=progress("flac"))
        # The file as the last job left it decodes, at a rate of its own.
        subprocess.run(["flac", "-s", "-t", path], check=True)

        print("\n".join(benchlib.machine_lines()))
        print("one FLAC file (flac -%d) of %.1f MiB in the page cache, %d rounds" % (args.level, size / MIB, args.rounds))
        benchlib.print_wall_table(cases)
        batch, read, encode = (benchlib.median_wall(c) for c in cases[:3])
        print("ratio in-place/cat %.2f ffmpeg/in-place %.1f in-place-peak %.1f MiB"
              % (batch / read, encode / batch, benchlib.peak_mib(cases[0])))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
