#!/usr/bin/env python3
"""vandrusk-batch.exe under Wine on FLAC files from flac and ffmpeg: in place
and into a folder, at a rate with a frame header code and at one without;
judged by flac -t, metaflac, ffprobe and the decoded samples, the copy the
same bytes as the file changed in place.

  wine_flac_test.py --exe vandrusk-batch.exe --wine wine-quiet.sh --prefix DIR
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import flac_fixtures as ff

CASES = [("flac-5.flac", "flac", ["-5"], (44100, 2, 16)),
         ("ffmpeg-11025.flac", "ffmpeg", [], (11025, 1, 16))]


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine", required=True)
    parser.add_argument("--prefix", required=True)
    args = parser.parse_args()
    for program in ("flac", "metaflac", "ffmpeg", "ffprobe"):
        if shutil.which(program) is None:
            print("skipped: %s is not installed" % program)
            return 77
    wine = [args.wine, "--prefix=" + args.prefix, args.exe]
    folder = tempfile.mkdtemp(prefix="vandrusk-wine-flac-")
    try:
        for name, encoder, options, shape in CASES:
            source = ff.encode(folder, name, encoder, options, shape)
            original = ff.read(source)
            samples = ff.decoded(source)
            for rate in (48000, 43298):
                work = os.path.join(folder, "%d" % rate)
                os.makedirs(os.path.join(work, "out"), exist_ok=True)
                path = os.path.join(work, name)
                ff.write(path, original)
                # Relative names: the Windows program is started in the folder.
                done = subprocess.run(wine + ["-r", str(rate), "-i", name], cwd=work, capture_output=True)
                check(done.returncode == 0, "%s in place at %d: %r" % (name, rate, done))
                copy = os.path.join(work, "in-" + name)
                ff.write(copy, original)
                done = subprocess.run(wine + ["-r", str(rate), "-o", "out", "in-" + name], cwd=work,
                                      capture_output=True)
                check(done.returncode == 0, "%s into a folder at %d: %r" % (name, rate, done))
                check(ff.read(copy) == original, "%s: the input of the copy changed" % name)
                check(ff.read(os.path.join(work, "out", "in-" + name)) == ff.read(path),
                      "%s at %d: the copy differs from the file changed in place" % (name, rate))
                check(ff.flac_test(path), "%s at %d: flac -t fails" % (name, rate))
                seen = (ff.metaflac_rate(path), ff.ffprobe_rate(path))
                check(seen == (rate, rate), "%s at %d: metaflac and ffprobe read %r" % (name, rate, seen))
                check(ff.decoded(path) == samples, "%s at %d: the decoded samples changed" % (name, rate))
                print("%s at %d Hz: ok" % (name, rate))
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
