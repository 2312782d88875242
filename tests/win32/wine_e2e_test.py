#!/usr/bin/env python3
"""vandrusk.exe end to end under Wine.

The program runs with plain `wine` in a tmux pane of 80x30: Wine then gives
it a console on the pane's terminal, typed keys arrive as console input
events (send-keys) and the screen is read back with capture-pane. The error
box is a real window on a virtual X display (Xvfb), found by its caption and
dismissed with xdotool.

  wine_e2e_test.py CASE --exe vandrusk.exe --makewav vandrusk-makewav.exe
                        --wine wine-quiet.sh --prefix WINEPREFIX

A missing tool fails the test; nothing is skipped.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

COLUMNS, ROWS = 80, 30
ANSWER_COLUMN = 29

# Caption of each input fault's box, leading spaces included.
CAPTIONS = {
    "FileNotFound": "              ERROR",
    "NotWave": "          ERROR",
    "NotPcm": "                 ERROR",
    "NotSixteenBit": "            ERROR",
}


class Failure(Exception):
    pass


def need_tools(*names):
    missing = [n for n in names if shutil.which(n) is None]
    if missing:
        raise Failure("missing tools: " + ", ".join(missing))


def answer_row(prompt, answer):
    """A prompt row as the dialogue leaves it: the answer from column 29."""
    return (prompt.ljust(ANSWER_COLUMN - 1) + answer).rstrip()


class VirtualDisplay:
    """Xvfb on a free display number, for the error box."""

    def __init__(self, workdir):
        read_end, write_end = os.pipe()
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(workdir, "xvfb.log"), "wb"))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], capture_output=True, text=True,
                              env=dict(os.environ, DISPLAY=self.display))

    def box_with_caption(self, caption):
        """Ids of the visible windows whose name is exactly `caption`."""
        # xdotool matches a regular expression: anchor it, and the caption's
        # only special characters are none (spaces and capitals).
        found = self.xdotool("search", "--onlyvisible", "--name", "^" + caption + "$")
        return found.stdout.split()

    def close(self):
        self.process.terminate()
        self.process.wait(timeout=10)


class Session:
    """vandrusk.exe in its own tmux server, in a pane of 80x30."""

    def __init__(self, args, workdir, display=None):
        self.socket = "vandrusk-wine-%d" % os.getpid()
        self.rc_file = os.path.join(workdir, "exit-code")
        env = ["TERM=xterm", "WINEDEBUG=-all"]
        if display:
            env.append("DISPLAY=" + display)
        command = ("cd %s && env %s %s --prefix=%s %s; echo $? > %s; sleep 600" % (
            quote(workdir), " ".join(env), quote(args.wine), quote(args.prefix),
            quote(args.exe), quote(self.rc_file)))
        self.tmux("new-session", "-d", "-s", "v", "-x", str(COLUMNS), "-y", str(ROWS), command)

    def tmux(self, *args):
        done = subprocess.run(["tmux", "-L", self.socket, *args], capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure("tmux %s: %s" % (args[0], done.stderr.strip()))
        return done.stdout

    def screen(self):
        lines = self.tmux("capture-pane", "-p", "-t", "v").split("\n")
        lines = [line.rstrip() for line in lines[:ROWS]]
        return lines + [""] * (ROWS - len(lines))

    def colours(self):
        """Per row, the (foreground, background) SGR codes of each cell shown,
        as Wine's console draws them on the terminal: Windows colour 0 is 30,
        8 is 90, 15 is 97 or, as a background, 107."""
        text = self.tmux("capture-pane", "-e", "-p", "-t", "v")
        rows, cells = [], []
        fg, bg = 39, 49
        for piece in re.split(r"(\x1b\[[0-9;]*m|\n)", text):
            if piece == "\n":
                rows.append(cells)
                cells = []
            elif piece.startswith("\x1b["):
                for code in [int(c) if c else 0 for c in piece[2:-1].split(";")]:
                    if code == 0:
                        fg, bg = 39, 49
                    elif 30 <= code <= 39 or 90 <= code <= 97:
                        fg = code
                    elif 40 <= code <= 49 or 100 <= code <= 107:
                        bg = code
            else:
                cells.extend((fg, bg) for _ in piece)
        rows.append(cells)
        return rows[:ROWS] + [[]] * (ROWS - len(rows[:ROWS]))

    def row(self, number):
        return self.screen()[number - 1]

    def wait_for_cursor(self, row, column, timeout=30):
        """Until the terminal's cursor stands at (row, column), 1-based."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            x, y = self.tmux("display", "-p", "-t", "v", "#{cursor_x} #{cursor_y}").split()
            if (int(y) + 1, int(x) + 1) == (row, column):
                return
            time.sleep(0.05)
        raise Failure("the cursor never reached row %d, column %d; screen:\n%s" % (
            row, column, "\n".join(self.screen())))

    def answer_prompt(self, row, text):
        """Types `text` and Enter once the line editor waits on `row`.

        Wine's console sets the terminal to raw mode only when the program
        first looks at its input; keys that come sooner are taken by the
        terminal's own line editing. So the answer waits for the editor's
        cursor at column 29, and a moment more for that first look."""
        self.wait_for_cursor(row, ANSWER_COLUMN)
        time.sleep(0.3)
        self.type_line(text)

    def type_line(self, text):
        if text:
            self.tmux("send-keys", "-t", "v", "-l", text)
        self.tmux("send-keys", "-t", "v", "Enter")

    def press(self, key):
        self.tmux("send-keys", "-t", "v", key)

    def wait_for_row(self, number, text, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.row(number) == text.rstrip():
                return
            time.sleep(0.1)
        raise Failure("row %d is %r, expected %r; screen:\n%s" % (
            number, self.row(number), text.rstrip(), "\n".join(self.screen())))

    def exit_code(self, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if os.path.exists(self.rc_file):
                with open(self.rc_file) as f:
                    text = f.read().strip()
                if text:
                    return int(text)
            time.sleep(0.1)
        raise Failure("vandrusk.exe did not end; screen:\n" + "\n".join(self.screen()))

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], capture_output=True)


def quote(text):
    return "'" + text.replace("'", "'\\''") + "'"


def make_wav(args, workdir, name, *options):
    done = subprocess.run([args.wine, "--prefix=" + args.prefix, args.makewav, *options, name],
                          cwd=workdir, capture_output=True, text=True)
    if done.returncode != 0:
        raise Failure("vandrusk-makewav failed: " + done.stderr)
    with open(os.path.join(workdir, name), "rb") as f:
        return f.read()


def with_rate(data, rate):
    """`data` as the program must write it for a new rate (canonical input)."""
    block_align = struct.unpack_from("<h", data, 32)[0]
    return (data[:24] + struct.pack("<i", rate) +
            struct.pack("<i", (block_align * rate + 2**31) % 2**32 - 2**31) + data[32:])


def check_banner_and_prompt(session, typed=""):
    session.wait_for_row(8, answer_row("   Input file?", typed))
    screen = session.screen()
    if screen[0] != "" or screen[1] != "   Vandrusk v1":
        raise Failure("banner: %r" % screen[:4])
    if not (screen[2].startswith("   ") and screen[3].startswith("   ")) or \
            not screen[2].strip() or not screen[3].strip():
        raise Failure("maker's notice lines: %r" % screen[2:4])


def check_panel(session, channels, rate, bits, samples, seconds):
    label = " " * 28
    expected = {
        11: label + "FILE DATA",
        13: label + "Channels     %s" % channels,
        14: label + "Sample rate  %s Hz" % rate,
        15: label + "Resolution   %s bits" % bits,
        16: label + "Length       %s samples" % samples,
        17: label + "Duration     %s seconds" % seconds,
    }
    screen = session.screen()
    for number, text in expected.items():
        if screen[number - 1] != text:
            raise Failure("row %d is %r, expected %r" % (number, screen[number - 1], text))


TEXT_COLOURS = (30, 107)    # black on bright white
PROMPT_COLOURS = (90, 107)  # dark grey on bright white


def check_colours(session, row, spans):
    """`spans`: (first column, last column, colours) of cells on `row`."""
    cells = session.colours()[row - 1]
    for first, last, colours in spans:
        seen = set(cells[first - 1:last])
        if seen != {colours}:
            raise Failure("row %d columns %d-%d have colours %s, expected %s" % (
                row, first, last, sorted(seen), colours))


def run_to_the_end(session, rate_text, output_text):
    session.wait_for_row(20, "   New sampling rate (Hz)?")
    session.answer_prompt(20, rate_text)
    session.wait_for_row(22, "   Output file name?")
    session.wait_for_row(20, answer_row("   New sampling rate (Hz)?", rate_text))
    session.answer_prompt(22, output_text)
    session.wait_for_row(29, "   press any key to quit")
    screen = session.screen()
    if screen[21] != answer_row("   Output file name?", output_text):
        raise Failure("row 22: %r" % screen[21])
    if screen[23] != "   Working...":
        raise Failure("row 24: %r" % screen[23])
    completed = screen[27]
    if not (completed.startswith("   Job completed in ") and completed.endswith(" seconds")):
        raise Failure("row 28: %r" % completed)
    session.press("q")
    code = session.exit_code()
    if code != 0:
        raise Failure("exit code %d" % code)


def case_good_run(args, workdir):
    """A whole run: banner, panel, answers at column 29, output, exit code 0."""
    need_tools("tmux", "wine")
    tone = make_wav(args, workdir, "tone.wav")  # 2 s, 440 Hz, stereo, 44100 Hz
    session = Session(args, workdir)
    try:
        check_banner_and_prompt(session)
        session.answer_prompt(8, "tone.wav")
        session.wait_for_row(17, " " * 28 + "Duration     2 seconds")
        check_banner_and_prompt(session, "tone.wav")
        check_panel(session, 2, 44100, 16, 88200, 2)
        check_colours(session, 2, [(1, 14, TEXT_COLOURS)])
        check_colours(session, 8, [(1, 14, PROMPT_COLOURS), (29, 36, TEXT_COLOURS)])
        check_colours(session, 14, [(1, 51, TEXT_COLOURS)])
        run_to_the_end(session, "22050", "out.wav")
    finally:
        session.close()
    with open(os.path.join(workdir, "out.wav"), "rb") as f:
        written = f.read()
    if written != with_rate(tone, 22050):
        raise Failure("out.wav differs from the input with rate 22050 (%d bytes)" % len(written))
    with open(os.path.join(workdir, "tone.wav"), "rb") as f:
        if f.read() != tone:
            raise Failure("the input changed")


def case_error_boxes(args, workdir):
    """Each fault's box appears with its caption, is dismissed, and the pass
    starts again; then a good file written over itself (empty output name)."""
    need_tools("tmux", "wine", "Xvfb", "xdotool")
    with open(os.path.join(workdir, "short.wav"), "wb") as f:
        f.write(b"RIFF\0\0\0\0wav")
    make_wav(args, workdir, "float.wav", "--format-tag", "3")
    make_wav(args, workdir, "eight.wav", "--bits", "8")
    mono = make_wav(args, workdir, "mono.wav", "--channels", "1", "--rate", "8000",
                    "--seconds", "1")
    display = VirtualDisplay(workdir)
    session = Session(args, workdir, display.display)
    try:
        for typed, fault in (("missing.wav", "FileNotFound"), ("", "FileNotFound"),
                             ("short.wav", "NotWave"), ("float.wav", "NotPcm"),
                             ("eight.wav", "NotSixteenBit")):
            check_banner_and_prompt(session)
            session.answer_prompt(8, typed)
            box = wait_for_box(display, CAPTIONS[fault])
            # The box is modal: the pass waits behind it, the answer still shown.
            if session.row(8) != answer_row("   Input file?", typed):
                raise Failure("row 8 behind the %s box: %r" % (fault, session.row(8)))
            dismiss(display, box, CAPTIONS[fault])
        check_banner_and_prompt(session)
        session.answer_prompt(8, "mono.wav")
        session.wait_for_row(17, " " * 28 + "Duration     1 seconds")
        check_panel(session, 1, 8000, 16, 8000, 1)
        run_to_the_end(session, "11025", "")
    finally:
        session.close()
        display.close()
    with open(os.path.join(workdir, "mono.wav"), "rb") as f:
        if f.read() != with_rate(mono, 11025):
            raise Failure("mono.wav was not rewritten in place with rate 11025")


def wait_for_box(display, caption, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = display.box_with_caption(caption)
        if found:
            return found[0]
        time.sleep(0.1)
    raise Failure("no window captioned %r appeared" % caption)


def dismiss(display, box, caption, timeout=30):
    # No window manager runs on the display: give the box the keyboard focus
    # directly, then press Return on its OK button.
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        display.xdotool("windowfocus", "--sync", box)
        display.xdotool("key", "Return")
        for _ in range(30):
            if not display.box_with_caption(caption):
                return
            time.sleep(0.1)
    raise Failure("the box captioned %r did not go away" % caption)


CASES = {"good-run": case_good_run, "error-boxes": case_error_boxes}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case", choices=sorted(CASES))
    for option in ("--exe", "--makewav", "--wine", "--prefix"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    workdir = tempfile.mkdtemp(prefix="vandrusk-wine-e2e-")
    try:
        CASES[args.case](args, workdir)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
    print("passed: " + args.case)
    return 0


if __name__ == "__main__":
    sys.exit(main())
