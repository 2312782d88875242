"""vandrusk-batch as a process: what sox and ffmpeg read back, the streams
and exit status, permissions, signals and kills during a copy, the progress
line on a terminal, and names that are bytes."""

import hashlib
import json
import os
import pty
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import chunk_walk  # noqa: E402

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")
TEMP_NAME = re.compile(rb"^\..+\.vandrusk-[A-Za-z0-9]{6}$")


def run(args, **kwargs):
    return subprocess.run([BATCH] + args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kwargs)


def fmt_body_offset(data):
    """The first fmt chunk's body."""
    _, found = chunk_walk.walk(data)
    return chunk_walk.body(found, b"fmt ")[0]


def with_rate(data, rate):
    """`data` with the two rate fields set to `rate`: what a change must give."""
    at = fmt_body_offset(data)
    block_align = struct.unpack_from("<H", data, at + 12)[0]
    return data[:at + 4] + struct.pack("<II", rate, block_align * rate) + data[at + 12:]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_wave(path, rate=48000, sample_bytes=4000, random_bytes=False):
    samples = os.urandom(sample_bytes) if random_bytes else bytes(i * 7 % 256 for i in range(sample_bytes))
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 36 + sample_bytes) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) +
                b"data" + struct.pack("<I", sample_bytes))
        f.write(samples)


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="vandrusk-batch-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, *names):
        return os.path.join(self.folder, *names)

    def mkdir(self, name):
        os.mkdir(self.path(name))
        return self.path(name)


class ReadersSeeTheNewRate(Folder):
    """sox and ffmpeg read the changed files at the new rate with the same
    frames, and every byte but the 8 is the input's."""

    def make_fixtures(self, folder):
        made = {}
        sox = {"stereo16": ["-c", "2", "-b", "16"],
               "extensible24x6": ["-c", "6", "-b", "24"],
               "float32": ["-c", "1", "-e", "floating-point", "-b", "32"]}
        for name, options in sox.items():
            path = os.path.join(folder, name + ".wav")
            subprocess.run(["sox", "-V1", "-n", "-r", "48000"] + options + [path, "synth", "0.25", "sine", "440"],
                           check=True)
            made[name] = path
        ffmpeg = {"rf64": ["-rf64", "always"],
                  "bext-list": ["-write_bext", "1", "-metadata", "title=take one"]}
        for name, options in ffmpeg.items():
            path = os.path.join(folder, name + ".wav")
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=f=300:r=48000:d=0.25",
                            "-ac", "2"] + options + [path], check=True)
            made[name] = path
        return made

    def frames_by_sox(self, path):
        rate = subprocess.run(["sox", "--i", "-r", path], stdout=subprocess.PIPE, check=True).stdout
        samples = subprocess.run(["sox", "--i", "-s", path], stdout=subprocess.PIPE, check=True).stdout
        return int(rate), int(samples)

    def frames_by_ffprobe(self, path):
        out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-count_packets",
                              "-show_entries", "stream=sample_rate,duration_ts", "-of", "csv=p=0", path],
                             stdout=subprocess.PIPE, check=True).stdout.decode().strip()
        rate, duration_ts = out.split(",")[:2]
        return int(rate), int(duration_ts)

    def test_in_place_and_into_a_folder(self):
        inputs = self.mkdir("in")
        made = self.make_fixtures(inputs)
        before = {name: read(path) for name, path in made.items()}
        readers = {name: (self.frames_by_ffprobe if name.startswith(("rf64", "bext")) else self.frames_by_sox)
                   for name in made}
        counts = {name: readers[name](path)[1] for name, path in made.items()}

        out = self.mkdir("out")
        result = run(["--rate", "44100", "--output-dir", out] + sorted(made.values()))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, b"")
        self.assertTrue(result.stdout.endswith(b"5 changed, 0 unchanged, 0 skipped, 0 failed\n"))
        result = run(["--rate", "44100", "--in-place"] + sorted(made.values()))
        self.assertEqual(result.returncode, 0, result.stderr)

        for name, path in made.items():
            with self.subTest(name=name):
                expected = with_rate(before[name], 44100)
                self.assertNotEqual(expected, before[name])
                for changed in (path, os.path.join(out, name + ".wav")):
                    self.assertEqual(read(changed), expected)
                    self.assertEqual(readers[name](changed), (44100, counts[name]))


class Streams(Folder):
    def test_help_and_version_on_standard_output(self):
        result = run(["--version"])
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"vandrusk-batch 1.0\n", b""))
        result = run(["--help"])
        self.assertEqual(result.returncode, 0)
        self.assertIn(b"vandrusk-batch --info [--json] FILE...", result.stdout)
        self.assertEqual(result.stderr, b"")

    def test_usage_error_points_to_help_and_touches_nothing(self):
        write_wave(self.path("a.wav"))
        before = read(self.path("a.wav"))
        for args in (["--rate", "44100", "a.wav"], ["--rate", "44.1", "-i", "a.wav"],
                     ["--rate", "44100", "-o", "missing", "a.wav"], ["--frob", "a.wav"]):
            with self.subTest(args=args):
                result = run(args, cwd=self.folder)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                lines = result.stderr.decode().splitlines()
                self.assertEqual(len(lines), 2, lines)
                self.assertTrue(lines[0].startswith("vandrusk-batch: "))
                self.assertEqual(lines[1], "Try 'vandrusk-batch --help' for more information.")
                self.assertEqual(read(self.path("a.wav")), before)

    def test_results_on_standard_output_errors_on_standard_error(self):
        write_wave(self.path("a.wav"))
        with open(self.path("b.wav"), "wb") as f:
            f.write(b"RIFF\x10\x00\x00\x00WAVEjunk")
        result = run(["-r", "32000", "-i", "a.wav", "b.wav"], cwd=self.folder)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stdout, b"changed  a.wav  48000 -> 32000 Hz\n"
                                        b"1 changed, 0 unchanged, 0 skipped, 1 failed\n")
        self.assertEqual(result.stderr, b"vandrusk-batch: b.wav: no fmt chunk\n")

    def test_names_are_bytes(self):
        names = [b"take\xff\xfe.wav", "überspielung.wav".encode(), b"-dash.wav", b"with space.wav"]
        folder = os.fsencode(self.folder)
        for name in names:
            write_wave(os.path.join(folder, name))
        result = subprocess.run([os.fsencode(BATCH), b"-r", b"8000", b"-i", b"--"] + names,
                                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        # Bytes that are not UTF-8 are shown as ls shows them.
        shown = [b"'take'$'\\377\\376''.wav'"] + names[1:]
        self.assertEqual(result.stdout, b"".join(b"changed  " + n + b"  48000 -> 8000 Hz\n" for n in shown) +
                         b"4 changed, 0 unchanged, 0 skipped, 0 failed\n")
        for name in names:
            self.assertEqual(struct.unpack_from("<I", read(os.path.join(folder, name)), 24)[0], 8000)

    def test_json_gives_the_bytes_of_every_name_back(self):
        # Two names that differ only in bytes that are not UTF-8.
        names = [b"take\xff.wav", b"take\xfe.wav", b"\xed\xa0\x80.wav", "überspielung.wav".encode(),
                 b"new\nline.wav"]
        folder = os.fsencode(self.folder)
        for name in names:
            write_wave(os.path.join(folder, name))
        result = subprocess.run([os.fsencode(BATCH), b"--info", b"--json", b"--"] + names,
                                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual([os.fsencode(json.loads(line)["file"]) for line in lines], names)
        self.assertEqual([json.loads(line)["sample_rate"] for line in lines], [48000] * len(names))

    def test_names_a_reader_could_not_see(self):
        folder = os.fsencode(self.folder)
        write_wave(os.path.join(folder, b"a\nb.wav"))
        result = subprocess.run([os.fsencode(BATCH), b"-r", b"8000", b"-i", b"a\nb.wav", b"missing\t.wav"],
                                cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.stdout, b"changed  'a'$'\\n''b.wav'  48000 -> 8000 Hz\n"
                                        b"1 changed, 0 unchanged, 0 skipped, 1 failed\n")
        self.assertEqual(result.stderr, b"vandrusk-batch: 'missing'$'\\t''.wav': no such file\n")
        result = subprocess.run([os.fsencode(BATCH), b"--info", b"a\nb.wav"], cwd=folder, stdout=subprocess.PIPE)
        self.assertEqual(len(result.stdout.splitlines()), 2)
        self.assertTrue(result.stdout.splitlines()[1].startswith(b"'a'$'\\n''b.wav'  RIFF"), result.stdout)
        # A list written on Windows, read here: the CR is part of the name,
        # and shown.
        write_wave(os.path.join(folder, b"con.wav"))
        result = subprocess.run([os.fsencode(BATCH), b"-r", b"8000", b"-i", b"--files-from", b"-"], cwd=folder,
                                input=b"con.wav\r\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.assertEqual(result.stderr, b"vandrusk-batch: 'con.wav'$'\\r': no such file\n")


@unittest.skipUnless(os.geteuid() == 0 and shutil.which("setpriv"), "needs root to become nobody")
class Permissions(Folder):
    """Refused by the system: the user nobody cannot write or read these."""

    def setUp(self):
        super().setUp()
        self.program = self.reachable_program()

    def reachable_program(self):
        """The program where nobody can read it: the build folder's parents
        may be closed to other users (a clone in /root). Under an emulator
        BATCH is a script that starts the program, which nobody's shell and
        emulator must read: both are copied, the script naming the copy."""
        folder = tempfile.mkdtemp(prefix="vandrusk-batch-program-")
        self.addCleanup(shutil.rmtree, folder, True)
        os.chmod(folder, 0o755)
        binary = os.environ.get("VANDRUSK_BATCH_BINARY", BATCH)
        copy = shutil.copy(binary, os.path.join(folder, "vandrusk-batch"))
        if os.path.realpath(binary) == os.path.realpath(BATCH):
            return copy
        script = read(BATCH).decode()
        self.assertEqual(script.count(binary), 1, script)
        starter = os.path.join(folder, "start")
        with open(starter, "w") as f:
            f.write(script.replace(binary, copy))
        os.chmod(starter, 0o755)
        return starter

    def as_nobody(self, args):
        return subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                               self.program] + args,
                              cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_read_only_unreadable_and_unwritable_folder(self):
        os.chmod(self.folder, 0o755)
        for name, mode in (("ro.wav", 0o444), ("none.wav", 0o000), ("ro44.wav", 0o444)):
            write_wave(self.path(name), rate=44100 if name == "ro44.wav" else 48000)
            os.chmod(self.path(name), mode)
        out = self.mkdir("out")
        os.chmod(out, 0o555)
        before = {name: read(self.path(name)) for name in os.listdir(self.folder) if name.endswith(".wav")}

        result = self.as_nobody(["-r", "44100", "-i", "ro.wav", "none.wav", "ro44.wav"])
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode().splitlines(), [
            "vandrusk-batch: ro.wav: read-only file: cannot be changed in place",
            "vandrusk-batch: none.wav: cannot be read: Permission denied"])
        # A read-only file that needs no change is no failure.
        self.assertEqual(result.stdout, b"unchanged  ro44.wav  44100 Hz\n0 changed, 1 unchanged, 0 skipped, 2 failed\n")

        result = self.as_nobody(["-r", "44100", "-o", "out", "ro.wav"])
        self.assertEqual(result.returncode, 1)
        self.assertRegex(result.stderr.decode(), r"^vandrusk-batch: ro.wav: cannot create a file in out: .*\n$")
        self.assertEqual(os.listdir(out), [])
        self.assertEqual({name: read(self.path(name)) for name in before}, before)


class Interrupted(Folder):
    """A copy cut short: never a file under its final name that differs from
    the complete result."""

    SIZE = 128 << 20

    def setUp(self):
        super().setUp()
        self.source = self.path("in", "big.wav")
        os.mkdir(self.path("in"))
        write_wave(self.source, sample_bytes=self.SIZE, random_bytes=True)
        self.expected = with_rate(read(self.source), 44100)
        self.out = self.mkdir("out")
        # How long a whole run takes here, to kill within it.
        start = time.monotonic()
        subprocess.run([BATCH, "-q", "-r", "44100", "-o", self.out, self.source], check=True)
        self.whole = time.monotonic() - start
        os.remove(os.path.join(self.out, "big.wav"))

    def check_folder(self):
        """The final name holds the complete result or is absent; anything
        else is a temporary file. Returns the temporary files."""
        temps = []
        for name in os.listdir(os.fsencode(self.out)):
            path = os.path.join(os.fsencode(self.out), name)
            if name == b"big.wav":
                got = read(path)
                self.assertEqual((len(got), hashlib.sha256(got).hexdigest()),
                                 (len(self.expected), hashlib.sha256(self.expected).hexdigest()),
                                 "the final name holds something else than the complete result")
            else:
                self.assertRegex(name, TEMP_NAME)
                temps.append(path)
        return temps

    def run_and_stop(self, sig, at):
        process = subprocess.Popen([BATCH, "-q", "-r", "44100", "-o", self.out, self.source],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(at)
        process.send_signal(sig)
        return process.wait()

    def test_kill_at_random_moments(self):
        rng = random.Random(1)
        mid_copy = 0
        for _ in range(25):
            status = self.run_and_stop(signal.SIGKILL, rng.uniform(0, self.whole * 1.2))
            temps = self.check_folder()
            if status == -signal.SIGKILL and temps:
                mid_copy += 1
            # A temporary file of a killed run stays (nothing can remove it);
            # the next run works beside it, under a name of its own.
            for temp in temps:
                os.remove(temp)
            final = os.path.join(self.out, "big.wav")
            if os.path.exists(final):
                os.remove(final)
        # The kills landed while a copy stood under its temporary name.
        self.assertGreater(mid_copy, 0)
        print("\n%d of 25 kills left a temporary file" % mid_copy)

    def test_signals_remove_the_temporary_file(self):
        rng = random.Random(2)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) * 4:
            status = self.run_and_stop(sig, rng.uniform(0, self.whole))
            self.assertIn(status, (0, -sig))
            self.assertEqual(self.check_folder(), [])
            final = os.path.join(self.out, "big.wav")
            if os.path.exists(final):
                os.remove(final)


class InterruptedJobs(Folder):
    """Several copies in flight when a signal comes: every temporary file
    goes, and every final name holds its complete result."""

    FILES = 12
    SIZE = 16 << 20

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("in"))
        write_wave(self.path("in", "0.wav"), sample_bytes=self.SIZE, random_bytes=True)
        # Names of one file: each its own copy, one expected result.
        for i in range(1, self.FILES):
            os.link(self.path("in", "0.wav"), self.path("in", "%d.wav" % i))
        self.expected = hashlib.sha256(with_rate(read(self.path("in", "0.wav")), 44100)).hexdigest()
        self.out = self.mkdir("out")
        self.args = [BATCH, "-q", "-j", "6", "-r", "44100", "-R", "-o", self.out, self.path("in")]
        start = time.monotonic()
        subprocess.run(self.args, check=True)
        self.whole = time.monotonic() - start
        self.empty_out()

    def empty_out(self):
        for name in os.listdir(self.out):
            os.remove(os.path.join(self.out, name))

    def temporaries(self):
        return [name for name in os.listdir(self.out) if ".vandrusk-" in name]

    def test_signals_remove_every_temporary_file(self):
        # Each signal is sent once two copies or more stand under their
        # temporary names (or the run has ended first): seen, not guessed
        # from a sleep, whatever the machine's load.
        in_flight = 0
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP) * 4:
            process = subprocess.Popen(self.args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.monotonic() + 60
            while process.poll() is None and len(self.temporaries()) < 2:
                self.assertLess(time.monotonic(), deadline, "no copy ever began")
                time.sleep(0.0005)
            if process.poll() is None:
                in_flight += 1
            process.send_signal(sig)
            status = process.wait()
            self.assertIn(status, (0, -sig))
            for name in os.listdir(self.out):
                self.assertRegex(name, r"^\d+\.wav$", "a temporary file stayed")
                self.assertEqual(hashlib.sha256(read(os.path.join(self.out, name))).hexdigest(), self.expected,
                                 "%s holds something else than the complete result" % name)
            self.empty_out()
        # The signals came while several copies were in flight.
        self.assertGreater(in_flight, 0)
        print("\n%d of 12 signals came with two copies or more in flight" % in_flight)


class OneOutputTwoNames(Folder):
    """The output folder holds a link to one of its own sub-folders (out/b
    -> a): with -R, src/a/x.wav and src/b/x.wav both end in out/a/x.wav.
    Three fillers between them put them on two jobs. The second is refused
    with --force or not, and out/a/x.wav is the first one's copy, as sox
    reads it."""

    def sox(self, path, channels):
        subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-c", str(channels), "-b", "16", path,
                        "synth", "0.05", "sine", "440"], check=True)

    def test_through_a_link_to_a_sibling_folder(self):
        for force in ([], ["--force"]):
            with self.subTest(force=force):
                src, out = self.path("src"), self.path("out")
                shutil.rmtree(src, True)
                shutil.rmtree(out, True)
                for folder in ("src/a", "src/a0", "src/b", "out/a"):
                    os.makedirs(self.path(folder))
                os.symlink("a", self.path("out", "b"))
                self.sox(self.path("src", "a", "x.wav"), 2)
                for n in range(3):
                    self.sox(self.path("src", "a0", "%d.wav" % n), 1)
                self.sox(self.path("src", "b", "x.wav"), 1)
                result = run(["-r", "44100", "-j", "2", "-R", "-o", out, src] + force)
                self.assertEqual(result.returncode, 1, result)
                self.assertEqual(result.stderr.decode(),
                                 "vandrusk-batch: %s: %s is already the output of another FILE in this run\n"
                                 % (self.path("src", "b", "x.wav"), self.path("out", "b", "x.wav")))
                self.assertIn("changed  %s  48000 -> 44100 Hz\n" % self.path("src", "a", "x.wav"),
                              result.stdout.decode())
                self.assertTrue(result.stdout.endswith(b"4 changed, 0 unchanged, 0 skipped, 1 failed\n"))
                copy = self.path("out", "a", "x.wav")
                self.assertEqual(read(copy), with_rate(read(self.path("src", "a", "x.wav")), 44100))
                said = [subprocess.run(["sox", "--i", option, copy], stdout=subprocess.PIPE,
                                       check=True).stdout.strip() for option in ("-r", "-c")]
                self.assertEqual(said, [b"44100", b"2"])
                self.assertEqual(os.listdir(self.path("out", "a")), ["x.wav"])


class MillionNames(Folder):
    """A million names from a list: every one answered, in order, in little
    memory."""

    COUNT = 1000000

    def test_a_million_missing_files(self):
        names = self.path("names.txt")
        with open(names, "w") as f:
            f.writelines("missing/%07d.wav\n" % i for i in range(self.COUNT))
        with open(self.path("err.txt"), "wb") as err:
            process = subprocess.Popen([BATCH, "-r", "44100", "-i", "--files-from", names],
                                       stdout=subprocess.PIPE, stderr=err, cwd=self.folder)
            out = process.stdout.read()
            process.stdout.close()
            # The peak resident set of the child alone, in KiB.
            _, status, usage = os.wait4(process.pid, 0)
            process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(os.waitstatus_to_exitcode(status), 1)
        self.assertEqual(out, b"0 changed, 0 unchanged, 0 skipped, %d failed\n" % self.COUNT)
        with open(self.path("err.txt"), "rb") as f:
            for i, line in enumerate(f):
                if i % 99991 == 0 or i == self.COUNT - 1:
                    self.assertEqual(line, b"vandrusk-batch: missing/%07d.wav: no such file\n" % i)
        self.assertEqual(i, self.COUNT - 1)
        print("\npeak RSS %.1f MiB" % (usage.ru_maxrss / 1024))
        # AddressSanitizer's shadow memory and quarantine are no part of the
        # program's own.
        if os.environ.get("VANDRUSK_BATCH_SANITIZED") != "1":
            self.assertLess(usage.ru_maxrss, 200 * 1024)


class StreamingLists(Folder):
    """Lists whose writer names files as it finds them: each name is acted
    on as its line arrives, whether the list is standard input or a named
    pipe; a line longer than any name fails alone, in little memory."""

    def states(self, path, rate):
        return struct.unpack_from("<I", read(path), fmt_body_offset(read(path)) + 4)[0] == rate

    def test_each_name_as_it_arrives(self):
        fifo = self.path("names")
        os.mkfifo(fifo)
        # One job, and the default jobs, which take several names at a time
        # only where they have come.
        for list_name, jobs in (("-", ["-j", "1"]), (fifo, ["-j", "1"]), ("-", []), (fifo, ["-j", "3"])):
            with self.subTest(list=list_name, jobs=jobs):
                wave = self.path("f.wav")
                write_wave(wave)
                reading, writing = os.pipe()
                process = subprocess.Popen([BATCH, "-r", "44100", "-i"] + jobs + ["--files-from", list_name],
                                           stdin=reading, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                os.close(reading)
                # The writer holds the list open until the file has changed.
                writer = os.fdopen(writing, "wb")
                if list_name != "-":
                    writer.close()
                    writer = open(fifo, "wb")
                writer.write(os.fsencode(wave) + b"\n")
                writer.flush()
                deadline = time.monotonic() + 20
                while not self.states(wave, 44100) and time.monotonic() < deadline:
                    time.sleep(0.01)
                changed_while_open = self.states(wave, 44100)
                writer.close()
                out, err = process.communicate(timeout=60)
                self.assertTrue(changed_while_open, "nothing changed while the list stayed open")
                self.assertEqual((process.returncode, err), (0, b""))
                self.assertEqual(out.splitlines()[-1], b"1 changed, 0 unchanged, 0 skipped, 0 failed")

    def test_a_line_longer_than_any_name(self):
        wave = self.path("f.wav")
        write_wave(wave)
        process = subprocess.Popen([BATCH, "-r", "44100", "-i", "--files-from", "-"],
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

        def feed():
            piece = b"a" * (1 << 20)
            for _ in range(200):
                process.stdin.write(piece)
            process.stdin.write(b"\n" + os.fsencode(wave) + b"\n")
            process.stdin.close()

        feeder = threading.Thread(target=feed)
        feeder.start()
        err = []
        reader = threading.Thread(target=lambda: err.append(process.stderr.read()))
        reader.start()
        out = process.stdout.read()
        feeder.join()
        reader.join()
        # The peak resident set of the child alone, in KiB.
        _, status, usage = os.wait4(process.pid, 0)
        process.returncode = os.waitstatus_to_exitcode(status)
        self.assertEqual(process.returncode, 1)
        self.assertEqual(err[0], b"vandrusk-batch: " + b"a" * 40 + b": File name too long "
                         b"(a line of the list beyond 4095 bytes, named here by its start)\n")
        self.assertIn(b"changed  %s  48000 -> 44100 Hz\n" % os.fsencode(wave), out)
        self.assertTrue(self.states(wave, 44100))
        print("\npeak RSS %.1f MiB" % (usage.ru_maxrss / 1024))
        if os.environ.get("VANDRUSK_BATCH_SANITIZED") != "1":
            self.assertLess(usage.ru_maxrss, 64 * 1024)


class SmallRunMemory(Folder):
    """A run on one small file holds a few MiB: what the program sets up
    for every run (its statics, the interrupt watches' room for 2,048 temporary
    names) stays untouched until used. A start-up loop that set a state beside
    each 4 KiB name once made 8 MiB resident in every run (12.3 MiB in all)."""

    def test_a_small_run_stays_small(self):
        if os.environ.get("VANDRUSK_BATCH_SANITIZED") == "1":
            self.skipTest("AddressSanitizer's shadow memory is no part of the program's own")
        binary = os.environ.get("VANDRUSK_BATCH_BINARY", BATCH)
        if os.path.realpath(binary) != os.path.realpath(BATCH):
            self.skipTest("started by an emulator, whose memory would be measured")
        # A child this process starts inherits its peak from this process's
        # memory (posix_spawn shares it until the program starts): the
        # benchmarks' launcher forks the program from a small process of its
        # own, and this one, its subreaper, reaps it.
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
        import benchlib
        benchlib.become_subreaper()
        wave = self.path("take.wav")
        write_wave(wave)
        for argv in ([BATCH, "--info", wave], [BATCH, "-r", "44100", "-i", wave]):
            with self.subTest(argv[1]):
                self.assertLess(benchlib.run(argv).peak_kib, 8 * 1024)


class Progress(Folder):
    """A progress line on standard error when it is a terminal and the work
    takes a while, and never when it is not."""

    def setUp(self):
        super().setUp()
        os.mkdir(self.path("in"))
        write_wave(self.path("in", "0.wav"), sample_bytes=48 << 20, random_bytes=True)
        # Many large files to copy: names of one file.
        for i in range(1, 16):
            os.link(self.path("in", "0.wav"), self.path("in", "%d.wav" % i))
        self.inputs = [self.path("in", "%d.wav" % i) for i in range(16)]
        self.out = self.mkdir("out")

    def test_on_a_terminal(self):
        master, slave = pty.openpty()
        shown = []
        reader = threading.Thread(target=self.drain, args=(master, shown))
        reader.start()
        # One copy at a time, each held 100 ms by strace at its in-kernel
        # copy, so that the run lasts past the line's first half second
        # however fast the machine copies (an idle one copies the 768 MiB in
        # less). LeakSanitizer (the sanitizer build) cannot run under ptrace.
        options = os.environ.get("ASAN_OPTIONS", "")
        env = dict(os.environ, ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")
        # The terminal's side is closed whatever happens (strace missing, say),
        # so that the reader sees its end and the test ends, instead of
        # waiting on the open terminal until ctest's timeout.
        try:
            result = subprocess.run(["strace", "-f", "-qq", "-o", os.devnull, "-e", "trace=copy_file_range",
                                     "-e", "inject=copy_file_range:delay_enter=100000",
                                     BATCH, "-j", "1", "-r", "44100", "-o", self.out] + self.inputs,
                                    stdout=subprocess.PIPE, stderr=slave, env=env)
        finally:
            os.close(slave)
            reader.join()
            os.close(master)
        self.assertEqual(result.returncode, 0)
        text = b"".join(shown).decode()
        self.assertRegex(text, r"\rvandrusk-batch: \d+/16 files, [0-9.]+ MiB copied")
        # Cleared at the end: the last thing on the terminal is blanks.
        self.assertRegex(text, r"\r +\r$")
        self.assertNotIn("\r", result.stdout.decode())

    def test_not_on_a_pipe(self):
        result = run(["-r", "44100", "-o", self.out] + self.inputs)
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stderr, b"")

    @staticmethod
    def drain(fd, into):
        while True:
            try:
                chunk = os.read(fd, 4096)
            except OSError:
                return
            if not chunk:
                return
            into.append(chunk)


if __name__ == "__main__":
    unittest.main()
