#!/usr/bin/env python3
"""FTP servers for the upload tests, on 127.0.0.1 at a port the system picks ("READY <port>").

  ftp_peers.py pyftpd HOME USER PASSWORD [READ_LIMIT]
      pyftpdlib with one user whose home is HOME, passive ports from a range of its own; with
      READ_LIMIT (bytes per second) the data connections are throttled.
  ftp_peers.py hostile MODE
      a scripted server that misbehaves: nocode (a greeting without a code), mkd550 (every CWD
      below the root and every MKD refused with 550), close-in-stor (closes both connections
      after the first data bytes), silent-data (accepts the data connection, never reads it),
      silent (accepts and never says a word). Prints CONNECTED and each command verb it gets.

Either takes "--port N" (anywhere after the mode) to listen on that port instead, so a test can
start a server again where an earlier one listened.
"""

import socket
import sys
import threading


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def free_port_range(count=20):
    """A run of ports above one the system hands out, free at the time of asking."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        base = probe.getsockname()[1]
    base = min(base, 65535 - count)
    return list(range(base + 1, base + 1 + count))


def run_pyftpd(port, home, user, password, read_limit=None):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
    from pyftpdlib.servers import FTPServer

    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, home, perm="elradfmwMT")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.passive_ports = free_port_range()
    handler.permit_foreign_addresses = False
    if read_limit:
        dtp = ThrottledDTPHandler
        dtp.read_limit = int(read_limit)
        handler.dtp_handler = dtp
    server = FTPServer(("127.0.0.1", port), handler)
    say("READY %d" % server.socket.getsockname()[1])
    server.serve_forever()


class Hostile:
    def __init__(self, mode, port):
        self.mode = mode
        self.port = port

    def serve(self, conn):
        say("CONNECTED")
        if self.mode == "silent":
            threading.Event().wait()
        f = conn.makefile("rb")
        if self.mode == "nocode":
            conn.sendall(b"hello, this is no FTP server\r\n")
        else:
            conn.sendall(b"220 ready\r\n")
        data_listener = None
        for raw in f:
            line = raw.decode("latin-1").rstrip("\r\n")
            verb, _, arg = line.partition(" ")
            verb = verb.upper()
            say(verb)
            if verb == "USER":
                conn.sendall(b"331 password please\r\n")
            elif verb == "PASS":
                conn.sendall(b"230 in\r\n")
            elif verb == "CWD":
                if self.mode == "mkd550" and arg != "/":
                    conn.sendall(b"550 no such folder\r\n")
                else:
                    conn.sendall(b"250 ok\r\n")
            elif verb == "MKD":
                if self.mode == "mkd550":
                    conn.sendall(b"550 Permission denied\r\n")
                else:
                    conn.sendall(b"257 made\r\n")
            elif verb == "TYPE":
                conn.sendall(b"200 binary\r\n")
            elif verb == "EPSV":
                data_listener = socket.socket()
                data_listener.bind(("127.0.0.1", 0))
                data_listener.listen(1)
                port = data_listener.getsockname()[1]
                conn.sendall(b"229 Entering Extended Passive Mode (|||%d|)\r\n" % port)
            elif verb == "STOR":
                data, _ = data_listener.accept()
                conn.sendall(b"150 go ahead\r\n")
                if self.mode == "close-in-stor":
                    data.recv(1000)
                    data.close()
                    conn.close()
                    return
                if self.mode == "silent-data":
                    data.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    threading.Event().wait()
                while data.recv(65536):
                    pass
                data.close()
                conn.sendall(b"226 stored\r\n")
            elif verb == "QUIT":
                conn.sendall(b"221 bye\r\n")
                return
            else:
                conn.sendall(b"502 not here\r\n")

    def run(self):
        listener = socket.socket()
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", self.port))
        listener.listen(16)
        say("READY %d" % listener.getsockname()[1])
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.serve, args=(conn,), daemon=True).start()


def main():
    args = sys.argv[2:]
    port = 0
    if "--port" in args:
        at = args.index("--port")
        port = int(args[at + 1])
        del args[at:at + 2]
    if sys.argv[1] == "pyftpd":
        run_pyftpd(port, *args)
    elif sys.argv[1] == "hostile":
        Hostile(args[0], port).run()
    else:
        sys.exit("unknown mode " + sys.argv[1])


if __name__ == "__main__":
    main()
