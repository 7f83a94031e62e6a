#!/usr/bin/python3
"""Rewrites a movie file for the reader tests, in forms ffmpeg does not write.

  qt_rewrite.py co64 IN OUT        every 'stco' becomes 'co64' (the file's 'moov' must follow 'mdat')
  qt_rewrite.py nal-length N IN OUT  the H.264 NAL lengths become N bytes (1, 2 or 4); the file must be
                                    one of ours: 'moov' before 'mdat', one sample per chunk
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl", b"edts", b"dinf"}


def boxes(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        yield at, size, header, kind
        at += size


def rebuild(data, start, end, edit):
    """The boxes of [start, end) with edit(kind, payload) -> (kind, payload) applied to leaves."""
    out = b""
    for at, size, header, kind in boxes(data, start, end):
        if kind in CONTAINERS:
            body = rebuild(data, at + header, at + size, edit)
        else:
            kind, body = edit(kind, data[at + header:at + size])
        out += struct.pack(">I4s", 8 + len(body), kind) + body
    return out


def co64(data):
    def widen(kind, payload):
        if kind != b"stco":
            return kind, payload
        count = struct.unpack(">I", payload[4:8])[0]
        offsets = struct.unpack(">%dI" % count, payload[8:8 + 4 * count])
        return b"co64", payload[:8] + struct.pack(">%dQ" % count, *offsets)

    out = b""
    for at, size, header, kind in boxes(data, 0, len(data)):
        if kind == b"moov":
            body = rebuild(data, at + header, at + size, widen)
            out += struct.pack(">I4s", 8 + len(body), kind) + body
        else:
            out += data[at:at + size]
    return out


def nal_length(data, n):
    top = list(boxes(data, 0, len(data)))
    moov = next(b for b in top if b[3] == b"moov")
    mdat = next(b for b in top if b[3] == b"mdat")
    tracks = []  # per track: [stsz entries, stco entries, is video]

    def find(start, end, path):
        for at, size, header, kind in boxes(data, start, end):
            if kind in CONTAINERS:
                yield from find(at + header, at + size, path + [kind])
            else:
                yield path + [kind], data[at + header:at + size]

    leaves = list(find(moov[0] + moov[2], moov[0] + moov[1], []))
    current = None
    for path, payload in leaves:
        if path[-1] == b"hdlr":
            current = {"video": payload[8:12] == b"vide"}
            tracks.append(current)
        elif path[-1] == b"stsz":
            count = struct.unpack(">I", payload[8:12])[0]
            current["sizes"] = list(struct.unpack(">%dI" % count, payload[12:12 + 4 * count]))
        elif path[-1] == b"stco":
            count = struct.unpack(">I", payload[4:8])[0]
            current["offsets"] = list(struct.unpack(">%dI" % count, payload[8:8 + 4 * count]))
    samples = []
    for t, track in enumerate(tracks):
        for i, (offset, size) in enumerate(zip(track["offsets"], track["sizes"])):
            samples.append((offset, t, i, size))
    samples.sort()
    base = mdat[0] + mdat[2]
    body = b""
    new_sizes = {}
    new_offsets = {}
    for offset, t, i, size in samples:
        chunk = data[offset:offset + size]
        if tracks[t]["video"]:
            rewritten = b""
            pos = 0
            while pos < len(chunk):
                length = struct.unpack(">I", chunk[pos:pos + 4])[0]
                if length >= 1 << (8 * n): sys.exit("NAL unit of %d bytes in sample at %d (track %d)" % (length, offset, t))
                rewritten += length.to_bytes(n, "big") + chunk[pos + 4:pos + 4 + length]
                pos += 4 + length
            chunk = rewritten
        new_offsets[(t, i)] = base + len(body)
        new_sizes[(t, i)] = len(chunk)
        body += chunk
    state = {"track": -1}

    def edit(kind, payload):
        if kind == b"hdlr":
            state["track"] += 1
        t = state["track"]
        if kind == b"avcC":
            return payload[:4] + bytes([0xFC | (n - 1)]) + payload[5:]
        if kind == b"stsz":
            count = len(tracks[t]["sizes"])
            return payload[:12] + struct.pack(">%dI" % count, *[new_sizes[(t, i)] for i in range(count)])
        if kind == b"stco":
            count = len(tracks[t]["offsets"])
            return payload[:8] + struct.pack(">%dI" % count, *[new_offsets[(t, i)] for i in range(count)])
        return payload

    def rebuild_entries(start, end):
        out = b""
        for at, size, header, kind in boxes(data, start, end):
            if kind in CONTAINERS:
                inner = rebuild_entries(at + header, at + size)
            elif kind == b"stsd":
                inner = rebuild_stsd(data[at + header:at + size])
            else:
                inner = edit(kind, data[at + header:at + size])
            out += struct.pack(">I4s", 8 + len(inner), kind) + inner
        return out

    def rebuild_stsd(payload):
        # the visual entry's child boxes start 86 bytes into the entry
        entry = payload[8:]
        size, kind = struct.unpack(">I4s", entry[:8])
        if kind != b"avc1":
            return payload
        children = b""
        for at, csize, header, ckind in boxes(entry, 86, size):
            children += struct.pack(">I4s", csize, ckind) + edit(ckind, entry[at + header:at + csize])
        new_entry = entry[:86] + children
        return payload[:8] + struct.pack(">I", len(new_entry)) + new_entry[4:]

    new_moov = rebuild_entries(moov[0] + moov[2], moov[0] + moov[1])
    head = data[:moov[0]]
    out = head + struct.pack(">I4s", 8 + len(new_moov), b"moov") + new_moov
    between = data[moov[0] + moov[1]:mdat[0]]
    out += between + struct.pack(">I4s", 8 + len(body), b"mdat") + body
    assert len(head) + 8 + len(new_moov) + len(between) == mdat[0], "the moov size must not change"
    return out


def main():
    if sys.argv[1] == "co64":
        data = open(sys.argv[2], "rb").read()
        open(sys.argv[3], "wb").write(co64(data))
    elif sys.argv[1] == "nal-length":
        data = open(sys.argv[3], "rb").read()
        open(sys.argv[4], "wb").write(nal_length(data, int(sys.argv[2])))
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()
