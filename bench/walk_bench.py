#!/usr/bin/env python3
"""A hostile header against both programs: a WAVE file whose fmt and data
chunks come after millions of empty JUNK chunks (8 bytes each). Each program
must walk all of them to find its header; the figures say what that costs as
a whole process, in wall time and peak resident size.

  vandrusk-batch --info FILE          the whole run
  vandrusk                            from the Enter after the input name to
                                      the rate prompt (the header read and
                                      the panel); peak RSS of the whole run

    python3 bench/walk_bench.py [--batch build/vandrusk-batch]
        [--vandrusk build/vandrusk] [--chunks 8000000] [--rounds 5]
"""

import argparse
import os
import re
import shutil
import struct
import sys
import tempfile
import time

import benchlib

PROMPT_TIMEOUT = 60


def write_junk_wave(path, chunks, sample_bytes=400):
    """RIFF, `chunks` empty JUNK chunks, then fmt (stereo 16-bit PCM) and data."""
    fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
    tail = b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", sample_bytes)
    riff_size = 4 + 8 * chunks + len(tail) + sample_bytes
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", riff_size & 0xFFFFFFFF) + b"WAVE")
        block = b"JUNK\0\0\0\0" * 65536
        left = chunks
        while left > 0:
            n = min(left, 65536)
            f.write(block if n == 65536 else block[:8 * n])
            left -= n
        f.write(tail + bytes(sample_bytes))


def batch_job(batch, path):
    with tempfile.TemporaryFile() as out:
        start = time.perf_counter()
        launcher = benchlib.spawn([batch, "--info", path], stdout=out.fileno())
        status, usage = benchlib.reap(launcher, "vandrusk-batch", 600)
        wall = time.perf_counter() - start
        out.seek(0)
        text = out.read().decode("utf-8", "replace")
    if os.waitstatus_to_exitcode(status) != 0 or "RIFF" not in text:
        raise benchlib.JobFailed("vandrusk-batch --info failed: %r" % text[-500:])
    return benchlib.Sample(wall, usage.ru_maxrss)


def dialogue_job(vandrusk, folder, name):
    """Wall from the Enter after the input name to the rate prompt; the
    dialogue then writes a copy (the data is 400 bytes) and ends."""
    term = benchlib.Terminal()
    try:
        launcher = benchlib.spawn([vandrusk], cwd=folder, stdin=term.slave, stdout=term.slave,
                                  stderr=term.slave, ctty=True)
        os.close(term.slave)
        term.slave = None
        term.read_until(re.compile(rb"Input file\?"), "input prompt", PROMPT_TIMEOUT)
        mark = len(term.output)
        start = time.perf_counter()
        term.type(name.encode() + b"\r")
        _, end = term.read_until(re.compile(rb"New sampling rate \(Hz\)\?"), "rate prompt",
                                 PROMPT_TIMEOUT, mark)
        if b"Channels" not in term.output[mark:]:
            raise benchlib.JobFailed("the dialogue showed no header panel")
        term.type(b"48000\r")
        term.read_until(re.compile(rb"Output file name\?"), "output prompt", PROMPT_TIMEOUT)
        term.type(b"out.wav\r")
        term.read_until(re.compile(rb"Job (completed in|failed after)"), "completion line",
                        PROMPT_TIMEOUT)
        term.type(b"q")
        status, usage = benchlib.reap(launcher, "vandrusk", PROMPT_TIMEOUT, poll_fd=term.master)
        if os.waitstatus_to_exitcode(status) != 0:
            raise benchlib.JobFailed("vandrusk exited with %d" % os.waitstatus_to_exitcode(status))
        return benchlib.Sample(end - start, usage.ru_maxrss)
    finally:
        term.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--batch", default="build/vandrusk-batch")
    parser.add_argument("--vandrusk", default="build/vandrusk")
    parser.add_argument("--chunks", type=int, default=8_000_000)
    benchlib.add_round_arguments(parser)
    args = parser.parse_args()
    benchlib.become_subreaper()
    batch = os.path.abspath(args.batch)
    vandrusk = os.path.abspath(args.vandrusk)

    folder = tempfile.mkdtemp(prefix="vandrusk-walk-", dir=args.dir)
    try:
        name = "junk.wav"
        path = os.path.join(folder, name)
        write_junk_wave(path, args.chunks)

        def removing_output(_round):
            try:
                os.unlink(os.path.join(folder, "out.wav"))
            except FileNotFoundError:
                pass

        cases = [
            benchlib.Case("vandrusk-batch --info", lambda _r: batch_job(batch, path)),
            benchlib.Case("vandrusk (header read)", lambda _r: dialogue_job(vandrusk, folder, name),
                          prepare=removing_output),
        ]
        progress = None if args.quiet else (lambda line: sys.stderr.write(line + "\n"))
        benchlib.run_rounds(cases, args.rounds, args.warmup, args.settle, progress)
        print("%d empty JUNK chunks before fmt and data, %.1f MiB" %
              (args.chunks, os.path.getsize(path) / benchlib.MIB))
        for line in benchlib.machine_lines():
            print(line)
        benchlib.print_wall_table(cases)
        print("walk batch %.3f s %.1f MiB dialogue %.3f s %.1f MiB" % (
            benchlib.median_wall(cases[0]), benchlib.peak_mib(cases[0]),
            benchlib.median_wall(cases[1]), benchlib.peak_mib(cases[1])))
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
