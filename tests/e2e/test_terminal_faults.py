"""The terminal under faults: build/vandrusk ended by SIGHUP or SIGTERM at each
kind of wait and during the job, and the terminal resized at a prompt."""

import os
import re
import shutil
import signal
import struct
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pty_session import WAIT_SECONDS, Session, set_size, wave_header  # noqa: E402
from test_vandrusk import FILE_NOT_FOUND, Folder, header_fields  # noqa: E402

INPUT_ROW = 8
RATE_ROW = 20
OUTPUT_ROW = 22

# A control sequence: CSI, its parameter bytes, its final byte.
CSI = re.compile(rb"\x1b\[([0-9;?]*)([@-~])")

# The big input of the job cases: 200 MiB of samples, so that the job is
# still running when the signal lands.
BIG_DATA_SIZE = 200 * 1024 * 1024
BIG_BLOCK = 1024 * 1024

# How long each read of the big input is held before it runs. From the cache
# the job reads its samples in milliseconds, a window a test on a busy machine
# is often not scheduled in; held this long, the job is seen in its read
# phase unless the test gets no CPU for a whole second.
READ_HOLD_SECONDS = 1.0
READ_CALLS = "read,pread64,readv,preadv,preadv2"


def holding_reads_of(path):
    """A wrapper that runs the program under strace, which holds every read
    of `path` for READ_HOLD_SECONDS before letting it run and leaves every
    other call alone: only read calls stop the program for the tracer at all
    (--seccomp-bpf), and only those of `path` are held. The tracer is a
    grandchild in a session of its own (-DDD), so the process started is the
    program itself: it gets the signals, its exit status is its own and its
    terminal is untouched; strace writes nothing (-qq, its trace to
    /dev/null)."""
    return ["strace", "-DDD", "-f", "--seccomp-bpf", "-qq", "-o", os.devnull, "-P", path,
            "-e", "trace=" + READ_CALLS,
            "-e", "inject=%s:delay_enter=%d" % (READ_CALLS, READ_HOLD_SECONDS * 1e6)]


def write_big_wav(path):
    """2 channels, 44100 Hz, 16 bits; every MiB of samples random and stamped
    with its number, so that a block lost, doubled or moved shows."""
    noise = bytearray(os.urandom(BIG_BLOCK))
    with open(path, "wb") as f:
        f.write(wave_header(2, 44100, 16, BIG_DATA_SIZE))
        for block in range(BIG_DATA_SIZE // BIG_BLOCK):
            noise[0:4] = struct.pack("<I", block)
            f.write(noise)


def same_bytes(path_a, offset_a, path_b, offset_b):
    with open(path_a, "rb") as a, open(path_b, "rb") as b:
        a.seek(offset_a)
        b.seek(offset_b)
        while True:
            chunk_a = a.read(16 * BIG_BLOCK)
            chunk_b = b.read(16 * BIG_BLOCK)
            if chunk_a != chunk_b:
                return False
            if not chunk_a:
                return True


def bytes_read(pid):
    """What a process has read so far, by its I/O counters."""
    with open("/proc/%d/io" % pid) as f:
        for line in f:
            if line.startswith("rchar:"):
                return int(line.split()[1])
    return 0


def open_files(pid):
    """The paths a process has open."""
    paths = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            paths.append(os.readlink("/proc/%d/fd/%s" % (pid, fd)))
        except OSError:
            pass  # closed meanwhile
    return paths


def file_size(path):
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return -1


class SignalAtEachWait(Folder):
    """SIGHUP and SIGTERM at the input prompt, over the error box, during the
    job and in the final key wait: the process ends with 128 + the signal's
    number and leaves the terminal as it found it: its modes, the cursor
    shown, the colours reset."""

    @classmethod
    def setUpClass(cls):
        cls.big_folder = tempfile.mkdtemp(prefix="vandrusk-e2e-big-")
        write_big_wav(os.path.join(cls.big_folder, "big.wav"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.big_folder)

    def assert_terminal_left_as_found(self, s):
        self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)
        sequences = CSI.findall(bytes(s.output))
        cursor = [final for params, final in sequences if params == b"?25"]
        self.assertEqual(cursor[-1:], [b"h"], "the last cursor visibility sent")
        colours = [params for params, final in sequences if final == b"m"]
        self.assertIn(colours[-1], (b"", b"0"), "the last SGR sent: %r" % colours[-3:])
        self.assertFalse(s.screen.cursor.hidden)
        self.assertEqual((s.screen.cursor.attrs.fg, s.screen.cursor.attrs.bg),
                         ("default", "default"))
        # The final screen stays: no alternate screen.
        self.assertNotIn(b"\x1b[?1049", s.output)

    def at_prompt(self, s, signo):
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.type("sam")
        s.wait_for_text(INPUT_ROW, "sam", column=29)
        s.proc.send_signal(signo)
        self.assertEqual(s.wait_exit(), 128 + signo)
        self.assertEqual(s.row(INPUT_ROW)[:31], "   Input file?              sam")

    def in_error_box(self, s, signo):
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.type("missing.wav\r")
        s.wait_for(lambda sc: any(FILE_NOT_FOUND in sc.row_text(r) for r in range(1, 31)),
                   "the error box")
        s.proc.send_signal(signo)
        self.assertEqual(s.wait_exit(), 128 + signo)
        self.assertTrue(any(FILE_NOT_FOUND in s.row(r) for r in range(1, 31)), s.dump())

    def during_job(self, s, signo):
        # The input is read from the shared folder; the output goes to this
        # test's own folder.
        big = os.path.join(self.big_folder, "big.wav")
        out = self.path("big-out.wav")
        full = 44 + BIG_DATA_SIZE
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.type(big + "\r")
        s.wait_for_text(RATE_ROW, "   New sampling rate (Hz)?")
        s.type("8000\r")
        s.wait_for_text(OUTPUT_ROW, "   Output file name?")
        s.type(out + "\r")
        # The signal lands while the job reads the samples: a read or write
        # of a file is not broken off by a signal, so this is the time that
        # shows whether the job is held to its end. The read is held (see
        # holding_reads_of) from the moment the input is open, so the signal
        # comes before the output exists and the job is still to run.
        deadline = time.monotonic() + WAIT_SECONDS
        while big not in open_files(s.proc.pid):
            self.assertLess(time.monotonic(), deadline, "the job never opened its input")
            self.assertEqual(file_size(out), -1, "the job's read went by unseen")
        s.proc.send_signal(signo)
        self.assertEqual(file_size(out), -1, "the output began before the signal")
        seen_running = 0
        deadline = time.monotonic() + WAIT_SECONDS
        while s.proc.poll() is None:
            self.assertLess(time.monotonic(), deadline, "the program did not end after the job")
            restored = termios.tcgetattr(s.slave) == s.modes_before
            size = file_size(out)
            if restored:
                self.assertEqual(size, full, "modes restored before the output was whole")
            elif size < full:
                seen_running += 1
            time.sleep(0.001)
        self.assertGreater(seen_running, 0, "the job never seen running with the signal pending")
        self.assertEqual(s.wait_exit(), 128 + signo)
        self.assertEqual(file_size(out), full)
        fields = header_fields(out)
        self.assertEqual((fields["riff"], fields["wave"], fields["channels"], fields["rate"],
                          fields["byteRate"], fields["blockAlign"], fields["bits"]),
                         (b"RIFF", b"WAVE", 2, 8000, 32000, 4, 16))
        with open(out, "rb") as f:
            header = f.read(44)
        self.assertEqual(struct.unpack("<I", header[4:8])[0], 36 + BIG_DATA_SIZE)
        self.assertEqual((header[36:40], struct.unpack("<I", header[40:44])[0]),
                         (b"data", BIG_DATA_SIZE))
        self.assertTrue(same_bytes(big, 44, out, 44), "the samples differ")
        # The program ended right after the job: no completion line.
        self.assertEqual(s.row(28).strip(), "", s.dump())

    def in_final_wait(self, s, signo):
        s.type("sample.wav\r11025\rdone.wav\r")
        s.wait_for_text(29, "   press any key to quit")
        s.proc.send_signal(signo)
        self.assertEqual(s.wait_exit(), 128 + signo)
        self.assertEqual(header_fields(self.path("done.wav"))["rate"], 11025)
        self.assertEqual(s.row(29).rstrip(), "   press any key to quit")

    def test_each_signal_at_each_wait(self):
        # (the place, what the program is started by)
        big = os.path.join(self.big_folder, "big.wav")
        places = ((self.at_prompt, ()), (self.in_error_box, ()),
                  (self.during_job, holding_reads_of(big)), (self.in_final_wait, ()))
        for signo in (signal.SIGHUP, signal.SIGTERM):
            for place, wrapper in places:
                with self.subTest(signal=signo.name, place=place.__name__):
                    s = Session(self.folder, wrapper=wrapper)
                    try:
                        place(s, signo)
                        self.assert_terminal_left_as_found(s)
                    finally:
                        s.close()
                        for name in ("big-out.wav", "done.wav"):
                            if os.path.exists(self.path(name)):
                                os.remove(self.path(name))


class ResizeAtPrompt(Folder):
    """The terminal changes size while a prompt waits; the next operation
    takes the new size, the typed answer lands at the prompt's row, column
    29, and the program goes on to its end."""

    def resize(self, s, columns, rows):
        with s.lock:
            set_size(s.slave, columns, rows)
            s.screen.resize(rows, columns)
        os.kill(s.proc.pid, signal.SIGWINCH)

    def test_resize_then_answer(self):
        # (what, the row of the prompt the resize comes at, the sizes the
        # terminal takes there, the rows the final screen has scrolled by once
        # the job's lines pass its bottom)
        answers = {INPUT_ROW: "sample.wav", RATE_ROW: "22050", OUTPUT_ROW: "out.wav"}
        prompts = {INPUT_ROW: "   Input file?", RATE_ROW: "   New sampling rate (Hz)?",
                   OUTPUT_ROW: "   Output file name?"}
        cases = [
            ("larger at the input prompt", INPUT_ROW, [(100, 35)], 0),
            ("smaller at the rate prompt", RATE_ROW, [(60, 24)], 6),
            ("larger then smaller at the output prompt", OUTPUT_ROW, [(100, 35), (70, 26)], 4),
        ]
        for name, resized_at, sizes, scrolled in cases:
            with self.subTest(name):
                s = Session(self.folder)
                self.addCleanup(s.close)
                for row in (INPUT_ROW, RATE_ROW, OUTPUT_ROW):
                    s.wait_for_text(row, prompts[row])
                    if row == resized_at:
                        for columns, rows in sizes:
                            self.resize(s, columns, rows)
                    s.type(answers[row][:3])
                    s.wait_for_text(row, answers[row][:3], column=29)
                    # The screen drawn before the resize is still in place.
                    self.assertEqual(s.row(2).rstrip(), "   Vandrusk v1", s.dump())
                    self.assertEqual(s.row(row)[:len(prompts[row])], prompts[row], s.dump())
                    s.type(answers[row][3:] + "\r")
                columns = sizes[-1][0]
                s.wait_for_text(29 - scrolled, "   press any key to quit")
                s.type("q")
                self.assertEqual(s.wait_exit(), 0)
                for row in (INPUT_ROW, RATE_ROW, OUTPUT_ROW):
                    self.assertEqual(s.row(row - scrolled), (prompts[row].ljust(28) +
                                     answers[row]).ljust(columns), s.dump())
                self.assertEqual(s.row(24 - scrolled).rstrip(), "   Working...")
                self.assertRegex(s.row(28 - scrolled), r"^   Job completed in")
                self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)
                self.assertEqual(header_fields(self.path("out.wav"))["rate"], 22050)
                os.remove(self.path("out.wav"))


if __name__ == "__main__":
    unittest.main()
