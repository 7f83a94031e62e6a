#!/usr/bin/python3
"""A push gateway stand-in: TLS with a required client certificate, frames parsed and logged.

Usage: push_gateway.py --cert C --key K --ca CA [--host H] [--port P] [--mode M] [--count N]
                       [--first K] [--stamp]
Listens on H (127.0.0.1) at P (a free port when 0, the default), prints "READY <port>", then one line per event:
  ACCEPT <conn>                    a TCP connection
  HANDSHAKE <conn> <version> <cn>  the TLS handshake done, with the client certificate's CN
  REFUSED <conn> <reason>          the handshake failed
  FRAME <conn> <length> <hex>      one frame whose lengths match (hex of the whole frame, or
                                   "sha256:<digest> id=<payload's id>" beyond 8192 bytes)
  AT <time>                        with --stamp, after each FRAME: the wall clock (seconds since
                                   1970) when its last byte was read
  BADFRAME <conn> <hex>            bytes that are no frame (the connection is then closed)
  CLOSED <conn>                    the connection ended
  PAUSED / LISTENING               after SIGUSR1 (stop listening, drop every connection) and
                                   SIGUSR2 (listen again on the same port)
The mode applies to the first --first connections (all when 0), the later ones are normal:
  normal           reads frames until the client closes
  close-after      closes after --count frames
  reset-after      resets (RST) after --count frames
  handshake-close  reads the client's first bytes and closes before the handshake ends
  never-read       completes the handshake and never reads again (small receive buffer)
  silent           accepts the connection and never answers (the handshake never ends)
"""
import argparse
import hashlib
import json
import signal
import socket
import ssl
import struct
import sys
import threading
import time

lock = threading.Lock()
connections = {}


def say(line):
    with lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def frames(data):
    """(frames, rest, bad) of the bytes so far."""
    out = []
    while True:
        if len(data) < 3:
            return out, data, False
        if data[0] != 0:
            return out, data, True
        n = struct.unpack(">H", data[1:3])[0]
        if len(data) < 5 + n:
            return out, data, False
        m = struct.unpack(">H", data[3 + n:5 + n])[0]
        if len(data) < 5 + n + m:
            return out, data, False
        out.append(data[:5 + n + m])
        data = data[5 + n + m:]


def describe(frame):
    if len(frame) <= 8192:
        return frame.hex()
    n = struct.unpack(">H", frame[1:3])[0]
    try:
        number = json.loads(frame[5 + n:].decode()).get("id")
    except ValueError:
        number = None
    return f"sha256:{hashlib.sha256(frame).hexdigest()} id={number}"


def serve(raw, number, mode, args, context):
    connections[number] = raw
    try:
        if mode == "silent":
            while number in connections:
                time.sleep(0.05)
            return
        if mode == "handshake-close":
            raw.recv(100)
            raw.close()
            return
        try:
            conn = context.wrap_socket(raw, server_side=True)
        except (ssl.SSLError, OSError) as e:
            say(f"REFUSED {number} {getattr(e, 'reason', None) or e}")
            return
        connections[number] = conn
        subject = dict(x[0] for x in conn.getpeercert().get("subject", ()))
        say(f"HANDSHAKE {number} {conn.version()} {subject.get('commonName', '-')}")
        if mode == "never-read":
            while number in connections:
                time.sleep(0.05)
            return
        data, count = b"", 0
        while True:
            try:
                chunk = conn.recv(65536)
            except (ssl.SSLError, OSError) as e:
                # A TLS 1.3 client certificate is checked after the client's side of the handshake.
                say(f"REFUSED {number} {getattr(e, 'reason', None) or e}")
                return
            if not chunk:
                return
            received = time.time()
            done, data, bad = frames(data + chunk)
            for frame in done:
                count += 1
                say(f"FRAME {number} {len(frame)} {describe(frame)}")
                if args.stamp:
                    say(f"AT {received:.6f}")
                if mode in ("close-after", "reset-after") and count == args.count:
                    if mode == "reset-after":
                        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    conn.close()
                    return
            if bad:
                say(f"BADFRAME {number} {data.hex()}")
                return
    except OSError:
        return
    finally:
        connections.pop(number, None)
        try:
            raw.close()
        except OSError:
            pass
        say(f"CLOSED {number}")


def listen(host, port):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    # Inherited by the accepted sockets: a peer that never reads fills up soon.
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind((host, port))
    listener.listen(16)
    listener.settimeout(0.05)
    return listener


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--mode", default="normal")
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--first", type=int, default=0)
    parser.add_argument("--stamp", action="store_true")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    context.load_verify_locations(args.ca)
    context.verify_mode = ssl.CERT_REQUIRED

    wanted = {"pause": False, "resume": False}
    signal.signal(signal.SIGUSR1, lambda *_: wanted.update(pause=True))
    signal.signal(signal.SIGUSR2, lambda *_: wanted.update(resume=True))

    listener = listen(args.host, args.port)
    port = listener.getsockname()[1]
    say(f"READY {port}")
    number = 0
    while True:
        if wanted["pause"]:
            wanted["pause"] = False
            if listener:
                listener.close()
                listener = None
            dropped = list(connections.values())
            connections.clear()
            for conn in dropped:
                try:
                    conn.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass
            say("PAUSED")
        if wanted["resume"]:
            wanted["resume"] = False
            if not listener:
                listener = listen(args.host, port)
            say("LISTENING")
        if not listener:
            time.sleep(0.05)
            continue
        try:
            raw, _ = listener.accept()
        except socket.timeout:
            continue
        number += 1
        say(f"ACCEPT {number}")
        mode = args.mode if args.first == 0 or number <= args.first else "normal"
        threading.Thread(target=serve, args=(raw, number, mode, args, context), daemon=True).start()


if __name__ == "__main__":
    main()
