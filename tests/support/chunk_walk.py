"""The chunks of every container the programs read, by a walk of the
tests' own (none of the programs' code): the Python tests find the bytes a
change must touch with it, and build what they expect from them."""

import struct

# The last twelve bytes of every Wave64 chunk GUID the tests' files hold.
W64_TAIL = bytes.fromhex("f3acd3118cd100c04f8edb8a")


def walk(data):
    """(container, [(id, body offset, body size)]): AIFF and AIFF-C, CAF,
    Wave64 (a chunk whose GUID is none of the usual ones has the id
    b"????"), and RIFF, RF64 and BW64, where a data chunk's 32-bit size of
    0xFFFFFFFF is ds64's."""
    if data[:4] == b"FORM":
        at, found = 12, []
        while at + 8 <= len(data):
            size = struct.unpack_from(">I", data, at + 4)[0]
            found.append((data[at:at + 4], at + 8, size))
            at += 8 + size + (size & 1)
        return ("AIFF" if data[8:12] == b"AIFF" else "AIFF-C"), found
    if data[:4] == b"caff":
        at, found = 8, []
        while at + 12 <= len(data):
            size = struct.unpack_from(">q", data, at + 4)[0]
            if size < 0:
                size = len(data) - at - 12
            found.append((data[at:at + 4], at + 12, size))
            at += 12 + size
        return "CAF", found
    if data[:4] == b"riff":
        at, found = 40, []
        while at + 24 <= len(data):
            size = struct.unpack_from("<Q", data, at + 16)[0]
            cid = data[at:at + 4] if data[at + 4:at + 16] == W64_TAIL else b"????"
            found.append((cid, at + 24, size - 24))
            at += (size + 7) // 8 * 8
        return "W64", found
    wide = data[:4] in (b"RF64", b"BW64") and data[12:16] == b"ds64"
    at, found = 12, []
    while at + 8 <= len(data):
        cid, size = data[at:at + 4], struct.unpack_from("<I", data, at + 4)[0]
        if wide and cid == b"data" and size == 0xFFFFFFFF:
            size = struct.unpack_from("<Q", data, 28)[0]
        found.append((cid, at + 8, size))
        at += 8 + size + (size & 1)
    return data[:4].decode(), found


def body(found, cid):
    """(offset, size) of the first chunk `cid` among those walk() found."""
    place = next(((offset, size) for i, offset, size in found if i == cid), None)
    if place is None:
        raise AssertionError("no %r chunk" % cid)
    return place


def bodies(data):
    """[(id, body bytes)] of every chunk of `data`."""
    _, found = walk(data)
    return [(cid, data[at:at + size]) for cid, at, size in found]
