"""vandrusk-batch on Ogg files that oggenc, ffmpeg and sox write: --info
reads them, a new rate changes each link's identification header and each
Skeleton fisbone (and each of their pages' CRC) and nothing else, in place
and into a folder; ogginfo finds no fault, ffprobe, sox and libsndfile read
the new rate, and oggdec and ffmpeg decode the same samples as before.
Opus, Speex, FLAC in Ogg, a video and damaged files are refused with the
reason, nothing written. The expected bytes come from ogg_pages, this
suite's own page walk."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest

import ogg_pages

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")
NEW_RATE = 32000

try:
    import soundfile
except ImportError:  # python3-soundfile is among ./dev's test packages
    soundfile = None


def run(*command, **options):
    return subprocess.run(list(command), stdin=subprocess.DEVNULL, capture_output=True, **options)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def info(path):
    done = run(BATCH, "--info", "--json", path)
    return json.loads(done.stdout)


def readers_rates(path):
    """The rate of the first audio stream as ffprobe, sox and libsndfile
    read it; None from a reader that does not take the file (libsndfile
    reads no Skeleton)."""
    probe = run("ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                "stream=sample_rate", "-of", "csv=p=0", path)
    sox = run("sox", "--i", "-r", path)
    rates = {"ffprobe": probe.stdout.decode().strip() if probe.returncode == 0 else None,
             "sox": sox.stdout.decode().strip() if sox.returncode == 0 else None}
    if soundfile is not None:
        try:
            rates["libsndfile"] = str(soundfile.info(path).samplerate)
        except RuntimeError:
            rates["libsndfile"] = None
    return rates


def decoded(path, folder):
    """Each link's samples as oggdec and ffmpeg decode it, the link cut out
    of the file (a decoder of the whole chain may stop or resample where
    the rate changes)."""
    data = read(path)
    samples = []
    for n, (start, end) in enumerate(ogg_pages.fields(data)[1]):
        link = os.path.join(folder, "link%d.ogg" % n)
        write(link, data[start:end])
        oggdec = run("oggdec", "-Q", "-R", "-o", "-", link)
        ffmpeg = run("ffmpeg", "-v", "error", "-i", link, "-f", "s16le", "-")
        assert oggdec.returncode == 0 and ffmpeg.returncode == 0, (oggdec.stderr, ffmpeg.stderr)
        samples.append((oggdec.stdout, ffmpeg.stdout))
        os.remove(link)
    return samples


def ogginfo_faults(path):
    """The warnings and errors ogginfo finds (CRC, sequence numbers, headers)."""
    done = run("ogginfo", path)
    lines = done.stdout.decode(errors="replace").splitlines()
    faults = [line for line in lines if line.startswith(("WARNING", "ERROR"))]
    return faults if faults or done.returncode == 0 else ["exit %d" % done.returncode]


class OggFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        for tool in ("oggenc", "ogginfo", "oggdec", "ffmpeg", "ffprobe", "sox"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-ogg-")
        cls.made = cls.make_fixtures(cls.dir)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    @staticmethod
    def make_fixtures(folder):
        """{name: (bytes, rate, channels, frames)} for files of each encoder."""
        def path(name):
            return os.path.join(folder, name)

        def wav(name, rate, channels):
            subprocess.run(["sox", "-V1", "-n", "-r", str(rate), "-c", str(channels), "-b", "16",
                            path(name), "synth", "0.7", "pinknoise", "vol", "0.3"], check=True)
            return path(name)

        made = {}
        subprocess.run(["oggenc", "-Q", "-q", "4", "-o", path("oggenc.ogg"), wav("a.wav", 44100, 2)],
                       check=True)
        subprocess.run(["oggenc", "-Q", "-q", "0", "-o", path("oggenc-mono.oga"), wav("b.wav", 22050, 1)],
                       check=True)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav("c.wav", 48000, 6), "-c:a", "libvorbis",
                        path("ffmpeg-6ch.ogg")], check=True)
        subprocess.run(["sox", "-V1", wav("d.wav", 16000, 2), "-t", "vorbis", path("sox.oga")], check=True)
        oggenc, ffmpeg = read(path("oggenc.ogg")), read(path("ffmpeg-6ch.ogg"))
        write(path("chained.ogg"), oggenc + read(path("oggenc-mono.oga")) + ffmpeg)
        write(path("twice.ogg"), oggenc + oggenc)  # cat a.ogg a.ogg: one serial in both links
        write(path("skeleton.ogg"), ogg_pages.with_skeleton(oggenc))
        frames = {"a": 30870, "b": 15435, "c": 33600, "d": 11200}
        for name, rate, channels, count in [
                ("oggenc.ogg", 44100, 2, frames["a"]), ("oggenc-mono.oga", 22050, 1, frames["b"]),
                ("ffmpeg-6ch.ogg", 48000, 6, frames["c"]), ("sox.oga", 16000, 2, frames["d"]),
                ("chained.ogg", 44100, 2, frames["a"] + frames["b"] + frames["c"]),
                ("twice.ogg", 44100, 2, 2 * frames["a"]), ("skeleton.ogg", 44100, 2, frames["a"])]:
            made[name] = (read(path(name)), rate, channels, count)
        for name in os.listdir(folder):
            os.remove(path(name))
        return made

    def test_info_reads_each_encoders_file(self):
        for name, (data, rate, channels, frames) in sorted(self.made.items()):
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                write(path, data)
                row = info(path)
                self.assertEqual((row["ok"], row["container"], row["format"], row["sample_rate"],
                                  row["channels"], row["frames"]),
                                 (True, "Ogg", "vorbis", rate, channels, frames), row)
                self.assertEqual(row["rate_statements"], ogg_pages.statements(data))
                self.assertEqual(row["byte_rate"], None)
                os.remove(path)

    def test_info_table_shows_no_byte_rate_block_or_bits(self):
        path = os.path.join(self.dir, "chained.ogg")
        write(path, self.made["chained.ogg"][0])
        table = run(BATCH, "--info", path).stdout.decode().splitlines()
        self.assertEqual(table[1].split(), [path, "Ogg", "Vorbis", "2", "44100", "-", "-", "-", "79905",
                                            "2.100", "Vorbis", "22050,", "Vorbis", "48000", "(disagree)"])
        os.remove(path)

    def test_a_new_rate_in_place_and_into_a_folder(self):
        for name, (data, _, _, frames) in sorted(self.made.items()):
            for mode in ("--in-place", "--output-dir"):
                with self.subTest(name=name, mode=mode):
                    work = tempfile.mkdtemp(dir=self.dir)
                    path = os.path.join(work, name)
                    write(path, data)
                    out = os.path.join(work, "out")
                    os.mkdir(out)
                    args = ["--in-place"] if mode == "--in-place" else ["--output-dir", out]
                    done = run(BATCH, "--rate", str(NEW_RATE), *args, path)
                    self.assertEqual(done.returncode, 0, done.stderr)
                    changed = path if mode == "--in-place" else os.path.join(out, name)
                    if mode == "--output-dir":
                        self.assertEqual(read(path), data, "the input changed")
                    self.check_changed(read(changed), data, changed, frames, work)
                    shutil.rmtree(work)

    def check_changed(self, after, before, path, frames, work):
        # Only the statements and their pages' CRCs changed.
        self.assertTrue(after == ogg_pages.with_rate(before, NEW_RATE),
                        "the bytes are not the own patch of the statements")
        original = os.path.join(work, "before.ogg")
        write(original, before)
        # No fault the input did not have (a file of two links of one
        # serial, as `cat a.ogg a.ogg` makes, has some).
        self.assertEqual(ogginfo_faults(path), ogginfo_faults(original))
        readers = readers_rates(original)
        for reader, rate in readers_rates(path).items():
            if readers[reader] is not None:
                self.assertEqual((reader, rate), (reader, str(NEW_RATE)))
        row = info(path)
        self.assertEqual((row["sample_rate"], row["frames"], row["rates_agree"]),
                         (NEW_RATE, frames, True))
        self.assertEqual({s["rate"] for s in row["rate_statements"]}, {NEW_RATE})
        self.assertTrue(decoded(path, work) == decoded(original, work),
                        "oggdec or ffmpeg decodes other samples")

    def test_the_changed_line_names_the_other_statements(self):
        cases = [("oggenc.ogg", ""), ("chained.ogg", " (also Vorbis header)"),
                 ("skeleton.ogg", " (also Skeleton fisbone)")]
        for name, also in cases:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                write(path, self.made[name][0])
                done = run(BATCH, "--rate", str(NEW_RATE), "--in-place", path)
                self.assertEqual(done.stdout.decode().splitlines()[0],
                                 "changed  %s  44100 -> %d Hz%s" % (path, NEW_RATE, also))
                os.remove(path)

    def test_a_speed_takes_a_chain_only_when_its_links_agree(self):
        # Links of one rate all take the first link's rate times the speed;
        # links of different rates would each change by another factor.
        for name, code, rate in [("twice.ogg", 0, 43298), ("chained.ogg", 1, None)]:
            with self.subTest(name):
                path = os.path.join(self.dir, name)
                data = self.made[name][0]
                write(path, data)
                done = run(BATCH, "--speed", "432/440", "--in-place", path)
                self.assertEqual(done.returncode, code, done.stderr)
                if rate is None:
                    self.assertIn(b"the links of this chain state different rates (44100 and 22050 Hz)",
                                  done.stderr)
                    self.assertTrue(read(path) == data, "the refused chain was written")
                else:
                    self.assertTrue(read(path) == ogg_pages.with_rate(data, rate))
                os.remove(path)

    def test_from_picks_a_chain_by_its_first_links_rate(self):
        # A chain whose first link states the old rate and the rest another
        # (a run cut short leaves the first link last) is completed.
        data = self.made["chained.ogg"][0]
        fields, _ = ogg_pages.fields(data)
        half_done = ogg_pages.with_rate(data, NEW_RATE)
        first_page = ogg_pages.page_at(data, fields[0][1])
        end = first_page["offset"] + first_page["size"]
        half_done = data[:end] + half_done[end:]
        path = os.path.join(self.dir, "half.ogg")
        for from_rate, expected in [(22050, half_done), (44100, ogg_pages.with_rate(data, NEW_RATE))]:
            with self.subTest(from_rate=from_rate):
                write(path, half_done)
                done = run(BATCH, "--rate", str(NEW_RATE), "--from", str(from_rate), "--in-place", path)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertTrue(read(path) == expected)
        os.remove(path)


class OggRefusals(unittest.TestCase):
    """Files whose rate cannot be re-declared are failed with the reason,
    in place and into a folder, and nothing is written."""

    @classmethod
    def setUpClass(cls):
        for tool in ("oggenc", "ffmpeg"):
            if shutil.which(tool) is None:
                raise unittest.SkipTest(tool + " is not installed")
        cls.dir = tempfile.mkdtemp(prefix="vandrusk-ogg-")
        os.mkdir(os.path.join(cls.dir, "out"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def made(self, name, command):
        path = os.path.join(self.dir, "src-" + name)
        source = os.path.join(self.dir, "src.wav")
        if not os.path.exists(source):
            subprocess.run(["sox", "-V1", "-n", "-r", "48000", "-c", "2", "-b", "16", source, "synth", "0.5",
                            "sine", "300"], check=True)
        subprocess.run([part.replace("IN", source).replace("OUT", path) for part in command], check=True,
                       capture_output=True)
        return read(path)

    def test_refused_with_the_reason(self):
        ffmpeg = ["ffmpeg", "-v", "error", "-y"]
        vorbis = self.made("v.ogg", ["oggenc", "-Q", "-o", "OUT", "IN"])
        first = ogg_pages.page_at(vorbis, 0)
        bad_crc = bytearray(vorbis)
        bad_crc[first["offset"] + ogg_pages.CRC_AT] ^= 1
        # The second page's segment table states a byte less than its body
        # holds: the third page is looked for a byte early.
        second, third = list(ogg_pages.pages(vorbis))[1:3]
        lying = bytearray(vorbis)
        lying[second["offset"] + 27] -= 1
        cases = [
            ("opusenc.opus", ["opusenc", "--quiet", "IN", "OUT"] if shutil.which("opusenc") else None,
             "Ogg Opus: Opus plays at 48000 Hz whatever its header says"),
            ("libopus.ogg", ffmpeg + ["-i", "IN", "-c:a", "libopus", "OUT"],
             "Ogg Opus: Opus plays at 48000 Hz whatever its header says"),
            ("speex.ogg", ffmpeg + ["-i", "IN", "-ar", "16000", "-ac", "1", "-c:a", "libspeex", "OUT"],
             "Ogg Speex: Speex decodes at its coding mode's rate whatever its header says"),
            ("flac.oga", ffmpeg + ["-i", "IN", "-c:a", "flac", "OUT"],
             "FLAC in Ogg: its frames state the rate too, and only native FLAC files are changed"),
            ("video.ogg", ffmpeg + ["-f", "lavfi", "-i", "testsrc=duration=0.5:size=32x32:rate=10", "-i", "IN",
                                    "-c:v", "libtheora", "-c:a", "libvorbis", "OUT"],
             "the audio is one stream of a video (Theora)"),
            ("two-rates.ogg", ffmpeg + ["-i", "IN", "-f", "lavfi", "-i", "sine=r=22050:d=0.5", "-map", "0:a",
                                        "-map", "1:a", "-c:a", "libvorbis", "OUT"],
             "the link at byte 0 plays Vorbis streams at 48000 and 22050 Hz together, which one new rate "
             "would pull apart"),
            ("bad-crc.ogg", bytes(bad_crc), "the page at byte 0 fails its CRC"),
            ("lying.ogg", bytes(lying), "no Ogg page at byte %d" % (third["offset"] - 1)),
            ("garbage-after.ogg", vorbis + b"ID3\x03" + b"\0" * 60,
             "no Ogg page at byte %d" % len(vorbis)),
        ]
        for name, how, reason in cases:
            with self.subTest(name):
                if how is None:
                    self.skipTest("opusenc is not installed")
                data = how if isinstance(how, bytes) else self.made(name, how)
                for mode in (["--in-place"], ["--output-dir", os.path.join(self.dir, "out")]):
                    path = os.path.join(self.dir, name)
                    write(path, data)
                    done = run(BATCH, "--rate", "44100", *mode, path)
                    self.assertEqual((done.returncode, done.stderr.decode()),
                                     (1, "vandrusk-batch: %s: %s\n" % (path, reason)))
                    self.assertTrue(read(path) == data, "the file changed")
                    self.assertFalse(os.path.exists(os.path.join(self.dir, "out", name)))
                    os.remove(path)

    def test_a_file_cut_short_changes_up_to_its_last_whole_page(self):
        vorbis = self.made("cut.ogg", ["oggenc", "-Q", "-o", "OUT", "IN"])
        cut = vorbis[:len(vorbis) - 700]
        path = os.path.join(self.dir, "cut.ogg")
        write(path, cut)
        done = run(BATCH, "--rate", "44100", "--in-place", path)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(read(path) == ogg_pages.with_rate(cut, 44100))
        last = list(ogg_pages.pages(cut))[-1]
        row = info(path)
        self.assertEqual((row["frames"], row["data_bytes"]), (last["granule"], last["offset"] + last["size"]))
        os.remove(path)


if __name__ == "__main__":
    unittest.main()
