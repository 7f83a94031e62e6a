#!/usr/bin/python3
"""Clients of the recorder's HTTP server for its tests: each mode talks to 127.0.0.1:PORT, prints
what it saw on standard output and exits. Every wait has a deadline (--deadline seconds).

Usage: server_clients.py MODE PORT [options]
  raw        sends --data (hex) and --pad bytes "a" in pieces (--split N1,N2,... byte counts, --gap seconds between
             them), then reads to the end, or until --replies whole replies have come (the server may
             keep the connection open after them): prints "REPLY <hex>" or "CLOSED" (no reply byte)
  slow       sends a request one byte every --gap seconds until the server closes: prints
             "CLOSED <bytes sent> <reply bytes>"
  httpclient one GET through http.client with --headers name=value,... : prints "STATUS <n>",
             then the body
  many       a GET with --count headers and --count query pairs through a raw socket; reads one reply
  stall      asks for --path and reads nothing for --gap seconds, then reads to the end: prints
             "GOT <bytes>"
  caps       connects from each address of --sources (a,b,...) in order and sends nothing; waits
             until the connections listed in --refused (indices) have ended, then prints
             "ENDED i" or "OPEN i" for each connection, "DONE", and keeps them open until the file
             --release exists
  idle       opens --count connections, round robin from the addresses of --sources, and sends
             nothing; prints "OPEN <count>" (those the server accepted), then keeps them open until
             the file --release exists, and prints "CLOSED <count>", how many the server closed
  tlsend     a TLS 1.2 handshake, then the TCP connection ends without a TLS close: with a FIN,
             or with --reset, a reset; prints "ENDED"
  hold       listens on 127.0.0.1 at a free port, prints "READY <port>" and waits to be killed
"""
import argparse
import http.client
import os
import select
import socket
import ssl
import struct
import sys
import time


def whole_replies(data):
    """How many whole replies data begins with: each a head, then Content-Length bytes of body;
    a head without a length ends only with the connection."""
    count = 0
    while True:
        end = data.find(b"\r\n\r\n")
        if end < 0:
            return count
        head = data[:end].decode("latin-1").lower().split("\r\n")
        if head[0].startswith("http/1.1 100 "):
            data = data[end + 4:]
            continue
        lengths = [line.split(":", 1)[1].strip() for line in head[1:] if line.startswith("content-length:")]
        if not lengths:
            return count
        size = end + 4 + int(lengths[0])
        if len(data) < size:
            return count
        count += 1
        data = data[size:]


def read_to_end(sock, deadline, replies=0):
    sock.settimeout(deadline)
    data = b""
    try:
        while not replies or whole_replies(data) < replies:
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
    except (ConnectionResetError, socket.timeout):
        pass
    return data


def report(data):
    print("REPLY " + data.hex() if data else "CLOSED", flush=True)


def mode_raw(args):
    data = bytes.fromhex(args.data) + b"a" * args.pad
    sock = socket.create_connection(("127.0.0.1", args.port))
    pieces = [int(n) for n in args.split.split(",")] if args.split else []
    pos = 0
    try:
        for n in pieces:
            sock.sendall(data[pos:pos + n])
            pos += n
            time.sleep(args.gap)
        if pos < len(data):
            sock.sendall(data[pos:])
    except (BrokenPipeError, ConnectionResetError):
        pass
    report(read_to_end(sock, args.deadline, args.replies))


def mode_slow(args):
    request = b"GET /slow HTTP/1.1\r\nHost: x\r\n" + b"X-Pad: " + b"a" * 1000 + b"\r\n\r\n"
    sock = socket.create_connection(("127.0.0.1", args.port))
    sent = 0
    reply = b""
    end = time.monotonic() + args.deadline
    while time.monotonic() < end and sent < len(request):
        try:
            sock.sendall(request[sent:sent + 1])
        except (BrokenPipeError, ConnectionResetError):
            break
        sent += 1
        readable, _, _ = select.select([sock], [], [], args.gap)
        if readable:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                break
            reply += chunk
    print("CLOSED %d %d" % (sent, len(reply)), flush=True)


def mode_httpclient(args):
    connection = http.client.HTTPConnection("127.0.0.1", args.port, timeout=args.deadline)
    headers = dict(h.split("=", 1) for h in args.headers.split(",")) if args.headers else {}
    connection.request("GET", args.path, headers=headers)
    response = connection.getresponse()
    print("STATUS %d" % response.status)
    print(response.read().decode("latin-1"), flush=True)


def mode_many(args):
    query = "&".join("q%d=%d" % (i, i) for i in range(args.count))
    head = "GET /many?%s HTTP/1.1\r\n" % query
    head += "".join("X-H%d: %d\r\n" % (i, i) for i in range(args.count))
    sock = socket.create_connection(("127.0.0.1", args.port))
    sock.sendall(head.encode() + b"\r\n")
    report(read_to_end(sock, args.deadline, 1))


def mode_stall(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    # Bounded before the connect, so the window cannot grow to take the whole reply; not so small
    # that the window stays under one segment and the sender falls back to slow probes.
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256 * 1024)
    sock.connect(("127.0.0.1", args.port))
    sock.sendall(("GET %s HTTP/1.1\r\n\r\n" % args.path).encode())
    time.sleep(args.gap)
    print("GOT %d" % len(read_to_end(sock, args.deadline)), flush=True)


def mode_caps(args):
    socks = []
    for source in args.sources.split(","):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((source, 0))
        sock.connect(("127.0.0.1", args.port))
        socks.append(sock)
    refused = {int(i) for i in args.refused.split(",")} if args.refused else set()
    ended = set()
    end = time.monotonic() + args.deadline
    while not refused <= ended and time.monotonic() < end:
        waiting = [s for i, s in enumerate(socks) if i in refused and i not in ended]
        readable, _, _ = select.select(waiting, [], [], 0.2)
        for sock in readable:
            ended.add(socks.index(sock))
    for i, sock in enumerate(socks):
        if i not in ended:
            readable, _, _ = select.select([sock], [], [], 0)
            if readable:
                ended.add(i)
        print("%s %d" % ("ENDED" if i in ended else "OPEN", i))
    print("DONE", flush=True)
    while args.release and not os.path.exists(args.release) and time.monotonic() < end + args.deadline:
        time.sleep(0.05)


def mode_idle(args):
    sources = args.sources.split(",")
    socks = []
    for i in range(args.count):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.bind((sources[i % len(sources)], 0))
        try:
            sock.connect(("127.0.0.1", args.port))
        except OSError:
            sock.close()
            continue
        socks.append(sock)
    print("OPEN %d" % len(socks), flush=True)
    end = time.monotonic() + args.deadline
    while not os.path.exists(args.release) and time.monotonic() < end:
        time.sleep(0.05)
    closed = 0
    for sock in socks:
        readable, _, _ = select.select([sock], [], [], 0)
        closed += 1 if readable else 0
    print("CLOSED %d" % closed, flush=True)


def mode_tlsend(args):
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    # TLS 1.2 sends no tickets after the handshake, so a close leaves nothing unread behind,
    # which would turn the FIN into a reset.
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    sock = context.wrap_socket(socket.create_connection(("127.0.0.1", args.port)))
    if args.reset:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()
    print("ENDED", flush=True)


def mode_hold(args):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.bind(("0.0.0.0", 0))
    sock.listen(1)
    print("READY %d" % sock.getsockname()[1], flush=True)
    sys.stdin.read()
    time.sleep(3600)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode")
    parser.add_argument("port", type=int, nargs="?", default=0)
    parser.add_argument("--data", default="")
    parser.add_argument("--split", default="")
    parser.add_argument("--pad", type=int, default=0)
    parser.add_argument("--gap", type=float, default=0.05)
    parser.add_argument("--deadline", type=float, default=30)
    parser.add_argument("--headers", default="")
    parser.add_argument("--path", default="/")
    parser.add_argument("--count", type=int, default=0)
    parser.add_argument("--sources", default="127.0.0.1")
    parser.add_argument("--refused", default="")
    parser.add_argument("--release", default="")
    parser.add_argument("--reset", action="store_true")
    parser.add_argument("--replies", type=int, default=0)
    args = parser.parse_args()
    globals()["mode_" + args.mode](args)


if __name__ == "__main__":
    main()
