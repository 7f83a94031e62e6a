#!/usr/bin/python3
"""A camera that misbehaves on purpose, for the tests of the clients' bounds.

Usage: hostile_peer.py MODE [--interval S] [--count N] [--variant V] [--algorithms A,B] ...
Listens on 127.0.0.1 at a free port (TCP, or UDP for the discovery mode), prints "READY <port>",
then one line per event the tests wait on ("REQUEST <method> <path>", "AUTH <algorithm> ok|bad",
"SENT <n>", "CLOSED"), and serves until it is killed.

HTTP modes (each answers any request):
  drip-head     a status line, then one header byte every --interval seconds: the block never ends
  drip-body     a head with Content-Length 100000, then one body byte every --interval seconds
  drip-part     a multipart head and one part head, then one part byte every --interval seconds
  drip-raw      a head without length, then one body byte every --interval seconds
  oversize      a head without length and 17 MiB of body, then the connection stays open;
                --variant chunked sends the 17 MiB as 1-MiB chunks
  digest        401 with one Digest challenge per name in --algorithms (in that order, qop
                "auth" unless --qop); checks the answer with hashlib (RFC 7616) and answers 200
  json-children a JSON object with --count children
  jpeg-bombs    a multipart stream of progressive JPEG pictures of --width x --height pixels and
                --scans scans each (one every --interval seconds)
  huge-boundary a multipart stream whose boundary is --count characters (1 MiB when 0), with a
                part of a small JPEG picture every --interval seconds
RTSP modes:
  rtsp-tracks   a camera whose SDP announces --count H.264 video tracks (--variant data: one
                H.264 track and --count data tracks)
  rtsp-trickle  answers OPTIONS with a reply head of about --count bytes, sent --piece bytes at a
                time; then answers DESCRIBE with 404
  rtsp-endless-fua  one H.264 track over interleaved TCP whose first picture is FU-A fragments
                that never end, sent as fast as the client reads them after PLAY
UDP mode:
  udp-spoof     answers a search datagram with --count search replies, each from its own
                address 127.0.x.y, named with control bytes and invalid UTF-8
"""
import argparse
import base64
import hashlib
import os
import re
import socket
import socketserver
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
from multipart_server import read_head  # noqa: E402

ARGS = None
LOCK = threading.Lock()
NONCE = "a4f1c2b3d4e5f60718293a4b5c6d7e8f"
OPAQUE = "0f1e2d3c4b5a69788796a5b4c3d2e1f0"


def log(line):
    with LOCK:
        try:
            print(line, flush=True)
        except BrokenPipeError:
            pass  # a test that read the READY line only


def drip(sock, first):
    sock.sendall(first)
    while True:
        time.sleep(ARGS.interval)
        sock.sendall(b"a")


# ---- Digest (RFC 7616) ----

HASHES = {"MD5": hashlib.md5, "SHA-256": hashlib.sha256}


def digest_params(value):
    return {m.group(1): m.group(2) if m.group(2) is not None else m.group(3)
            for m in re.finditer(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]+))', value)}


def expected_response(algorithm, p, method, uri):
    h = lambda text: HASHES[algorithm.replace("-sess", "")](text.encode("latin-1")).hexdigest()
    ha1 = h(f"{ARGS.user}:{p.get('realm')}:{ARGS.password}")
    if algorithm.endswith("-sess"):
        ha1 = h(f"{ha1}:{NONCE}:{p.get('cnonce')}")
    ha2 = h(f"{method}:{uri}")
    if p.get("qop"):
        return h(f"{ha1}:{NONCE}:{p.get('nc')}:{p.get('cnonce')}:{p.get('qop')}:{ha2}")
    return h(f"{ha1}:{NONCE}:{ha2}")


def serve_digest(sock):
    request = read_head(sock)
    method, uri = request.split(b" ", 2)[:2]
    answer = None
    for line in request.split(b"\r\n")[1:]:
        if line.lower().startswith(b"authorization: digest "):
            answer = digest_params(line[len(b"authorization: digest "):].decode("latin-1"))
    if answer is not None:
        algorithm = answer.get("algorithm", "MD5")
        good = (algorithm in [a for a in ARGS.algorithms.split(",")] and
                answer.get("response") == expected_response(algorithm, answer, method.decode(), uri.decode()) and
                answer.get("nonce") == NONCE and answer.get("opaque") == OPAQUE)
        log(f"AUTH {algorithm} {'ok' if good else 'bad'}")
        if good:
            sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\nwelcome")
            return
    head = b"HTTP/1.1 401 Unauthorized\r\n"
    for algorithm in ARGS.algorithms.split(","):
        qop = f', qop="{ARGS.qop}"' if ARGS.qop else ""
        head += (f'WWW-Authenticate: Digest realm="{ARGS.realm}"{qop}, algorithm={algorithm}, '
                 f'nonce="{NONCE}", opaque="{OPAQUE}"\r\n').encode()
    sock.sendall(head + b"Content-Length: 6\r\n\r\ndenied")


# ---- progressive JPEG pictures ----

def segment(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def progressive_bomb(width, height, scans):
    """A progressive gray picture of AC scans that each code every block as part of long runs of
    empty blocks: a few bytes a scan, yet each scan visits every block."""
    blocks = ((width + 7) // 8) * ((height + 7) // 8)
    out = b"\xFF\xD8"
    out += segment(0xDB, b"\x00" + bytes([1] * 64))
    out += segment(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\x01\x11\x00")
    # AC table 0: one code "0" for an EOB run of 2^14 and more.
    out += segment(0xC4, b"\x10" + bytes([1] + [0] * 15) + b"\xE0")

    def entropy(bits):
        bits += "1" * (-len(bits) % 8)
        data = bytearray()
        for i in range(0, len(bits), 8):
            byte = int(bits[i:i + 8], 2)
            data.append(byte)
            if byte == 0xFF:
                data.append(0)
        return bytes(data)

    runs = (blocks + 32766) // 32767
    ac = entropy(("0" + "1" * 14) * runs)
    for _ in range(scans):
        out += segment(0xDA, b"\x01\x01\x00\x01\x3F\x00") + ac
    return out + b"\xFF\xD9"


def serve_jpeg_bombs(sock):
    read_head(sock)
    picture = progressive_bomb(ARGS.width, ARGS.height, ARGS.scans)
    sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=bomb\r\n\r\n")
    while True:
        sock.sendall(b"--bomb\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(picture) +
                     picture + b"\r\n")
        time.sleep(ARGS.interval)


# ---- HTTP modes ----

def serve_oversize(sock):
    read_head(sock)
    mib = b"x" * (1024 * 1024)
    if ARGS.variant == "chunked":
        sock.sendall(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
        for _ in range(17):
            sock.sendall(b"100000\r\n" + mib + b"\r\n")
    else:
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n")
        for _ in range(17):
            sock.sendall(mib)
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass
    log("CLOSED")


def serve_json_children(sock):
    read_head(sock)
    body = b'{"Name": "root", "children": [' + b",".join(
        b'{"Name": "c%d"}' % i for i in range(ARGS.count)) + b"]}"
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) +
                 body)


def serve_huge_boundary(sock):
    request = read_head(sock)
    log("REQUEST " + request.split(b"\r\n", 1)[0].decode("latin-1", "replace"))
    boundary = b"b" * (ARGS.count or 1024 * 1024)
    sock.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + boundary +
                 b"\r\n\r\n")
    picture = b"\xFF\xD8\xFF\xE0" + b"\x00" * 2000 + b"\xFF\xD9"
    while True:
        sock.sendall(b"--" + boundary + b"\r\nContent-Type: image/jpeg\r\n\r\n" + picture + b"\r\n")
        time.sleep(ARGS.interval)


def http_serve(sock):
    if ARGS.mode == "digest":
        return serve_digest(sock)
    if ARGS.mode == "oversize":
        return serve_oversize(sock)
    if ARGS.mode == "json-children":
        return serve_json_children(sock)
    if ARGS.mode == "jpeg-bombs":
        return serve_jpeg_bombs(sock)
    if ARGS.mode == "huge-boundary":
        return serve_huge_boundary(sock)
    request = read_head(sock)
    log("REQUEST " + request.split(b"\r\n", 1)[0].decode("latin-1", "replace"))
    if ARGS.mode == "drip-head":
        drip(sock, b"HTTP/1.1 200 OK\r\nX-Drip: ")
    elif ARGS.mode == "drip-body":
        drip(sock, b"HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 100000\r\n\r\n")
    elif ARGS.mode == "drip-part":
        drip(sock, b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=drip\r\n\r\n"
                   b"--drip\r\nContent-Type: image/jpeg\r\n\r\n\xFF\xD8")
    elif ARGS.mode == "drip-raw":
        drip(sock, b"HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n")


# ---- RTSP modes ----

def rtsp_reply(sock, cseq, extra=b"", body=b"", status=b"200 OK"):
    head = b"RTSP/1.0 " + status + b"\r\nCSeq: " + cseq + b"\r\n" + extra
    if body:
        head += b"Content-Type: application/sdp\r\nContent-Length: %d\r\n" % len(body)
    sock.sendall(head + b"\r\n" + body)


def many_tracks_sdp(count):
    """count H.264 tracks; with --variant data one H.264 track and count data tracks."""
    sdp = (b"v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=tracks\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
           b"a=control:*\r\n")
    video = (b"m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
             b"a=fmtp:96 packetization-mode=1;sprop-parameter-sets=Z0IAH5WoFAFuQA==,aM48gA==\r\n")
    data = b"m=application 0 RTP/AVP 107\r\na=rtpmap:107 vnd.onvif.metadata/90000\r\n"
    for i in range(count + 1 if ARGS.variant == "data" else count):
        sdp += (data if ARGS.variant == "data" and i > 0 else video) + b"a=control:track%d\r\n" % i
    return sdp


def send_endless_fua(sock):
    """FU-A fragments of one IDR picture on channel 0: the start fragment, then middle ones for ever."""
    log("STREAMING")
    sequence = 0
    fragment = b"\xab" * 1400
    while True:
        fu_header = 0x85 if sequence == 0 else 0x05  # S on the first, never E; NAL type 5
        rtp = struct.pack(">BBHII", 0x80, 96, sequence & 0xFFFF, 90000, 0x11223344)
        payload = rtp + bytes([0x7C, fu_header]) + fragment  # FU indicator: NRI 3, type 28
        sock.sendall(b"$\x00" + struct.pack(">H", len(payload)) + payload)
        sequence += 1


def rtsp_serve(sock):
    pending = b""
    requests = 0
    while True:
        while b"\r\n\r\n" not in pending:
            piece = sock.recv(65536)
            if not piece:
                return
            pending += piece
        head, pending = pending.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        method = lines[0].split(b" ")[0]
        cseq = b"0"
        for line in lines[1:]:
            if line.lower().startswith(b"cseq:"):
                cseq = line.split(b":", 1)[1].strip()
        requests += 1
        log("REQUEST %s %d" % (method.decode("latin-1"), requests))
        if ARGS.mode == "rtsp-trickle" and method == b"OPTIONS":
            reply = b"RTSP/1.0 200 OK\r\nCSeq: " + cseq + b"\r\nPublic: OPTIONS, DESCRIBE, SETUP, PLAY\r\n"
            filler = b"X-Filler: " + b"f" * 100 + b"\r\n"
            reply += filler * (ARGS.count // len(filler)) + b"\r\n"
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            for i in range(0, len(reply), ARGS.piece):
                sock.sendall(reply[i:i + ARGS.piece])
                time.sleep(0.0005)
        elif ARGS.mode == "rtsp-trickle":
            rtsp_reply(sock, cseq, status=b"404 Not Found")
        elif method == b"OPTIONS":
            rtsp_reply(sock, cseq, b"Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n")
        elif method == b"DESCRIBE":
            rtsp_reply(sock, cseq, b"Content-Base: rtsp://127.0.0.1/\r\n",
                       many_tracks_sdp(1 if ARGS.mode == "rtsp-endless-fua" else ARGS.count))
        elif method == b"PLAY" and ARGS.mode == "rtsp-endless-fua":
            rtsp_reply(sock, cseq, b"Session: 12345678\r\n")
            return send_endless_fua(sock)
        elif method == b"SETUP":
            transport = b"RTP/AVP;unicast;client_port=5000-5001"
            for line in lines[1:]:
                if line.lower().startswith(b"transport:"):
                    transport = line.split(b":", 1)[1].strip()
            rtsp_reply(sock, cseq, b"Transport: " + transport + b";server_port=6000-6001\r\nSession: 12345678\r\n")
        else:
            rtsp_reply(sock, cseq, b"Session: 12345678\r\n")


# ---- UDP discovery ----

def search_reply(n):
    reply = bytearray(100)
    reply[0:4] = b"MO_I"
    reply[23:35] = b"ID%010d" % n
    name = b"Cam\r\n\x01\x7f" + b"\xff\xfe" + b"\xc3(" + b"%d" % n
    reply[36:36 + len(name)] = name
    reply[75:77] = struct.pack("<H", 8080)
    return bytes(reply)


def udp_main():
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind(("127.0.0.1", 0))
    log("READY %d" % server.getsockname()[1])
    while True:
        data, client = server.recvfrom(65536)
        if not data.startswith(b"MO_I"):
            continue
        for n in range(ARGS.count):
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            sender.bind(("127.0.%d.%d" % (1 + n // 250, 1 + n % 250), 0))
            sender.sendto(search_reply(n), client)
            sender.close()
            if n % 64 == 63:
                time.sleep(0.01)  # lets the client's receive buffer drain
        log("SENT %d" % ARGS.count)


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        try:
            if ARGS.mode.startswith("rtsp-"):
                rtsp_serve(self.request)
            else:
                http_serve(self.request)
        except OSError:
            pass  # the client went away, which is what the tests wait for


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    parser.add_argument("--interval", type=float, default=1.0)
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--piece", type=int, default=64)
    parser.add_argument("--variant", default="")
    parser.add_argument("--algorithms", default="MD5")
    parser.add_argument("--qop", default="auth")
    parser.add_argument("--realm", default="cam@hostile")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--width", type=int, default=8192)
    parser.add_argument("--height", type=int, default=8192)
    parser.add_argument("--scans", type=int, default=486)
    ARGS = parser.parse_args()
    if ARGS.mode == "udp-spoof":
        return udp_main()
    server = Server(("127.0.0.1", 0), Handler)
    log("READY %d" % server.server_address[1])
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
