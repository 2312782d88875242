"""vandrusk-batch on the files that ffmpeg, sox and libsndfile write, in every
container and codec it reads: --info names them, a new rate changes only
the bytes that state it (in place and into a folder), and ffprobe, sox and
libsndfile read the new rate and the same frames afterwards. The expected
bytes come from the tests' own walk of each container (support/chunk_walk.py)."""

import json
import math
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import chunk_walk  # noqa: E402

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")
NEW_RATE = 24000

try:
    import soundfile
except ImportError:  # python3-soundfile is among ./dev's test packages
    soundfile = None

def extended(rate):
    """The 80-bit extended of a positive integer, big-endian."""
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


def with_rate(data, rate):
    """`data` with its header's statement of the rate set to `rate`: the
    fmt fields (the byte rate by the codec's rule), COMM's extended or
    desc's double."""
    container, found = chunk_walk.walk(data)
    if container in ("AIFF", "AIFF-C"):
        at, _ = chunk_walk.body(found, b"COMM")
        return data[:at + 8] + extended(rate) + data[at + 18:]
    if container == "CAF":
        at, _ = chunk_walk.body(found, b"desc")
        return data[:at] + struct.pack(">d", rate) + data[at + 8:]
    at, _ = chunk_walk.body(found, b"fmt ")
    tag, block_align = struct.unpack_from("<H", data, at)[0], struct.unpack_from("<H", data, at + 12)[0]
    if tag == 0xFFFE:
        tag = struct.unpack_from("<H", data, at + 24)[0]
    if tag in (0x0002, 0x0011):
        samples_per_block = struct.unpack_from("<H", data, at + 18)[0]
        byte_rate = rate * block_align // samples_per_block
    else:
        byte_rate = rate * block_align
    return data[:at + 4] + struct.pack("<II", rate, byte_rate) + data[at + 12:]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def ffprobe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate,duration_ts", "-of", "json", path],
                         stdout=subprocess.PIPE, check=True).stdout
    stream = json.loads(out)["streams"][0]
    return int(stream["sample_rate"]), int(stream.get("duration_ts", -1))


def sox_info(path):
    rate = subprocess.run(["sox", "--i", "-r", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    frames = subprocess.run(["sox", "--i", "-s", path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    if rate.returncode != 0:
        return None
    return int(rate.stdout), int(frames.stdout)


def sndfile_info(path):
    try:
        info = soundfile.info(path)
    except RuntimeError:
        return None
    return info.samplerate, info.frames


# (name, writer, what the writer is given, container, format in --info --json,
# format_tag or None). The source is 0.5 s of 22050 Hz stereo 16-bit noise.
CASES = [
    ("ff_alaw.wav", "ffmpeg", ["-c:a", "pcm_alaw"], "RIFF", "alaw", 6),
    ("ff_mulaw.wav", "ffmpeg", ["-c:a", "pcm_mulaw"], "RIFF", "mulaw", 7),
    ("ff_ima.wav", "ffmpeg", ["-c:a", "adpcm_ima_wav"], "RIFF", "ima-adpcm", 0x11),
    ("ff_ms.wav", "ffmpeg", ["-c:a", "adpcm_ms"], "RIFF", "ms-adpcm", 2),
    ("ff_f64.wav", "ffmpeg", ["-c:a", "pcm_f64le"], "RIFF", "extensible-float", 0xFFFE),
    ("ff.w64", "ffmpeg", [], "W64", "pcm", 1),
    ("ff_s24.aiff", "ffmpeg", ["-c:a", "pcm_s24be"], "AIFF", "pcm", None),
    ("ff_ima4.aifc", "ffmpeg", ["-c:a", "adpcm_ima_qt"], "AIFF-C", "ima-adpcm", "ima4"),
    ("ff_ulaw.aifc", "ffmpeg", ["-c:a", "pcm_mulaw"], "AIFF-C", "mulaw", "ulaw"),
    ("ff_fl32.aifc", "ffmpeg", ["-c:a", "pcm_f32be"], "AIFF-C", "float", "fl32"),
    ("ff_s16.caf", "ffmpeg", [], "CAF", "pcm", "lpcm"),
    ("ff_ima4.caf", "ffmpeg", ["-c:a", "adpcm_ima_qt"], "CAF", "ima-adpcm", "ima4"),
    ("ff_alaw.caf", "ffmpeg", ["-c:a", "pcm_alaw"], "CAF", "alaw", "alaw"),
    ("sox_ima.wav", "sox", ["-e", "ima-adpcm"], "RIFF", "ima-adpcm", 0x11),
    ("sox_ms.wav", "sox", ["-e", "ms-adpcm"], "RIFF", "ms-adpcm", 2),
    ("sox_ulaw.wav", "sox", ["-e", "mu-law"], "RIFF", "mulaw", 7),
    ("sox.aiff", "sox", [], "AIFF", "pcm", None),
    ("sox.aifc", "sox", [], "AIFF-C", "pcm", "NONE"),
    ("sox.w64", "sox", [], "W64", "pcm", 1),
    ("sox.caf", "sox", [], "CAF", "pcm", "lpcm"),
    ("sf.aiff", "sndfile-convert", [], "AIFF", "pcm", None),
    ("sf_ulaw.aifc", "sndfile-convert", ["-ulaw"], "AIFF-C", "mulaw", "ulaw"),
    ("sf_24.w64", "sndfile-convert", ["-pcm24"], "W64", "pcm", 1),
    ("sf_alaw.caf", "sndfile-convert", ["-alaw"], "CAF", "alaw", "alaw"),
    ("sf_f32.caf", "sndfile-convert", ["-float32"], "CAF", "float", "lpcm"),
    ("sf_ima.wav", "soundfile", "IMA_ADPCM", "RIFF", "ima-adpcm", 0x11),
    ("sf_ms.wav", "soundfile", "MS_ADPCM", "RIFF", "ms-adpcm", 2),
    ("sf_f64.caf", "soundfile", "DOUBLE", "CAF", "float", "lpcm"),
    ("sf_ima4.aiff", "soundfile", "IMA_ADPCM", "AIFF-C", "ima-adpcm", "ima4"),
]


def make(writer, source, given, path):
    if writer == "ffmpeg":
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", source] + given + [path], check=True)
    elif writer == "sox":
        subprocess.run(["sox", source] + given + [path], check=True)
    elif writer == "sndfile-convert":
        subprocess.run(["sndfile-convert"] + given + [source, path], check=True)
    else:
        samples, rate = soundfile.read(source, dtype="int16")
        soundfile.write(path, samples, rate, subtype=given)


def available(writer):
    return soundfile is not None if writer == "soundfile" else shutil.which(writer) is not None


class ContainersFromWriters(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-containers-")
        cls.source = os.path.join(cls.dir, "source.wav")
        subprocess.run(["sox", "-n", "-r", "22050", "-c", "2", "-b", "16", cls.source, "synth", "0.5",
                        "whitenoise"], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def readers(self, path):
        """What each reader sees: (rate, frames), None where it cannot read it."""
        return {"ffprobe": ffprobe(path), "sox": sox_info(path),
                "libsndfile": sndfile_info(path) if soundfile is not None else None}

    def test_every_writer_container_and_codec(self):
        for name, writer, given, container, fmt, tag in CASES:
            with self.subTest(name):
                if not available(writer):
                    self.skipTest("%s is not installed" % writer)
                folder = tempfile.mkdtemp(dir=self.dir)
                path = os.path.join(folder, name)
                make(writer, self.source, given, path)
                original = read(path)
                before = self.readers(path)

                info = subprocess.run([BATCH, "--info", "--json", path], stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE)
                self.assertEqual(info.returncode, 0, info.stderr)
                row = json.loads(info.stdout)
                self.assertEqual((row["container"], row["format"], row["format_tag"]), (container, fmt, tag))
                self.assertEqual(row["sample_rate"], 22050)
                # The frames as the writer's own reader counts them: for ADPCM,
                # whole blocks (ffprobe takes a fact chunk's count instead
                # where sox wrote one, and sox and libsndfile do not).
                own = {"ffmpeg": "ffprobe", "sox": "sox"}.get(writer, "libsndfile")
                self.assertEqual(row["frames"], before[own][1])

                out = os.path.join(folder, "out")
                os.mkdir(out)
                copy = subprocess.run([BATCH, "-r", str(NEW_RATE), "-o", out, path], stderr=subprocess.PIPE)
                self.assertEqual(copy.returncode, 0, copy.stderr)
                expected = with_rate(original, NEW_RATE)
                self.assertEqual(read(os.path.join(out, name)), expected)
                self.assertEqual(read(path), original)

                done = subprocess.run([BATCH, "-r", str(NEW_RATE), "-i", path], stderr=subprocess.PIPE)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(read(path), expected)

                after = self.readers(path)
                for reader, seen in before.items():
                    if seen is None:
                        self.assertIsNone(after[reader], reader)
                        continue
                    self.assertEqual(after[reader], (NEW_RATE, seen[1]), reader)


if __name__ == "__main__":
    unittest.main()
