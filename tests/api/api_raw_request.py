#!/usr/bin/python3
"""Sends one request exactly as given, from a chosen source address, and prints the reply's
status line and its Location header, if any (for heads no HTTP client writes, such as a header
name in lower case). Reads the one reply: to its Content-Length, else to the connection's end.

Usage: api_raw_request.py PORT SOURCE REQUEST [--tls] [--split N] [--body]
  REQUEST with \\r\\n written as the four characters; --tls over TLS (any certificate); --split
  sends it in pieces of N bytes, 50 ms apart; --body prints the reply's body on a last line.
"""
import argparse
import socket
import ssl
import time

parser = argparse.ArgumentParser()
parser.add_argument("port", type=int)
parser.add_argument("source")
parser.add_argument("request")
parser.add_argument("--tls", action="store_true")
parser.add_argument("--split", type=int, default=0)
parser.add_argument("--body", action="store_true")
args = parser.parse_args()
data = args.request.replace("\\r\\n", "\r\n").encode("latin-1")
sock = socket.create_connection(("127.0.0.1", args.port), timeout=30, source_address=(args.source, 0))
if args.tls:
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    sock = context.wrap_socket(sock)
with sock:
    step = args.split or len(data) or 1
    for at in range(0, len(data), step):
        sock.sendall(data[at:at + step])
        if args.split:
            time.sleep(0.05)
    reply = b""
    while True:
        end = reply.find(b"\r\n\r\n")
        if end >= 0:
            lengths = [line.split(b":", 1)[1] for line in reply[:end].split(b"\r\n")[1:]
                       if line.lower().startswith(b"content-length:")]
            if lengths and len(reply) >= end + 4 + int(lengths[0]):
                break
        try:
            piece = sock.recv(65536)
        except (ConnectionResetError, socket.timeout):
            break
        if not piece:
            break
        reply += piece
head, _, body = reply.partition(b"\r\n\r\n")
lines = head.decode("latin-1").split("\r\n")
print(lines[0])
for line in lines[1:]:
    if line.lower().startswith("location:"):
        print(line)
if args.body:
    print(body.decode("latin-1").replace("\n", " "))
