"""vandrusk-batch on iXML chunks that are hard to change: a long shift of
the chunk's text killed at each of its writes and completed by the rerun,
and bodies an XML reader sees otherwise than a naive scan. The WAVE files
are sox's, the iXML chunk put before their data chunk; xmllint judges every
rewritten body."""

import os
import shutil
import subprocess
import tempfile
import unittest

from test_rate_statements import chunks, riff

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def ixml_body(data):
    found = [body for cid, body in chunks(data) if cid == b"iXML"]
    assert len(found) == 1, found
    return found[0]


def untraced_leaks():
    """LeakSanitizer (in the sanitizer build) cannot run under ptrace."""
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


class IxmlFixtures(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-ixml-")
        self.addCleanup(shutil.rmtree, self.dir)
        source = os.path.join(self.dir, "sox.wav")
        subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-c", "1", "-b", "16", source,
                        "synth", "0.05", "sine", "440"], check=True)
        self.wave = read(source)

    def with_ixml(self, body):
        out = []
        for cid, chunk in chunks(self.wave):
            if cid == b"data":
                out.append((b"iXML", body))
            out.append((cid, chunk))
        return riff(out)

    def path(self, name):
        return os.path.join(self.dir, name)

    def xmllint_accepts(self, body, name):
        path = self.path(name + ".xml")
        write(path, body.rstrip(b"\0"))
        done = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, "xmllint refuses the iXML body: " + done.stderr)


class IxmlShiftKilled(IxmlFixtures):
    """221 KB of iXML whose only free whitespace is the padding after the
    root element: 48000 -> 192000 moves everything from the value to the
    padding by one byte. A kill at any write, then the documented rerun,
    leaves the file an uncut run leaves."""

    def fixture(self):
        tracks = b"".join(b"<TRACK><CHANNEL_INDEX>%d</CHANNEL_INDEX><NAME>Track-%05d</NAME></TRACK>" % (i, i)
                          for i in range(3000))
        body = (b'<?xml version="1.0" encoding="UTF-8"?><BWFXML><SPEED><FILE_SAMPLE_RATE>48000'
                b"</FILE_SAMPLE_RATE></SPEED><TRACK_LIST>" + tracks + b"</TRACK_LIST></BWFXML>")
        body += b" " * 64
        self.assertGreater(len(body), 220_000)
        self.assertLess(len(body), 222_000)
        return self.with_ixml(body)

    def test_kill_at_each_write_then_rerun(self):
        original = self.fixture()
        whole = self.path("whole.wav")
        write(whole, original)
        done = subprocess.run([BATCH, "-r", "192000", "--from", "48000", "-i", whole], capture_output=True)
        self.assertEqual(done.returncode, 0, done)
        expected = read(whole)
        self.assertIn(b"<FILE_SAMPLE_RATE>192000</FILE_SAMPLE_RATE>", ixml_body(expected))
        self.xmllint_accepts(ixml_body(expected), "whole")

        cut = self.path("cut.wav")
        kills = 0
        for when in range(1, 20):
            write(cut, original)
            traced = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=pwrite64",
                                     "-e", "inject=pwrite64:signal=SIGKILL:when=%d" % when,
                                     BATCH, "-q", "-r", "192000", "--from", "48000", "-i", cut],
                                    capture_output=True, env=untraced_leaks())
            if traced.returncode == 0:
                break  # fewer writes than `when`: the run went through
            self.assertEqual(traced.returncode, -9, traced)  # strace dies of the same signal
            kills += 1
            rerun = subprocess.run([BATCH, "-r", "192000", "--from", "48000", "-i", cut],
                                   capture_output=True)
            self.assertEqual(rerun.returncode, 0, rerun)
            got = read(cut)
            self.xmllint_accepts(ixml_body(got), "cut-%d" % when)
            self.assertEqual(got, expected, "the rerun after a kill at write %d differs from an uncut run" % when)
        # At least the iXML write and the header's were cut.
        self.assertGreaterEqual(kills, 2)


if __name__ == "__main__":
    unittest.main()
