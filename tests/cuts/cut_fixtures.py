"""The corpus that runs are cut on: small files at 48000 Hz in each container
vandrusk-batch writes, with one statement of the rate (the header) and with
several (iXML, smpl), each with the bytes an uncut change to 192000 Hz
leaves.

The audio comes from the real writers (sox, ffmpeg, libsndfile, oggenc);
the iXML and smpl chunks, the second link of a chained Ogg file and an Ogg
Skeleton are added here. Each fixture's result of an uncut run is
taken from the program itself (in place on one copy, into a folder from
another: both must agree) and, separately, from this module's own patch of
the bytes that state the rate, found by the chunk walks of tests/batch; a
fixture records both, so that a test can say which differs.

    fixtures = make_corpus(folder)   # [Fixture], the inputs in folder/in

`statements(data)` reads every statement of the rate from a file's bytes,
as `--info --json` reports them in `rate_statements`."""

import os
import re
import shutil
import struct
import subprocess
import sys
from dataclasses import dataclass, field

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "batch"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import test_containers  # noqa: E402  (the header's rate, the readers)
import test_rate_statements  # noqa: E402  (iXML and smpl added to RIFF and Wave64)
import chunk_walk  # noqa: E402  (the walk of every container)
import ogg_pages  # noqa: E402  (the Ogg page walk, its statements and their patch)

BATCH = os.environ.get("VANDRUSK_BATCH", "vandrusk-batch")
FROM_RATE = 48000
TO_RATE = 192000
# round(10^9 / rate) ns, the smpl chunk's period of each rate.
FROM_PERIOD = 20833
TO_PERIOD = 5208


@dataclass
class Fixture:
    name: str  # the file's name, in the inputs' folder
    path: str  # the input, at FROM_RATE
    original: bytes
    expected: bytes  # what an uncut run of the program leaves
    own_expected: bytes  # the same by this module's own patch of the statements
    in_place: bool = True  # False: a change in place is refused, the file left as it was
    where: list = field(default_factory=list)  # the statements' places, header first
    header_at: int = 0  # the offset of the header's bytes that state the rate
    header_size: int = 0  # how many: 8 of fmt, 10 of COMM, 8 of desc; Ogg from the page's CRC on


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def long_ixml():
    """An iXML body of about 221 KB whose only whitespace XML does not count
    is its trailing padding: no whitespace between any two elements, so one
    more digit moves everything after FILE_SAMPLE_RATE by a byte."""
    notes = "".join("<NOTE%d>take %d, scene 12, channel %d</NOTE%d>" % (i % 10, i, i % 8, i % 10)
                    for i in range(5050))
    body = ('<?xml version="1.0" encoding="UTF-8"?><BWFXML><SPEED><FILE_SAMPLE_RATE>48000'
            "</FILE_SAMPLE_RATE></SPEED><HISTORY>" + notes + "</HISTORY></BWFXML>")
    return body + " " * 3


def long_ixml_after():
    return long_ixml().replace(">48000<", ">192000<", 1)[:-1]


def recorder_ixml_after():
    # The extra digit takes the tab before </SPEED>, the whitespace nearest
    # after the value.
    return test_rate_statements.recorder_ixml("").replace(">48000</FILE", ">192000</FILE")


def rf64_with_statements_after_data(data, ixml, period):
    """An RF64 file (32-bit sizes 0xFFFFFFFF, the real ones in ds64) with an
    iXML and a smpl chunk after its data chunk, ds64's RIFF size grown."""
    assert data[:4] == b"RF64" and data[12:16] == b"ds64", data[:16]
    _, found = chunk_walk.walk(data)
    data_at, _ = chunk_walk.body(found, b"data")
    data_size = struct.unpack_from("<Q", data, 28)[0]
    end = data_at + data_size
    out = data[:end] + b"\0" * (data_size & 1)
    body = ixml.encode()
    out += b"iXML" + struct.pack("<I", len(body)) + body + b"\0" * (len(body) & 1)
    out += b"smpl" + struct.pack("<I", 36) + test_rate_statements.smpl(period)
    return out[:20] + struct.pack("<Q", len(out) - 8) + out[28:]


def patched(data, ixml_after):
    """`data` with every statement of the rate changed to TO_RATE: the
    header by test_containers' rule, the iXML body given, the smpl period;
    Ogg by ogg_pages."""
    if data[:4] == b"OggS":
        return ogg_pages.with_rate(data, TO_RATE)
    out = bytearray(test_containers.with_rate(data, TO_RATE))
    _, found = chunk_walk.walk(data)
    for cid, at, size in found:
        if cid == b"iXML":
            body = ixml_after.encode()
            assert len(body) == size, (len(body), size)
            out[at:at + size] = body
        elif cid == b"smpl":
            struct.pack_into("<I", out, at + 8, TO_PERIOD)
    return bytes(out)


def header_place(data):
    """(offset, size) of the bytes of the header that state the rate; for
    Ogg the first link's identification page from its CRC field to the
    last byte a change to TO_RATE changes."""
    if data[:4] == b"OggS":
        first = ogg_pages.page_at(data, ogg_pages.fields(data)[0][0][1])
        page = ogg_pages.with_rate(data, TO_RATE)[first["offset"]:first["offset"] + first["size"]]
        old = data[first["offset"]:first["offset"] + first["size"]]
        changed = [i for i in range(len(old)) if old[i] != page[i]]
        return first["offset"] + changed[0], changed[-1] + 1 - changed[0]
    _, found = chunk_walk.walk(data)
    for cid, at, _ in found:
        if cid == b"fmt ":
            return at + 4, 8  # nSamplesPerSec and nAvgBytesPerSec
        if cid == b"COMM":
            return at + 8, 10
        if cid == b"desc":
            return at, 8
    raise AssertionError("no header chunk")


def rate_for_period(period, header_rate):
    """The rate a smpl period states: the header's when its period is the
    same, else the roundest of the rates whose period it is (the most
    trailing zeros, then the nearest to 10^9 / period)."""
    def period_of(rate):
        return (2 * 10 ** 9 + rate) // (2 * rate)  # round(10^9 / rate), halves up

    if header_rate and period_of(header_rate) == period:
        return header_rate
    nearest = period_of(period)  # the same rounding, the other way round
    rates = [r for r in range(max(1, nearest - nearest // 100 - 2), nearest + nearest // 100 + 3)
             if period_of(r) == period]
    if not rates:
        return nearest

    def zeros(rate):
        return len(str(rate)) - len(str(rate).rstrip("0"))

    return max(rates, key=lambda rate: (zeros(rate), -abs(rate - nearest)))


def statements(data):
    """Every statement of the rate in `data`, as --info --json lists them:
    [{"where": ..., "rate": ...}], the header's first."""
    if data[:4] == b"OggS":
        return ogg_pages.statements(data)
    container, found = chunk_walk.walk(data)
    stated = []
    for cid, at, size in found:
        if cid == b"fmt " and not stated:
            stated.insert(0, {"where": "fmt", "rate": struct.unpack_from("<I", data, at + 4)[0]})
        elif cid == b"COMM" and container.startswith("AIFF"):
            exponent, mantissa = struct.unpack_from(">HQ", data, at + 8)
            rate = mantissa * 2.0 ** (exponent - 16383 - 63)
            stated.insert(0, {"where": "COMM", "rate": int(rate) if rate == int(rate) else rate})
        elif cid == b"desc" and container == "CAF":
            rate = struct.unpack_from(">d", data, at)[0]
            stated.insert(0, {"where": "desc", "rate": int(rate) if rate == int(rate) else rate})
    header_rate = stated[0]["rate"] if stated else 0
    for cid, at, size in found:
        if cid == b"iXML":
            match = re.search(rb"<SPEED>.*?<FILE_SAMPLE_RATE>\s*(\d+)\s*</FILE_SAMPLE_RATE>",
                              data[at:at + size], re.S)
            if match:
                stated.append({"where": "iXML FILE_SAMPLE_RATE", "rate": int(match.group(1))})
        elif cid == b"smpl" and size >= 12:
            period = struct.unpack_from("<I", data, at + 8)[0]
            if period:
                stated.append({"where": "smpl", "rate": rate_for_period(period, header_rate)})
    return stated


def written(folder):
    """{name: (bytes at FROM_RATE, the iXML body an uncut change leaves or
    None)}, the audio from sox, ffmpeg and libsndfile."""
    import soundfile

    def sox(name, *options):
        path = os.path.join(folder, name)
        subprocess.run(["sox", "-V1", "-n", "-r", str(FROM_RATE)] + list(options) +
                       [path, "synth", "0.1", "sine", "440"], check=True)
        return read(path)

    def ffmpeg(name, *options):
        path = os.path.join(folder, name)
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=300:r=%d:d=0.1" % FROM_RATE,
                        "-ac", "2"] + list(options) + [path], check=True)
        return read(path)

    def oggenc(name, *options):
        source = os.path.join(folder, name + ".wav")
        subprocess.run(["sox", "-V1", "-n", "-r", str(FROM_RATE), "-c", "2", "-b", "16", source, "synth", "0.1", "sine",
                        "440"], check=True)
        subprocess.run(["oggenc", "-Q"] + list(options) + ["-o", os.path.join(folder, name), source], check=True)
        return read(os.path.join(folder, name))

    def libsndfile(name, subtype, container):
        path = os.path.join(folder, name)
        soundfile.write(path, [[0.1 * (i % 7), -0.1] for i in range(4800)], FROM_RATE, subtype=subtype,
                        format=container)
        return read(path)

    recorder = test_rate_statements.recorder_ixml()
    add = test_rate_statements.with_statements
    made = {
        "plain.wav": (sox("plain.raw.wav", "-c", "2", "-b", "16"), None),
        "ixml-smpl.wav": (add(ffmpeg("ixml.raw.wav", "-c:a", "pcm_s24le", "-write_bext", "1"), recorder,
                              FROM_PERIOD), recorder_ixml_after()),
        "long-ixml.wav": (add(libsndfile("long.raw.wav", "PCM_16", "WAV"), long_ixml(), FROM_PERIOD),
                          long_ixml_after()),
        "rf64.wav": (rf64_with_statements_after_data(ffmpeg("rf64.raw.wav", "-c:a", "pcm_s24le", "-rf64", "always"),
                                                     recorder, FROM_PERIOD), recorder_ixml_after()),
        "sox.aiff": (sox("aiff.raw.aiff", "-c", "2", "-b", "16"), None),
        "ffmpeg.caf": (ffmpeg("caf.raw.caf"), None),
        "ixml-smpl.w64": (add(libsndfile("w64.raw.w64", "PCM_24", "W64"), recorder, FROM_PERIOD),
                          recorder_ixml_after()),
        "oggenc.ogg": (oggenc("plain.raw.ogg"), None),
        # Two links, each with its identification header (cat a.ogg b.ogg).
        "chained.ogg": (oggenc("a.raw.ogg") + ffmpeg("b.raw.ogg", "-c:a", "libvorbis"), None),
        "skeleton.ogg": (ogg_pages.with_skeleton(oggenc("s.raw.ogg", "-q", "0")), None),
    }
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    return made


def uncut(batch, data, folder, name):
    """The bytes an uncut run into a folder leaves, and whether a run in place
    leaves the same (True) or refuses the file with a reason, changing
    nothing (False: a change that moves a long stretch of iXML text, which a
    crash could tear in place); raises on anything else."""
    work = os.path.join(folder, "uncut")
    os.makedirs(os.path.join(work, "out"))
    path = os.path.join(work, name)
    write(path, data)
    base = [batch, "--rate", str(TO_RATE), "--from", str(FROM_RATE)]
    subprocess.run(base + ["--output-dir", os.path.join(work, "out"), path], check=True,
                   stdout=subprocess.DEVNULL)
    copied = read(os.path.join(work, "out", name))
    done = subprocess.run(base + ["--in-place", "-j", "1", path], stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    changed = read(path)
    shutil.rmtree(work)
    if done.returncode == 1 and changed == data and b"--output-dir" in done.stderr:
        return copied, False
    if done.returncode != 0:
        raise AssertionError("%s: the run in place failed: %r" % (name, done.stderr))
    if changed != copied:
        raise AssertionError("%s: in place and into a folder leave different bytes" % name)
    return changed, True


def make_corpus(folder, batch=BATCH):
    """Writes the corpus into folder/in and returns its fixtures, in name
    order."""
    inputs = os.path.join(folder, "in")
    os.makedirs(inputs)
    fixtures = []
    for name, (data, ixml_after) in sorted(written(inputs).items()):
        path = os.path.join(inputs, name)
        write(path, data)
        expected, in_place = uncut(batch, data, folder, name)
        fixtures.append(Fixture(name=name, path=path, original=data, expected=expected, in_place=in_place,
                                own_expected=patched(data, ixml_after or ""),
                                where=[s["where"] for s in statements(data)],
                                header_at=header_place(data)[0], header_size=header_place(data)[1]))
    return fixtures


if __name__ == "__main__":
    import tempfile
    with tempfile.TemporaryDirectory() as where:
        for fixture in make_corpus(where):
            print("%-16s %7d bytes  %-40s  uncut run %s" % (
                fixture.name, len(fixture.original), ", ".join(fixture.where),
                "as expected" if fixture.expected == fixture.own_expected else "DIFFERS from the own patch"))
