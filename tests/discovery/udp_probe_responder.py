#!/usr/bin/python3
"""A camera network for the UDP search-protocol tests.

Binds --bind:--port (0 picks a free port, printed as "port N"), checks that every probe is
exactly the 27-byte search datagram (exit 1 otherwise), and answers each probe with the replies
of --table, each sent from its own source address (all of 127/8 is loopback) to the prober, or
with --broadcast to 255.255.255.255:10000. Prints "answered K" after the K-th probe's replies.
A datagram "STOP" ends it with "probes K". With --rounds (a JSON list of tables) the K-th probe
is answered with the K-th table, the last one repeated.

The table is JSON: a list of objects with
  from   source address (default: the bound address)
  id     camera id, up to 12 characters at offset 23 (latin-1: "\\u0000" is a NUL byte)
  name   camera name, up to 20 characters at offset 36
  port   HTTP port, little-endian at offset 75
  size   datagram length (default 100)
  magic  first four bytes (default "MO_I")
  fill   byte value of every byte not set otherwise (default 0)
  many   N: N replies from 127.0.1.(start+1) upwards, each named "cam<i>" (start: default 0)
"""
import argparse
import json
import socket
import sys

SEARCH = b"MO_I" + bytes(11) + b"\x04" + bytes(3) + b"\x04" + bytes(6) + b"\x01"


def field(text, width):
    raw = text.encode("latin-1")
    if len(raw) > width:
        raise SystemExit("field too long: %r" % text)
    return raw


def reply(entry):
    size = entry.get("size", 100)
    data = bytearray([entry.get("fill", 0)] * max(size, 77))
    magic = entry.get("magic", "MO_I").encode("latin-1")
    data[0:len(magic)] = magic
    ident = field(entry.get("id", ""), 12)
    data[23:23 + len(ident)] = ident
    name = field(entry.get("name", ""), 20)
    data[36:36 + len(name)] = name
    port = entry.get("port", 80)
    data[75] = port & 0xFF
    data[76] = (port >> 8) & 0xFF
    return bytes(data[:size])


def expand(table):
    out = []
    for entry in table:
        if "many" in entry:
            start = entry.get("start", 0)
            for i in range(start, start + entry["many"]):
                out.append({"from": "127.0.1.%d" % (i + 1), "id": "ID%d" % i, "name": "cam%d" % i,
                            "port": 80})
        else:
            out.append(entry)
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--table", default="[]")
    parser.add_argument("--rounds")
    parser.add_argument("--broadcast", action="store_true")
    args = parser.parse_args()
    rounds = [expand(t) for t in json.loads(args.rounds)] if args.rounds else [expand(json.loads(args.table))]

    listener = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((args.bind, args.port))
    print("port %d" % listener.getsockname()[1], flush=True)

    senders = {}

    def sender(address):
        if address not in senders:
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 1 << 20)
            s.bind((address, 0))
            senders[address] = s
        return senders[address]

    own = {s.getsockname()[0] for s in senders.values()}
    probes = 0
    while True:
        data, peer = listener.recvfrom(70000)
        if data == b"STOP":
            print("probes %d" % probes, flush=True)
            return 0
        if args.broadcast and (peer[0] in own or data[:4] == b"MO_I" and len(data) >= 100):
            continue  # our own broadcast replies come back to the port we listen on
        if data != SEARCH:
            print("bad probe from %s: %s" % (peer, data.hex()), file=sys.stderr, flush=True)
            return 1
        probes += 1
        for entry in rounds[min(probes, len(rounds)) - 1]:
            s = sender(entry.get("from", args.bind))
            target = ("255.255.255.255", 10000) if args.broadcast else peer
            s.sendto(reply(entry), target)
            own.add(s.getsockname()[0])
        print("answered %d" % probes, flush=True)


if __name__ == "__main__":
    sys.exit(main())
