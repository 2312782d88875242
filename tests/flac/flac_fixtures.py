"""FLAC files as the real encoders write them, and what independent readers
see of them.

The frames of a file are taken from `flac --analyze` (libFLAC decodes every
subframe, so its offsets do not rest on the sync codes this program looks
for); the readers are flac -t, metaflac, ffprobe, sox and libsndfile's
sndfile-info; decoded samples come from flac -d and ffmpeg."""

import dataclasses
import os
import re
import shutil
import struct
import subprocess
import zlib

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def tiny_png(path):
    """A 1x1 PNG, for a PICTURE block."""
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
           + chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00")) + chunk(b"IEND", b""))
    write(path, png)


def source(folder, rate, channels, bits, seconds=0.6):
    """A WAVE file of a tone with some noise: coded unlike silence, so that
    the encoders choose predictors and stereo modes."""
    path = os.path.join(folder, "src-%d-%d-%d.wav" % (rate, channels, bits))
    if not os.path.exists(path):
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits), path,
                        "synth", str(seconds), "sine", "440", "whitenoise", "remix", "-"] if channels == 1 else
                       ["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits), path,
                        "synth", str(seconds), "sine", "440", "whitenoise"],
                       check=True, capture_output=True)
    return path


# (name, encoder, its options, (rate, channels, bits) of the source)
ENCODED = [
    ("flac-0.flac", "flac", ["-0"], (44100, 2, 16)),
    ("flac-5.flac", "flac", ["-5"], (44100, 2, 16)),
    ("flac-8.flac", "flac", ["-8"], (48000, 2, 16)),
    ("flac-8bit-mono.flac", "flac", ["-5"], (22050, 1, 8)),
    ("flac-24bit-6ch.flac", "flac", ["-5"], (96000, 6, 24)),
    ("flac-8ch.flac", "flac", ["-3"], (48000, 8, 16)),
    ("flac-11025.flac", "flac", ["-5"], (11025, 2, 16)),  # the rate in two bytes, in Hz
    ("flac-meta.flac", "flac", ["-5", "-T", "ARTIST=Vandrusk", "-T", "TITLE=tone", "--padding=5000",
                                "-S", "0.1s", "--picture=PICTURE"], (44100, 2, 16)),
    ("flac-blocksize-1152.flac", "flac", ["-5", "--blocksize=1152"], (44100, 2, 16)),
    ("ffmpeg.flac", "ffmpeg", [], (44100, 2, 16)),
    ("ffmpeg-24bit.flac", "ffmpeg", ["-sample_fmt", "s32"], (88200, 2, 24)),
    ("ffmpeg-12000.flac", "ffmpeg", [], (12000, 1, 16)),  # the rate in one byte, in kHz
    ("sox.flac", "sox", [], (32000, 2, 16)),
]


def encode(folder, name, encoder, options, shape):
    wav = source(folder, *shape)
    path = os.path.join(folder, name)
    if encoder == "flac":
        picture = os.path.join(folder, "picture.png")
        tiny_png(picture)
        options = [o.replace("PICTURE", picture) for o in options]
        subprocess.run(["flac", "-s", "-f"] + options + ["-o", path, wav], check=True)
    elif encoder == "ffmpeg":
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "flac"] + options + [path],
                       check=True)
    else:
        subprocess.run(["sox", wav, path], check=True)
    return path


def frames(path):
    """[(offset, length, blocksize, rate)] of each frame, as libFLAC walks
    them."""
    done = subprocess.run(["flac", "-s", "--analyze", "-c", path], check=True, capture_output=True)
    found = []
    for line in done.stdout.decode().splitlines():
        m = re.match(r"frame=\d+\toffset=(\d+)\tbits=(\d+)\tblocksize=(\d+)\tsample_rate=(\d+)", line)
        if m:
            offset, bits, blocksize, rate = map(int, m.groups())
            found.append((offset, bits // 8, blocksize, rate))
    return found


def flac_test(path):
    return subprocess.run(["flac", "-s", "-t", path], capture_output=True).returncode == 0


def metaflac_rate(path):
    done = subprocess.run(["metaflac", "--show-sample-rate", path], capture_output=True, check=True)
    return int(done.stdout)


def ffprobe_rate(path):
    done = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                           "stream=sample_rate", "-of", "csv=p=0", path], capture_output=True, check=True)
    return int(done.stdout)


def sox_rate(path):
    done = subprocess.run(["sox", "--i", "-r", path], capture_output=True, check=True)
    return int(done.stdout)


def sndfile_rate(path):
    done = subprocess.run(["sndfile-info", path], capture_output=True)
    m = re.search(rb"Sample Rate : (\d+)", done.stdout)
    return int(m.group(1)) if m else None


def readers(path):
    return {"metaflac": metaflac_rate(path), "ffprobe": ffprobe_rate(path), "sox": sox_rate(path),
            "libsndfile": sndfile_rate(path) if shutil.which("sndfile-info") else None}


def decoded(path):
    """The samples as flac -d and as ffmpeg decode them."""
    by_flac = subprocess.run(["flac", "-s", "-d", "-c", "--force-raw-format", "--endian=little",
                              "--sign=signed", path], capture_output=True, check=True).stdout
    by_ffmpeg = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-f", "s32le", "-c:a", "pcm_s32le", "-"],
                               capture_output=True, check=True).stdout
    return by_flac, by_ffmpeg


def info(path):
    import json
    done = subprocess.run([BATCH, "--info", "--json", path], capture_output=True, stdin=subprocess.DEVNULL)
    return json.loads(done.stdout)


def changeable_bytes(data, frame_list):
    """The offsets a change of the rate may touch: STREAMINFO's rate, each
    frame header (at most 16 bytes, its sync code aside) and each frame's
    CRC-16."""
    magic = data.index(b"fLaC")
    allowed = set(range(magic + 18, magic + 21))
    for offset, length, _, _ in frame_list:
        allowed.update(range(offset + 2, offset + 16))
        allowed.update(range(offset + length - 2, offset + length))
    return allowed


CODED_RATES = [None, 88200, 176400, 192000, 8000, 16000, 22050, 24000, 32000, 44100, 48000, 96000]


def header_rate(data, offset):
    """The rate the frame header at `offset` states; None when it defers to
    STREAMINFO."""
    code = data[offset + 2] & 0x0F
    if 1 <= code <= 11:
        return CODED_RATES[code]
    if code == 0:
        return None
    at = offset + 4
    first = data[at]
    at += 1 + next((n for n in range(7) if first & (0x80 >> n) == 0), 1) - (1 if first < 0x80 else 0)
    block_code = data[offset + 2] >> 4
    at += {6: 1, 7: 2}.get(block_code, 0)
    if code == 12:
        return data[at] * 1000
    value = data[at] << 8 | data[at + 1]
    return value if code == 13 else value * 10


def statements(data, frame_list):
    """STREAMINFO's rate, then each frame header's (those that state one),
    in the form of --info --json's rate_statements."""
    magic = data.index(b"fLaC")
    streaminfo = data[magic + 18] << 12 | data[magic + 19] << 4 | data[magic + 20] >> 4
    found = [{"where": "STREAMINFO", "rate": streaminfo}]
    for offset, _, _, _ in frame_list:
        rate = header_rate(data, offset)
        if rate is not None:
            found.append({"where": "frame headers", "rate": rate})
    return found


@dataclasses.dataclass
class CutFixture:
    """A FLAC file for the cut runs, with what an uncut change leaves (a
    dataclass as the corpus's fixtures are, so a run may rename copies)."""

    name: str
    original: bytes
    expected: bytes
    frames: list
    in_place: bool = True


def cut_corpus(folder, batch, from_rate, to_rate):
    """FLAC files at `from_rate` and the bytes an uncut change to `to_rate`
    leaves, judged by flac -t and metaflac."""
    os.makedirs(folder, exist_ok=True)
    fixtures = []
    for name, encoder, options, channels in [("flac-2048.flac", "flac", ["-5", "--blocksize=2048"], 2),
                                             ("ffmpeg-mono.flac", "ffmpeg", [], 1)]:
        path = encode(folder, name, encoder, options, (from_rate, channels, 16))
        original = read(path)
        done = subprocess.run([batch, "-r", str(to_rate), "-i", path], capture_output=True)
        if done.returncode != 0 or not flac_test(path) or metaflac_rate(path) != to_rate:
            raise AssertionError("the uncut change of %s failed: %r" % (name, done))
        fixtures.append(CutFixture(name, original, read(path), frames(path)))
    return fixtures
