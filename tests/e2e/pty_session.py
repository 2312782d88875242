"""Runs build/vandrusk in a pseudo-terminal read by pyte, a terminal emulator.

A Session owns the pseudo-terminal pair: the program gets the slave as its
controlling terminal (and as its standard streams unless told otherwise); a
reader thread feeds everything the program sends into a pyte screen. The
parent keeps the slave open too, so that after the program has ended the
terminal's modes and its input queue can still be looked at.
"""

import fcntl
import os
import select
import struct
import subprocess
import termios
import threading
import time

import pyte

VANDRUSK = os.environ.get("VANDRUSK", "build/vandrusk")
MAKEWAV = os.environ.get("VANDRUSK_MAKEWAV", "build/vandrusk-makewav")
POLL_REFERENCE = os.environ.get("VANDRUSK_POLL_REFERENCE", "build/vandrusk-poll-reference")

WAIT_SECONDS = 15.0


def windows_colour(ansi_index):
    """Windows console colour index of a terminal colour index 0..15 (the
    terminal counts red 1, blue 4; Windows blue 1, red 4)."""
    low = ansi_index & 7
    return (ansi_index & 8) | (low & 2) | ((low & 1) << 2) | ((low & 4) >> 2)


class Screen16(pyte.Screen):
    """A pyte screen that keeps the 16 colours apart (pyte itself folds the
    bright ones onto the normal ones) and notes each bell with what the
    screen showed when it rang."""

    def __init__(self, columns, lines):
        super().__init__(columns, lines)
        self.bells = []

    def reset(self):
        super().reset()
        self.cursor.attrs = self.cursor.attrs._replace(fg="default", bg="default")

    def select_graphic_rendition(self, *attrs):
        fg, bg = self.cursor.attrs.fg, self.cursor.attrs.bg
        for attr in attrs or (0,):
            if attr == 0:
                fg = bg = "default"
            elif 30 <= attr <= 37:
                fg = attr - 30
            elif 90 <= attr <= 97:
                fg = attr - 90 + 8
            elif 40 <= attr <= 47:
                bg = attr - 40
            elif 100 <= attr <= 107:
                bg = attr - 100 + 8
            elif attr == 39:
                fg = "default"
            elif attr == 49:
                bg = "default"
        self.cursor.attrs = self.cursor.attrs._replace(fg=fg, bg=bg)

    def bell(self, *args):
        self.bells.append([self.row_text(r) for r in range(1, self.lines + 1)])

    def row_text(self, row):
        line = self.buffer[row - 1]
        return "".join(line[c].data for c in range(self.columns))


def _take_terminal():
    # In the child, after setsid: the slave (its standard output) becomes its
    # controlling terminal, so /dev/tty is the slave.
    fcntl.ioctl(1, termios.TIOCSCTTY, 0)


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


class Session:
    """`wrapper`: a command the program is started by (its arguments, the
    program's path last), one that ends up as the program itself in the
    process Popen made, so that signals sent to `proc` reach the program."""

    def __init__(self, cwd, stdin=None, columns=80, rows=30, wrapper=()):
        self.master, self.slave = os.openpty()
        set_size(self.slave, columns, rows)
        self.modes_before = termios.tcgetattr(self.slave)
        self.screen = Screen16(columns, rows)
        self.stream = pyte.ByteStream(self.screen)
        self.output = bytearray()
        self.lock = threading.Lock()
        self.started = time.monotonic()
        self.proc = subprocess.Popen(
            list(wrapper) + [os.path.abspath(VANDRUSK)], cwd=cwd,
            stdin=stdin if stdin is not None else self.slave,
            stdout=self.slave, stderr=self.slave,
            start_new_session=True, preexec_fn=_take_terminal)
        self._stop = False
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while not self._stop:
            ready, _, _ = select.select([self.master], [], [], 0.05)
            if not ready:
                continue
            try:
                data = os.read(self.master, 65536)
            except OSError:
                return
            with self.lock:
                self.output += data
                self.stream.feed(data)

    def type(self, data):
        if isinstance(data, str):
            data = data.encode("utf-8")
        os.write(self.master, data)

    def wait_for(self, predicate, what, timeout=WAIT_SECONDS):
        """Waits until predicate(screen) holds; fails with the screen shown."""
        deadline = time.monotonic() + timeout
        while True:
            with self.lock:
                if predicate(self.screen):
                    return
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s; screen:\n%s" % (what, self.dump()))
            if self.proc.poll() is not None:
                with self.lock:
                    if predicate(self.screen):
                        return
                raise AssertionError("program ended (%s) while waiting for %s; screen:\n%s"
                                     % (self.proc.returncode, what, self.dump()))
            time.sleep(0.005)

    def wait_for_text(self, row, text, column=1, timeout=WAIT_SECONDS):
        self.wait_for(lambda s: s.row_text(row)[column - 1:].startswith(text),
                      "%r at row %d, column %d" % (text, row, column), timeout)

    def unread_bytes(self):
        """How many typed bytes the program has not read yet."""
        buf = fcntl.ioctl(self.slave, termios.FIONREAD, struct.pack("i", 0))
        return struct.unpack("i", buf)[0]

    def wait_until_read(self, timeout=WAIT_SECONDS):
        """Waits until the program has read every byte typed so far."""
        deadline = time.monotonic() + timeout
        while self.unread_bytes() > 0:
            if time.monotonic() > deadline:
                raise AssertionError("typed bytes left unread; screen:\n" + self.dump())
            time.sleep(0.005)
        time.sleep(0.05)  # and has drawn what it does about them

    def wait_exit(self, timeout=WAIT_SECONDS):
        code = self.proc.wait(timeout)
        # Whatever the program sent before it ended is read before looking.
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.master], [], [], 0)
            if not ready:
                break
            time.sleep(0.02)
        time.sleep(0.05)
        return code

    def row(self, row):
        with self.lock:
            return self.screen.row_text(row)

    def cell(self, row, column):
        """What pyte shows in a cell ("" for the second half of a wide one)."""
        with self.lock:
            return self.screen.buffer[row - 1][column - 1].data

    def colours(self, row, column):
        """(foreground, background) of a cell as Windows colour indices."""
        with self.lock:
            char = self.screen.buffer[row - 1][column - 1]
        return tuple(windows_colour(c) if isinstance(c, int) else c for c in (char.fg, char.bg))

    def dump(self):
        return "\n".join("%2d|%s|" % (r, self.screen.row_text(r))
                         for r in range(1, self.screen.lines + 1))

    def left_in_queue(self, timeout=1.0):
        """The bytes still waiting in the terminal's input queue, read as the
        next reader of the terminal would (switched to byte-wise reading at
        once, without flushing)."""
        modes = termios.tcgetattr(self.slave)
        modes[3] &= ~(termios.ICANON | termios.ECHO)
        modes[6][termios.VMIN] = 0
        modes[6][termios.VTIME] = 0
        termios.tcsetattr(self.slave, termios.TCSANOW, modes)
        data = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.slave], [], [], 0.05)
            if ready:
                chunk = os.read(self.slave, 100)
                if not chunk:
                    break
                data += chunk
            elif data:
                break
        return data

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self._stop = True
        self._reader.join()
        os.close(self.master)
        os.close(self.slave)


def run_seconds(pid):
    """The time a process has spent on a CPU so far, to the nanosecond (the
    scheduler's own count; the user and system times of /proc/PID/stat come
    in clock ticks of 10 ms, too coarse for a share of 1 % over 2 s)."""
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0]) / 1e9


class PollReference:
    """The least a key wait can cost, running beside the program: a loop
    that sleeps 1 ms and then polls a pseudo-terminal of its own without
    blocking (build/vandrusk-poll-reference)."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        self.proc = subprocess.Popen([os.path.abspath(POLL_REFERENCE)], stdin=self.slave)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)
        os.close(self.slave)


def wave_header(channels, rate, bits, data_size, format_tag=1):
    """The canonical 44-byte header: fmt size 16, the data right after it."""
    block = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, format_tag, channels, rate, rate * block, block, bits) +
            b"data" + struct.pack("<I", data_size))


def make_wav(path, channels=2, rate=44100, bits=16, frames=250000, format_tag=1):
    """A PCM WAVE file: by vandrusk-makewav when it is built, else a plain
    44-byte header and silence."""
    if os.path.exists(MAKEWAV):
        subprocess.run([os.path.abspath(MAKEWAV), "--channels", str(channels), "--rate", str(rate),
                        "--bits", str(bits), "--frames", str(frames),
                        "--format-tag", str(format_tag), path], check=True,
                       stdout=subprocess.DEVNULL)
        return
    data = bytes(frames * (channels * bits // 8))
    with open(path, "wb") as f:
        f.write(wave_header(channels, rate, bits, len(data), format_tag) + data)
