"""Maker profiles of the camera simulator (tests/support/rtsp_camera_sim.py --profile NAME).

A profile serves the paths of tests/devices/data/<NAME>/profile.json, the replies from the files
beside it; an unknown path gets 404. The file holds

    "settings": {"key": ["default", "other", ...]}   chosen with --set key=value
    "routes": [{"path": "/a/b", "query": "x=1", "when": {"key": "value"}, "reply": KIND, ...}]

The first route whose path (the target before "?"), query (when given, the text after "?") and
settings match answers. Reply kinds:

    text    the file ("file", in the profile's folder) or "body", with "status" (200) and "type"
            (text/plain) and "headers" ({"name": "value"}, sent before the type); "{uid}" in it becomes the simulator's live-stream id, new at every
            start. With --chunked every text reply is sent in chunks (HTTP/1.1).
    jpeg    one JPEG of the simulator's picture
    mjpeg   the simulator's pictures as a multipart stream
    lines   the "pieces" of the file (JSON), one after the other with a pause between them, after
            a 200 head without a length; then the connection stays open and quiet until the
            client leaves
"""

import json
import os
import random
import time

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")
KINDS = ("text", "jpeg", "mjpeg", "lines")
STATUS_TEXT = {200: "OK", 404: "Not Found", 500: "Internal Server Error"}
# Between the pieces of a lines reply: long enough that each arrives by itself.
PIECE_PAUSE = 0.2
# The pieces a chunked text reply is cut into.
CHUNK = 40


class ProfileError(Exception):
    pass


class Profile:
    def __init__(self, name, assignments, chunked):
        self.folder = os.path.join(DATA, name)
        path = os.path.join(self.folder, "profile.json")
        if not os.path.isfile(path):
            raise ProfileError(f"no profile {name} ({path})")
        with open(path, encoding="utf-8") as f:
            table = json.load(f)
        declared = table.get("settings", {})
        self.settings = {key: choices[0] for key, choices in declared.items()}
        for assignment in assignments:
            key, _, value = assignment.partition("=")
            if key not in declared or value not in declared[key]:
                raise ProfileError(f"{name}: --set {assignment}: the settings are "
                                   + ", ".join(f"{k}={'|'.join(v)}" for k, v in declared.items()))
            self.settings[key] = value
        self.routes = table.get("routes", [])
        for route in self.routes:
            if route.get("reply") not in KINDS or not route.get("path", "").startswith("/"):
                raise ProfileError(f"{name}: bad route {route}")
            if "file" in route and not os.path.isfile(os.path.join(self.folder, route["file"])):
                raise ProfileError(f"{name}: no file {route['file']}")
        self.chunked = chunked
        self.uid = "%08X" % random.SystemRandom().getrandbits(32)

    def route_for(self, target):
        path, _, query = target.partition("?")
        for route in self.routes:
            if route["path"] != path or ("query" in route and route["query"] != query):
                continue
            if all(self.settings.get(k) == v for k, v in route.get("when", {}).items()):
                return route
        return None

    def body_of(self, route):
        if "file" in route:
            with open(os.path.join(self.folder, route["file"]), "rb") as f:
                data = f.read()
        else:
            data = route.get("body", "").encode()
        return data.replace(b"{uid}", self.uid.encode())

    def serve(self, exchange, picture):
        """Answers the exchange (see Exchange in rtsp_camera_sim.py) as the profile says."""
        route = self.route_for(exchange.path)
        if route is None:
            exchange.reply(404, b"<html>404</html>", "text/html")
            return
        kind = route["reply"]
        if kind == "text":
            extra = "".join(f"{name}: {value}\r\n" for name, value in route.get("headers", {}).items())
            self.send_text(exchange, route.get("status", 200), self.body_of(route), route.get("type", "text/plain"), extra)
        elif kind == "jpeg":
            exchange.reply(200, picture.next(0)[0], "image/jpeg")
        elif kind == "mjpeg":
            exchange.send(200, b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=simframe\r\n\r\n")
            number = 0
            while True:
                jpeg, number = picture.next(number)
                exchange.sock.sendall(b"--simframe\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n"
                                      % len(jpeg) + jpeg + b"\r\n")
        else:
            with open(os.path.join(self.folder, route["file"]), encoding="utf-8") as f:
                pieces = json.load(f)["pieces"]
            exchange.send(200, b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n")
            for piece in pieces:
                time.sleep(PIECE_PAUSE)
                exchange.sock.sendall(piece.encode())
            while exchange.sock.recv(4096):
                pass

    def send_text(self, exchange, status, body, content_type, extra=""):
        reason = STATUS_TEXT.get(status, "Status")
        if not self.chunked:
            exchange.reply(status, body, content_type, extra)
            return
        chunks = b"".join(b"%x\r\n" % len(body[i:i + CHUNK]) + body[i:i + CHUNK] + b"\r\n"
                          for i in range(0, len(body), CHUNK))
        exchange.send(status, f"HTTP/1.1 {status} {reason}\r\n{extra}Content-Type: {content_type}\r\n"
                              "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n".encode()
                      + chunks + b"0\r\n\r\n")
