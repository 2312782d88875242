"""A change in place of a FLAC file, killed at every write it makes and at
its flush, then run again.

The uncut run is traced first (strace): its writes come in file order, one
for each frame header and the CRC-16 before it, then a flush, then
STREAMINFO's rate last. Then, for each write and the flush, a fresh copy is
changed by a run killed with SIGKILL as it enters that call, and:

- `--info --json` still reads STREAMINFO's old rate (it is written last);
- the frames that defer to STREAMINFO read that old rate too, so a file
  cut before its last write plays at one rate but for the one frame the
  kill left half written (its header changed, its CRC-16 not yet);
- the same command with --from OLD finishes the change: the bytes are the
  uncut run's, and flac -t passes.

Each case prints its number of cut points."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flac"))
import flac_fixtures as ff  # noqa: E402

BATCH = ff.BATCH


def traced_env():
    """LeakSanitizer (in the sanitizer build) cannot run under ptrace."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def change(path, old, new):
    return [BATCH, "-j", "1", "-r", str(new), "--from", str(old), "-i", path]


def traced_writes(command, path):
    """[(call, offset or None)] of the pwrite64 and fdatasync calls on `path`."""
    folder = os.path.dirname(path)
    trace = os.path.join(folder, "trace")
    done = subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace, "-e", "trace=pwrite64,fdatasync,fsync"]
                          + command, capture_output=True, stdin=subprocess.DEVNULL, env=traced_env())
    if done.returncode != 0:
        raise AssertionError("the uncut run failed: %r" % done)
    calls = []
    with open(trace) as f:
        for line in f:
            m = re.match(r"\d+\s+(pwrite64|fdatasync|fsync)\(\d+<([^>]*)>(.*)", line)
            if m and m.group(2) == path:
                offset = re.search(r", (\d+)\) += \d+$", m.group(3).strip())
                calls.append((m.group(1), int(offset.group(1)) if offset else None))
    os.remove(trace)
    return calls


def killed_at(command, call, n):
    done = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=" + call,
                           "-e", "inject=%s:signal=SIGKILL:when=%d" % (call, n)] + command,
                          capture_output=True, stdin=subprocess.DEVNULL, env=traced_env())
    return done.returncode in (-signal.SIGKILL, 128 + signal.SIGKILL)


# (name, encoder, options, source (rate, channels, bits), new rate)
CASES = [
    ("coded.flac", "flac", ["-5", "--blocksize=2048"], (44100, 2, 16), 48000),
    ("deferred.flac", "flac", ["-5", "--blocksize=2048"], (44100, 2, 16), 43298),
    ("hz.flac", "ffmpeg", [], (11025, 1, 16), 22254),
]


@unittest.skipUnless(shutil.which("strace") and shutil.which("flac"), "needs strace and flac")
class FlacKills(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-flac-kills-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def test_killed_at_every_write_and_run_again(self):
        for name, encoder, options, shape, new in CASES:
            with self.subTest(name):
                old = shape[0]
                source = ff.encode(self.dir, name, encoder, options, shape)
                original = ff.read(source)
                frames = ff.frames(source)
                uncut = os.path.join(self.dir, "uncut-" + name)
                ff.write(uncut, original)
                calls = traced_writes(change(uncut, old, new), uncut)
                expected = ff.read(uncut)
                self.assertTrue(ff.flac_test(uncut))

                # File order, the flush, STREAMINFO's rate last.
                streaminfo_rate = original.index(b"fLaC") + 18
                writes = [offset for call, offset in calls if call == "pwrite64"]
                self.assertEqual(calls[-2:], [("fdatasync", None), ("pwrite64", streaminfo_rate)])
                self.assertEqual(writes[:-1], sorted(writes[:-1]))
                self.assertEqual(len(writes), len(frames) + 2)  # first header, each boundary, last CRC

                points = [("pwrite64", n) for n in range(1, len(writes) + 1)] + [("fdatasync", 1)]
                print("%s: %d cut points" % (name, len(points)), file=sys.stderr)
                for call, n in points:
                    with self.subTest(call=call, n=n):
                        path = os.path.join(self.dir, "cut-" + name)
                        ff.write(path, original)
                        self.assertTrue(killed_at(change(path, old, new), call, n))
                        row = ff.info(path)
                        self.assertTrue(row["ok"], row)
                        self.assertEqual(row["sample_rate"], old)
                        rerun = subprocess.run(change(path, old, new), capture_output=True, text=True,
                                               stdin=subprocess.DEVNULL)
                        self.assertEqual(rerun.returncode, 0, rerun.stderr)
                        self.assertEqual(ff.read(path), expected)


if __name__ == "__main__":
    unittest.main()
