"""The order in which a change in place reaches the file, as strace sees its
system calls: where the plan has more than one write (iXML, smpl, then the
header), the file's data is flushed after the others and before the
header's write, so that a power loss cannot keep the new header and drop the
rest; a file with one statement gets its one write and no flush of its own
(the run's flush of the file system at the end covers it)."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

import cut_fixtures

BATCH = cut_fixtures.BATCH
FLUSHES = ("fsync", "fdatasync")


def traced_env():
    """LeakSanitizer (in the sanitizer build) cannot run under ptrace."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def calls_on(trace, path):
    """[(call, offset or None, size or None)] that the trace shows on `path`,
    in order, the failed ones left out."""
    found = []
    with open(trace) as f:
        for line in f:
            call = re.match(r"\d+\s+(\w+)\((\d+)<([^>]*)>(.*)\)\s+= (-?\d+)", line)
            if not call or call.group(3) != path or call.group(5).startswith("-"):
                continue
            name, rest = call.group(1), call.group(4)
            if name == "pwrite64":
                size, offset = re.search(r", (\d+), (\d+)$", rest).groups()
                found.append((name, int(offset), int(size)))
            else:
                found.append((name, None, None))
    return found


@unittest.skipUnless(shutil.which("strace"), "strace is not installed")
class WriteOrderInPlace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-order-")
        cls.fixtures = {f.name: f for f in cut_fixtures.make_corpus(cls.dir)}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def traced(self, fixture):
        """The calls the in-place run makes on a copy of the fixture."""
        folder = tempfile.mkdtemp(dir=self.dir)
        path = os.path.realpath(os.path.join(folder, fixture.name))
        cut_fixtures.write(path, fixture.original)
        trace = os.path.join(folder, "trace")
        done = subprocess.run(["strace", "-f", "-y", "-qq", "-o", trace, "-e",
                               "trace=pwrite64,fsync,fdatasync,syncfs", BATCH, "-j", "1", "--rate",
                               str(cut_fixtures.TO_RATE), "--from", str(cut_fixtures.FROM_RATE), "--in-place",
                               path], stdin=subprocess.DEVNULL, capture_output=True, env=traced_env())
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(cut_fixtures.read(path), fixture.expected)
        return calls_on(trace, path)

    def test_the_others_are_flushed_before_the_header(self):
        for name in ("ixml-smpl.wav", "ixml-smpl.w64", "chained.ogg", "skeleton.ogg"):
            with self.subTest(name):
                fixture = self.fixtures[name]
                calls = self.traced(fixture)
                # The header's write is the last, of the bytes that state its rate.
                header = max(i for i, (call, _, _) in enumerate(calls) if call == "pwrite64")
                self.assertEqual(calls[header][1:], (fixture.header_at, fixture.header_size), calls)
                before = calls[:header]
                writes = [i for i, (call, _, _) in enumerate(before) if call == "pwrite64"]
                # One for each other statement before the header's: iXML and
                # smpl, another link's identification header, a fisbone.
                self.assertEqual(len(writes), len(fixture.where) - 1, calls)
                flushes = [i for i, (call, _, _) in enumerate(before) if call in FLUSHES]
                self.assertTrue(flushes and flushes[-1] > writes[-1],
                                "no flush between the other writes and the header's: %r" % calls)
                self.assertEqual(len(flushes), 1, calls)

    def test_a_failed_flush_fails_the_file_before_its_header(self):
        # A flush that fails says nothing of what reached the disk: the
        # header keeps the old rate, so that the rerun completes the file.
        fixture = self.fixtures["ixml-smpl.wav"]
        folder = tempfile.mkdtemp(dir=self.dir)
        path = os.path.join(folder, fixture.name)
        cut_fixtures.write(path, fixture.original)
        command = [BATCH, "-j", "1", "--rate", str(cut_fixtures.TO_RATE), "--from", str(cut_fixtures.FROM_RATE),
                   "--in-place", path]
        done = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=fdatasync", "-e",
                               "inject=fdatasync:error=EIO"] + command, stdin=subprocess.DEVNULL,
                              capture_output=True, env=traced_env())
        self.assertEqual(done.returncode, 1, done)
        self.assertRegex(done.stderr.decode(), r"^vandrusk-batch: %s: cannot write the rate: .*" % re.escape(path))
        # iXML and smpl changed, the header's bytes as they were.
        at, end = fixture.header_at, fixture.header_at + fixture.header_size
        self.assertEqual(cut_fixtures.read(path), fixture.expected[:at] + fixture.original[at:end]
                         + fixture.expected[end:])
        rerun = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True)
        self.assertEqual(rerun.returncode, 0, rerun.stderr)
        self.assertEqual(cut_fixtures.read(path), fixture.expected)

    def test_one_write_pays_no_flush(self):
        for name in ("plain.wav", "sox.aiff", "ffmpeg.caf", "oggenc.ogg"):
            with self.subTest(name):
                calls = self.traced(self.fixtures[name])
                self.assertEqual(len([c for c in calls if c[0] == "pwrite64"]), 1, calls)
                self.assertEqual([c for c in calls if c[0] in FLUSHES], [], calls)

    def test_the_run_ends_with_one_flush_of_the_file_system(self):
        # The changed file is kept open to the end of the run, and its file
        # system flushed once through it (syncfs), after its last write.
        for name in ("plain.wav", "ixml-smpl.wav"):
            with self.subTest(name):
                calls = self.traced(self.fixtures[name])
                self.assertEqual([c for c in calls if c[0] == "syncfs"], [("syncfs", None, None)], calls)
                self.assertEqual(calls[-1][0], "syncfs", calls)


if __name__ == "__main__":
    unittest.main()
