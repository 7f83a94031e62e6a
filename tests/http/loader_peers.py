#!/usr/bin/python3
"""Scripted peers for the URL loader tests.

HTTP replies of every framing, truncated and silent replies, Basic and Digest challenges that the
server checks, a recorder that answers with the request's raw bytes, and raw TCP peers; over plain
TCP or, with --tls CERT KEY, over TLS.

Usage: loader_peers.py MODE [--tls CERT KEY] [--user U] [--password P] [--count N] [--variant V]
Listens on 127.0.0.1 port 0, prints the port it got on one line and serves until it is killed.
"""
import argparse
import hashlib
import os
import re
import socket
import socketserver
import ssl
import sys
import threading
import time

ARGS = None
CONNECTIONS = 0
LOCK = threading.Lock()
NONCE = "dcd98b7102dd2f0e8b11d0f600bfb0c093"
OPAQUE = "5ccc069c403ebaf9f0171e9517f40e41"


def pattern(count):
    """The bytes the flood and slow-reader peers agree on with the tests: byte i is i % 251."""
    block = bytes(i % 251 for i in range(251))
    return (block * (count // 251 + 1))[:count]


def chunk_pieces():
    """The chunks of the "chunked-many" reply: chunk i holds (i % 9 + 1) copies of one letter."""
    return [bytes([97 + i % 26]) * (i % 9 + 1) for i in range(200)]


def read_head(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = sock.recv(4096)
        if not piece:
            return data
        data += piece
    return data


def read_request(sock):
    """The whole request: head and, when it names a Content-Length, its body."""
    data = read_head(sock)
    match = re.search(rb"\r\nContent-Length: *(\d+)", data, re.IGNORECASE)
    if match:
        head_end = data.index(b"\r\n\r\n") + 4
        while len(data) - head_end < int(match.group(1)):
            piece = sock.recv(4096)
            if not piece:
                break
            data += piece
    return data


def wait_for_close(sock):
    try:
        while sock.recv(65536):
            pass
    except OSError:
        pass


def header_value(request, name):
    for line in request.split(b"\r\n")[1:]:
        if line.lower().startswith(name.lower() + b":"):
            return line.split(b":", 1)[1].strip().decode("latin-1")
    return None


def digest_params(value):
    return {m.group(1): m.group(2) if m.group(2) is not None else m.group(3)
            for m in re.finditer(r'(\w+)=(?:"((?:[^"\\]|\\.)*)"|([^,\s]+))', value)}


def md5(text):
    return hashlib.md5(text.encode("latin-1")).hexdigest()


def digest_is_valid(request):
    value = header_value(request, b"Authorization")
    if not value or not value.startswith("Digest "):
        return False
    p = digest_params(value[7:])
    method, uri = request.split(b" ", 2)[:2]
    ha1 = md5(f"{ARGS.user}:{ARGS.realm}:{ARGS.password}")
    ha2 = md5(f"{method.decode()}:{uri.decode()}")
    if p.get("qop") == "auth":
        expected = md5(f"{ha1}:{NONCE}:{p.get('nc')}:{p.get('cnonce')}:auth:{ha2}")
    else:
        expected = md5(f"{ha1}:{NONCE}:{ha2}")
    return (p.get("username") == ARGS.user and p.get("realm") == ARGS.realm and p.get("nonce") == NONCE
            and p.get("uri") == uri.decode() and p.get("opaque") == OPAQUE and p.get("response") == expected)


def send_welcome(sock, number):
    body = b"welcome"
    sock.sendall(b"HTTP/1.1 200 OK\r\nX-Connection: %d\r\nContent-Length: %d\r\n\r\n%s" % (number, len(body), body))


def serve_digest(sock, number):
    request = read_request(sock)
    if digest_is_valid(request) and ARGS.variant != "twice":
        return send_welcome(sock, number)
    challenge = (f'WWW-Authenticate: Digest realm="{ARGS.realm}", nonce="{NONCE}", qop="{ARGS.qop}", '
                 f'opaque="{OPAQUE}"\r\n').encode()
    head = b"HTTP/1.1 401 Unauthorized\r\nX-Connection: %d\r\n" % number
    if ARGS.variant == "both":
        head += b'WWW-Authenticate: Basic realm="cam"\r\n'
    head += challenge
    if ARGS.variant == "chunked":
        sock.sendall(head + b"Transfer-Encoding: chunked\r\n\r\n6\r\ndenied\r\n0\r\n\r\n")
    elif ARGS.variant == "multipart":
        sock.sendall(head + b"Content-Type: multipart/x-mixed-replace; boundary=b\r\n\r\n"
                     b"--b\r\nContent-Length: 6\r\n\r\ndenied\r\n")
    else:
        sock.sendall(head + b"Content-Length: 6\r\n\r\ndenied")


def serve_basic(sock, number):
    import base64
    request = read_request(sock)
    expected = "Basic " + base64.b64encode(f"{ARGS.user}:{ARGS.password}".encode()).decode()
    if header_value(request, b"Authorization") == expected:
        return send_welcome(sock, number)
    sock.sendall(b'HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm="cam"\r\n'
                 b"X-Connection: %d\r\nContent-Length: 6\r\n\r\ndenied" % number)


def serve_multipart(sock, number):
    read_head(sock)
    sock.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary="myboundary"\r\n\r\n')
    part = 0
    while True:
        part += 1
        sock.sendall(b"--myboundary\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\npart%02d\r\n" % (part % 100))
        time.sleep(0.2)


def serve_chunked_many(sock, number):
    read_head(sock)
    out = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
    for i, piece in enumerate(chunk_pieces()):
        extension = b";ext=%d" % i if i % 7 == 0 else b""
        out += b"%x%s\r\n%s\r\n" % (len(piece), extension, piece)
    sock.sendall(out + b"0\r\nX-Trailer: t\r\n\r\n")
    wait_for_close(sock)


def serve_slow_reader(sock, number):
    time.sleep(0.5)  # lets the client's socket buffer fill, so its big write completes in parts
    data = bytearray()
    while len(data) < ARGS.count:
        piece = sock.recv(4096)
        if not piece:
            break
        data += piece
    sock.sendall(b"OK" if bytes(data) == pattern(ARGS.count - 3) + b"END" else b"BAD")
    sock.shutdown(socket.SHUT_WR)
    wait_for_close(sock)


def serve_flood(sock, number):
    reader = threading.Thread(target=wait_for_close, args=(sock,), daemon=True)
    reader.start()
    sock.sendall(pattern(ARGS.count))
    if ARGS.variant != "stay":
        sock.shutdown(socket.SHUT_WR)
    reader.join()


def simple(reply, then_close=True):
    def serve(sock, number):
        read_head(sock)
        sock.sendall(reply)
        if not then_close:
            wait_for_close(sock)
    return serve


def serve_echo_request(sock, number):
    request = read_request(sock)
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n%s" % (len(request), request))
    wait_for_close(sock)


def serve_no_close_notify(sock, number):
    """Answers, then never answers the client's TLS close: reports when the client drops TCP."""
    read_head(sock)
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
    raw = socket.socket(fileno=os.dup(sock.fileno()))
    try:
        while raw.recv(65536):
            pass  # the client's close_notify among them, left unanswered
    except OSError:
        pass
    print("tcp-closed", flush=True)


def serve_tcp_echo(sock, number):
    while True:
        piece = sock.recv(65536)
        if not piece:
            return
        sock.sendall(piece)


def serve_tcp_close_after_data(sock, number):
    sock.sendall(b"hello")
    sock.shutdown(socket.SHUT_WR)
    wait_for_close(sock)


MODES = {
    "length": simple(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", then_close=False),
    "close-delimited": simple(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + b"x" * 3000),
    "chunked-one": simple(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
                          then_close=False),
    "chunked-many": serve_chunked_many,
    "multipart": serve_multipart,
    "raw": simple(b"OK\r\n"),
    "cut-headers": simple(b"HTTP/1.1 200 OK\r\nContent-Le"),
    "cut-body": simple(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n0123456789"),
    "cut-chunk": simple(b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\na\r\nhel"),
    "unauthorized": simple(b"HTTP/1.1 401 Unauthorized\r\nX-Connection: 1\r\nContent-Length: 6\r\n\r\ndenied"),
    "tls-no-close-notify": serve_no_close_notify,
    "silent": lambda sock, number: wait_for_close(sock),
    "headers-silent": simple(b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", then_close=False),
    "close-at-once": lambda sock, number: None,
    "echo-request": serve_echo_request,
    "basic": serve_basic,
    "digest": serve_digest,
    "tcp-echo": serve_tcp_echo,
    "tcp-close-after-data": serve_tcp_close_after_data,
    "tcp-silent": lambda sock, number: wait_for_close(sock),
    "tcp-slow-reader": serve_slow_reader,
    "tcp-flood": serve_flood,
}


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        global CONNECTIONS
        with LOCK:
            CONNECTIONS += 1
            number = CONNECTIONS
        sock = self.request
        try:
            if self.server.tls:
                sock = self.server.tls.wrap_socket(sock, server_side=True)
            MODES[ARGS.mode](sock, number)
        except (OSError, ssl.SSLError):
            pass  # the client went away; that is what several tests do
        finally:
            try:
                sock.close()
            except OSError:
                pass


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=sorted(MODES))
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--realm", default="Cam, Inc")
    parser.add_argument("--qop", default="auth,auth-int")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--variant", default="plain")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if ARGS.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*ARGS.tls)
        server.tls = context
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
