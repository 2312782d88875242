"""vandrusk-batch --speed on files that sox and ffmpeg write: each file gets
its own rate times the factor (a folder of 44100 and 48000 Hz files at
432/440 becomes 43298 and 47127 Hz), in place and into a folder, with
--from, --dry-run and --json; a new rate that no header can state fails its
file alone. ffprobe, sox and libsndfile read the new rates; every byte but
the header's statement of the rate stays (the expected bytes come from
test_containers' own walk of each container)."""

import json
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

from test_containers import BATCH, ffprobe, read, sox_info, with_rate

# name: (writer's command after the output's name is put in, the rate it
# writes). sox writes AIFF's 22050.5 Hz exactly as COMM's 80 bits.
FILES = {
    "a44.wav": (["sox", "-n", "-r", "44100", "-c", "2", "-b", "16"], 44100),
    "c44.aiff": (["sox", "-n", "-r", "44100", "-c", "1", "-b", "16"], 44100),
    "d48.caf": (["ffmpeg"], 48000),
    "half.aiff": (["sox", "-n", "-r", "22050.5", "-c", "1", "-b", "16"], 22050.5),
    "sub/b48.wav": (["sox", "-n", "-r", "48000", "-c", "2", "-b", "24"], 48000),
}
# The order -R lists them in: depth first, in name order.
ORDER = ["a44.wav", "c44.aiff", "d48.caf", "half.aiff", "sub/b48.wav"]


def make_folder(folder):
    os.makedirs(os.path.join(folder, "sub"))
    for name, (command, _) in FILES.items():
        path = os.path.join(folder, name)
        if command[0] == "ffmpeg":
            subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                            "-t", "0.2", "-ac", "2", path], check=True)
        else:
            subprocess.run(command + [path, "synth", "0.2", "sine", "440"], check=True,
                           stderr=subprocess.DEVNULL)


def frames(path):
    return int(subprocess.run(["sox", "--i", "-s", path], stdout=subprocess.PIPE, check=True).stdout)


def run(args, cwd):
    return subprocess.run([BATCH] + args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)


def sndfile_info(path):
    """(rate, frames) as libsndfile's sndfile-info prints them (its last
    summary: the header dump before it may state other numbers)."""
    out = subprocess.run(["sndfile-info", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    fields = dict(line.split(":", 1) for line in out.splitlines() if line.count(":") == 1)
    return int(fields["Sample Rate "].strip()), int(fields["Frames      "].strip())


def readers(path):
    """The rate and frames as ffprobe, sox and libsndfile read them."""
    return {"ffprobe": ffprobe(path)[0], "sox": sox_info(path), "libsndfile": sndfile_info(path)}


class Speed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="vandrusk-speed-")
        self.addCleanup(shutil.rmtree, self.dir)
        self.folder = os.path.join(self.dir, "music")
        make_folder(self.folder)
        self.before = {name: read(os.path.join(self.folder, name)) for name in FILES}
        self.frames = {name: frames(os.path.join(self.folder, name)) for name in FILES}

    def assertChanged(self, path, name, rate):
        """`path` holds `name`'s bytes with the header's rate `rate`, and every
        reader reads that rate and the frames it had."""
        self.assertEqual(read(path), with_rate(self.before[name], rate), path)
        seen = readers(path)
        self.assertEqual(seen["ffprobe"], rate, path)
        self.assertEqual(seen["sox"], (rate, self.frames[name]), path)
        self.assertEqual(seen["libsndfile"], (rate, self.frames[name]), path)

    def assertUntouched(self, names):
        for name in names:
            self.assertEqual(read(os.path.join(self.folder, name)), self.before[name], name)

    def test_a_folder_at_432_hz_into_a_folder(self):
        out = os.path.join(self.dir, "a432")
        os.mkdir(out)
        result = run(["--speed", "432/440", "-R", "--output-dir", out, "music"], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        # 22050.5 x 54/55 = 21649.58
        new = {"a44.wav": 43298, "c44.aiff": 43298, "d48.caf": 47127, "half.aiff": 21650,
               "sub/b48.wav": 47127}
        old = {"half.aiff": "22050.5"}
        self.assertEqual(result.stdout.decode(), "".join(
            "changed  music/%s  %s -> %d Hz\n" % (name, old.get(name, FILES[name][1]), new[name])
            for name in ORDER) + "5 changed, 0 unchanged, 0 skipped, 0 failed\n")
        self.assertEqual(result.stderr, b"")
        for name in ORDER:
            self.assertChanged(os.path.join(out, name), name, new[name])
        self.assertUntouched(FILES)

    def test_pull_down_in_place_takes_only_the_files_from_a_rate(self):
        result = run(["--speed", "1000/1001", "--from", "48000", "-R", "--in-place", "music"], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.decode().splitlines()
        self.assertIn("skipped  music/a44.wav  44100 Hz, not 48000 Hz", lines)
        self.assertIn("changed  music/d48.caf  48000 -> 47952 Hz", lines)
        self.assertEqual(lines[-1], "2 changed, 0 unchanged, 3 skipped, 0 failed")
        for name in ("d48.caf", "sub/b48.wav"):
            self.assertChanged(os.path.join(self.folder, name), name, 47952)
        self.assertUntouched(["a44.wav", "c44.aiff", "half.aiff"])
        # PAL's 25 fps back to film's 24 fps: 47952 x 24/25.
        result = run(["--speed", "24/25", "--in-place", "music/d48.caf"], self.dir)
        self.assertEqual(result.stdout.decode().splitlines()[0], "changed  music/d48.caf  47952 -> 46034 Hz")

    def test_a_dry_run_as_json_lines_and_the_ties(self):
        # 44100 x 25/24 = 45937.5 and 22050.5 x 1 go up, a half each.
        for speed, expected in (("25/24", {"a44.wav": 45938, "c44.aiff": 45938, "d48.caf": 50000,
                                           "half.aiff": 22969, "sub/b48.wav": 50000}),
                                ("1", {"a44.wav": 44100, "c44.aiff": 44100, "d48.caf": 48000,
                                       "half.aiff": 22051, "sub/b48.wav": 48000})):
            with self.subTest(speed=speed):
                result = run(["--speed", speed, "--dry-run", "--json", "-R", "--in-place", "music"], self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                objects = [json.loads(line) for line in result.stdout.decode().splitlines()]
                self.assertEqual([o["file"] for o in objects], ["music/" + name for name in ORDER])
                for name, o in zip(ORDER, objects):
                    self.assertEqual(o["old_rate"], FILES[name][1], name)
                    self.assertEqual(o["new_rate"], expected[name], name)
                    unchanged = o["old_rate"] == o["new_rate"]
                    self.assertEqual(o["outcome"], "unchanged" if unchanged else "changed", name)
                    self.assertEqual((o["dry_run"], o["error"], o["also_changed"]), (True, None, []), name)
        self.assertUntouched(FILES)

    def test_cents_give_the_same_rates_as_the_ratio_they_near(self):
        # 432/440 is -31.766 cents: at -31.77c both files land where 432/440 does.
        result = run(["--speed=-31.77c", "--in-place", "music/a44.wav", "music/sub/b48.wav"], self.dir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertChanged(os.path.join(self.folder, "a44.wav"), "a44.wav", 43298)
        self.assertChanged(os.path.join(self.folder, "sub/b48.wav"), "sub/b48.wav", 47127)
        # A quarter tone up, written with its sign: 44100 x 2^(50/1200) = 45392.23.
        result = run(["--speed", "+50c", "--in-place", "music/c44.aiff"], self.dir)
        self.assertEqual(result.stdout.decode().splitlines()[0], "changed  music/c44.aiff  44100 -> 45392 Hz")

    def test_a_new_rate_no_header_states_fails_its_file_alone(self):
        # Headers a hostile writer made: sox's files with their rates set by hand.
        mono8 = os.path.join(self.dir, "mono8.wav")
        subprocess.run(["sox", "-n", "-r", "8000", "-c", "1", "-b", "8", mono8, "synth", "0.01", "sine", "440"],
                       check=True)
        made = {"huge.wav": with_rate(read(mono8), 3000000000),  # x 3/2 is above 32 bits
                "wide.wav": with_rate(self.before["a44.wav"], 1000000000),  # byte rate 4 x 1.5e9
                "slow.wav": with_rate(read(mono8), 2)}  # x 1/5 rounds to 0
        for name, data in made.items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)
        result = run(["--speed", "3/2", "--in-place", "huge.wav", "wide.wav", "music/a44.wav"], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), (
            "vandrusk-batch: huge.wav: speed 3/2 makes the new rate 4500000000 Hz: above 4294967295 Hz, "
            "the most a header states\n"
            "vandrusk-batch: wide.wav: the new byte rate 6000000000 (block align 4 x 1500000000 Hz) does "
            "not fit in 32 bits\n"))
        self.assertEqual(result.stdout.decode(), "changed  music/a44.wav  44100 -> 66150 Hz\n"
                                                 "1 changed, 0 unchanged, 0 skipped, 2 failed\n")
        self.assertChanged(os.path.join(self.folder, "a44.wav"), "a44.wav", 66150)
        result = run(["--speed", "1/5", "--json", "--output-dir", "music", "slow.wav"], self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(json.loads(result.stdout), {
            "file": "slow.wav", "outcome": "failed", "dry_run": False, "old_rate": 2, "new_rate": None,
            "also_changed": [], "error": "speed 1/5 makes the new rate 0 Hz"})
        for name, data in made.items():
            self.assertEqual(read(os.path.join(self.dir, name)), data, name)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "slow.wav")))

    def test_usage_errors(self):
        for args, message in (
                (["--speed", "432/440", "--rate", "44100", "-i", "music"],
                 "--rate and --speed exclude each other: give one of them"),
                (["-i", "music"], "--in-place requires --rate or --speed"),
                (["--speed", "4:3", "-i", "music"],
                 "--speed: '4:3' is not a speed: a decimal (1.001), a ratio (432/440) or cents (-31.77c)"),
                (["--speed", "-1", "-i", "music"], "--speed: '-1' is not a speed: it must be above 0"),
                (["--speed", "0/1", "-i", "music"], "--speed: '0/1' is not a speed: it must be above 0")):
            with self.subTest(args=args):
                result = run(args + ["-R"], self.dir)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode().splitlines()[0], "vandrusk-batch: " + message)
                self.assertEqual(result.stderr.decode().splitlines()[1],
                                 "Try 'vandrusk-batch --help' for more information.")
        self.assertUntouched(FILES)


if __name__ == "__main__":
    unittest.main()
