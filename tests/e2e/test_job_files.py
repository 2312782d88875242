"""The files the job leaves, seen by other readers: a copy that cannot be
written whole leaves the output name as it was, a whole one replaces it, and
an input rewritten by another program while the dialogue waits is refused."""

import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import Session, make_wav, wave_header  # noqa: E402

OUTPUT_ROW = 22
FAILED_BOX = "The output file could not be written"

# Starts the program (the last argument) with writes beyond LIMIT bytes of
# any file refused, as on a full disk: SIGXFSZ ignored (which exec keeps),
# so that the write fails instead of killing the program.
FILE_SIZE_LIMIT = """
import os, resource, signal, sys
limit = int(sys.argv[1])
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
os.execv(sys.argv[2], sys.argv[2:])
"""


def sox_info(path):
    """sox's reading of a file's rate and length in samples, or its complaint."""
    done = subprocess.run(["sox", "--i", path], capture_output=True, text=True, timeout=30)
    return done.returncode, done.stdout + done.stderr


class JobFiles(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrusk-e2e-")
        self.addCleanup(shutil.rmtree, self.folder)
        self.input = self.path("sample.wav")
        make_wav(self.input)

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self, wrapper=()):
        session = Session(self.folder, wrapper=wrapper)
        self.addCleanup(session.close)
        return session

    def answer_up_to_the_output_name(self, s):
        s.wait_for_text(8, "   Input file?")
        s.type("sample.wav\r")
        s.wait_for_text(20, "   New sampling rate (Hz)?")
        s.type("22050\r")
        s.wait_for_text(OUTPUT_ROW, "   Output file name?")

    def expect_the_failed_job(self, s):
        s.wait_for(lambda sc: any(FAILED_BOX in sc.row_text(r) for r in range(1, 31)),
                   "the failed job's box")
        s.type("\r")
        s.wait_for_text(29, "   press any key to quit")
        self.assertRegex(s.row(28).rstrip(), r"^   Job failed after ")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)

    def test_full_disk_leaves_the_existing_output_as_it_was(self):
        old = os.urandom(5000)
        with open(self.path("out.wav"), "wb") as f:
            f.write(old)
        s = self.start(wrapper=(sys.executable, "-c", FILE_SIZE_LIMIT, "100000"))
        self.answer_up_to_the_output_name(s)
        s.type("out.wav\r")
        self.expect_the_failed_job(s)
        with open(self.path("out.wav"), "rb") as f:
            self.assertEqual(f.read(), old)
        self.assertEqual(sorted(os.listdir(self.folder)), ["out.wav", "sample.wav"])

    def test_full_disk_leaves_no_new_output(self):
        s = self.start(wrapper=(sys.executable, "-c", FILE_SIZE_LIMIT, "100000"))
        self.answer_up_to_the_output_name(s)
        s.type("out.wav\r")
        self.expect_the_failed_job(s)
        self.assertEqual(os.listdir(self.folder), ["sample.wav"])

    def test_whole_copy_replaces_the_output_and_keeps_its_mode(self):
        with open(self.path("out.wav"), "wb") as f:
            f.write(os.urandom(5000))
        os.chmod(self.path("out.wav"), 0o640)
        s = self.start()
        self.answer_up_to_the_output_name(s)
        s.type("out.wav\r")
        s.wait_for_text(29, "   press any key to quit")
        self.assertRegex(s.row(28).rstrip(), r"^   Job completed in ")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        code, info = sox_info(self.path("out.wav"))
        self.assertEqual(code, 0, info)
        self.assertRegex(info, r"Sample Rate\s*:\s*22050\n")
        self.assertRegex(info, r"Duration\s*:.*= 250000 samples")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("out.wav")).st_mode), 0o640)
        self.assertEqual(sorted(os.listdir(self.folder)), ["out.wav", "sample.wav"])

    def test_input_rewritten_at_the_output_prompt_is_refused(self):
        # An editor exports the file anew while the dialogue waits: a LIST
        # chunk now stands before the samples.
        rewritten = (wave_header(2, 44100, 16, 4000)[:36] + b"LIST" +
                     (26).to_bytes(4, "little") + b"INFOISFT" + (14).to_bytes(4, "little") +
                     b"an editor\0\0\0\0\0" + b"data" + (4000).to_bytes(4, "little") +
                     os.urandom(4000))
        rewritten = rewritten[:4] + (len(rewritten) - 8).to_bytes(4, "little") + rewritten[8:]
        for output in ("", "out.wav"):
            with self.subTest(output=output or "the input itself"):
                make_wav(self.input)
                s = self.start()
                self.answer_up_to_the_output_name(s)
                with open(self.input, "wb") as f:
                    f.write(rewritten)
                s.type(output + "\r")
                self.expect_the_failed_job(s)
                with open(self.input, "rb") as f:
                    self.assertEqual(f.read(), rewritten)
                code, info = sox_info(self.input)
                self.assertEqual(code, 0, info)
                self.assertRegex(info, r"Sample Rate\s*:\s*44100\n")
                self.assertEqual(os.listdir(self.folder), ["sample.wav"])


if __name__ == "__main__":
    unittest.main()
