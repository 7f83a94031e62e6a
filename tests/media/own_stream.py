#!/usr/bin/python3
"""Writes this system's own multipart media stream byte for byte, as the recorder's responder
sends it, and a manifest of the samples a reader must get from it.

Usage: own_stream.py H264_FILE JPEG_FILE[,JPEG_FILE...] WIDTH HEIGHT OUT_STREAM OUT_MANIFEST
                     [--only-h264] [--min-bytes N]

The stream: the 162-byte head, the H.264 stream-header part, then the H.264 file's slice and SEI
units as H.264 parts, with the JPEG pictures and audio blocks in between. The manifest has one
line per sample: kind (h264, jpeg, audio), byte count, CRC-32, sequence, time in seconds since
2001-01-01 UTC. --only-h264 leaves the pictures and audio out; --min-bytes repeats the units
(times and sequence numbers going on) until the stream is at least N bytes long.
"""
import base64
import datetime
import sys
import zlib

HEAD = (b"HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
        b"Expires: Sun, 16 Oct 2011 12:00:00 GMT\r\n"
        b"Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n")
EPOCH_2001 = datetime.datetime(2001, 1, 1, tzinfo=datetime.timezone.utc)
START = datetime.datetime(2024, 5, 6, 7, 8, 9, 125000, tzinfo=datetime.timezone.utc)


def split_annexb(data):
    units, i, start = [], 0, None
    while i + 2 < len(data):
        if data[i] == 0 and data[i + 1] == 0 and data[i + 2] == 1:
            if start is not None:
                units.append(data[start:i].rstrip(b"\0"))
            i += 3
            start = i
        else:
            i += 1
    if start is not None:
        units.append(data[start:].rstrip(b"\0"))
    return [u for u in units if u]


def time_text(t):
    return t.strftime("%Y-%m-%dT%H:%M:%S.") + "%03dZ" % (t.microsecond // 1000)


def reftime(t):
    return (t - EPOCH_2001).total_seconds()


def part(content_type, body):
    return (b"\r\n--myboundary\r\nContent-Type: " + content_type + b"\r\nContent-Length: " +
            str(len(body)).encode() + b"\r\n\r\n" + body)


def header_part(sps, pps, width, height):
    lines = ["X-MediaType: H264", "X-Width: %d" % width, "X-Height: %d" % height,
             "X-SPS: " + base64.b64encode(sps).decode(), "X-PPS: " + base64.b64encode(pps).decode(),
             "X-Profile: " + base64.b64encode(sps[1:4]).decode(), "X-Sign: QNNVR"]
    return part(b"text/plain", "".join(line + "\r\n" for line in lines).encode())


def h264_part(nal, t, sequence):
    info = "%s %d %d" % (time_text(t), zlib.crc32(nal), sequence)
    text = "X-H264-Sample: %02d %07d %s " % (len(info), len(nal), info)
    return part(b"application/octet-stream", text.encode() + nal)


def jpeg_part(jpeg, t):
    text = time_text(t).encode()
    body = b"\xff\xd8\xff\xfe" + bytes([0, len(text) + 6]) + b"QNTI" + text + jpeg[2:]
    return part(b"image/jpeg", body)


def audio_part(audio, t):
    text = time_text(t)
    header = "X-Audio-Basic-Sample: %02d %07d %s " % (len(text), len(audio), text)
    return part(b"application/octet-stream", header.encode() + audio)


def main():
    h264_file, jpeg_files, width, height, out_stream, out_manifest = sys.argv[1:7]
    only_h264 = "--only-h264" in sys.argv[7:]
    min_bytes = int(sys.argv[sys.argv.index("--min-bytes") + 1]) if "--min-bytes" in sys.argv else 0
    units = split_annexb(open(h264_file, "rb").read())
    sps = next(u for u in units if u[0] & 0x1F == 7)
    pps = next(u for u in units if u[0] & 0x1F == 8)
    media = [u for u in units if u[0] & 0x1F not in (7, 8)]
    jpegs = [open(f, "rb").read() for f in jpeg_files.split(",")]
    stream = [HEAD, header_part(sps, pps, int(width), int(height))]
    size = sum(len(p) for p in stream)
    manifest = []
    t = START
    sequence = 1000
    index = 0
    while index < len(media) or size < min_bytes:
        nal = media[index % len(media)]
        parts = [h264_part(nal, t, sequence)]
        manifest.append(("h264", len(nal), zlib.crc32(nal), sequence, reftime(t)))
        sequence += 1
        if not only_h264 and index % 3 == 1:
            audio = bytes((index * 7 + k) % 256 for k in range(160))
            parts.append(audio_part(audio, t))
            manifest.append(("audio", len(audio), zlib.crc32(audio), 0, reftime(t)))
        if not only_h264 and index % 4 == 2:
            jpeg = jpegs[(index // 4) % len(jpegs)]
            parts.append(jpeg_part(jpeg, t))
            manifest.append(("jpeg", len(jpeg), zlib.crc32(jpeg), 0, reftime(t)))
        stream.extend(parts)
        size += sum(len(p) for p in parts)
        t += datetime.timedelta(milliseconds=40)
        index += 1
    with open(out_stream, "wb") as f:
        for piece in stream:
            f.write(piece)
    with open(out_manifest, "w") as f:
        for kind, length, crc, seq, when in manifest:
            f.write("%s %d %d %d %.3f\n" % (kind, length, crc, seq, when))


if __name__ == "__main__":
    main()
