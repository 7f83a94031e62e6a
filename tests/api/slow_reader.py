#!/usr/bin/env python3
"""A client that reads a reply slowly from the recorder's HTTP server: GET PATH on 127.0.0.1:PORT
with Basic credentials, a small receive buffer, CHUNK bytes per read with a pause between reads.
With --leave-after N it closes the socket once N body bytes have come. The body goes to OUT;
prints "HEAD <status line>" and "BODY <bytes>"."""
import argparse
import base64
import socket
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("path")
    parser.add_argument("credentials")
    parser.add_argument("out")
    parser.add_argument("--chunk", type=int, default=16384)
    parser.add_argument("--pause", type=float, default=0.01)
    parser.add_argument("--leave-after", type=int, default=-1)
    args = parser.parse_args()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 32 * 1024)
    sock.connect(("127.0.0.1", args.port))
    auth = base64.b64encode(args.credentials.encode()).decode()
    sock.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n\r\n"
                  % (args.path, auth)).encode())
    sock.settimeout(900)
    head = None
    pending = bytearray()
    body = 0
    with open(args.out, "wb") as f:
        while True:
            chunk = sock.recv(args.chunk)
            if not chunk:
                break
            if head is None:
                pending += chunk
                if b"\r\n\r\n" not in pending:
                    continue
                head, _, chunk = bytes(pending).partition(b"\r\n\r\n")
            if 0 <= args.leave_after < body + len(chunk):
                chunk = chunk[:args.leave_after - body]
            f.write(chunk)
            body += len(chunk)
            if 0 <= args.leave_after <= body:
                break
            time.sleep(args.pause)
    sock.close()
    print("HEAD " + (head or b"").split(b"\r\n")[0].decode("latin-1"))
    print("BODY %d" % body, flush=True)


main()
