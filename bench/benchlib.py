"""What the whole-program benchmarks share: starting a program as a process of
its own and taking its wall time and peak resident size, interleaved rounds
with the dirty pages written back before every job, medians and ranges, the
tables, and the WAVE files they work on.

Peak resident size comes from the rusage that wait4 returns. A process
started straight from this script would inherit this script's high-water
mark (Linux keeps it across fork and exec), so every program is started
through `setsid --fork`: a small program that forks it and exits. This
script is the child subreaper, so the forked program becomes its child and
its own rusage is the one reaped. The start-up of setsid (about a
millisecond) lies inside the wall times.

Nothing is dropped from the page cache: the input files were just written
and stay cached, so every job reads its input from memory and writes into
the page cache; sync(2) before each job writes back what the previous one
left dirty, so no job pays for another's writeback. A settle time follows:
a virtual machine may hand memory freed by one job back to its host a
second or two later, and a job that starts before that gets memory that is
cheap to touch, one that starts after it memory the host must back afresh.
"""

import ctypes
import fcntl
import os
import random
import re
import select
import shutil
import signal
import statistics
import struct
import sys
import tempfile
import termios
import time

MIB = 1 << 20
LAUNCHER = "setsid"
_PR_SET_CHILD_SUBREAPER = 36


class JobFailed(Exception):
    pass


def become_subreaper():
    """Makes processes orphaned below this one its children, so that the
    program forked by the launcher can be reaped here."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(_PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


class _Deadline:
    """Raises JobFailed in the main thread when `seconds` pass."""

    def __init__(self, seconds, what):
        self.seconds, self.what = seconds, what

    def _expired(self, signo, frame):
        raise JobFailed("%s took longer than %g s" % (self.what, self.seconds))

    def __enter__(self):
        self.previous = signal.signal(signal.SIGALRM, self._expired)
        signal.setitimer(signal.ITIMER_REAL, self.seconds)

    def __exit__(self, *exc):
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, self.previous)
        return False


def spawn(argv, cwd=None, stdin=None, stdout=None, stderr=None, ctty=False):
    """Starts argv through the launcher, in a new session (with stdin as its
    controlling terminal when ctty); returns the launcher's pid. Descriptors
    left None go to /dev/null."""
    null = os.open(os.devnull, os.O_RDWR)
    try:
        actions = []
        for target, fd in ((0, stdin), (1, stdout), (2, stderr)):
            actions.append((os.POSIX_SPAWN_DUP2, null if fd is None else fd, target))
        launcher = [LAUNCHER, "--fork"] + (["--ctty"] if ctty else []) + list(argv)
        if cwd is not None:
            # posix_spawn has no working-folder action before Python 3.13.
            launcher = ["env", "-C", cwd] + launcher
        return os.posix_spawnp(launcher[0], launcher, os.environ, file_actions=actions)
    finally:
        os.close(null)


def reap(launcher, what, timeout, poll_fd=None):
    """Waits for the program started by `launcher`; its (status, rusage).
    With poll_fd, reads and throws away what arrives there while waiting."""
    with _Deadline(timeout, what):
        while True:
            if poll_fd is None:
                pid, status, usage = os.wait4(-1, 0)
            else:
                pid, status, usage = os.wait4(-1, os.WNOHANG)
                if pid == 0:
                    ready, _, _ = select.select([poll_fd], [], [], 0.01)
                    if ready:
                        try:
                            os.read(poll_fd, 65536)
                        except OSError:
                            pass
                    continue
            if pid == launcher:
                if os.waitstatus_to_exitcode(status) != 0:
                    raise JobFailed("%s: the launcher failed" % what)
                continue
            return status, usage


class Sample:
    def __init__(self, wall, peak_kib):
        self.wall = wall
        self.peak_kib = peak_kib


def run(argv, what=None, cwd=None, timeout=600):
    """Runs argv as a process of its own; its Sample. A program that fails
    raises JobFailed with what it said on its standard error."""
    what = what or argv[0]
    with tempfile.TemporaryFile() as err:
        start = time.perf_counter()
        launcher = spawn(argv, cwd=cwd, stderr=err.fileno())
        status, usage = reap(launcher, what, timeout)
        wall = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        if code != 0:
            err.seek(0)
            message = err.read().decode("utf-8", "replace").strip()
            raise JobFailed("%s exited with %d: %s" % (what, code, message[-2000:]))
    return Sample(wall, usage.ru_maxrss)


class Case:
    """One program timed in every round. `job(round)` runs it once and returns
    its Sample; `prepare(round)` and `finish(round)`, untimed, run before and
    after it (to remove its output, say). `items` is how many files one job
    handles."""

    def __init__(self, name, job, prepare=None, finish=None, items=1):
        self.name = name
        self.job = job
        self.prepare = prepare
        self.finish = finish
        self.items = items
        self.samples = []


def run_rounds(cases, rounds, warmup=1, settle=0, progress=None):
    """Runs every case once per round, in an order shuffled afresh each round
    (from a fixed seed), so that no case always follows the same one: what a
    job leaves behind (memory just given back, say) lands on each of the
    others in turn. The first `warmup` rounds are not kept. Before every job
    sync(2) runs, and then the rest of `settle` seconds since the job before
    ended passes idle."""
    shuffler = random.Random(1)
    for r in range(warmup + rounds):
        order = list(cases)
        shuffler.shuffle(order)
        for case in order:
            ended = time.monotonic()
            if case.prepare is not None:
                case.prepare(r)
            os.sync()
            time.sleep(max(0.0, settle - (time.monotonic() - ended)))
            sample = case.job(r)
            if case.finish is not None:
                case.finish(r)
            if r >= warmup:
                case.samples.append(sample)
        if progress is not None:
            progress("round %d of %d done%s" % (r + 1, warmup + rounds,
                                                 " (warm-up)" if r < warmup else ""))


def median_wall(case):
    return statistics.median(s.wall for s in case.samples)


def wall_range(case):
    walls = [s.wall for s in case.samples]
    return min(walls), max(walls)


def peak_mib(case):
    return max(s.peak_kib for s in case.samples) / 1024


def files_per_second(case):
    return case.items / median_wall(case)


class Rates:
    """A rate no job has asked for before, so that every job changes every
    file it is given."""

    def __init__(self):
        self.next = 8000

    def take(self):
        self.next += 1
        return self.next


def progress_printer(quiet):
    """A function that makes, for one part of a benchmark, the printer of
    its progress on stderr; none when quiet."""

    def progress(part):
        if quiet:
            return None
        return lambda text: print("  %s: %s" % (part, text), file=sys.stderr, flush=True)

    return progress


def add_round_arguments(parser):
    """The options both benchmarks take: rounds, warm-up, settling time, where
    the files go, and quiet."""
    parser.add_argument("--rounds", type=int, default=5, help="timed rounds (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="untimed rounds first (default 1)")
    parser.add_argument("--settle", type=float, default=3.0,
                        help="seconds from the end of one job to the start of the next, "
                        "sync included (default 3)")
    parser.add_argument("--dir", default=None, help="where the files go (default: /tmp)")
    parser.add_argument("--quiet", action="store_true", help="no progress lines on stderr")


def print_wall_table(cases, extra=None, out=sys.stdout):
    """Median wall time, its range (min-max) and the largest peak RSS of each
    case; `extra(case)` may add a column of text."""
    out.write("%-34s %10s %21s %12s%s\n" % ("program", "median", "range (min-max)", "peak RSS",
                                           "" if extra is None else "  " + extra(None)))
    for case in cases:
        low, high = wall_range(case)
        out.write("%-34s %8.3f s %9.3f-%-7.3f s %8.1f MiB%s\n" % (
            case.name, median_wall(case), low, high, peak_mib(case),
            "" if extra is None else "  " + extra(case)))


def machine_lines():
    """The facts about the machine that the figures depend on."""
    lines = ["cores: %d (usable by this process: %d)" % (os.cpu_count(),
                                                        len(os.sched_getaffinity(0)))]
    try:
        with open("/sys/kernel/mm/transparent_hugepage/enabled") as f:
            thp = re.search(r"\[(\w+)\]", f.read())
        lines.append("transparent huge pages: %s" % (thp.group(1) if thp else "?"))
    except OSError:
        pass
    lines.append("kernel: %s" % os.uname().release)
    return lines


def installed(program):
    return shutil.which(program) is not None


# ---- WAVE files ----

BLOCK = 4  # stereo, 16-bit


def wave_header(data_bytes, rate=44100, extra_chunks=()):
    """The header of a stereo 16-bit PCM file: RIFF, fmt, the extra chunks
    (id, payload) between fmt and data, as ffmpeg puts its LIST chunk, and the
    data chunk's head. The fmt chunk stays at offset 12, its rate at 24."""
    fmt = struct.pack("<HHIIHH", 1, 2, rate, rate * BLOCK, BLOCK, 16)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt
    for chunk_id, payload in extra_chunks:
        body += chunk_id + struct.pack("<I", len(payload)) + payload
        if len(payload) % 2:
            body += b"\0"
    body += b"data" + struct.pack("<I", data_bytes)
    return b"RIFF" + struct.pack("<I", len(body) - 4 + data_bytes) + body


_pattern = None


def _noise():
    """One MiB of fixed pseudo-random bytes, the samples of every file."""
    global _pattern
    if _pattern is None:
        _pattern = random.Random(20260101).randbytes(MIB)
    return _pattern


def write_wave(path, data_bytes, rate=44100, extra_chunks=()):
    """Writes a stereo 16-bit file of `data_bytes` sample bytes, a MiB at a
    time, so that a large file costs this process no memory."""
    noise = _noise()
    with open(path, "wb") as f:
        f.write(wave_header(data_bytes, rate, extra_chunks))
        left = data_bytes
        while left > 0:
            n = min(left, len(noise))
            f.write(noise[:n] if n < len(noise) else noise)
            left -= n


def list_chunk(text):
    """A LIST INFO chunk's id and payload holding one comment."""
    value = text.encode() + b"\0"
    if len(value) % 2:
        value += b"\0"
    return b"LIST", b"INFO" + b"ICMT" + struct.pack("<I", len(value)) + value


# ---- the dialogue in a pseudo-terminal ----

class Terminal:
    """A pseudo-terminal of 80 x 30 cells; the program gets the slave as its
    controlling terminal and standard streams, this side reads the master."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", 30, 80, 0, 0))
        self.output = bytearray()

    def type(self, data):
        os.write(self.master, data)

    def read_until(self, pattern, what, timeout, start=0):
        """Reads until `pattern` (compiled bytes regex) matches the output from
        offset `start`; the match and the time the matching bytes arrived."""
        deadline = time.perf_counter() + timeout
        while True:
            found = pattern.search(self.output, start)
            if found:
                return found, time.perf_counter()
            left = deadline - time.perf_counter()
            if left <= 0:
                raise JobFailed("no %s within %g s; the program sent:\n%r"
                                % (what, timeout, bytes(self.output[-600:])))
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    data = os.read(self.master, 65536)
                except OSError:
                    data = b""
                if not data:
                    raise JobFailed("the program ended before the %s; it sent:\n%r"
                                    % (what, bytes(self.output[-600:])))
                self.output += data

    def close(self):
        os.close(self.master)
        if self.slave is not None:
            os.close(self.slave)
