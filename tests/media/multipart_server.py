#!/usr/bin/python3
"""A scripted camera for the input-stream tests: multipart MJPEG streams with JPEG and audio
parts, the own stream's bytes, single-part audio, one picture per request, and a live-id request.

Usage: multipart_server.py [--port P] [--pictures A.jpg,B.jpg] [switches]
Listens on 127.0.0.1 (port 0: any), prints "PORT <n>", then one line "REQUEST <path>" per request
it reads, and serves until it is killed.

Paths: a path with "getuid" answers "UID=<n>" (n counts the live-id requests); one with "picture" answers one JPEG;
anything else is the stream, shaped by the switches:
  --no-length      parts without Content-Length
  --wrong-length   every odd part's Content-Length is 40 bytes too long, every other's 40 too short
  --dash-boundary  the boundary parameter begins with "--"
  --chunked        the reply is sent with chunked transfer encoding
  --audio          an audio/basic part after every picture
  --auth basic|digest --user U --password P   checked credentials (401 and a challenge otherwise)
  --parts N        N parts per connection, then: --then close | cut (half a part, then close) |
                   silence (keep the connection open, send nothing)
  --raw FILE       send the file's bytes as they are (it brings its own head), then close
  --capture FILE   write a head for the boundary "ffmpeg", then the file's bytes, then close
  --raw-audio      a single-part audio/basic reply: 8 blocks of 160 bytes, then close
  --status N       answer every stream request with status N and a short text body
  --interval S     seconds between parts (default 0.02)
"""
import argparse
import base64
import hashlib
import os
import re
import socket
import socketserver
import sys
import threading
import time

ARGS = None
LOCK = threading.Lock()
UID_COUNT = [0]
NONCE = "7e3c0b1a9d8f4c5b6a7e3c0b1a9d8f4c"


def log(line):
    with LOCK:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(4096)
        if not piece:
            return data
        data += piece
    return data


def header(request, name):
    match = re.search(rb"\r\n" + name.encode() + rb": *([^\r\n]*)", request, re.IGNORECASE)
    return match.group(1).decode() if match else None


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def authorized(request, path):
    if not ARGS.auth:
        return True
    value = header(request, "Authorization")
    if not value:
        return False
    if ARGS.auth == "basic":
        expected = base64.b64encode(f"{ARGS.user}:{ARGS.password}".encode()).decode()
        return value == "Basic " + expected
    if not value.startswith("Digest "):
        return False
    fields = dict(re.findall(r'(\w+)="?([^",]*)"?', value[7:]))
    ha1 = md5(f"{fields.get('username')}:cam:{ARGS.password}")
    ha2 = md5(f"GET:{fields.get('uri')}")
    expected = md5(f"{ha1}:{fields.get('nonce')}:{fields.get('nc')}:{fields.get('cnonce')}:"
                   f"{fields.get('qop')}:{ha2}")
    return fields.get("username") == ARGS.user and fields.get("response") == expected


def refuse(sock):
    if ARGS.auth == "digest":
        challenge = f'WWW-Authenticate: Digest realm="cam", nonce="{NONCE}", qop="auth", algorithm=MD5\r\n'
    else:
        challenge = 'WWW-Authenticate: Basic realm="cam"\r\n'
    body = b"<html>401</html>"
    sock.sendall(b"HTTP/1.0 401 Unauthorized\r\n" + challenge.encode() +
                 b"Content-Type: text/html\r\nContent-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


class Writer:
    """Sends stream bytes, as chunks when the reply is chunked."""

    def __init__(self, sock, chunked):
        self.sock = sock
        self.chunked = chunked

    def write(self, data):
        if not data:
            return
        if self.chunked:
            data = b"%x\r\n" % len(data) + data + b"\r\n"
        self.sock.sendall(data)


def audio_block(n):
    return bytes((n * 31 + i) % 256 for i in range(160))


def serve_stream(sock):
    pictures = [open(p, "rb").read() for p in ARGS.pictures.split(",")] if ARGS.pictures else []
    boundary = "--camframe" if ARGS.dash_boundary else "camframe"
    delimiter = boundary if boundary.startswith("--") else "--" + boundary
    head = ("HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary + "\r\n")
    if ARGS.chunked:
        head = head.replace("HTTP/1.0", "HTTP/1.1") + "Transfer-Encoding: chunked\r\n"
    sock.sendall((head + "\r\n").encode())
    out = Writer(sock, ARGS.chunked)
    sent = 0
    n = 0
    while ARGS.parts == 0 or sent < ARGS.parts:
        picture = pictures[n % len(pictures)]
        parts = [("image/jpeg", picture)]
        if ARGS.audio:
            parts.append(("audio/basic", audio_block(n)))
        for content_type, body in parts:
            length = len(body)
            if ARGS.wrong_length:
                length += 40 if sent % 2 == 0 else -40
            headers = "Content-Type: " + content_type + "\r\n"
            if not ARGS.no_length:
                headers += "Content-Length: %d\r\n" % length
            out.write((delimiter + "\r\n" + headers + "\r\n").encode() + body + b"\r\n")
            sent += 1
        n += 1
        time.sleep(ARGS.interval)
    if ARGS.then == "cut":
        out.write((delimiter + "\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" %
                   len(pictures[0])).encode() + pictures[0][:len(pictures[0]) // 2])
    elif ARGS.then == "silence":
        time.sleep(3600)
    # A final delimiter lets the last part without length end.
    if ARGS.then == "close" and ARGS.no_length:
        out.write((delimiter + "\r\n").encode())
    if ARGS.chunked and ARGS.then == "close":
        sock.sendall(b"0\r\n\r\n")


def serve(sock):
    request = read_head(sock)
    first = request.split(b"\r\n", 1)[0].decode(errors="replace")
    parts = first.split(" ")
    path = parts[1] if len(parts) > 1 else ""
    log("REQUEST " + path)
    if not authorized(request, path):
        refuse(sock)
        return
    if "getuid" in path:
        with LOCK:
            UID_COUNT[0] += 1
            uid = UID_COUNT[0]
        body = b"UID=%d\r\n" % uid
        sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        return
    if "picture" in path:
        picture = open(ARGS.pictures.split(",")[0], "rb").read()
        sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(picture) +
                     picture)
        return
    if ARGS.status:
        body = b'{"success": "false"}'
        sock.sendall(b"HTTP/1.0 %d Whatever\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" %
                     (ARGS.status, len(body)) + body)
        return
    if ARGS.raw:
        sock.sendall(open(ARGS.raw, "rb").read())
        return
    if ARGS.capture:
        sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace;boundary=ffmpeg\r\n\r\n" +
                     open(ARGS.capture, "rb").read())
        return
    if ARGS.raw_audio:
        sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: audio/basic\r\n\r\n")
        for n in range(8):
            sock.sendall(audio_block(n))
            time.sleep(ARGS.interval)
        return
    serve_stream(sock)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            serve(self.request)
        except (BrokenPipeError, ConnectionResetError, OSError):
            pass


class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--pictures", default="")
    parser.add_argument("--no-length", action="store_true")
    parser.add_argument("--wrong-length", action="store_true")
    parser.add_argument("--dash-boundary", action="store_true")
    parser.add_argument("--chunked", action="store_true")
    parser.add_argument("--audio", action="store_true")
    parser.add_argument("--auth", choices=["basic", "digest"])
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--parts", type=int, default=0)
    parser.add_argument("--then", choices=["close", "cut", "silence"], default="close")
    parser.add_argument("--raw")
    parser.add_argument("--capture")
    parser.add_argument("--raw-audio", action="store_true")
    parser.add_argument("--status", type=int, default=0)
    parser.add_argument("--interval", type=float, default=0.02)
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", ARGS.port), Handler)
    log("PORT %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    main()
