#!/usr/bin/python3
"""Reads this system's multipart media stream, as the recorder's live video sends it, from
standard input (curl -N) or from a raw socket, checks its framing and prints what it carried.

Usage: live_parts.py [--connect HOST:PORT --path PATH] [--parts N] [--h264-out FILE]
                     [--jpeg-out FILE] [--rate BYTES_PER_S] [--rcvbuf BYTES] [--seconds S]

The stream: the 162-byte head (no closing boundary ever comes), then parts of "\\r\\n--myboundary"
with Content-Type and Content-Length. The H.264 stream-header part gives X-SPS, X-PPS and
X-Profile; each H.264 part is "X-H264-Sample: <info length> <count> <time> <crc> <sequence> "
and the unit; audio parts the same with X-Audio-Basic-Sample. It stops after N sample parts or
at the end of the stream, and prints one JSON object: "head" (its length), "header" (the
stream-header fields), "parts" (kind, sequence, time, bytes per part, in order, and "at", the
seconds since the start when the part was complete; a JPEG part's time is that of its QNTI
comment), "ended" (the stream closed before N parts). --h264-out writes the SPS, PPS and units joined with start codes;
--jpeg-out writes the last JPEG part. --rate reads at most that many bytes a second through a
socket whose receive buffer is --rcvbuf bytes. --seconds stops reading after S seconds.
"""
import argparse
import json
import socket
import sys
import time
import zlib

HEAD = (b"HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\n"
        b"Expires: Sun, 16 Oct 2011 12:00:00 GMT\r\n"
        b"Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n")


class Source:
    def __init__(self, args):
        self.rate = args.rate
        self.sock = None
        if args.connect:
            host, port = args.connect.rsplit(":", 1)
            self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            if args.rcvbuf:
                self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
            self.sock.connect((host, int(port)))
            auth = ""
            if args.auth:
                import base64
                auth = "Authorization: Basic " + base64.b64encode(args.auth.encode()).decode() + "\r\n"
            self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (args.path, host, auth)).encode())
        self.buf = b""
        self.start = time.monotonic()
        self.total = 0

    def more(self):
        step = 65536
        if self.rate:
            step = max(1, min(step, self.rate // 10))
            due = self.start + self.total / self.rate
            if due > time.monotonic():
                time.sleep(due - time.monotonic())
        data = self.sock.recv(step) if self.sock else sys.stdin.buffer.read1(step)
        self.total += len(data)
        self.buf += data
        return bool(data)

    def take(self, n):
        while len(self.buf) < n:
            if not self.more():
                raise EOFError
        out, self.buf = self.buf[:n], self.buf[n:]
        return out

    def line(self):
        while b"\r\n" not in self.buf:
            if not self.more():
                raise EOFError
        at = self.buf.index(b"\r\n")
        out, self.buf = self.buf[:at], self.buf[at + 2:]
        return out


def counted(body, tag):
    # "<tag>: NN NNNNNNN <info> " then the payload of that many bytes.
    prefix = tag + b": "
    if not body.startswith(prefix):
        raise ValueError("part without " + tag.decode())
    info_len = int(body[len(prefix):len(prefix) + 2])
    count = int(body[len(prefix) + 3:len(prefix) + 10])
    info = body[len(prefix) + 11:len(prefix) + 11 + info_len].decode().split(" ")
    payload = body[len(prefix) + 12 + info_len:]
    if len(payload) != count:
        raise ValueError("payload of %d bytes, count %d" % (len(payload), count))
    return info, payload


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--connect")
    parser.add_argument("--path", default="/")
    parser.add_argument("--auth")
    parser.add_argument("--parts", type=int, default=50)
    parser.add_argument("--h264-out")
    parser.add_argument("--jpeg-out")
    parser.add_argument("--rate", type=int, default=0)
    parser.add_argument("--rcvbuf", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=0)
    args = parser.parse_args()
    src = Source(args)
    result = {"head": 0, "header": {}, "parts": [], "ended": False}
    h264 = open(args.h264_out, "wb") if args.h264_out else None
    try:
        head = src.take(len(HEAD))
        if head != HEAD:
            raise ValueError("head differs: %r" % head)
        result["head"] = len(head)
        while len([p for p in result["parts"] if p["kind"] != "header"]) < args.parts:
            if args.seconds and time.monotonic() - src.start > args.seconds:
                break
            if src.line() != b"" or src.line() != b"--myboundary":
                raise ValueError("no boundary")
            fields = {}
            while True:
                line = src.line()
                if not line:
                    break
                name, _, value = line.partition(b": ")
                fields[name.decode()] = value.decode()
            body = src.take(int(fields["Content-Length"]))
            kind = fields["Content-Type"]
            if kind == "text/plain":
                for line in body.decode().split("\r\n"):
                    if line:
                        name, _, value = line.partition(": ")
                        result["header"][name] = value
                if h264:
                    import base64
                    for key in ("X-SPS", "X-PPS"):
                        h264.write(b"\0\0\0\1" + base64.b64decode(result["header"][key]))
                result["parts"].append({"kind": "header"})
            elif kind == "image/jpeg":
                if args.jpeg_out:
                    with open(args.jpeg_out, "wb") as f:
                        f.write(body)
                part = {"kind": "jpeg", "bytes": len(body)}
                # FF D8, then a comment segment FF FE, its length, "QNTI" and the time.
                if body[2:4] == b"\xff\xfe" and body[6:10] == b"QNTI":
                    part["time"] = body[10:4 + int.from_bytes(body[4:6], "big")].decode()
                result["parts"].append(part)
            elif body.startswith(b"X-H264-Sample"):
                info, payload = counted(body, b"X-H264-Sample")
                if int(info[1]) != zlib.crc32(payload):
                    raise ValueError("CRC differs")
                if h264:
                    h264.write(b"\0\0\0\1" + payload)
                result["parts"].append({"kind": "h264", "time": info[0], "sequence": int(info[2]),
                                        "bytes": len(payload)})
            elif body.startswith(b"X-Audio-Basic-Sample"):
                info, payload = counted(body, b"X-Audio-Basic-Sample")
                result["parts"].append({"kind": "audio", "time": info[0], "bytes": len(payload)})
            else:
                raise ValueError("unknown part " + kind)
            result["parts"][-1]["at"] = round(time.monotonic() - src.start, 4)
    except EOFError:
        result["ended"] = True
    finally:
        if h264:
            h264.close()
    print(json.dumps(result))
    sys.stdout.flush()


if __name__ == "__main__":
    main()
