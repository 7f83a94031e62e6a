#!/usr/bin/python3
"""An HTTP camera for the camera-type tests.

Usage: camera_http_peer.py --jpeg FILE [--stream]
Listens on 127.0.0.1 port 0, prints the port it got on one line, then one JSON line per request it
served: {"method", "path", "query" (the decoded query parameters, each a list), "body"}. Serves
until it is killed.

    /cgi/jpg/image.cgi   the JPEG file; with --stream a multipart/x-mixed-replace stream of it
                         (boundary "myboundary"), one part every 100 ms until the client leaves
    /fixture/init0       name=value lines, CR LF ended, for a fixture type's first init request
    /fixture/init1       name: value lines, LF ended, for its second
    anything else        "OK"
"""
import argparse
import http.server
import json
import socketserver
import sys
import threading
import time
import urllib.parse

ARGS = None
PRINT_LOCK = threading.Lock()

INIT0 = (b"firmware.version=2.4.1\r\n"
         b"serial.number = S-0042 \r\n"
         b"other.serial.number=S-0043\r\n"
         b"motion.detection=on\r\n"
         b"no separator here\r\n"
         b"a=b=c\r\n")
INIT1 = b"model: fixture\nptz.enabled: yes\nptz.presets: 3\n"


def report(method, target, body):
    parts = urllib.parse.urlsplit(target)
    line = json.dumps({
        "method": method,
        "path": parts.path,
        "query": urllib.parse.parse_qs(parts.query, keep_blank_values=True),
        "body": body.decode("latin-1"),
    })
    with PRINT_LOCK:
        print(line, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        report(self.command, self.path, body)
        path = urllib.parse.urlsplit(self.path).path
        if path == "/cgi/jpg/image.cgi":
            with open(ARGS.jpeg, "rb") as f:
                picture = f.read()
            if ARGS.stream:
                self.stream(picture)
            else:
                self.reply(picture, "image/jpeg")
        elif path == "/fixture/init0":
            self.reply(INIT0, "text/plain")
        elif path == "/fixture/init1":
            self.reply(INIT1, "text/plain")
        else:
            self.reply(b"OK", "text/plain")

    do_GET = handle_any
    do_POST = handle_any

    def reply(self, body, content_type):
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def stream(self, picture):
        self.send_response(200)
        self.send_header("Content-Type", "multipart/x-mixed-replace; boundary=myboundary")
        self.end_headers()
        try:
            while True:
                self.wfile.write(b"--myboundary\r\nContent-Type: image/jpeg\r\n"
                                 b"Content-Length: %d\r\n\r\n" % len(picture) + picture + b"\r\n")
                self.wfile.flush()
                time.sleep(0.1)
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--jpeg", required=True)
    parser.add_argument("--stream", action="store_true")
    ARGS = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
