#!/usr/bin/python3
"""Prints the sample tables of each track of a movie, one line a track:

  HANDLER samples=N chunks=N bytes=N

bytes: the boxes of the track's 'stbl' but its sample descriptions ('stsd'), headers included.
"""
import struct
import sys

import qt_rewrite

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def boxes(data, start, end):
    """The boxes of qt_rewrite's walk, refusing one that runs past its parent."""
    for at, size, header, kind in qt_rewrite.boxes(data, start, end):
        if size < header or at + size > end:
            raise ValueError("box past its parent")
        yield at, size, header, kind


def walk(data, start, end, track, tracks):
    for at, size, header, kind in boxes(data, start, end):
        payload = at + header
        if kind == b"trak":
            track = {"handler": "?", "samples": 0, "chunks": 0, "bytes": 0}
            tracks.append(track)
        if kind in CONTAINERS:
            walk(data, payload, at + size, track, tracks)
        elif track is None:
            continue
        elif kind == b"hdlr" and track["handler"] == "?":  # the media's, not a data handler after it
            track["handler"] = data[payload + 8:payload + 12].decode("latin-1")
        elif kind in (b"stts", b"ctts", b"stss", b"stsc", b"stsz", b"stz2", b"stco", b"co64", b"sdtp",
                      b"stps", b"sgpd", b"sbgp", b"cslg"):
            track["bytes"] += size
            if kind == b"stsz":
                track["samples"] = struct.unpack(">I", data[payload + 8:payload + 12])[0]
            elif kind in (b"stco", b"co64"):
                track["chunks"] = struct.unpack(">I", data[payload + 4:payload + 8])[0]


def main():
    data = open(sys.argv[1], "rb").read()
    tracks = []
    walk(data, 0, len(data), None, tracks)
    for t in tracks:
        print(f"{t['handler']} samples={t['samples']} chunks={t['chunks']} bytes={t['bytes']}")


if __name__ == "__main__":
    main()
