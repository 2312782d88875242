"""Ogg pages read and written by this test suite's own code, apart from the
program's: the page walk, the CRC, every statement of the rate (each link's
Vorbis identification header, the Skeleton's fisbones), the bytes a change
of the rate leaves, and a Skeleton added to a file the encoders wrote."""

import struct

CRC_AT = 22


def _crc_table():
    table = []
    for byte in range(256):
        r = byte << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else r << 1
        table.append(r & 0xFFFFFFFF)
    return table


_TABLE = _crc_table()


def crc(page):
    """Ogg's CRC-32 of a whole page, its own CRC field read as zeros."""
    value = 0
    for i, byte in enumerate(page):
        if CRC_AT <= i < CRC_AT + 4:
            byte = 0
        value = ((value << 8) & 0xFFFFFFFF) ^ _TABLE[(value >> 24) ^ byte]
    return value


def pages(data):
    """Each whole page: dict(offset, type, granule, serial, sequence, crc,
    head (header and segment table), size, packets: [(start in the page,
    length, ends)])."""
    at = 0
    while at + 27 <= len(data):
        assert data[at:at + 4] == b"OggS", "no page at %d" % at
        kind, granule, serial, sequence, stated, count = struct.unpack_from("<BqIIIB", data, at + 5)
        lacing = data[at + 27:at + 27 + count]
        head = 27 + count
        size = head + sum(lacing)
        if len(lacing) < count or at + size > len(data):
            return  # cut short
        packets, start, length = [], head, 0
        for value in lacing:
            length += value
            if value < 255:
                packets.append((start, length, True))
                start, length = start + length, 0
        if length or (lacing and lacing[-1] == 255):
            packets.append((start, length, False))
        yield dict(offset=at, type=kind, granule=granule, serial=serial, sequence=sequence,
                   crc=stated, head=head, size=size, packets=packets)
        at += size


def fields(data):
    """Every statement of the rate, in file order: (where, offset of its
    bytes, size, rate); the links' offsets too: [(first page, end)]."""
    found, links = [], []
    streams, first_pages = {}, False
    for page in pages(data):
        if page["type"] & 2:
            if not first_pages:
                if links:
                    links[-1][1] = page["offset"]
                links.append([page["offset"], None])
                streams, first_pages = {}, True
            start = page["offset"] + page["head"]
            packet = data[start:start + 8]
            streams[page["serial"]] = packet
            if packet.startswith(b"\x01vorbis"):
                found.append(("Vorbis header", start + 12, 4,
                              struct.unpack_from("<I", data, start + 12)[0]))
            continue
        first_pages = False
        if streams.get(page["serial"], b"").startswith(b"fishead\0"):
            for start, length, _ in page["packets"]:
                at = page["offset"] + start
                if data[at:at + 8] != b"fisbone\0":
                    continue
                serial, = struct.unpack_from("<I", data, at + 12)
                if streams.get(serial, b"").startswith(b"\x01vorbis"):
                    numerator, denominator = struct.unpack_from("<qq", data, at + 20)
                    rate = numerator / denominator
                    found.append(("Skeleton fisbone", at + 20, 16,
                                  int(rate) if rate == int(rate) else rate))
    if links:
        links[-1][1] = len(data)
    return found, [tuple(link) for link in links]


def statements(data):
    """As --info --json lists them in rate_statements."""
    return [{"where": where, "rate": rate} for where, _, _, rate in fields(data)[0]]


def page_at(data, offset):
    """The whole page that holds byte `offset`."""
    for page in pages(data):
        if page["offset"] <= offset < page["offset"] + page["size"]:
            return page
    raise AssertionError("no page holds byte %d" % offset)


def with_crc(data, page):
    out = bytearray(data)
    whole = bytes(out[page["offset"]:page["offset"] + page["size"]])
    struct.pack_into("<I", out, page["offset"] + CRC_AT, crc(whole))
    return bytes(out)


def with_rate(data, rate):
    """`data` with every statement of the rate stating `rate` (a fisbone's
    granule rate as rate/1) and the CRC of each page that holds one."""
    out = bytearray(data)
    changed = set()
    for where, at, _, _ in fields(data)[0]:
        if where == "Vorbis header":
            struct.pack_into("<I", out, at, rate)
        else:
            struct.pack_into("<qq", out, at, rate, 1)
        changed.add(page_at(data, at)["offset"])
    out = bytes(out)
    for page in pages(data):
        if page["offset"] in changed:
            out = with_crc(out, page)
    return out


def page(kind, granule, serial, sequence, packets):
    """One page of whole packets, its CRC computed."""
    lacing, body = b"", b""
    for packet in packets:
        lacing += b"\xff" * (len(packet) // 255) + bytes([len(packet) % 255])
        body += packet
    head = b"OggS" + struct.pack("<BBqIIIB", 0, kind, granule, serial, sequence, 0, len(lacing))
    made = head + lacing + body
    return made[:CRC_AT] + struct.pack("<I", crc(made)) + made[CRC_AT + 4:]


def with_skeleton(data, serial=0x5E1E7011):
    """An Ogg Vorbis file of one link with a Skeleton 3.0 stream added: its
    fishead page first, a fisbone for the Vorbis stream (granule rate
    rate/1) after the first pages, its last page after Vorbis's headers."""
    listed = list(pages(data))
    vorbis = listed[0]
    assert data[vorbis["offset"] + vorbis["head"]:][:7] == b"\x01vorbis"
    rate, = struct.unpack_from("<I", data, vorbis["offset"] + vorbis["head"] + 12)
    fishead = b"fishead\0" + struct.pack("<HHqqqq", 3, 0, 0, 1000, 0, 1000) + b"\0" * 20
    message = b"Content-Type: audio/vorbis\r\n"
    fisbone = (b"fisbone\0" + struct.pack("<IIIqqqIB3x", 44, vorbis["serial"], 3, rate, 1, 0, 2, 0)
               + message)
    # The Vorbis pages of granule 0 hold its three headers.
    headers_end = next(p for p in listed if p["granule"] > 0)["offset"]
    first_end = vorbis["offset"] + vorbis["size"]
    return (page(2, 0, serial, 0, [fishead]) + data[:first_end] + page(0, 0, serial, 1, [fisbone])
            + data[first_end:headers_end] + page(4, 0, serial, 2, []) + data[headers_end:])
