#!/usr/bin/python3
"""Sends one request head exactly as given, from a chosen source address, and prints the reply's
status line and its Location header, if any (for heads no HTTP client writes, such as a header
name in lower case). Reads the one reply: to its Content-Length, else to the connection's end.

Usage: api_raw_request.py PORT SOURCE HEAD   (HEAD with \\r\\n written as the four characters)
"""
import socket
import sys

port, source, head = int(sys.argv[1]), sys.argv[2], sys.argv[3].replace("\\r\\n", "\r\n")
with socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(source, 0)) as sock:
    sock.sendall(head.encode("latin-1"))
    reply = b""
    while True:
        end = reply.find(b"\r\n\r\n")
        if end >= 0:
            lengths = [line.split(b":", 1)[1] for line in reply[:end].split(b"\r\n")[1:]
                       if line.lower().startswith(b"content-length:")]
            if lengths and len(reply) >= end + 4 + int(lengths[0]):
                break
        piece = sock.recv(65536)
        if not piece:
            break
        reply += piece
lines = reply.split(b"\r\n\r\n", 1)[0].decode("latin-1").split("\r\n")
print(lines[0])
for line in lines[1:]:
    if line.lower().startswith("location:"):
        print(line)
