"""vandrusk-batch on native FLAC files from flac, ffmpeg and sox: each
re-declared in place and into a folder at a rate with a frame header code
of its own and at one without, then judged by the readers (flac -t,
metaflac, ffprobe, sox, libsndfile), by the decoded samples (flac -d,
ffmpeg: byte for byte what they were) and by the bytes (only STREAMINFO's
rate, frame headers and CRC-16s changed, at the frame offsets libFLAC
finds). Then files that must fail unchanged: a frame that fails its CRC,
a file cut short, a header with no room for the rate."""

import os
import random
import shutil
import subprocess
import tempfile
import unittest
import wave

import flac_fixtures as ff
from flac_fixtures import BATCH


def run(*args):
    return subprocess.run([BATCH] + list(args), capture_output=True, text=True, stdin=subprocess.DEVNULL)


class EncodedFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-flac-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def new_rates(self, old, block_size):
        """A rate with a 4-bit code and one with none (which leaves the
        subset where the header has no room to state it), or what a header
        that states the rate in bytes can take; with whether the file stays
        in the subset (blocks of more than 4608 samples leave it at 48000 Hz
        and below)."""
        if old == 11025:
            rates = [(22254, True), (96000, True)]
        elif old == 12000:
            rates = [(24000, True)]
        else:
            rates = [(88200 if old != 88200 else 44100, True), (43298, False)]
        return [(rate, coded and (rate > 48000 or block_size <= 4608)) for rate, coded in rates]

    def test_every_encoder_in_place_and_into_a_folder(self):
        for name, encoder, options, shape in ff.ENCODED:
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.dir)
                path = ff.encode(self.dir, name, encoder, options, shape)
                original = ff.read(path)
                frames = ff.frames(path)
                self.assertTrue(frames)
                samples = ff.decoded(path)
                row = ff.info(path)
                self.assertEqual((row["container"], row["format"], row["format_tag"]), ("FLAC", "flac", None))
                self.assertEqual((row["sample_rate"], row["channels"], row["bits_per_sample"]), shape)
                self.assertEqual(row["frames"], sum(f[2] for f in frames))
                self.assertTrue(row["subset"])

                for rate, subset in self.new_rates(shape[0], max(f[2] for f in frames)):
                    with self.subTest(rate=rate):
                        in_place = os.path.join(folder, "%d-%s" % (rate, name))
                        ff.write(in_place, original)
                        done = run("-r", str(rate), "-i", in_place)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        line = "changed  %s  %d -> %d Hz (also frame headers)%s\n" % (
                            in_place, shape[0], rate, "" if subset else ", out of FLAC's streamable subset")
                        self.assertEqual(done.stdout.splitlines(True)[0], line)
                        changed = ff.read(in_place)

                        out = os.path.join(folder, "out-%d" % rate)
                        os.mkdir(out)
                        done = run("-r", str(rate), "-o", out, path)
                        self.assertEqual(done.returncode, 0, done.stderr)
                        self.assertEqual(ff.read(os.path.join(out, name)), changed)
                        self.assertEqual(ff.read(path), original)

                        self.assertEqual(len(changed), len(original))
                        allowed = ff.changeable_bytes(original, frames)
                        moved = [i for i in range(len(original)) if original[i] != changed[i] and i not in allowed]
                        self.assertEqual(moved, [])
                        self.assertTrue(ff.flac_test(in_place))
                        self.assertEqual(ff.readers(in_place),
                                         {"metaflac": rate, "ffprobe": rate, "sox": rate, "libsndfile": rate})
                        self.assertEqual(ff.decoded(in_place), samples)
                        # libFLAC finds the same frames, each at the new rate.
                        self.assertEqual([f[:3] for f in ff.frames(in_place)], [f[:3] for f in frames])
                        self.assertEqual({f[3] for f in ff.frames(in_place)}, {rate})
                        row = ff.info(in_place)
                        self.assertEqual((row["sample_rate"], row["subset"]), (rate, subset))

                        again = run("-r", str(rate), "-i", in_place)
                        self.assertEqual(again.stdout.splitlines()[0], "unchanged  %s  %d Hz" % (in_place, rate))
                        self.assertEqual(ff.read(in_place), changed)


class UnknownLength(unittest.TestCase):
    """A stream written to a pipe (ffmpeg -f flac -) has STREAMINFO's total
    samples 0: --info says the length is unknown, and the change finds the
    last frame at the end of the file all the same."""

    def test_unknown_length(self):
        folder = tempfile.mkdtemp(prefix="vandrusk-flac-piped-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        wav = ff.source(folder, 44100, 2, 16)
        path = os.path.join(folder, "piped.flac")
        with open(path, "wb") as out:
            subprocess.run(["ffmpeg", "-v", "error", "-i", wav, "-f", "flac", "-"], stdout=out, check=True)
        samples = ff.decoded(path)
        row = ff.info(path)
        self.assertEqual((row["frames"], row["duration_seconds"]), (None, None))
        table = run("--info", path).stdout.splitlines()
        # FRAMES and SECONDS, the only cells that may say it.
        self.assertEqual(table[1].split().count("unknown"), 2)
        done = run("-r", "48000", "-i", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(ff.flac_test(path))
        self.assertEqual(ff.readers(path)["ffprobe"], 48000)
        self.assertEqual(ff.decoded(path), samples)


class LargeFile(unittest.TestCase):
    """A file large enough that its frames are walked in runs, each on a
    thread of its own (runs of 16 MiB on): flac's own noise-coded frames of
    about 16 KiB, one of the runs' starts on any of them. In place and into
    a folder the same bytes; only the bytes a change may touch differ; flac
    -t passes, and libFLAC finds every frame where it was, at the new rate."""

    def test_large_file(self):
        folder = tempfile.mkdtemp(prefix="vandrusk-flac-large-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        wav = os.path.join(folder, "noise.wav")
        with wave.open(wav, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(random.Random(7).randbytes(72 << 20))
        path = os.path.join(folder, "noise.flac")
        subprocess.run(["flac", "-s", "-5", "-o", path, wav], check=True)
        os.remove(wav)
        original = ff.read(path)
        frames = ff.frames(path)
        self.assertGreater(len(original), 64 << 20)

        out = os.path.join(folder, "out")
        os.mkdir(out)
        done = run("-r", "48000", "-o", out, path)
        self.assertEqual(done.returncode, 0, done.stderr)
        done = run("-r", "48000", "-i", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        changed = ff.read(path)
        self.assertEqual(ff.read(os.path.join(out, "noise.flac")), changed)

        # The original with the bytes a change may touch taken from the
        # changed file is the changed file: nothing else moved.
        expected = bytearray(original)
        magic = original.index(b"fLaC")
        spans = [(magic + 18, magic + 21)]
        for offset, length, _, _ in frames:
            spans += [(offset + 2, offset + 16), (offset + length - 2, offset + length)]
        for begin, end in spans:
            expected[begin:end] = changed[begin:end]
        self.assertTrue(bytes(expected) == changed, "bytes outside headers, CRCs and STREAMINFO changed")
        self.assertNotEqual(changed, original)
        self.assertTrue(ff.flac_test(path))
        self.assertEqual(ff.metaflac_rate(path), 48000)
        after = ff.frames(path)
        self.assertEqual([f[:3] for f in after], [f[:3] for f in frames])
        self.assertEqual({f[3] for f in after}, {48000})


class RefusedFiles(unittest.TestCase):
    """Each fails with its reason, the file unchanged and no copy made."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-flac-refused-")
        cls.path = ff.encode(cls.dir, "tone.flac", "flac", ["-5"], (44100, 2, 16))
        cls.frames = ff.frames(cls.path)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def cases(self):
        data = ff.read(self.path)
        offset, length, _, _ = self.frames[3]
        flipped = bytearray(data)
        flipped[offset + length // 2] ^= 0x04
        cut_at = self.frames[5][0] + 100
        khz = ff.encode(self.dir, "khz.flac", "ffmpeg", [], (12000, 1, 16))
        return [
            ("a frame that fails its CRC", bytes(flipped), "48000",
             "frame 3 at byte %d fails its CRC" % offset),
            ("cut short", data[:cut_at], "48000",
             "frame 5 at byte %d is cut off by the end of the file" % self.frames[5][0]),
            ("no room in the header", ff.read(khz), "44100",
             "frame 0 at byte %d states its rate in kHz in one byte, where 44100 Hz cannot be stated"
             % ff.frames(khz)[0][0]),
            ("beyond STREAMINFO's 20 bits", data, "1048576", "FLAC states at most 1048575 Hz"),
        ]

    def test_refused_unchanged(self):
        for name, data, rate, reason in self.cases():
            with self.subTest(name):
                folder = tempfile.mkdtemp(dir=self.dir)
                path = os.path.join(folder, "in.flac")
                ff.write(path, data)
                done = run("-r", rate, "-i", path)
                self.assertEqual(done.returncode, 1)
                self.assertIn(reason, done.stderr)
                self.assertEqual(ff.read(path), data)
                out = os.path.join(folder, "out")
                os.mkdir(out)
                done = run("-r", rate, "-o", out, path)
                self.assertEqual(done.returncode, 1)
                self.assertIn(reason, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(out, "in.flac")))


if __name__ == "__main__":
    unittest.main()
