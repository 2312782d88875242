#!/usr/bin/env python3
"""Writes the small seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds are committed; this script documents how they were made and can
make them again. Each wave seed is 4 bytes of new rate, 2 bytes of the length
of a file already standing under the output name (0xFFFF: none), then a file.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def chunk(cid, body, pad=True):
    data = cid + struct.pack("<I", len(body)) + body
    if pad and len(body) % 2:
        data += b"\0"
    return data


def fmt(channels=2, rate=44100, bits=16, tag=1, extra=b""):
    align = channels * bits // 8
    return struct.pack("<hHIIHH", tag, channels, rate, rate * align, align, bits) + extra


def riff(chunks):
    body = b"WAVE" + b"".join(chunks)
    return b"RIFF" + struct.pack("<I", len(body)) + body


SAMPLES = bytes(range(1, 33))


def wave_seeds():
    def seed(name, wav, rate=22050, stale=0xFFFF):
        put("wave_fuzz", name, struct.pack("<iH", rate, stale) + wav)

    canonical = riff([chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES)])
    seed("canonical", canonical)
    seed("canonical_stale_longer", canonical, rate=48000, stale=400)
    seed("canonical_stale_shorter", canonical, rate=-1, stale=10)
    seed("mono_odd_size", riff([chunk(b"fmt ", fmt(1)), chunk(b"data", SAMPLES[:7])]))
    seed("list_before_data", riff([chunk(b"fmt ", fmt()), chunk(b"LIST", b"INFOISFT\x0e\0\0\0Lavf59.27.100\0"),
                                   chunk(b"data", SAMPLES)]))
    seed("list_after_data", riff([chunk(b"fmt ", fmt()), chunk(b"data", SAMPLES), chunk(b"LIST", b"INFO")]))
    seed("data_before_fmt", riff([chunk(b"data", SAMPLES), chunk(b"fmt ", fmt())]))
    seed("fmt18", riff([chunk(b"fmt ", fmt(extra=b"\0\0")), chunk(b"data", SAMPLES)]))
    seed("extensible", riff([chunk(b"fmt ", fmt(tag=-2, extra=b"\x16\0" + bytes(22))), chunk(b"data", SAMPLES)]))
    seed("odd_junk_no_pad", riff([chunk(b"fmt ", fmt()), chunk(b"JUNK", b"abc", pad=False), chunk(b"data", SAMPLES)]))
    seed("odd_junk_pad", riff([chunk(b"fmt ", fmt()), chunk(b"JUNK", b"abc"), chunk(b"data", SAMPLES)]))
    unknown = riff([chunk(b"fmt ", fmt()), chunk(b"data", b"")])[:-4] + struct.pack("<I", 0xFFFFFFFF) + SAMPLES
    seed("size_unknown", unknown)
    seed("size_unknown_after_list", riff([chunk(b"fmt ", fmt()), chunk(b"LIST", b"INFO")]) + b"data" +
         struct.pack("<I", 0xFFFFFFFF) + SAMPLES)
    seed("overstated", riff([chunk(b"fmt ", fmt())]) + b"data" + struct.pack("<I", 1000) + SAMPLES)
    seed("understated", riff([chunk(b"fmt ", fmt())]) + b"data" + struct.pack("<I", 8) + SAMPLES)
    seed("channels_258", canonical[:22] + b"\x02\x01" + canonical[24:])
    seed("channels_0", riff([chunk(b"fmt ", fmt(0)), chunk(b"data", SAMPLES)]))
    seed("rate_0", riff([chunk(b"fmt ", fmt(rate=0)), chunk(b"data", SAMPLES)]))
    seed("odd_ids", b"RIFX" + canonical[4:12] + b"fmtX" + canonical[16:36] + b"dat4" + canonical[40:])
    seed("short35", canonical[:34] + b"\x10")
    seed("short12", canonical[:12])
    seed("lowercase_wave", canonical[:8] + b"wave" + canonical[12:])
    seed("eight_bit", riff([chunk(b"fmt ", fmt(bits=8)), chunk(b"data", SAMPLES)]))
    seed("float", riff([chunk(b"fmt ", fmt(tag=3, bits=32)), chunk(b"data", SAMPLES)]))
    seed("empty", b"")


def number_seeds():
    texts = ["44100", "  22050", "+48000", "00044100", "44100.", "44100.5", "44101.5", "44100.51",
             "8000Hz", "22,050", "1.2.3", "1e4", "4.41D4", "2.205E+4", "1e", "&H5622", "&O53042",
             "&53042", "&B101", "&HAC44", "&HAC44&", "&H0AC44", "&HAC44?", "&HFFFF&", "&HFFFFFFFF&&",
             "&HFFFFFFFFFFFFFFFF", "&H10000000000000000", "&HZZ", "-&H10", "-.5", ".000123e-5",
             "123456789012345678901234567890", "0.000000000000000000001234567890123456789e20",
             "1e5000", "1e-5000", "9.99e4932", "1e-4931", "3000000000", "-2147483648.5", "2147483647.5",
             "\t\n7", "\r7", "1E+99999", "12345678901234567895e-2"]
    for i, text in enumerate(texts):
        put("parse_number_fuzz", "seed%02d" % i, text.encode("latin-1"))


def ext_bytes(significand, exponent, negative=False):
    return struct.pack("<QH", significand, exponent | (0x8000 if negative else 0))


def format_seeds():
    one = 1 << 63
    values = {
        "zero": ext_bytes(0, 0), "neg_zero": ext_bytes(0, 0, True),
        "one": ext_bytes(one, 16383), "minus_one": ext_bytes(one, 16383, True),
        "third": ext_bytes(0xAAAAAAAAAAAAAAAB, 16381), "44100": ext_bytes(44100 << 48, 16383 + 15),
        "inf": ext_bytes(one, 0x7FFF), "neg_inf": ext_bytes(one, 0x7FFF, True),
        "nan": ext_bytes(one | (1 << 62), 0x7FFF), "subnormal": ext_bytes(1, 0),
        "smallest_normal": ext_bytes(one, 1), "largest": ext_bytes((1 << 64) - 1, 0x7FFE),
        "1e15": ext_bytes(10**15 << (63 - (10**15).bit_length() + 1), 16383 + (10**15).bit_length() - 1),
        "tie_1234567890123445": ext_bytes(1234567890123445 << (64 - (1234567890123445).bit_length()),
                                          16383 + (1234567890123445).bit_length() - 1),
    }
    # An 11th byte picks the check: 1 the 7-digit text, 2 the 18 digits.
    for name, data in values.items():
        put("format_number_fuzz", name, data)
        put("format_number_fuzz", name + "_7", data + b"\x01")
        put("format_number_fuzz", name + "_digits", data + b"\x02")


def key_seeds():
    seeds = {
        "plain_line": b"\x18\x50tone.wav\r",
        "two_lines_lf": b"\x18\x50abc\ndef\r\n",
        "backspaces": b"\x18\x50ab\x7f\x7fc\x08d\r",
        "cursor_keys": b"\x18\x50a\x1b[A\x1b[B\x1b[C\x1b[D\x1bOHb\x1b[5~\x1b[2~\x1b[3~\r",
        "function_keys": b"\x18\x50\x1bOP\x1bOQ\x1b[15~\x1b[24~\x1b[1;5A\r",
        "esc_alone_and_alt": b"\x18\x50\x1b\x1bx\x1b\x1bq\r",
        "unknown_sequences": b"\x18\x50\x1b[?1049h\x1b]0;title\x07\x1bP1$r\x1b\\x\r",
        "controls": b"\x18\x50\x01\x02\x03\t\x00z\r",
        "utf8": b"\x18\x50caf\xc3\xa9 \xe2\x82\xac\xf0\x9f\x8e\xb5\r",
        "narrow_screen": b"\x00\x00" + b"0123456789" * 3 + b"\x7f" * 5 + b"\r",
        "wide_screen": b"\xff\x05" + b"x" * 300 + b"\r",
    }
    for name, data in seeds.items():
        put("key_input_fuzz", name, data)
    # Lines at the length limit: longer than the fuzzer's inputs may grow,
    # tried once each as regression cases.
    put("../regressions/key_input_fuzz", "long_line", b"\x18\x50" + b"y" * 10005 + b"\x7fz\r")
    put("../regressions/key_input_fuzz", "long_line_escapes",
        b"\x4f\x1d" + b"ab\x1b[Ac\x1bOP\x1bx\x7f" * 2000 + b"\r\x7f\x7fq\r")

def ixml_seeds():
    recorder = (b'<?xml version="1.0" encoding="UTF-8"?>\n<BWFXML>\n\t<SPEED>\n'
                b"\t\t<DIGITIZER_SAMPLE_RATE>48048</DIGITIZER_SAMPLE_RATE>\n"
                b"\t\t<TIMESTAMP_SAMPLE_RATE>48000</TIMESTAMP_SAMPLE_RATE>\n"
                b"\t\t<FILE_SAMPLE_RATE>48048</FILE_SAMPLE_RATE>\n\t</SPEED>\n</BWFXML>\n")
    compact = b"<BWFXML><SPEED><FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED></BWFXML>"
    markup = (b"<!DOCTYPE BWFXML [<!ENTITY a '>'>]><!-- <SPEED> --><BWFXML a='>'>"
              b"<![CDATA[<SPEED>]]><SPEED> <X/> <FILE_SAMPLE_RATE> 96000 </FILE_SAMPLE_RATE >"
              b"</SPEED></BWFXML>")
    seeds = {
        "recorder_shorter": (8000, recorder),
        "recorder_longer": (192000, recorder),
        "compact_longer": (11025, compact),
        "compact_padded": (192000, compact + b"\0" * 8),
        "markup": (44100, markup),
    }
    utf16 = '<?xml version="1.0" encoding="UTF-16"?>\n<BWFXML>\n<SPEED>\n' \
            "<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE>\n</SPEED>\n</BWFXML>\n"
    seeds.update({
        "two_speeds": (44100, b"<BWFXML>\n<SPEED><X><FILE_SAMPLE_RATE>1</FILE_SAMPLE_RATE></X>"
                              b"<FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED>\n<SPEED>"
                              b"<FILE_SAMPLE_RATE>8000</FILE_SAMPLE_RATE></SPEED>\n</BWFXML>  "),
        "doctype_subset": (96000, b"<!DOCTYPE BWFXML [\n<!-- don't -->\n<!ELEMENT BWFXML ANY>\n"
                                  b"<!ENTITY e \"]>'\">\n<?pi it's?>\n]>\n"
                                  b"<BWFXML><SPEED><FILE_SAMPLE_RATE>48000</FILE_SAMPLE_RATE></SPEED></BWFXML>\n"),
        "utf16le": (192000, b"\xff\xfe" + utf16.encode("utf-16-le") + b"\0\0"),
        "utf16be": (8000, b"\xfe\xff" + utf16.encode("utf-16-be")),
        "mixed_text": (192000, b"<BWFXML><NOTE>a<!-- --> <B/> </NOTE><SPEED>"
                               b"<FILE_SAMPLE_RATE>&#52;8000</FILE_SAMPLE_RATE></SPEED></BWFXML>"),
    })
    for name, (rate, body) in seeds.items():
        put("ixml_fuzz", name, struct.pack("<I", rate) + body)
        put("ixml_reader_fuzz", name, body)


def aiff_rate_seeds():
    seeds = {
        "44100": bytes.fromhex("400EAC44000000000000"),
        "mac_rate": bytes.fromhex("400DADDD1745D1745D17"),
        "one_plus_ulp": bytes.fromhex("3FFF8000000000000001"),
        "power_of_two": bytes.fromhex("40188000000000000000"),
        "below_two_to_32": bytes.fromhex("401EFFFFFFFFFFFFFFFF"),
    }
    for name, data in seeds.items():
        put("aiff_rate_fuzz", name, data + struct.pack("<Q", 48000))


def speed_seeds():
    # An 80-bit rate, then the factor's text: the examples of the help, a
    # tie at each rounding, the largest numbers that fit, a refusal.
    half = bytes.fromhex("400DAC45000000000000")  # 22050.5
    seeds = {
        "432": (extended(44100), "432/440"),
        "pulldown": (extended(48000), "1000/1001"),
        "pal": (extended(44100), "25/24"),
        "decimal": (extended(48000), "1.001"),
        "cents": (extended(44100), "-31.77c"),
        "octave": (extended(44101), "-1200c"),
        "half": (half, "1"),
        "big": (extended(4294967295), "18446744073709551615"),
        "tiny": (extended(1), "0.0000000000000000001"),
        "ratiodec": (extended(96000), "23.976/24"),
        "zero": (extended(44100), "0/5"),
        "plus": (extended(8000), "+50c"),
    }
    for name, (rate, text) in seeds.items():
        put("speed_fuzz", name, rate + text.encode())


def be_chunk(cid, body, size_bytes=4):
    fmt_ = ">I" if size_bytes == 4 else ">Q"
    data = cid + struct.pack(fmt_, len(body)) + body
    if size_bytes == 4 and len(body) % 2:
        data += b"\0"
    return data


def extended(rate):
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


def w64(chunks):
    riff_tail = bytes.fromhex("2e91cf11a5d628db04c10000")
    wave_tail = bytes.fromhex("f3acd3118cd100c04f8edb8a")
    body = b""
    for cid, payload in chunks:
        body += cid + wave_tail + struct.pack("<Q", 24 + len(payload)) + payload
        body += b"\0" * (-len(body) % 8)
    return b"riff" + riff_tail + struct.pack("<Q", 40 + len(body)) + b"wave" + wave_tail + body


def container_seeds():
    """Wave64, AIFF, AIFF-C and CAF files, and ADPCM in RIFF, for the header
    reader; they are no WAVE files to the dialogue."""
    rate = struct.pack("<I", 48000) + b"\xff\xff"
    ima_extra = struct.pack("<HH", 2, 505)
    seeds = {
        "w64_pcm": w64([(b"junk", b"\0" * 5), (b"fmt ", fmt()), (b"data", SAMPLES)]),
        "aiff_pcm": b"FORM" + struct.pack(">I", 4 + 26 + 8 + 8 + 40) + b"AIFF" +
                    be_chunk(b"COMM", struct.pack(">HIH", 2, 8, 16) + extended(44100)) +
                    be_chunk(b"SSND", b"\0" * 8 + SAMPLES),
        "aifc_ima4": b"FORM" + struct.pack(">I", 4 + 30 + 8 + 8 + 68) + b"AIFC" +
                     be_chunk(b"COMM", struct.pack(">HIH", 2, 1, 16) + extended(22050) + b"ima4\0\0") +
                     be_chunk(b"SSND", b"\0" * 8 + b"\x11" * 68),
        "caf_lpcm": b"caff" + struct.pack(">HH", 1, 0) +
                    be_chunk(b"desc", struct.pack(">d4sIIIII", 44100.0, b"lpcm", 2, 4, 1, 2, 16), 8) +
                    be_chunk(b"data", b"\0" * 4 + SAMPLES, 8),
        "caf_ima4_pakt": b"caff" + struct.pack(">HH", 1, 0) +
                         be_chunk(b"desc", struct.pack(">d4sIIIII", 22050.0, b"ima4", 0, 34, 64, 1, 0), 8) +
                         be_chunk(b"pakt", struct.pack(">QQII", 1, 60, 0, 4), 8) +
                         b"data" + struct.pack(">q", -1) + b"\0" * 4 + b"\x22" * 34,
        "riff_ima_adpcm": riff([chunk(b"fmt ", fmt(1, 22050, 4, 0x11, ima_extra)[:12] +
                                      struct.pack("<HH", 256, 4) + ima_extra),
                                chunk(b"data", b"\x33" * 256)]),
    }
    for name, data in seeds.items():
        put("wave_fuzz", name, rate + data)


def wide(container, chunks, data_size, table=()):
    """An RF64/BW64 file: ds64 (the RIFF size, `data_size`, the frames and a
    table of (id, size)), then the chunks as given."""
    ds64 = struct.pack("<QQQI", 0, data_size, data_size // 4, len(table))
    ds64 += b"".join(cid + struct.pack("<Q", size) for cid, size in table)
    body = b"WAVE" + chunk(b"ds64", ds64) + b"".join(chunks)
    return container + struct.pack("<I", 0xFFFFFFFF) + body


def unknown_size(cid, body):
    """A chunk whose 32-bit size says 0xFFFFFFFF."""
    return cid + struct.pack("<I", 0xFFFFFFFF) + body + b"\0" * (len(body) % 2)


def wide_seeds():
    """RF64 and BW64 files whose chunks stated 0xFFFFFFFF are sized by ds64,
    with iXML and smpl chunks after the data."""
    rate = struct.pack("<I", 48000) + b"\xff\xff"
    ixml = b"<BWFXML><SPEED><FILE_SAMPLE_RATE>44100</FILE_SAMPLE_RATE></SPEED></BWFXML>"
    smpl = struct.pack("<9I", 0, 0, 22676, 60, 0, 0, 0, 0, 0)
    after = [chunk(b"iXML", ixml), chunk(b"smpl", smpl)]
    seeds = {
        "rf64_chunks_after_data": wide(b"RF64", [chunk(b"fmt ", fmt()), unknown_size(b"data", SAMPLES)] + after,
                                       len(SAMPLES)),
        "bw64_odd_data": wide(b"BW64", [chunk(b"fmt ", fmt(1)), unknown_size(b"data", SAMPLES[:7])] + after, 7),
        "rf64_table": wide(b"RF64", [chunk(b"fmt ", fmt()), unknown_size(b"LIST", b"INFO"),
                                     unknown_size(b"data", SAMPLES), unknown_size(b"iXML", ixml)],
                           len(SAMPLES), [(b"LIST", 4), (b"iXML", len(ixml))]),
        "rf64_no_table_entry": wide(b"RF64", [chunk(b"fmt ", fmt()), unknown_size(b"JUNK", b"abcd"),
                                              unknown_size(b"data", SAMPLES)], len(SAMPLES)),
        "rf64_data_beyond": wide(b"RF64", [chunk(b"fmt ", fmt()), unknown_size(b"data", SAMPLES)] + after,
                                 1 << 40),
    }
    for name, data in seeds.items():
        put("wave_fuzz", name, rate + data)


def ogg_seeds():
    """Ogg files built page by page (tests/batch/ogg_pages.py): one Vorbis
    link, a chain, a Skeleton, an Opus stream, a file cut short; each after
    4 bytes of new rate."""
    import sys
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "batch"))
    import ogg_pages

    def vorbis_id(rate):
        return (b"\x01vorbis" + struct.pack("<IBIiii", 0, 2, rate, 0, 128000, 0) + b"\xb8\x01")

    def link(serial, rate, frames):
        return (ogg_pages.page(2, 0, serial, 0, [vorbis_id(rate)])
                + ogg_pages.page(0, 0, serial, 1, [b"\x03vorbis", b"\x05vorbis"])
                + ogg_pages.page(4, frames, serial, 2, [bytes(range(40))]))

    one = link(1, 44100, 1000)
    seeds = {
        "vorbis": one,
        "chained": one + link(2, 22050, 500),
        "skeleton": ogg_pages.with_skeleton(one),
        "opus": ogg_pages.page(2, 0, 3, 0, [b"OpusHead\x01\x02\x38\x01\x80\xbb\0\0\0\0\0"]) + one[58:],
        "cut": one[:-10],
    }
    for name, data in seeds.items():
        put("ogg_fuzz", name, struct.pack("<I", 48000) + data)


def flac_seeds():
    """flac_fuzz: 4 bytes of new rate, then a FLAC file: small files from flac
    and ffmpeg (no padding, no seek table), and the same with a frame that
    fails its CRC, one cut short, one whose first header was changed and its
    CRC-16 not (a run stopped between the two)."""
    import shutil
    import subprocess
    import tempfile

    folder = tempfile.mkdtemp()
    try:
        def encode(name, rate, channels, bits, seconds, command):
            wav = os.path.join(folder, name + ".wav")
            subprocess.run(["sox", "-n", "-r", str(rate), "-c", str(channels), "-b", str(bits), wav,
                            "synth", str(seconds), "sine", "440", "whitenoise"], check=True)
            out = os.path.join(folder, name + ".flac")
            subprocess.run([c.replace("IN", wav).replace("OUT", out) for c in command], check=True)
            subprocess.run(["metaflac", "--remove", "--block-type=PADDING,SEEKTABLE", "--dont-use-padding", out],
                           check=True)
            with open(out, "rb") as f:
                return f.read()

        flac = ["flac", "-s", "-f", "--no-padding", "--no-seektable", "-5", "--blocksize=192", "-o", "OUT", "IN"]
        files = {
            "flac_8bit": encode("a", 8000, 1, 8, 0.1, flac),
            "flac_16bit_stereo": encode("b", 44100, 2, 16, 0.01, flac),
            "ffmpeg_11025": encode("c", 11025, 1, 16, 0.05,
                                   ["ffmpeg", "-v", "error", "-y", "-i", "IN", "-frame_size", "192",
                                    "-c:a", "flac", "OUT"]),
        }
        data = files["flac_8bit"]
        first = data.index(b"\xff\xf8", 42)
        flipped = bytearray(data)
        flipped[first + 60] ^= 1
        files["flac_bad_crc"] = bytes(flipped)
        files["flac_cut"] = data[:len(data) * 2 // 3]
        torn = bytearray(data)
        torn[first + 2] = (torn[first + 2] & 0xF0) | 0xA  # 48000
        header = torn[first:first + 5]
        crc = 0
        for byte in header:
            crc ^= byte
            for _ in range(8):
                crc = ((crc << 1) ^ 0x07) & 0xFF if crc & 0x80 else (crc << 1) & 0xFF
        torn[first + 5] = crc
        files["flac_torn"] = bytes(torn)
        for name, file in files.items():
            put("flac_fuzz", name, struct.pack(">I", 48000 << 8) + file)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    ogg_seeds()
    flac_seeds()
    ixml_seeds()
    aiff_rate_seeds()
    speed_seeds()
    wave_seeds()
    container_seeds()
    wide_seeds()
    number_seeds()
    format_seeds()
    key_seeds()
