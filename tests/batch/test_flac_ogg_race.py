"""FLAC and Ogg Vorbis files that another program (which takes no lock)
rewrites while vandrusk-batch works on them: the program is held under
strace at a known system call, the file is changed as real writers change
it (flac re-encoding at another level, metaflac adding a tag, oggenc at
another quality, a tag editor keeping sizes, a link appended, the file cut
short) or as a hostile one does (one frame's samples and its CRC-16 changed,
the size kept), and the program let go. Into a folder the copy is refused
("changed by another program while it was copied") or written from one
consistent version of the file, no temporary left behind; in place the
change is refused, the file left as the other program wrote it. Judged by
the bytes, flac -t, metaflac, ogginfo and ffprobe."""

import os
import re
import shutil
import signal
import struct
import subprocess
import tempfile
import threading
import unittest

import ogg_pages
from test_ogg import ogginfo_faults, read, run, write

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")
NEW_RATE = 48000
COPIED = "changed by another program while it was copied"
READ = "changed by another program while it was read"
LONG_AGO = 10 ** 18  # 2001-09-09, in nanoseconds


def traced_env():
    """LeakSanitizer (in the sanitizer build) cannot run under ptrace."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


class HeldRun:
    """vandrusk-batch under strace, stopped (SIGSTOP) right after the
    `when`-th of `syscalls` that touches `path`, then let go by finish().
    The signal is taken as the call returns: a call that the kernel breaks
    off for it (copy_file_range) is made again once the program is let go,
    so only calls that run whole (reads, stats) are a known point."""

    def __init__(self, folder, path, syscalls, args, when=1):
        trace = os.path.join(folder, "trace")
        os.mkfifo(trace)
        self.process = subprocess.Popen(
            ["strace", "-f", "-qq", "-o", trace, "-P", path, "-e", "trace=" + syscalls,
             "-e", "inject=%s:signal=SIGSTOP:when=%d" % (syscalls, when), BATCH] + args,
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=traced_env())
        self.lines, self.pid = [], None
        with open(trace, "rb") as lines:
            for line in lines:
                self.lines.append(line)
                if b"--- stopped by SIGSTOP ---" in line:
                    self.pid = int(line.split()[0])
                    break
            # The rest of the trace is read as it comes, so strace never
            # waits on a full pipe.
            rest = os.dup(lines.fileno())
        os.remove(trace)
        self.drain = threading.Thread(target=self.drain_trace, args=(rest,))
        self.drain.start()
        if self.pid is None:
            self.process.kill()
            self.process.communicate()
            self.drain.join()
            raise AssertionError(b"the run never came to its stop: " + b"".join(self.lines))

    def drain_trace(self, fd):
        with open(fd, "rb") as rest:
            self.lines.extend(rest)

    def finish(self):
        os.kill(self.pid, signal.SIGCONT)
        stdout, stderr = self.process.communicate(timeout=120)
        self.drain.join()
        return subprocess.CompletedProcess(self.process.args, self.process.returncode, stdout, stderr)


def walk_reads(path, args):
    """The reads of `path` a dry run makes, (offset, bytes got) each: the
    reading and the walk of the frames or pages, up to the decision. A run
    held at the last of them is held before anything is written."""
    trace = path + ".trace"
    done = run("strace", "-f", "-qq", "-s", "0", "-o", trace, "-P", path, "-e", "trace=pread64", BATCH,
               "--dry-run", *args, env=traced_env())
    assert done.returncode == 0, done.stderr
    reads = [(int(offset), int(got)) for offset, got in
             re.findall(rb"pread64\(\d+, .*, \d+, (\d+)\) += (\d+)", read(trace))]
    os.remove(trace)
    return reads


# ---- FLAC as flac writes it, and its readers ----

def flac_crc16(data):
    crc = 0
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x8005) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def flac_frames(path):
    """The frames' offsets as flac --analyze finds them, and the file's end."""
    done = run("flac", "-s", "-a", "-o", "-", path)
    assert done.returncode == 0, done.stderr
    offsets = [int(field.split(b"=")[1]) for line in done.stdout.splitlines() if line.startswith(b"frame=")
               for field in line.split(b"\t") if field.startswith(b"offset=")]
    return offsets + [os.path.getsize(path)]


def flac_judges(path):
    """What flac -t, metaflac and ffprobe say of a FLAC file, and its
    samples as flac decodes them."""
    tested = run("flac", "-s", "-t", path)
    rate = run("metaflac", "--show-sample-rate", path).stdout.strip()
    probe = run("ffprobe", "-v", "error", "-show_entries", "stream=sample_rate", "-of", "csv=p=0", path)
    pcm = run("flac", "-s", "-d", "-c", "--force-raw-format", "--endian=little", "--sign=signed", path)
    return {"flac -t": tested.returncode, "metaflac": rate, "ffprobe": probe.stdout.strip(), "pcm": pcm.stdout}


def reencoded(level, same_size):
    """flac writes the file again from the same samples at `level`, over
    itself (flac -f truncates and writes the same file); padded to the size
    it had with `same_size`."""
    def change(path, wav):
        size, file = os.path.getsize(path), os.stat(path).st_ino
        subprocess.run(["flac", "-s", "-f", "-%d" % level, "--no-padding", "-o", path, wav], check=True)
        if same_size:
            padding = size - os.path.getsize(path) - 4
            assert padding >= 0, padding
            subprocess.run(["flac", "-s", "-f", "-%d" % level, "--padding=%d" % padding, "-o", path, wav],
                           check=True)
            assert os.path.getsize(path) == size
        assert os.stat(path).st_ino == file
    return change


def tagged(path, wav):
    # With no padding to take the tag, metaflac writes a new file and
    # renames it over the old one: every frame moves.
    file = os.stat(path).st_ino
    subprocess.run(["metaflac", "--set-tag=TITLE=retagged", path], check=True)
    assert os.stat(path).st_ino != file


def one_frame_changed(path, wav):
    """The samples of the third frame changed and its CRC-16 made to hold
    again, in place: the size, the headers and every other frame stay."""
    offsets = flac_frames(path)
    start, end = offsets[2], offsets[3]
    data = bytearray(read(path))
    middle = (start + end) // 2
    data[middle:middle + 8] = bytes(b ^ 0x5A for b in data[middle:middle + 8])
    struct.pack_into(">H", data, end - 2, flac_crc16(data[start:end - 2]))
    with open(path, "r+b") as f:
        f.write(data)


def cut_short(path, wav):
    os.truncate(path, os.path.getsize(path) - 3000)


# ---- Ogg Vorbis as oggenc writes it ----

def requality(path, wav):
    file = os.stat(path).st_ino
    subprocess.run(["oggenc", "-Q", "-q", "8", "-c", "TITLE=aaaaaaaa", "-o", path, wav], check=True)
    assert os.stat(path).st_ino == file  # oggenc truncates and writes the same file


def comment_page_changed(path, wav):
    """A tag editor that keeps the size: a comment's text changed in the
    page that holds it, and that page's CRC made to hold again."""
    data = read(path)
    at = data.rindex(b"TITLE=aaaaaaaa")
    data = data[:at] + b"TITLE=bbbbbbbb" + data[at + 14:]
    data = ogg_pages.with_crc(data, ogg_pages.page_at(data, at))
    with open(path, "r+b") as f:
        f.write(data)


def bitrate_restated(path, wav):
    """The last link's identification header states another nominal bitrate
    (its rate kept), and its page's CRC holds again: a page that holds a
    statement of the rate, changed beside it."""
    data = read(path)
    at = data.rindex(b"\x01vorbis") + 20  # after the rate and the maximum bitrate
    nominal, = struct.unpack_from("<i", data, at)
    data = data[:at] + struct.pack("<i", nominal + 8000) + data[at + 4:]
    data = ogg_pages.with_crc(data, ogg_pages.page_at(data, at))
    with open(path, "r+b") as f:
        f.write(data)


def link_appended(path, wav):
    with open(path, "ab") as f:
        f.write(read(path + ".link"))


class Race:
    """The fixtures, made once for all the cases: FLAC by flac, Ogg Vorbis
    by oggenc (one link, and a chain of two)."""

    @classmethod
    def setUpClass(cls):
        for tool in ("strace", "sox", "flac", "metaflac", "oggenc", "ogginfo", "ffprobe"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")
        cls.fixtures = tempfile.mkdtemp(prefix="vandrusk-flacrace-")
        cls.wav = os.path.join(cls.fixtures, "tone.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", "44100", "-c", "2", "-b", "16", cls.wav, "synth", "2",
                        "sine", "440", "sine", "660", "vol", "0.5"], check=True)
        cls.made = {}
        for name, command in [
                ("level0.flac", ["flac", "-s", "-0", "-o", "OUT", cls.wav]),
                ("bare.flac", ["flac", "-s", "-5", "--no-padding", "-o", "OUT", cls.wav]),
                ("verbatim.flac", ["flac", "-s", "-0", "--disable-constant-subframes",
                                   "--disable-fixed-subframes", "-o", "OUT", cls.wav]),
                ("one.ogg", ["oggenc", "-Q", "-q", "2", "-c", "TITLE=aaaaaaaa", "-o", "OUT", cls.wav]),
                ("other.ogg", ["oggenc", "-Q", "-q", "0", "-c", "TITLE=aaaaaaaa", "-o", "OUT", cls.wav])]:
            out = os.path.join(cls.fixtures, name)
            subprocess.run([out if part == "OUT" else part for part in command], check=True)
            cls.made[name] = read(out)
        # Longer than one read of the frame walk (8 s of stereo samples as
        # they are, 1.4 MB).
        long_wav = os.path.join(cls.fixtures, "long.wav")
        subprocess.run(["sox", "-V1", cls.wav, long_wav, "repeat", "3"], check=True)
        subprocess.run(["flac", "-s", "-0", "--disable-constant-subframes", "--disable-fixed-subframes",
                        "-o", os.path.join(cls.fixtures, "long.flac"), long_wav], check=True)
        cls.made["long.flac"] = read(os.path.join(cls.fixtures, "long.flac"))
        # cat one.ogg other.ogg; the link appended is other.ogg too.
        cls.made["chain.ogg"] = cls.made["one.ogg"] + cls.made["other.ogg"]
        cls.link = cls.made["other.ogg"]

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.fixtures, ignore_errors=True)

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-flacrace-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)

    def place(self, fixture, folder):
        """The fixture in `folder` as the run's input, `f` with its
        extension, and a link that may be appended to it beside it."""
        path = os.path.join(folder, "f" + os.path.splitext(fixture)[1])
        write(path, self.made[fixture])
        # Last written long ago, as an archive's files are: any write of the
        # other program gets a time of its own, however coarse the system's
        # clock.
        os.utime(path, ns=(LONG_AGO, LONG_AGO))
        write(path + ".link", self.link)
        return path

    def expected_change(self, data, ext):
        """`data` re-declared at the new rate: Ogg by this suite's own page
        walk; FLAC by a run of its own on a file nobody else writes."""
        if ext == ".ogg":
            return ogg_pages.with_rate(data, NEW_RATE)
        quiet = os.path.join(self.dir, "quiet")
        os.mkdir(quiet)
        write(os.path.join(quiet, "q.flac"), data)
        done = run(BATCH, "-r", str(NEW_RATE), "-i", os.path.join(quiet, "q.flac"))
        self.assertEqual(done.returncode, 0, done.stderr)
        changed = read(os.path.join(quiet, "q.flac"))
        shutil.rmtree(quiet)
        return changed

    def assert_consistent(self, path, version):
        """`path` is `version` (bytes of the input as some moment held them)
        re-declared, and the readers say so."""
        ext = os.path.splitext(path)[1]
        self.assertEqual(read(path), self.expected_change(version, ext))
        if ext == ".ogg":
            self.assertEqual(ogginfo_faults(path), [])
            probe = run("ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=sample_rate", "-of", "csv=p=0", path)
            self.assertEqual(probe.stdout.strip(), str(NEW_RATE).encode())
            return
        before = os.path.join(self.dir, "version.flac")
        write(before, version)
        judged, was = flac_judges(path), flac_judges(before)
        self.assertEqual((judged["flac -t"], judged["metaflac"], judged["ffprobe"]),
                         (0, str(NEW_RATE).encode(), str(NEW_RATE).encode()))
        self.assertEqual(judged["pcm"], was["pcm"])
        os.remove(before)


# (fixture, what another program does to it, the copy's outcome when the
# change comes after the decision and before the copy: "refused", or
# written from the version the copy holds, "old" or "new").
CASES = [
    ("level0.flac", "re-encoded at -8, the same size", reencoded(8, True), "refused"),
    ("level0.flac", "re-encoded at -8", reencoded(8, False), "refused"),
    # The copy reads the file it opened, which metaflac's rename leaves whole.
    ("bare.flac", "a tag added by metaflac", tagged, "old"),
    ("verbatim.flac", "one frame's samples changed", one_frame_changed, "refused"),
    ("level0.flac", "cut short", cut_short, "refused"),
    ("one.ogg", "re-encoded at another quality", requality, "refused"),
    ("one.ogg", "a comment page's body changed", comment_page_changed, "new"),
    ("chain.ogg", "the second link's comment page changed", comment_page_changed, "new"),
    ("chain.ogg", "the second link's identification page changed", bitrate_restated, "refused"),
    # The copy takes the bytes the decision was made from.
    ("one.ogg", "a link appended", link_appended, "old"),
    ("chain.ogg", "cut short", cut_short, "refused"),
]


class IntoAFolder(Race, unittest.TestCase):
    def race(self, fixture, change, hold):
        """A copy of `fixture` held by `hold` (a HeldRun of the run's folder,
        input, output and arguments), the input changed by `change`, the copy
        let go: the input, the output folder, the output, the run, and the
        input's bytes before and after the change."""
        folder = tempfile.mkdtemp(dir=self.dir)
        path = self.place(fixture, folder)
        out = os.path.join(folder, "out")
        os.mkdir(out)
        target = os.path.join(out, os.path.basename(path))
        held = hold(folder, path, target, ["-j", "1", "-r", str(NEW_RATE), "-o", out, path])
        old = read(path)
        change(path, self.wav)
        new = read(path)
        self.assertNotEqual(new, old)
        return path, out, target, held.finish(), old, new

    def check(self, raced, outcome):
        path, out, target, done, old, new = raced
        # The input is as the other program left it: the run wrote none of it.
        self.assertEqual(read(path), new)
        if outcome == "refused":
            self.assertEqual((done.returncode, done.stderr),
                             (1, ("vandrusk-batch: %s: %s\n" % (path, COPIED)).encode()), done)
            self.assertEqual(os.listdir(out), [])
            return
        self.assertEqual(done.returncode, 0, done)
        self.assertEqual(os.listdir(out), [os.path.basename(target)])
        self.assert_consistent(target, old if outcome == "old" else new)

    def test_changed_between_the_decision_and_the_copy(self):
        # Held at the first look at the output's name: the file is read and
        # its change planned, nothing is copied yet.
        def hold(folder, path, target, args):
            return HeldRun(folder, target, "%%stat", args)
        for fixture, what, change, outcome in CASES:
            with self.subTest(fixture=fixture, change=what):
                self.check(self.race(fixture, change, hold), outcome)

    def test_changed_once_copied(self):
        # Held at the second look at the output's name, just before the
        # rename: the copy is made, read back, re-declared and flushed, and holds
        # the version the decision was made from, whatever the file becomes.
        def hold(folder, path, target, args):
            return HeldRun(folder, target, "%%stat", args, when=2)
        for fixture, what, change, _ in CASES:
            with self.subTest(fixture=fixture, change=what):
                self.check(self.race(fixture, change, hold), "old")


class InPlace(Race, unittest.TestCase):
    def test_changed_between_the_walk_and_the_writes(self):
        # Held at the last read of the file, the walk of its frames (or
        # pages) done and the change planned, before the first write.
        for fixture, what, change, _ in CASES:
            with self.subTest(fixture=fixture, change=what):
                folder = tempfile.mkdtemp(dir=self.dir)
                path = self.place(fixture, folder)
                args = ["-r", str(NEW_RATE), "-i", path]
                held = HeldRun(folder, path, "pread64", args, when=len(walk_reads(path, args)))
                change(path, self.wav)
                new = read(path)
                done = held.finish()
                self.assertEqual((done.returncode, done.stderr),
                                 (1, ("vandrusk-batch: %s: %s\n" % (path, READ)).encode()), done)
                self.assertEqual(read(path), new)

    def test_changed_behind_the_walk(self):
        # Held at the read that brought the third frame, more of the walk to
        # come; that frame changed behind it: the walk reads the rest as the
        # other program left it, and plans the third frame from its old bytes.
        folder = tempfile.mkdtemp(dir=self.dir)
        path = self.place("long.flac", folder)
        args = ["-r", str(NEW_RATE), "-i", path]
        third, fourth = flac_frames(path)[2:4]
        reads = walk_reads(path, args)
        when = next(n for n, (offset, got) in enumerate(reads, 1) if offset <= third and fourth <= offset + got)
        self.assertLess(when, len(reads))
        held = HeldRun(folder, path, "pread64", args, when=when)
        one_frame_changed(path, self.wav)
        new = read(path)
        done = held.finish()
        self.assertEqual((done.returncode, done.stderr),
                         (1, ("vandrusk-batch: %s: %s\n" % (path, READ)).encode()), done)
        self.assertEqual(read(path), new)


class TwoRuns(Race, unittest.TestCase):
    """Two runs over one file: a change in place holds it exclusively
    through all its writes (every frame of a FLAC file, every link of a
    chain), a copy holds it shared until it is copied and checked; the other
    run fails "in use" meanwhile, and the held one ends as if alone."""

    OTHER = {"-o": "a copy into a folder", "-i": "a change in place"}

    def test_a_change_in_place_held_after_its_first_write(self):
        for fixture in ("level0.flac", "chain.ogg"):
            for other, what in self.OTHER.items():
                with self.subTest(fixture=fixture, other=what):
                    folder = tempfile.mkdtemp(dir=self.dir)
                    path = self.place(fixture, folder)
                    out = os.path.join(folder, "out")
                    os.mkdir(out)
                    held = HeldRun(folder, path, "pwrite64", ["-r", str(NEW_RATE), "-i", path])
                    raced = run(BATCH, "-r", "96000", *([other, out] if other == "-o" else [other]), path)
                    done = held.finish()
                    self.assertEqual((raced.returncode, raced.stderr),
                                     (1, ("vandrusk-batch: %s: in use by another program\n" % path).encode()))
                    self.assertEqual(os.listdir(out), [])
                    self.assertEqual(done.returncode, 0, done)
                    self.assert_consistent(path, self.made[fixture])

    def test_a_copy_held_before_it_copies(self):
        for fixture in ("level0.flac", "chain.ogg"):
            with self.subTest(fixture=fixture):
                folder = tempfile.mkdtemp(dir=self.dir)
                path = self.place(fixture, folder)
                out = os.path.join(folder, "out")
                os.mkdir(out)
                target = os.path.join(out, os.path.basename(path))
                held = HeldRun(folder, target, "%%stat", ["-j", "1", "-r", str(NEW_RATE), "-o", out, path])
                raced = run(BATCH, "-r", "96000", "-i", path)
                done = held.finish()
                self.assertEqual((raced.returncode, raced.stderr),
                                 (1, ("vandrusk-batch: %s: in use by another program\n" % path).encode()))
                self.assertEqual(read(path), self.made[fixture])
                self.assertEqual(done.returncode, 0, done)
                self.assert_consistent(target, self.made[fixture])


if __name__ == "__main__":
    unittest.main()
