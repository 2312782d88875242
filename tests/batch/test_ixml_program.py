"""vandrusk-batch on iXML chunks that are hard to change: a long shift of
the chunk's text refused in place and, into a folder, killed at each of its
writes and completed by the rerun,
and bodies an XML reader sees otherwise than a naive scan. The WAVE files
are sox's, the iXML chunk put before their data chunk; xmllint judges every
rewritten body."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from test_rate_statements import chunks, read, riff

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def ixml_body(data):
    found = [body for cid, body in chunks(data) if cid == b"iXML"]
    assert len(found) == 1, found
    return found[0]


def text(body):
    """The body as text: UTF-16 after its byte order mark, else byte for byte."""
    return body[2:].decode("utf-16-le") if body[:2] == b"\xff\xfe" else body.decode("latin-1")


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
    padding by one byte. In place that move is refused, the file left as it
    was (a crash could tear so long a write, and no rerun could mend it);
    into a folder a kill at any write, then the documented rerun, leaves the
    copy an uncut run leaves."""

    def fixture(self):
        tracks = b"".join(b"<TRACK><CHANNEL_INDEX>%d</CHANNEL_INDEX><NAME>Track-%05d</NAME></TRACK>" % (i, i)
                          for i in range(3000))
        body = (b'<?xml version="1.0" encoding="UTF-8"?><BWFXML><SPEED><FILE_SAMPLE_RATE>48000'
                b"</FILE_SAMPLE_RATE></SPEED><TRACK_LIST>" + tracks + b"</TRACK_LIST></BWFXML>")
        body += b" " * 64
        self.assertGreater(len(body), 220_000)
        self.assertLess(len(body), 222_000)
        return self.with_ixml(body)

    def test_refused_in_place_with_the_file_as_it_was(self):
        original = self.fixture()
        path = self.path("in-place.wav")
        write(path, original)
        done = subprocess.run([BATCH, "-r", "192000", "--from", "48000", "-i", path], capture_output=True)
        self.assertEqual(done.returncode, 1, done)
        self.assertIn(b"--output-dir", done.stderr)
        self.assertEqual(read(path), original)

    def test_into_a_folder_a_kill_at_each_write_then_rerun(self):
        original = self.fixture()
        source = self.path("take.wav")
        write(source, original)
        whole = self.path("whole")
        os.mkdir(whole)
        command = [BATCH, "-q", "-r", "192000", "--from", "48000", "-o"]
        done = subprocess.run(command + [whole, source], capture_output=True)
        self.assertEqual(done.returncode, 0, done)
        expected = read(os.path.join(whole, "take.wav"))
        self.assertIn(b"<FILE_SAMPLE_RATE>192000</FILE_SAMPLE_RATE>", ixml_body(expected))
        self.xmllint_accepts(ixml_body(expected), "whole")

        kills = 0
        for when in range(1, 20):
            out = self.path("out-%d" % when)
            os.mkdir(out)
            traced = subprocess.run(["strace", "-f", "-o", "/dev/null", "-e", "trace=pwrite64",
                                     "-e", "inject=pwrite64:signal=SIGKILL:when=%d" % when]
                                    + command + [out, source], capture_output=True, env=untraced_leaks())
            if traced.returncode == 0:
                break  # fewer writes than `when`: the run went through
            self.assertEqual(traced.returncode, -9, traced)  # strace dies of the same signal
            kills += 1
            self.assertFalse(os.path.exists(os.path.join(out, "take.wav")), "a final name after a kill")
            rerun = subprocess.run(command + [out, source], capture_output=True)
            self.assertEqual(rerun.returncode, 0, rerun)
            got = read(os.path.join(out, "take.wav"))
            self.xmllint_accepts(ixml_body(got), "cut-%d" % when)
            self.assertEqual(got, expected, "the rerun after a kill at write %d differs from an uncut run" % when)
            self.assertEqual(read(source), original)
        # At least the iXML write and the header's were cut.
        self.assertGreaterEqual(kills, 2)


RECORDER_UTF16 = ('<?xml version="1.0" encoding="UTF-16"?>\n<BWFXML>\n\t<SPEED>\n'
                  "\t\t<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>\n\t</SPEED>\n</BWFXML>\n")


class IxmlAsAReaderSeesIt(IxmlFixtures):
    """What --info shows and what a change writes, for bodies where an XML
    reader sees other statements than a scan for the first
    <FILE_SAMPLE_RATE> inside a <SPEED>; xmllint reads the results."""

    CASES = [
        # name, body, the iXML rates --info shows (or None: cannot be read),
        # the new rate, whether the change goes through
        ("nested before the direct one",
         b"<BWFXML>\n<SPEED>\n<OTHER><FILE_SAMPLE_RATE>1</FILE_SAMPLE_RATE></OTHER>\n"
         b"<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>\n</SPEED>\n</BWFXML>\n", [48000], 44100, True),
        ("two SPEED elements",
         b"<BWFXML>\n<SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED>\n"
         b"<SPEED><FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE></SPEED>\n</BWFXML>\n", [48000, 44100], 96000, True),
        ("an apostrophe in a comment of the DOCTYPE's subset",
         b"<!DOCTYPE BWFXML [\n<!-- don't -->\n]>\n<BWFXML><SPEED><FILE_SAMPLE_RATE>48000"
         b"</FILE_SAMPLE_RATE></SPEED></BWFXML>\n", [48000], 192000, True),
        ("UTF-16", b"\xff\xfe" + RECORDER_UTF16.encode("utf-16-le"), [48000], 192000, True),
        ("the only whitespace in a text node",
         b"<BWFXML><NOTE>x<!-- --> </NOTE><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>"
         b"</SPEED></BWFXML>", [48000], 192000, False),
        ("unclosed markup before the statement",
         b'<BWFXML><NOTE a="x></NOTE><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED>'
         b"</BWFXML>\n ", None, 44100, False),
    ]

    def xpath(self, path, expression):
        done = subprocess.run(["xmllint", "--xpath", expression, path], capture_output=True, check=True)
        return done.stdout.decode().strip()

    def reader_rates(self, body, name):
        """/*/SPEED/FILE_SAMPLE_RATE as xmllint reads them; None when it cannot."""
        path = self.path(name + ".xml")
        write(path, body.rstrip(b"\0"))
        if subprocess.run(["xmllint", "--noout", path], capture_output=True).returncode != 0:
            return None
        count = int(float(self.xpath(path, "count(/*/SPEED/FILE_SAMPLE_RATE)")))
        return [int(self.xpath(path, "string((/*/SPEED/FILE_SAMPLE_RATE)[%d])" % i)) for i in range(1, count + 1)]

    def test_info_and_change(self):
        for name, body, rates, new_rate, changes in self.CASES:
            with self.subTest(name):
                self.assertEqual(self.reader_rates(body, "before"), rates, "xmllint reads the fixture otherwise")
                path = self.path("case.wav")
                write(path, self.with_ixml(body))
                original = read(path)
                info = subprocess.run([BATCH, "--info", "--json", path], capture_output=True)
                row = json.loads(info.stdout)
                if rates is None:
                    self.assertEqual(info.returncode, 1)
                    self.assertFalse(row["ok"])
                    self.assertTrue(row["error"].startswith("iXML chunk cannot be read: "), row["error"])
                else:
                    self.assertEqual(info.returncode, 0, info)
                    self.assertEqual([s["rate"] for s in row["rate_statements"] if s["where"].startswith("iXML")],
                                     rates)
                    self.assertEqual(row["rates_agree"], len(set(rates + [48000])) == 1)
                done = subprocess.run([BATCH, "-r", str(new_rate), "--from", "48000", "-i", path],
                                      capture_output=True)
                got = read(path)
                if not changes:
                    self.assertEqual(done.returncode, 1, done)
                    self.assertEqual(got, original, "a failed change wrote to the file")
                    continue
                self.assertEqual(done.returncode, 0, done)
                self.assertEqual(len(got), len(original))
                self.assertEqual(self.reader_rates(ixml_body(got), "after"), [new_rate] * len(rates))
                # Everything but the statements' text and whitespace is as it was.
                self.assertEqual(text(ixml_body(got)).replace("%d" % new_rate, "#").split(),
                                 text(ixml_body(original)).replace("48000", "#").replace("44100", "#").split())


if __name__ == "__main__":
    unittest.main()
