#!/usr/bin/env python3
"""Wrong passwords as fast as the recorder answers them: THREADS clients send GET PATH over HTTPS
to 127.0.0.1:PORT with the user name USER and a new wrong password each time, each request on a
connection of its own, from source addresses that change every 20 tries (127.0.0.2 and up), until
SECONDS have passed. Prints "GUESSES <answered> <per second> <statuses>"."""
import argparse
import base64
import collections
import socket
import ssl
import threading
import time


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("port", type=int)
    parser.add_argument("path")
    parser.add_argument("user")
    parser.add_argument("seconds", type=float)
    parser.add_argument("--threads", type=int, default=8)
    args = parser.parse_args()
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    end = time.monotonic() + args.seconds
    statuses = collections.Counter()
    lock = threading.Lock()
    tries = [0]

    def one(number):
        source = "127.0.%d.%d" % (2 + number // 20 // 250 % 250, 2 + number // 20 % 250)
        auth = base64.b64encode(("%s:wrong-%d" % (args.user, number)).encode()).decode()
        request = ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\nConnection: close\r\n\r\n"
                   % (args.path, auth)).encode()
        raw = socket.create_connection(("127.0.0.1", args.port), timeout=30, source_address=(source, 0))
        with context.wrap_socket(raw) as sock:
            sock.sendall(request)
            reply = b""
            while b"\r\n" not in reply:
                piece = sock.recv(4096)
                if not piece:
                    break
                reply += piece
        return reply.split(b" ", 2)[1].decode() if reply.count(b" ") >= 2 else "none"

    def run():
        while time.monotonic() < end:
            with lock:
                number = tries[0]
                tries[0] += 1
            try:
                status = one(number)
            except OSError:
                status = "error"
            with lock:
                statuses[status] += 1

    threads = [threading.Thread(target=run) for _ in range(args.threads)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - started
    answered = sum(n for s, n in statuses.items() if s not in ("error", "none"))
    print("GUESSES %d %.1f %s" % (answered, answered / elapsed, dict(statuses)), flush=True)


main()
