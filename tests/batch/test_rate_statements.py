"""vandrusk-batch on files that ffmpeg, sox and libsndfile wrote (RIFF and
Wave64), given an iXML and a smpl chunk: every statement of the rate changes, byte for byte
as the tests' own chunk walk (support/chunk_walk.py) expects, and libsndfile, ffprobe and sox read
the new rate and the same frames afterwards."""

import json
import os
import shutil
import struct
import subprocess
import signal
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import chunk_walk  # noqa: E402

import soundfile

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")


def run(args):
    return subprocess.run([BATCH] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def chunks(data):
    """The chunks of a RIFF WAVE file: [(id, body)]."""
    assert data[:4] == b"RIFF" and data[8:12] == b"WAVE", data[:12]
    return chunk_walk.bodies(data)


def riff(found):
    body = b"WAVE" + b"".join(cid + struct.pack("<I", len(b)) + b + b"\0" * (len(b) & 1) for cid, b in found)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def w64_chunks(data):
    """The chunks of a Sony Wave64 file: [(id, body)], ids by their first
    four bytes (the rest of each GUID is the same for every chunk here)."""
    assert data[:4] == b"riff", data[:16]
    found = chunk_walk.bodies(data)
    assert all(cid != b"????" for cid, _ in found), found
    return found


def w64(head, found):
    body = b"".join(cid + chunk_walk.W64_TAIL + struct.pack("<Q", len(b) + 24) + b + b"\0" * (-len(b) % 8)
                    for cid, b in found)
    return head[:16] + struct.pack("<Q", 40 + len(body)) + head[24:40] + body


def recorder_ixml(indent_close="\t"):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML>\n\t<SPEED>\n'
            "\t\t<DIGITIZER_SAMPLE_RATE>48048</DIGITIZER_SAMPLE_RATE>\n"
            "\t\t<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>\n"
            "\t\t<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>\n" + indent_close + "</SPEED>\n</BWFXML>\n")


def smpl(period):
    return struct.pack("<9I", 0, 0, period, 60, 0, 0, 0, 0, 0)


def with_statements(data, ixml, period):
    """The file with an iXML chunk before its data chunk and a smpl chunk
    after everything."""
    w64_file = data[:4] == b"riff"
    found = w64_chunks(data) if w64_file else chunks(data)
    out = []
    for cid, body in found:
        if cid == b"data":
            out.append((b"iXML", ixml.encode()))
        out.append((cid, body))
    out.append((b"smpl", smpl(period)))
    return w64(data, out) if w64_file else riff(out)


def expected(data, rate, ixml, period):
    """What a change to `rate` must leave: the fmt rate and byte rate, the
    iXML body given, the smpl period; every other chunk as it was."""
    out = []
    w64_file = data[:4] == b"riff"
    for cid, body in w64_chunks(data) if w64_file else chunks(data):
        if cid == b"fmt ":
            block_align = struct.unpack_from("<H", body, 12)[0]
            body = body[:4] + struct.pack("<II", rate, rate * block_align) + body[12:]
        elif cid == b"iXML":
            assert len(ixml) == len(body)
            body = ixml.encode()
        elif cid == b"smpl":
            body = body[:8] + struct.pack("<I", period) + body[12:]
        out.append((cid, body))
    return w64(data, out) if w64_file else riff(out)


def readers(path):
    """(rate, frames) as libsndfile, ffprobe and sox each read them."""
    info = soundfile.info(path)
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                            "-show_entries", "stream=sample_rate,duration_ts", "-of", "csv=p=0", path],
                           stdout=subprocess.PIPE, check=True).stdout.decode().strip().split(",")
    # sox warns of libsndfile's 18-byte float fmt (no extension) on stderr.
    sox = [subprocess.run(["sox", "--i", option, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          check=True).stdout for option in ("-r", "-s")]
    return {"libsndfile": (info.samplerate, info.frames), "ffprobe": (int(probe[0]), int(probe[1])),
            "sox": (int(sox[0]), int(sox[1]))}


class StatementsInWrittenFiles(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-stmts-")
        self.addCleanup(shutil.rmtree, self.dir)

    def written(self):
        """48000 Hz files as ffmpeg, sox and libsndfile write them."""
        made = {}
        for name, options in {"sox-16": ["-c", "2", "-b", "16"],
                              "sox-float": ["-c", "1", "-e", "floating-point", "-b", "32"]}.items():
            path = os.path.join(self.dir, name + ".raw.wav")
            subprocess.run(["sox", "-V1", "-n", "-r", "48000"] + options + [path, "synth", "0.25", "sine", "440"],
                           check=True)
            made[name] = read(path)
        for name, options in {"ffmpeg-16": ["-c:a", "pcm_s16le"],
                              "ffmpeg-bext-24": ["-c:a", "pcm_s24le", "-write_bext", "1"]}.items():
            path = os.path.join(self.dir, name + ".raw.wav")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=300:r=48000:d=0.25",
                            "-ac", "2"] + options + [path], check=True)
            made[name] = read(path)
        for name, subtype in {"libsndfile-16": "PCM_16", "libsndfile-float": "FLOAT"}.items():
            path = os.path.join(self.dir, name + ".raw.wav")
            soundfile.write(path, [[0.1 * (i % 7), -0.1] for i in range(12000)], 48000, subtype=subtype,
                            format="WAV")
            made[name] = read(path)
        # Sony Wave64, from each writer.
        path = os.path.join(self.dir, "sox-w64.raw.w64")
        subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "16", path, "synth", "0.25", "sine",
                        "440"], check=True)
        made["sox-w64"] = read(path)
        path = os.path.join(self.dir, "ffmpeg-w64.raw.w64")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=300:r=48000:d=0.25", "-ac", "2",
                        "-c:a", "pcm_s24le", path], check=True)
        made["ffmpeg-w64"] = read(path)
        path = os.path.join(self.dir, "libsndfile-w64.raw.w64")
        soundfile.write(path, [[0.1, -0.1]] * 12000, 48000, subtype="PCM_16", format="W64")
        made["libsndfile-w64"] = read(path)
        for path in os.listdir(self.dir):
            os.remove(os.path.join(self.dir, path))
        return made

    @staticmethod
    def extension(name):
        return ".w64" if name.endswith("w64") else ".wav"

    def check(self, rate, ixml, period, in_place):
        made = self.written()
        inputs = os.path.join(self.dir, "in")
        out = os.path.join(self.dir, "out")
        os.mkdir(inputs)
        os.mkdir(out)
        before = {}
        for name, data in made.items():
            before[name] = with_statements(data, recorder_ixml(), 20833)
            with open(os.path.join(inputs, name + self.extension(name)), "wb") as f:
                f.write(before[name])
        paths = sorted(os.path.join(inputs, name + self.extension(name)) for name in made)
        frames = {name: readers(os.path.join(inputs, name + self.extension(name))) for name in made}

        result = run(["--rate", str(rate)] + (["--in-place"] if in_place else ["--output-dir", out]) + paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        for path in paths:
            self.assertIn(("changed  %s  48000 -> %d Hz (also iXML FILE_SAMPLE_RATE, smpl)\n" % (path, rate)).encode(),
                          result.stdout)
        for name in made:
            with self.subTest(name=name):
                changed = os.path.join(inputs if in_place else out, name + self.extension(name))
                self.assertEqual(read(changed), expected(before[name], rate, ixml, period))
                if not in_place:
                    self.assertEqual(read(os.path.join(inputs, name + self.extension(name))), before[name])
                for reader, (new_rate, new_frames) in readers(changed).items():
                    self.assertEqual((reader, new_rate, new_frames), (reader, rate, frames[name][reader][1]))

    def test_more_digits_into_a_folder(self):
        # The extra digit takes a tab of the indentation before </SPEED>.
        self.check(192000, recorder_ixml("").replace(">48000</FILE", ">192000</FILE"), 5208, in_place=False)

    def test_fewer_digits_in_place(self):
        # The freed byte is a space after </FILE_SAMPLE_RATE>.
        ixml = recorder_ixml().replace(">48000</FILE_SAMPLE_RATE>", ">8000</FILE_SAMPLE_RATE> ")
        self.check(8000, ixml, 125000, in_place=True)

    def test_an_ixml_chunk_without_room_is_left_alone(self):
        data = self.written()["libsndfile-16"]
        compact = "<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED></BWFXML>"
        path = os.path.join(self.dir, "full.wav")
        original = with_statements(data, compact, 20833)
        with open(path, "wb") as f:
            f.write(original)
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        for args in (["--in-place"], ["--output-dir", out]):
            with self.subTest(args=args):
                result = run(["--rate", "192000"] + args + [path])
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"no room for the new FILE_SAMPLE_RATE", result.stderr)
                self.assertEqual(read(path), original)
                self.assertEqual(os.listdir(out), [])


def extended(rate):
    """The 10 bytes of a whole rate as an 80-bit extended, big-endian."""
    width = rate.bit_length()
    return struct.pack(">HQ", 16383 + width - 1, rate << (64 - width))


# 244800 / 11 Hz, the rate of early Macintosh sound, as its nearest 80 bits.
MAC_RATE = bytes.fromhex("400DADDD1745D1745D17")


def aiff(rate_bytes, frames=1000):
    """A mono 16-bit AIFF file of `frames` frames stating the rate given."""
    comm = struct.pack(">hIh", 1, frames, 16) + rate_bytes
    ssnd = struct.pack(">II", 0, 0) + bytes((i * 7) & 0xFF for i in range(2 * frames))
    body = b"AIFF" + b"COMM" + struct.pack(">I", len(comm)) + comm + b"SSND" + struct.pack(">I", len(ssnd)) + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


class FractionalAiffRate(unittest.TestCase):
    """An AIFF rate that is no whole number: shown exactly, compared
    exactly, and replaced by the exact encoding of the new one."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-stmts-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.path = os.path.join(self.dir, "mac.aiff")
        with open(self.path, "wb") as f:
            f.write(aiff(MAC_RATE))

    def test_info_shows_the_shortest_decimal_and_json_a_number(self):
        result = run(["--info", self.path])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.split(b"\n")[1].split()[4], b"22254.545454545454545")
        result = run(["--info", "--json", self.path])
        info = json.loads(result.stdout)
        self.assertEqual(info["sample_rate"], 244800 / 11)
        self.assertEqual(info["rate_statements"], [{"where": "COMM", "rate": 244800 / 11}])
        self.assertTrue(info["rates_agree"])

    def test_from_compares_exactly_and_the_new_rate_is_exact(self):
        for near in ("22254", "22255"):
            result = run(["--rate", "22050", "--from", near, "--in-place", self.path])
            self.assertEqual(result.stdout.split(b"\n")[0],
                             ("skipped  %s  22254.545454545454545 Hz, not %s Hz" % (self.path, near)).encode())
        self.assertEqual(read(self.path), aiff(MAC_RATE))
        out = os.path.join(self.dir, "out")
        os.mkdir(out)
        for args in (["--output-dir", out], ["--in-place"]):
            with self.subTest(args=args):
                result = run(["--rate", "22050"] + args + [self.path])
                self.assertEqual(result.returncode, 0, result.stderr)
        for changed in (self.path, os.path.join(out, "mac.aiff")):
            self.assertEqual(read(changed), aiff(extended(22050)))
            self.assertEqual(readers(changed), {"libsndfile": (22050, 1000), "ffprobe": (22050, 1000),
                                                "sox": (22050, 1000)})


class HeldRun:
    """vandrusk-batch under strace, stopped (SIGSTOP) right after the first
    of `syscalls` that touches `path`: held at a known point of its work
    while the test does something else, then let go. LeakSanitizer cannot
    run under ptrace: it is off for the traced program."""

    def __init__(self, folder, path, syscalls, args):
        trace = os.path.join(folder, "trace")
        os.mkfifo(trace)
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        self.process = subprocess.Popen(
            ["strace", "-f", "-o", trace, "-P", path, "-e", "trace=" + syscalls,
             "-e", "inject=%s:signal=SIGSTOP:when=1" % syscalls, BATCH] + args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.lines = []
        self.pid = None
        with open(trace, "rb") as lines:
            for line in lines:
                self.lines.append(line)
                if b"--- stopped by SIGSTOP ---" in line:
                    self.pid = int(line.split()[0])
                    break
            # The rest of the trace is read as it comes, so strace never
            # waits on a full pipe.
            self.drain = threading.Thread(target=lambda rest=os.dup(lines.fileno()): self.drain_trace(rest))
        self.drain.start()
        assert self.pid is not None, b"the run never came to its stop: " + b"".join(self.lines)

    def drain_trace(self, fd):
        with open(fd, "rb") as rest:
            self.lines.extend(rest)

    def finish(self):
        os.kill(self.pid, signal.SIGCONT)
        stdout, stderr = self.process.communicate(timeout=120)
        self.drain.join()
        return subprocess.CompletedProcess(self.process.args, self.process.returncode, stdout, stderr)


class CopyDuringChange(unittest.TestCase):
    """A copy into a folder and a change of the same file at the same time:
    a change in place and the copy keep each other out, and a copy of a file
    that another program (which takes no lock) changed meanwhile fails
    instead of getting a patch made for other bytes."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-race-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.source = os.path.join(self.dir, "f.wav")
        made = os.path.join(self.dir, "made.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "16", made, "synth", "0.25", "sine",
                        "440"], check=True)
        self.before = with_statements(read(made), recorder_ixml(), 20833)
        os.remove(made)
        with open(self.source, "wb") as f:
            f.write(self.before)
        self.out = os.path.join(self.dir, "out")
        os.mkdir(self.out)
        self.copy = os.path.join(self.out, "f.wav")
        ixml = recorder_ixml().replace(">48000</FILE_SAMPLE_RATE>", ">44100</FILE_SAMPLE_RATE>")
        self.expected = expected(self.before, 44100, ixml, 22676)
        self.fast = expected(self.before, 192000,
                             recorder_ixml("").replace(">48000</FILE", ">192000</FILE"), 5208)

    def held_copy(self):
        """A copy held after it has read and planned, before it copies."""
        return HeldRun(self.dir, self.copy, "%%stat", ["-j", "1", "-r", "44100", "-o", self.out, self.source])

    def test_a_change_in_place_waits_for_no_copy(self):
        held = self.held_copy()
        in_place = run(["-r", "192000", "-i", self.source])
        copied = held.finish()
        self.assertEqual(in_place.returncode, 1, in_place)
        self.assertEqual(in_place.stderr,
                         ("vandrusk-batch: %s: in use by another program\n" % self.source).encode())
        self.assertEqual(read(self.source), self.before)
        self.assertEqual(copied.returncode, 0, copied)
        self.assertEqual(read(self.copy), self.expected)
        self.assertEqual(readers(self.copy)["ffprobe"][0], 44100)

    def test_a_copy_waits_for_no_change_in_place(self):
        # The change in place is held after its first write (iXML's digits).
        held = HeldRun(self.dir, self.source, "pwrite64", ["-r", "192000", "-i", self.source])
        copied = run(["-r", "44100", "-o", self.out, self.source])
        changed = held.finish()
        self.assertEqual(copied.returncode, 1, copied)
        self.assertEqual(copied.stderr, ("vandrusk-batch: %s: in use by another program\n" % self.source).encode())
        self.assertEqual(os.listdir(self.out), [])
        self.assertEqual(changed.returncode, 0, changed)
        self.assertEqual(read(self.source), self.fast)

    def test_a_file_changed_by_another_program_fails_its_copy(self):
        held = self.held_copy()
        # Another program, which takes no lock, writes the file in place.
        with open(self.source, "r+b") as f:
            f.write(self.fast)
        copied = held.finish()
        self.assertEqual(copied.returncode, 1, copied)
        self.assertEqual(copied.stderr,
                         ("vandrusk-batch: %s: changed by another program while it was copied\n"
                          % self.source).encode())
        self.assertEqual(os.listdir(self.out), [])


if __name__ == "__main__":
    unittest.main()
