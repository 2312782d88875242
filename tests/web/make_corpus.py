#!/usr/bin/env python3
"""The files the browser test gives the page, in FOLDER/in:

- the cut tests' corpus (tests/cuts/cut_fixtures.written): RIFF, RF64, W64,
  AIFF and CAF from sox, ffmpeg and libsndfile, with iXML and smpl chunks
  (one iXML chunk of about 221 KB);
- a few more codecs and containers from the batch tests' writers
  (tests/batch/test_containers.CASES): ADPCM, A-law, float, AIFF-C;
- FLAC from flac (with SEEKTABLE, PADDING and tags; 16 and 24 bits; one
  written to a pipe, of unknown length) and from ffmpeg, Ogg Vorbis from oggenc and a chain of two links of different
  rates (cat a.ogg b.ogg), at 44100 and 48000 Hz beside the 48000 Hz files
  above: a mixed set for a speed;
- files the page must refuse: text, MPEG audio in a WAVE file, a WAVE file
  cut off in its fmt chunk, Ogg Opus from opusenc, and one whose iXML chunk
  has no room for a new rate (its plan fails);
- FOLDER/big.rf64: an RF64 file of 4 GiB of samples with iXML and smpl after
  them, sparse (a few KiB on the disk).

  make_corpus.py FOLDER
"""

import os
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "cuts"))
sys.path.insert(0, os.path.join(HERE, "..", "batch"))
import cut_fixtures  # noqa: E402
import test_containers  # noqa: E402
import test_rate_statements  # noqa: E402

# From test_containers.CASES: one of each codec the cut corpus lacks.
MORE = ["ff_alaw.wav", "ff_ms.wav", "ff_f64.wav", "ff_ima4.aifc", "ff_ima4.caf", "sox_ima.wav",
        "sf_ulaw.aifc", "sf_f64.caf"]


def big_rf64(path):
    """RF64, 16-bit stereo at 48000 Hz, 4 GiB of samples (zeros, never
    written), then iXML and smpl."""
    data_size = 4 << 30
    fmt = struct.pack("<HHIIHH", 1, 2, 48000, 192000, 4, 16)
    ixml = test_rate_statements.recorder_ixml().encode()
    tail = (b"iXML" + struct.pack("<I", len(ixml)) + ixml + b"\0" * (len(ixml) & 1) +
            b"smpl" + struct.pack("<I", 36) + test_rate_statements.smpl(cut_fixtures.FROM_PERIOD))
    head = b"WAVE" + b"ds64" + struct.pack("<IQQQI", 28, 0, data_size, data_size // 4, 0)
    head += b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 0xFFFFFFFF)
    total = 8 + len(head) + data_size + len(tail)
    head = head[:8] + struct.pack("<IQQQI", 28, total - 8, data_size, data_size // 4, 0) + head[40:]
    with open(path, "wb") as f:
        f.write(b"RF64" + struct.pack("<I", 0xFFFFFFFF) + head)
        f.seek(8 + len(head) + data_size)
        f.write(tail)


def flac_and_ogg(work, inputs):
    """The FLAC, Vorbis and Opus files, each made by its own encoder."""
    def source(name, rate, channels):
        path = os.path.join(work, name)
        subprocess.run(["sox", "-V1", "-n", "-r", str(rate), "-c", str(channels), "-b", "16", path, "synth",
                        "0.3", "sine", "300-900"], check=True)
        return path

    def made(name):
        return os.path.join(inputs, name)

    stereo44 = source("s44.wav", 44100, 2)
    mono48 = source("m48.wav", 48000, 1)
    wide48 = os.path.join(work, "w48.aiff")
    subprocess.run(["sox", "-V1", mono48, "--comment", "", "-b", "24", wide48], check=True)
    subprocess.run(["flac", "-s", "-5", "--padding=4096", "-T", "TITLE=take 1", "-T", "ARTIST=someone",
                    "-o", made("flac-44100.flac"), stereo44], check=True)
    subprocess.run(["flac", "-s", "-8", "-o", made("flac-48000-24bit.flac"), wide48], check=True)
    # Written to a pipe from samples of no stated length: STREAMINFO counts
    # no samples (the length is unknown) and holds no MD5.
    raw = subprocess.run(["sox", "-V1", stereo44, "-t", "raw", "-"], check=True, stdout=subprocess.PIPE).stdout
    piped = subprocess.run(["flac", "-s", "--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                            "--bps=16", "--sample-rate=44100", "-c", "-"], input=raw, check=True,
                           stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
    cut_fixtures.write(made("flac-piped-44100.flac"), piped)
    subprocess.run(["ffmpeg", "-v", "error", "-i", mono48, "-c:a", "flac", made("ffmpeg-48000.flac")], check=True)
    subprocess.run(["oggenc", "-Q", "-o", made("oggenc-44100.oga"), stereo44], check=True)
    # Two links at different rates: a speed would change them by different
    # factors. Each link has a serial number of its own, given: two runs of
    # oggenc, each picking one at random, once picked the same, and the
    # chain was one stream going on after its end (ogginfo: "Page found
    # for stream after EOS flag").
    links = []
    for serial, name, wav in ((1, "a.ogg", stereo44), (2, "b.ogg", mono48)):
        subprocess.run(["oggenc", "-Q", "-s", str(serial), "-o", os.path.join(work, name), wav], check=True)
        links.append(cut_fixtures.read(os.path.join(work, name)))
    cut_fixtures.write(made("chain-44100-48000.ogg"), b"".join(links))
    subprocess.run(["opusenc", "--quiet", mono48, made("opusenc.opus")], check=True)


def main(folder):
    inputs = os.path.join(folder, "in")
    work = os.path.join(folder, "work")
    os.makedirs(inputs)
    os.makedirs(work)
    for name, (data, _) in cut_fixtures.written(work).items():
        cut_fixtures.write(os.path.join(inputs, name), data)

    source = os.path.join(work, "source.wav")
    subprocess.run(["sox", "-V1", "-n", "-r", "22050", "-c", "2", "-b", "16", source, "synth", "0.5",
                    "whitenoise"], check=True)
    for name, writer, given, _, _, _ in test_containers.CASES:
        if name in MORE:
            test_containers.make(writer, source, given, os.path.join(inputs, name))

    flac_and_ogg(work, inputs)

    plain = cut_fixtures.read(os.path.join(inputs, "plain.wav"))
    cut_fixtures.write(os.path.join(inputs, "notes.txt"), b"a text file, not a recording\n" * 4)
    cut_fixtures.write(os.path.join(inputs, "cut-in-fmt.wav"), plain[:30])
    # MPEG audio (format 0x55) in a WAVE file: its data states its own rate.
    fmt = struct.pack("<HHIIHHH", 0x55, 2, 48000, 16000, 1, 0, 0)
    mpeg = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", 4) + b"\xff\xfb\x90\x00"
    cut_fixtures.write(os.path.join(inputs, "mpeg.wav"), b"RIFF" + struct.pack("<I", len(mpeg)) + mpeg)
    # iXML with no whitespace to give for a sixth digit: the plan fails.
    tight = b"<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED></BWFXML>"
    chunks = plain[12:] + b"iXML" + struct.pack("<I", len(tight)) + tight + b"\0" * (len(tight) & 1)
    cut_fixtures.write(os.path.join(inputs, "no-room.wav"),
                       b"RIFF" + struct.pack("<I", 4 + len(chunks)) + b"WAVE" + chunks)

    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    big_rf64(os.path.join(folder, "big.rf64"))


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
