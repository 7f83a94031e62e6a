#!/usr/bin/python3
"""Added latency of a re-streaming RTSP server: reads two RTSP/TCP streams of the same camera at
once, puts their H.264 NAL units back together (single units and FU-A), and matches the units of
both by their hash. Prints the p50 and p95 of (arrival on B - arrival on A) in milliseconds.

Usage: rtsp_latency.py URL_A URL_B SECONDS     (URLs may carry user:password@, sent as Basic)
"""
import base64
import hashlib
import select
import socket
import statistics
import sys
import time
import urllib.parse


class Reader:
    def __init__(self, url):
        parts = urllib.parse.urlsplit(url)
        self.url = urllib.parse.urlunsplit((parts.scheme, f"{parts.hostname}:{parts.port}", parts.path, "", ""))
        self.auth = ""
        if parts.username:
            token = base64.b64encode(f"{parts.username}:{parts.password}".encode()).decode()
            self.auth = f"Authorization: Basic {token}\r\n"
        self.sock = socket.create_connection((parts.hostname, parts.port), timeout=30)
        self.data = b""
        self.cseq = 0
        self.unit = b""
        self.arrivals = {}

    def request(self, method, url, extra=""):
        self.cseq += 1
        self.sock.sendall(f"{method} {url} RTSP/1.0\r\nCSeq: {self.cseq}\r\n{self.auth}{extra}\r\n".encode())
        while b"\r\n\r\n" not in self.data:
            self.data += self.sock.recv(65536)
        head, self.data = self.data.split(b"\r\n\r\n", 1)
        headers = {}
        for line in head.decode("latin-1").split("\r\n")[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0"))
        while len(self.data) < length:
            self.data += self.sock.recv(65536)
        body, self.data = self.data[:length].decode("latin-1"), self.data[length:]
        return headers, body

    def start(self):
        headers, body = self.request("DESCRIBE", self.url, "Accept: application/sdp\r\n")
        base = headers.get("content-base", self.url)
        control = base
        in_video = False
        for line in body.split("\r\n"):
            if line.startswith("m="):
                in_video = line.startswith("m=video")
            elif in_video and line.startswith("a=control:"):
                value = line[10:]
                control = value if "://" in value else base.rstrip("/") + "/" + value
                break
        headers, _ = self.request("SETUP", control, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        session = headers["session"].split(";")[0]
        self.request("PLAY", self.url, f"Session: {session}\r\nRange: npt=0.000-\r\n")
        self.sock.setblocking(False)

    def read(self, now):
        try:
            piece = self.sock.recv(1 << 20)
        except BlockingIOError:
            return
        self.data += piece
        while len(self.data) >= 4:
            if self.data[0] != 0x24:
                end = self.data.find(b"\r\n\r\n")  # a reply to nothing we sent: skip its head
                if end < 0:
                    return
                self.data = self.data[end + 4:]
                continue
            length = int.from_bytes(self.data[2:4], "big")
            if len(self.data) < 4 + length:
                return
            packet, channel = self.data[4:4 + length], self.data[1]
            self.data = self.data[4 + length:]
            if channel % 2 == 0 and len(packet) > 12:
                self.packet(packet, now)

    def packet(self, packet, now):
        offset = 12 + 4 * (packet[0] & 0x0F)
        if packet[0] & 0x10:
            offset += 4 + 4 * int.from_bytes(packet[offset + 2:offset + 4], "big")
        payload = packet[offset:]
        kind = payload[0] & 0x1F
        if kind == 28 and len(payload) > 2:
            if payload[1] & 0x80:
                self.unit = bytes([(payload[0] & 0xE0) | (payload[1] & 0x1F)])
            self.unit += payload[2:]
            if payload[1] & 0x40:
                self.done(self.unit, now)
        elif 1 <= kind <= 23:
            self.done(payload, now)

    def done(self, unit, now):
        self.arrivals.setdefault(hashlib.sha1(unit).digest(), now)


def main():
    a, b, seconds = Reader(sys.argv[1]), Reader(sys.argv[2]), float(sys.argv[3])
    a.start()
    b.start()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        ready, _, _ = select.select([a.sock, b.sock], [], [], 0.5)
        now = time.monotonic()
        for reader in (a, b):
            if reader.sock in ready:
                reader.read(now)
    differences = sorted((b.arrivals[h] - t) * 1000 for h, t in a.arrivals.items() if h in b.arrivals)
    if len(differences) < 20:
        print(f"only {len(differences)} units matched")
        sys.exit(1)
    p50 = statistics.median(differences)
    p95 = differences[int(len(differences) * 0.95) - 1]
    print(f"matched={len(differences)} p50={p50:.2f}ms p95={p95:.2f}ms")


main()
