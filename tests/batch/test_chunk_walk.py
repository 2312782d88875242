"""vandrusk-batch on RF64 and BW64 files whose data chunk states its size in
ds64 (the 32-bit field holds 0xFFFFFFFF), with an iXML and a smpl chunk
after the data: small ones as ffmpeg and libsndfile write them, and a
sparse one of 5 GiB whose samples at data + 4 GiB read like a smpl chunk.
The walk steps over the data by ds64's size and finds the real chunks after
it; nothing inside the data is read as a chunk or written. Also the frames
of libsndfile's stereo IMA ADPCM AIFF-C, counted from its sound data."""

import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import chunk_walk  # noqa: E402

import soundfile

from test_rate_statements import read, run

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")


def ixml(rate):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML>\n\t<SPEED>\n'
            "\t\t<FILE_SAMPLE_RATE>%d</FILE_SAMPLE_RATE>\n\t</SPEED>\n</BWFXML>\n" % rate).encode()


def smpl(period):
    return struct.pack("<9I", 0, 0, period, 60, 0, 0, 0, 0, 0)


def chunk(cid, body):
    return cid + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)


def wide_chunks(data):
    """[(id, offset of the body, size)] of an RF64/BW64 file: only the data
    chunk's 32-bit size is 0xFFFFFFFF, its size being ds64's."""
    assert data[:4] in (b"RF64", b"BW64") and data[12:16] == b"ds64", data[:16]
    _, found = chunk_walk.walk(data)
    for cid, at, _ in found:
        assert cid == b"data" or struct.unpack_from("<I", data, at - 4)[0] != 0xFFFFFFFF, cid
    return found


def with_statements_after_data(data, rate):
    """The file with an iXML and a smpl chunk after its data chunk (the last
    chunk), ds64's RIFF size made to count them."""
    assert wide_chunks(data)[-1][0] == b"data"
    grown = data + b"\0" * (len(data) & 1) + chunk(b"iXML", ixml(rate)) + chunk(b"smpl", smpl(round(1e9 / rate)))
    return grown[:20] + struct.pack("<Q", len(grown) - 8) + grown[28:]


def info(path):
    result = run(["--info", "--json", path])
    assert result.returncode == 0, result.stderr
    return json.loads(result.stdout)


def sndfile_chunks(path):
    """The chunk ids sndfile-info lists, in order ("*** iXML : 122 (unknown
    marker)" for those it only steps over)."""
    text = subprocess.run(["sndfile-info", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    found = [re.match(r"(?:\*\*\* )?([ -~]{4}) : ", line) for line in text.splitlines()]
    return [m.group(1) for m in found if m and m.group(1) != "File"]


def ffprobe_rate(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=sample_rate", "-of", "csv=p=0", path], stdout=subprocess.PIPE, check=True).stdout
    return int(out)


STATEMENTS_48000 = [{"where": "fmt", "rate": 48000}, {"where": "iXML FILE_SAMPLE_RATE", "rate": 48000},
                    {"where": "smpl", "rate": 48000}]


class SmallWideFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-walk-")
        self.addCleanup(shutil.rmtree, self.dir)

    def written(self):
        """48000 Hz RF64 files as ffmpeg and libsndfile write them, and a BW64
        (the same bytes under BW64's id: ds64 and the rest are alike)."""
        made = {}
        path = os.path.join(self.dir, "ffmpeg.raw")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=300:r=48000:d=0.25", "-ac", "2",
                        "-c:a", "pcm_s16le", "-rf64", "always", "-f", "wav", path], check=True)
        made["ffmpeg.rf64"] = read(path)
        path = os.path.join(self.dir, "libsndfile.raw")
        soundfile.write(path, [[0.1 * (i % 7), -0.1] for i in range(12000)], 48000, subtype="PCM_24",
                        format="RF64")
        made["libsndfile.rf64"] = read(path)
        made["ffmpeg.bw64"] = b"BW64" + made["ffmpeg.rf64"][4:]
        for name in ("ffmpeg.raw", "libsndfile.raw"):
            os.remove(os.path.join(self.dir, name))
        for name, data in made.items():
            self.assertEqual(struct.unpack_from("<I", data, wide_chunks(data)[-1][1] - 4)[0], 0xFFFFFFFF, name)
        return made

    def test_info_and_in_place_reach_the_chunks_after_the_data(self):
        for name, data in self.written().items():
            with self.subTest(name=name):
                path = os.path.join(self.dir, name)
                before = with_statements_after_data(data, 48000)
                with open(path, "wb") as f:
                    f.write(before)
                # libsndfile reads RF64, not BW64; ffprobe reads both.
                rf64 = name.endswith("rf64")
                if rf64:
                    listed = sndfile_chunks(path)
                    self.assertEqual(listed[-3:], ["data", "iXML", "smpl"], listed)

                row = info(path)
                self.assertEqual(row["rate_statements"], STATEMENTS_48000)
                self.assertTrue(row["rates_agree"])

                result = run(["-r", "44100", "-i", path])
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout.split(b"\n")[0],
                                 ("changed  %s  48000 -> 44100 Hz (also iXML FILE_SAMPLE_RATE, smpl)" % path).encode())
                after = read(path)
                fmt = next(offset for cid, offset, _ in wide_chunks(before) if cid == b"fmt ")
                align = struct.unpack_from("<H", before, fmt + 12)[0]
                expected = (before[:fmt + 4] + struct.pack("<II", 44100, 44100 * align) + before[fmt + 12:])
                expected = expected.replace(ixml(48000), ixml(44100)).replace(smpl(20833), smpl(22676))
                self.assertEqual(after, expected)
                if rf64:
                    self.assertEqual(soundfile.info(path).samplerate, 44100)
                self.assertEqual(ffprobe_rate(path), 44100)
                self.assertEqual(info(path)["rate_statements"],
                                 [dict(s, rate=44100) for s in STATEMENTS_48000])


def extents(path):
    """The allocated regions of a sparse file: [(offset, bytes)]."""
    found = []
    with open(path, "rb") as f:
        fd, end, at = f.fileno(), os.fstat(f.fileno()).st_size, 0
        while at < end:
            try:
                start = os.lseek(fd, at, os.SEEK_DATA)
            except OSError:
                break
            stop = os.lseek(fd, start, os.SEEK_HOLE)
            f.seek(start)
            found.append((start, f.read(stop - start)))
            at = stop
    return found


class FiveGigabyteRf64(unittest.TestCase):
    """48000 Hz stereo 16-bit, 5 GiB of samples (a hole but for one block),
    made sparse by truncate: a few KiB on disk."""

    DATA = 5 << 30

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-walk-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.path = os.path.join(self.dir, "long.rf64")
        fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
        head_chunks = chunk(b"fmt ", fmt)
        self.data_body = 12 + 36 + len(head_chunks) + 8
        self.tail = chunk(b"smpl", smpl(20833)) + chunk(b"iXML", ixml(48000))
        size = self.data_body + self.DATA + len(self.tail)
        ds64 = struct.pack("<QQQI", size - 8, self.DATA, self.DATA // 4, 0)
        head = b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + chunk(b"ds64", ds64) + head_chunks
        head += b"data" + struct.pack("<I", 0xFFFFFFFF)
        assert len(head) == self.data_body
        # Sample bytes at data + 4 GiB that read "smpl", a size and a period
        # of 3 Hz: where a step of 0xFFFFFFFF and a pad byte would land.
        self.fake_at = self.data_body + (1 << 32)
        self.fake = chunk(b"smpl", smpl(333333333))
        with open(self.path, "wb") as f:
            f.write(head)
        subprocess.run(["truncate", "-s", str(size), self.path], check=True)
        with open(self.path, "r+b") as f:
            f.seek(self.fake_at)
            f.write(self.fake)
            f.seek(self.data_body + self.DATA)
            f.write(self.tail)

    def test_info_finds_the_chunks_after_the_data(self):
        row = info(self.path)
        self.assertEqual(row["frames"], self.DATA // 4)
        self.assertEqual(row["rate_statements"],
                         [{"where": "fmt", "rate": 48000}, {"where": "smpl", "rate": 48000},
                          {"where": "iXML FILE_SAMPLE_RATE", "rate": 48000}])
        self.assertTrue(row["rates_agree"])

    def test_reads_and_writes_never_start_inside_the_data(self):
        # Every read and write of the file, as strace sees them (pread64 and
        # pwrite64 at an offset; the file is opened once). -P keeps to the
        # file: under an emulator the emulator's own reads of the program
        # are traced too.
        before = extents(self.path)
        trace = os.path.join(self.dir, "trace")
        # LeakSanitizer (in the sanitizer build) cannot run under ptrace.
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        result = subprocess.run(["strace", "-f", "-qq", "-P", self.path, "-e", "trace=pread64,pwrite64", "-o", trace,
                                 BATCH, "-r", "44100", "-i", self.path],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(b"changed", result.stdout)
        calls = 0
        for line in read(trace).decode().splitlines():
            if "pread64(" not in line and "pwrite64(" not in line:
                continue
            # pread64(fd, buf, count, offset) = n
            offset = int(line.rsplit(")", 1)[0].rsplit(",", 1)[1])
            calls += 1
            self.assertFalse(self.data_body < offset < self.data_body + self.DATA, line)
        self.assertGreater(calls, 0)

        # The data's bytes as they were, the fake smpl in them too; the real
        # statements after the data changed.
        after = extents(self.path)
        self.assertEqual([offset for offset, _ in after], [offset for offset, _ in before])
        tail_at = self.data_body + self.DATA
        expected_tail = chunk(b"smpl", smpl(22676)) + chunk(b"iXML", ixml(44100))
        for (offset, old), (_, new) in zip(before, after):
            want = bytearray(old)
            for at, block in ((tail_at, expected_tail), (12 + 36 + 8 + 4, struct.pack("<II", 44100, 176400))):
                if offset <= at < offset + len(old):
                    want[at - offset:at - offset + len(block)] = block
            self.assertEqual(bytes(new), bytes(want), offset)
        with open(self.path, "rb") as f:
            f.seek(self.fake_at)
            self.assertEqual(f.read(len(self.fake)), self.fake)
        self.assertEqual(ffprobe_rate(self.path), 44100)
        self.assertEqual(soundfile.info(self.path).samplerate, 44100)


class ImaAdpcmAiffC(unittest.TestCase):
    def test_frames_of_libsndfiles_stereo_ima4_are_those_of_its_sound_data(self):
        folder = tempfile.mkdtemp(prefix="vandrusk-walk-")
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "ima.aiff")
        soundfile.write(path, [[((i * 37) % 200 - 100) / 200, -((i * 11) % 90) / 200] for i in range(12000)],
                        48000, subtype="IMA_ADPCM", format="AIFF")
        data = read(path)
        self.assertEqual(data[8:12], b"AIFC")
        ssnd = data.index(b"SSND")
        packets = (struct.unpack_from(">I", data, ssnd + 4)[0] - 8) // 68
        comm = data.index(b"COMM")
        # COMM states fewer packets than the data holds.
        self.assertLess(struct.unpack_from(">I", data, comm + 10)[0], packets)
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_packets", "-select_streams", "a:0",
                                "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path],
                               stdout=subprocess.PIPE, check=True).stdout
        self.assertEqual(int(probe), packets)
        self.assertEqual(info(path)["frames"], packets * 64)
        self.assertEqual(soundfile.info(path).frames, packets * 64)


if __name__ == "__main__":
    unittest.main()
