#!/usr/bin/python3
"""A multipart MJPEG HTTP server for the motion benchmark.

Serves the JPEG pictures of an MJPEG file as multipart/x-mixed-replace parts at a fixed rate,
looping over the file, to every connection (the motion daemon opens its URL twice: once to probe,
once to stream). Listens on 127.0.0.1 only. Writes the bound port to --port-file once listening,
and on SIGTERM or SIGINT writes one line per finished or open connection to --report: the
number of pictures it was sent.
"""
import argparse
import os
import signal
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BOUNDARY = "myboundary"


def split_jpegs(data):
    """The pictures of an MJPEG stream: start of image to the end-of-image marker after it."""
    pictures, pos = [], 0
    while True:
        start = data.find(b"\xff\xd8", pos)
        if start < 0:
            break
        end = data.find(b"\xff\xd9", start + 2)
        if end < 0:
            break
        pictures.append(data[start:end + 2])
        pos = end + 2
    return pictures


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, pictures, rate, seconds):
        super().__init__(address, Handler)
        self.pictures = pictures
        self.interval = 1.0 / rate
        self.deadline = time.monotonic() + seconds if seconds > 0 else None
        self.counts = []  # pictures sent per connection, in the order they opened
        self.lock = threading.Lock()
        self.stopping = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        server = self.server
        with server.lock:
            index = len(server.counts)
            server.counts.append(0)
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=" + BOUNDARY)
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        next_time = time.monotonic()
        n = 0
        try:
            while not server.stopping.is_set():
                if server.deadline is not None and time.monotonic() >= server.deadline:
                    break
                picture = server.pictures[n % len(server.pictures)]
                head = ("--%s\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                        % (BOUNDARY, len(picture))).encode()
                self.wfile.write(head + picture + b"\r\n")
                self.wfile.flush()
                n += 1
                with server.lock:
                    server.counts[index] = n
                next_time += server.interval
                delay = next_time - time.monotonic()
                if delay > 0:
                    server.stopping.wait(delay)
        except (BrokenPipeError, ConnectionResetError):
            pass


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("clip", help="an MJPEG file (ffmpeg -f mjpeg)")
    parser.add_argument("--rate", type=float, default=10.0, help="pictures per second")
    parser.add_argument("--seconds", type=float, default=0.0, help="stop serving after this long")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--report", required=True)
    args = parser.parse_args()

    with open(args.clip, "rb") as f:
        pictures = split_jpegs(f.read())
    if not pictures:
        sys.exit("no JPEG pictures in " + args.clip)
    server = Server(("127.0.0.1", 0), pictures, args.rate, args.seconds)

    def stop(signum, frame):
        server.stopping.set()
        threading.Thread(target=server.shutdown, daemon=True).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    with open(args.port_file + ".tmp", "w") as f:
        f.write(str(server.server_address[1]))
    os.replace(args.port_file + ".tmp", args.port_file)
    server.serve_forever()
    with server.lock, open(args.report, "w") as f:
        for count in server.counts:
            f.write("%d\n" % count)


if __name__ == "__main__":
    main()
