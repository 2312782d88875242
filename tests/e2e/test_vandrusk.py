"""End-to-end runs of build/vandrusk in an 80x30 pseudo-terminal rendered by pyte."""

import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pty_session  # noqa: E402
from pty_session import Session, make_wav  # noqa: E402

TEXT = (0, 15)    # black on bright white
PROMPT = (8, 15)  # dark grey on bright white

INPUT_ROW = 8
RATE_ROW = 20
OUTPUT_ROW = 22
ANSWER_ROWS = (INPUT_ROW, RATE_ROW, OUTPUT_ROW)

FILE_NOT_FOUND = "          File not found.\\nPlease enter a valid filename"


def header_fields(path):
    with open(path, "rb") as f:
        header = f.read(44)
    channels, rate, byte_rate, block, bits = struct.unpack("<HIIHH", header[22:36])
    return {"riff": header[0:4], "wave": header[8:12], "channels": channels, "rate": rate,
            "byteRate": byte_rate, "blockAlign": block, "bits": bits}


def sample_bytes(path):
    with open(path, "rb") as f:
        return f.read()[44:]


class Folder(unittest.TestCase):
    """A fresh folder with the sample WAV (2 channels, 44100 Hz, 16 bits,
    1000000 data bytes) for each test."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrusk-e2e-")
        self.addCleanup(shutil.rmtree, self.folder)
        make_wav(os.path.join(self.folder, "sample.wav"))

    def start(self, **kwargs):
        session = Session(self.folder, **kwargs)
        self.addCleanup(session.close)
        return session

    def path(self, name):
        return os.path.join(self.folder, name)


class GoodRun(Folder):
    """The whole dialogue on the sample file, answered key by key."""

    def setUp(self):
        super().setUp()
        self.s = self.start()
        s = self.s
        s.wait_for_text(INPUT_ROW, "   Input file?")
        # Keys the editor drops arrive too: Ctrl+C (no signal), Esc alone,
        # Alt+x, cursor and function keys in several encodings.
        s.type("\x03")
        s.type("\x1b")
        time.sleep(0.1)  # long enough for the Esc to stand alone
        s.type("sam\x1bx\x1b[Dple\x1b[1;5C\x1bOP\x1b[15~\x1b[3~.wav")
        s.wait_for_text(INPUT_ROW, "sample.wav", column=29)
        s.type("\r")
        s.wait_for_text(RATE_ROW, "   New sampling rate (Hz)?")
        s.type("22050\r")
        s.wait_for_text(OUTPUT_ROW, "   Output file name?")
        s.type("out.wav\r")
        s.wait_for_text(29, "   press any key to quit")

    def test_screen_rows_and_colours(self):
        s = self.s
        rows = {
            2: ("   Vandrusk v1", TEXT),
            INPUT_ROW: ("   Input file?", PROMPT),
            11: ("                            FILE DATA", TEXT),
            13: ("                            Channels     2", TEXT),
            14: ("                            Sample rate  44100 Hz", TEXT),
            15: ("                            Resolution   16 bits", TEXT),
            16: ("                            Length       250000 samples", TEXT),
            17: ("                            Duration     5.67 seconds", TEXT),
            RATE_ROW: ("   New sampling rate (Hz)?", PROMPT),
            OUTPUT_ROW: ("   Output file name?", PROMPT),
            24: ("   Working...", PROMPT),
            29: ("   press any key to quit", PROMPT),
        }
        for row, (text, colours) in rows.items():
            with self.subTest(row=row):
                self.assertEqual(s.row(row)[:28].rstrip() if row in ANSWER_ROWS else
                                 s.row(row).rstrip(), text)
                self.assertEqual(s.colours(row, 4), colours)
        self.assertRegex(s.row(28).rstrip(), r"^   Job completed in (0|\.\d|\d+(\.\d)?) seconds$")
        self.assertEqual(s.colours(28, 4), PROMPT)
        for row, answer in ((INPUT_ROW, "sample.wav"), (RATE_ROW, "22050"), (OUTPUT_ROW, "out.wav")):
            with self.subTest(answer=answer):
                self.assertEqual(s.row(row)[28:].rstrip(), answer)
                self.assertEqual(s.colours(row, 29), TEXT)
        for row in (1, 5, 6, 7, 9, 10, 12, 18, 19, 21, 23, 25, 26, 27, 30):
            with self.subTest(blank=row):
                self.assertEqual(s.row(row).strip(), "")
                self.assertEqual(s.colours(row, 1), TEXT)
        # The cursor rests, hidden, on row 30 during the key wait.
        self.assertEqual((s.screen.cursor.y, s.screen.cursor.x), (29, 0))
        self.assertTrue(s.screen.cursor.hidden)
        self.assertEqual(s.screen.title, "Vandrusk")
        # The window set-up asks for 80 columns by 30 rows.
        self.assertIn(b"\x1b[8;30;80t", s.output)

    def test_output_file(self):
        self.s.type("q")
        self.assertEqual(self.s.wait_exit(), 0)
        out = header_fields(self.path("out.wav"))
        self.assertEqual((out["riff"], out["wave"], out["channels"], out["rate"], out["byteRate"],
                          out["blockAlign"], out["bits"]),
                         (b"RIFF", b"WAVE", 2, 22050, 88200, 4, 16))
        self.assertEqual(sample_bytes(self.path("out.wav")), sample_bytes(self.path("sample.wav")))

    def test_exit_restores_the_terminal_and_leaves_the_key(self):
        s = self.s
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)
        self.assertFalse(s.screen.cursor.hidden)
        self.assertTrue(s.output.endswith(b"\x1b[0m\x1b[?25h\x1b[?7h"), s.output[-40:])
        # The final screen stays: no alternate screen, nothing cleared.
        self.assertNotIn(b"\x1b[?1049", s.output)
        self.assertEqual(s.row(29).rstrip(), "   press any key to quit")
        # The key that ended the wait is still there for the next reader.
        self.assertEqual(s.left_in_queue(), b"q")

    def test_no_control_bytes_reach_the_terminal_raw(self):
        # Only the escape sequences' own ESC (no bell on a good run).
        controls = {b for b in self.s.output if b < 32 or b == 127}
        self.assertEqual(controls, {27})


class TypedAhead(Folder):
    def test_answers_typed_before_the_prompts(self):
        s = self.start()
        # Everything at once, before the program has drawn anything.
        s.type("sample.wav\r44100.4\rahead.wav\rz")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(s.row(INPUT_ROW)[28:].rstrip(), "sample.wav")
        self.assertEqual(s.row(RATE_ROW)[28:].rstrip(), "44100.4")
        self.assertEqual(s.row(OUTPUT_ROW)[28:].rstrip(), "ahead.wav")
        self.assertEqual(header_fields(self.path("ahead.wav"))["rate"], 44100)
        self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)
        self.assertEqual(s.left_in_queue(), b"z")


class StandardInputFromFile(Folder):
    def test_prompts_read_the_terminal_not_standard_input(self):
        with open(self.path("answers.txt"), "wb") as f:
            f.write(b"bogus.wav\r\n8000\r\nfromstdin.wav\r\n")
        with open(self.path("answers.txt"), "rb") as answers:
            s = self.start(stdin=answers)
            s.wait_for_text(INPUT_ROW, "   Input file?")
            s.type("sample.wav\r11025\rtyped.wav\r")
            s.wait_for_text(29, "   press any key to quit")
            s.type("k")
            self.assertEqual(s.wait_exit(), 0)
            # Not a byte of the file was read.
            self.assertEqual(os.lseek(answers.fileno(), 0, os.SEEK_CUR), 0)
        self.assertEqual(s.row(INPUT_ROW)[28:].rstrip(), "sample.wav")
        self.assertEqual(header_fields(self.path("typed.wav"))["rate"], 11025)
        self.assertFalse(os.path.exists(self.path("fromstdin.wav")))


class ErrorBox(Folder):
    def box_shown(self, screen, message):
        return any(message in screen.row_text(r) for r in range(1, screen.lines + 1))

    def box_row(self, s, text):
        for r in range(1, s.screen.lines + 1):
            if text in s.row(r):
                return r
        return None

    def test_missing_file_box_bell_and_retry(self):
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        # The retry's answer is typed ahead: it is queued when the box comes.
        s.type("missing.wav\rsample.wav\r")
        s.wait_for(lambda sc: self.box_shown(sc, FILE_NOT_FOUND), "the error box")
        # One bell, rung before the box was drawn.
        self.assertEqual(len(s.screen.bells), 1)
        self.assertFalse(any(FILE_NOT_FOUND in line for line in s.screen.bells[0]))
        message_row = self.box_row(s, FILE_NOT_FOUND)
        self.assertIsNotNone(message_row)
        caption_rows = [r for r in range(1, 31) if "              ERROR" in s.row(r)]
        self.assertTrue(caption_rows and caption_rows[0] < message_row, s.dump())
        self.assertIsNotNone(self.box_row(s, "[ OK ]"))
        # The box is modal: the queued retry has not gone through, and a key
        # other than Enter, Space or Esc leaves it up.
        s.type("x")
        s.wait_until_read()
        self.assertIsNotNone(self.box_row(s, FILE_NOT_FOUND))
        self.assertEqual(s.row(INPUT_ROW)[28:].strip(), "missing.wav")
        s.type("\r")
        # The queued answer goes to the new pass's prompt: no "x" in it.
        s.wait_for_text(RATE_ROW, "   New sampling rate (Hz)?")
        self.assertEqual(s.row(INPUT_ROW)[28:].rstrip(), "sample.wav")
        self.assertIsNone(self.box_row(s, FILE_NOT_FOUND))
        self.assertEqual(s.row(2).rstrip(), "   Vandrusk v1")
        s.type("\r\r")
        s.wait_for_text(29, "   press any key to quit")
        s.type(" ")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(len(s.screen.bells), 1)
        # The screen under the box came back before the new pass cleared it:
        # replay the output up to the end of the write after the box (each
        # write begins by hiding the cursor) and compare with the screen
        # the bell rang over.
        box_end = s.output.index(b"[ OK ]")
        redraw = s.output.index(b"\x1b[?25l", box_end)
        after_redraw = s.output.index(b"\x1b[?25l", redraw + 1)
        replay = pty_session.Screen16(80, 30)
        pty_session.pyte.ByteStream(replay).feed(bytes(s.output[:after_redraw]))
        self.assertEqual([replay.row_text(r) for r in range(1, 31)], s.screen.bells[0])

    def test_each_fault_beeps_and_shows_its_texts(self):
        with open(self.path("notwave.bin"), "wb") as f:
            f.write(b"RIFF\0\0\0\0JUNK" + bytes(40))
        make_wav(self.path("eight.wav"), bits=8, frames=100)
        make_wav(self.path("float.wav"), frames=100, format_tag=3)
        s = self.start()
        # Message and caption exactly as passed, leading spaces and all: each
        # is anchored at the frame (the caption one cell in, the message two).
        cases = [("notwave.bin", " This is not a Wave file", "          ERROR", "\x1b"),
                 ("float.wav", "This is not a PCM format Wave file", "                 ERROR", " "),
                 ("eight.wav", "This is not a 16-bit Wave file", "            ERROR", " "),
                 ("", FILE_NOT_FOUND, "              ERROR", "\r")]
        for count, (name, message, caption, dismiss) in enumerate(cases, start=1):
            with self.subTest(name=name):
                s.wait_for(lambda sc: sc.row_text(INPUT_ROW).rstrip() == "   Input file?",
                           "an empty input prompt")
                s.type(name + "\r")
                s.wait_for(lambda sc: self.box_shown(sc, "\u2502  " + message + " "),
                           "the box of %r" % name)
                self.assertEqual(len(s.screen.bells), count)
                self.assertIsNotNone(self.box_row(s, "\u2502 " + caption + " "), s.dump())
                s.type(dismiss)
                s.wait_for(lambda sc: not self.box_shown(sc, message), "the box to go")
        s.wait_for_text(INPUT_ROW, "   Input file?")


class Utf8Name(Folder):
    def test_utf8_names_open_and_show_in_their_columns(self):
        name = "grüße-日本.wav"
        os.rename(self.path("sample.wav"), self.path(name))
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.type(name + "\r")
        s.wait_for_text(RATE_ROW, "   New sampling rate (Hz)?")
        # One cell per byte: the name's 18 bytes take columns 29 to 46, each
        # character shown in its first cell (a wide one over two, the second
        # of which pyte keeps empty), the cells left over blank.
        cells = [s.cell(INPUT_ROW, c) for c in range(29, 47)]
        self.assertEqual(cells, ["g", "r", "ü", " ", "ß", " ", "e", "-", "日", "", " ",
                                 "本", "", " ", ".", "w", "a", "v"])
        self.assertEqual(s.row(INPUT_ROW)[46:].strip(), "")
        s.type("48000\rneu-ä.wav\r")
        s.wait_for_text(29, "   press any key to quit")
        s.type("\r")
        self.assertEqual(s.wait_exit(), 0)
        self.assertEqual(header_fields(self.path("neu-ä.wav"))["rate"], 48000)

    def test_bytes_that_are_no_utf8_show_as_code_page_437(self):
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        # C9 CD: no UTF-8, so C9 shows as its glyph; CD BB is U+037B. A lone
        # 80. CC 81 is valid UTF-8 but a combining mark, which takes no
        # column of its own: both bytes show as glyphs.
        s.type(b"\xc9\xcd\xbb \x80 \xcc\x81\r")
        s.wait_for(lambda sc: any("File not found." in sc.row_text(r) for r in range(1, 31)),
                   "the error box")
        self.assertEqual(s.row(INPUT_ROW)[28:].rstrip(), "\u2554\u037b  \u00c7 \u2560\u00fc")


class Signals(Folder):
    def test_sigterm_at_a_prompt_restores_the_terminal(self):
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.type("sam")
        s.wait_for_text(INPUT_ROW, "sam", column=29)
        s.proc.send_signal(signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)
        self.assertFalse(s.screen.cursor.hidden)
        self.assertEqual(s.row(INPUT_ROW)[:31], "   Input file?              sam")

    def test_sigterm_while_writing_takes_effect_after_the_write(self):
        # 100 MB of samples (a sparse file): the write takes a good while.
        data_size = 100 * 1000 * 1000
        with open(self.path("big.wav"), "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVEfmt " +
                    struct.pack("<IHHIIHH", 16, 1, 2, 44100, 176400, 4, 16) + b"data" +
                    struct.pack("<I", data_size))
            f.truncate(44 + data_size)
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.type("big.wav\r8000\rbig-out.wav\r")
        s.wait_for_text(24, "   Working...")
        s.proc.send_signal(signal.SIGTERM)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGTERM)
        # The output is whole, and the program ended right after writing it.
        self.assertEqual(os.path.getsize(self.path("big-out.wav")), 44 + data_size)
        self.assertEqual(header_fields(self.path("big-out.wav"))["rate"], 8000)
        self.assertEqual(s.row(28).strip(), "")
        self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)

    def test_sighup_restores_the_terminal(self):
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        s.proc.send_signal(signal.SIGHUP)
        self.assertEqual(s.wait_exit(), 128 + signal.SIGHUP)
        self.assertEqual(termios.tcgetattr(s.slave), s.modes_before)


class ScreenSize(Folder):
    def test_at_most_255_columns_are_used(self):
        s = self.start(columns=300)
        s.wait_for_text(INPUT_ROW, "   Input file?")
        self.assertEqual(s.colours(30, 255), TEXT)
        self.assertEqual(s.colours(30, 256), ("default", "default"))
        self.assertEqual(s.row(30)[255:].strip(), "")

    def test_a_shorter_terminal_scrolls(self):
        s = self.start(rows=24)
        s.type("sample.wav\r12000\r\r")
        s.wait_for_text(23, "   press any key to quit")
        self.assertRegex(s.row(22), r"^   Job completed in")
        self.assertEqual(s.row(18).rstrip(), "   Working...")
        s.type("q")
        self.assertEqual(s.wait_exit(), 0)
        # An empty output name writes over the input.
        self.assertEqual(header_fields(self.path("sample.wav"))["rate"], 12000)


class NoTerminal(unittest.TestCase):
    def test_message_and_failure_at_once(self):
        started = time.monotonic()
        done = subprocess.run([os.path.abspath(pty_session.VANDRUSK)], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              start_new_session=True, timeout=10)
        elapsed = time.monotonic() - started
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(b"no terminal", done.stderr)
        self.assertEqual(done.stdout, b"")
        self.assertLess(elapsed, 2.0)


class Figures(Folder):
    # What the machine's load adds to each wake-up (scheduler, caches) it adds
    # to the reference loop's alike, so the dialogue is judged against that
    # loop in the same windows: within this factor of it, plus this share of
    # a core. Copies of the loop itself differ by up to a half in one window,
    # and with busy processes on every core a wake-up of the dialogue costs
    # up to a third more than one of the loop (more code and data to bring
    # back into the caches). Waking four times as often as it should shows as
    # two to four times the loop's share; spinning as forty times and more.
    REFERENCE_FACTOR = 2.0
    REFERENCE_ALLOWANCE = 0.005

    def test_time_to_first_screen_and_cpu_while_waiting(self):
        s = self.start()
        s.wait_for_text(INPUT_ROW, "   Input file?")
        first_screen = time.monotonic() - s.started
        self.assertLess(first_screen, 2.0)
        if os.environ.get("VANDRUSK_EMULATED"):
            self.skipTest("under qemu-user the emulator's own work counts as the program's "
                          "CPU time: the share is not the program's")
        reference = pty_session.PollReference()
        self.addCleanup(reference.close)
        time.sleep(0.2)  # under way before the first window
        # Three windows of 2 s at the input prompt, the reference loop beside
        # it. Other load falls on the two unevenly from window to window, so
        # the window where the dialogue comes off best counts: work the
        # dialogue does on every wake-up shows in each window alike.
        windows = []
        for _ in range(3):
            pids = (s.proc.pid, reference.proc.pid)
            before = [pty_session.run_seconds(pid) for pid in pids]
            started = time.monotonic()
            time.sleep(2.0)
            after = [pty_session.run_seconds(pid) for pid in pids]
            elapsed = time.monotonic() - started
            windows.append(tuple((a - b) / elapsed for a, b in zip(after, before)))
        print("\ntime to first screen: %.1f ms; CPU while waiting at the prompt, "
              "dialogue / 1 ms poll loop: %s of a core"
              % (first_screen * 1000,
                 ", ".join("%.2f %% / %.2f %%" % (d * 100, r * 100) for d, r in windows)))
        self.assertIsNone(reference.proc.poll(), "the reference loop ended")
        self.assertIsNone(s.proc.poll(), "the dialogue ended at its prompt")
        excess = min(d - (self.REFERENCE_FACTOR * r + self.REFERENCE_ALLOWANCE)
                     for d, r in windows)
        self.assertLess(excess, 0.0, "the dialogue costs more than %g times a 1 ms poll loop "
                        "plus %g %% of a core" % (self.REFERENCE_FACTOR,
                                                  self.REFERENCE_ALLOWANCE * 100))


if __name__ == "__main__":
    unittest.main()
