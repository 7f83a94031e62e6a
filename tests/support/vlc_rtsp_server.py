#!/usr/bin/python3
"""VLC's RTSP server serving one media file, for the tests.

    vlc_rtsp_server.py FILE [--mount /s] [--port N]

VLC refuses to run as root, so it runs as the user "nobody" with a HOME of its own (a temporary
folder). It picks no port itself: this script takes a free one on 127.0.0.1 (or --port), starts
VLC there, waits until the port accepts connections, prints "READY <port>" on standard output and
then waits for VLC, whose messages go to standard error. SIGTERM or SIGINT end VLC too.

VLC offers RTP over UDP only (a TCP SETUP gets 461), lists GET_PARAMETER in its OPTIONS reply,
answers SET_PARAMETER with 501 and closes the connection, and ends a session 60 s after its last
request. It plays the file once, in real time.
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def accepts(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=0.5):
            return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("file")
    parser.add_argument("--mount", default="/s")
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()

    port = args.port or free_port()
    home = tempfile.mkdtemp(prefix="qn-vlc-")
    os.chmod(home, 0o777)
    command = ["cvlc", "-I", "dummy", "--no-loop", os.path.abspath(args.file),
               "--sout", f"#rtp{{sdp=rtsp://127.0.0.1:{port}{args.mount}}}", "--sout-keep"]
    if os.getuid() == 0:
        command = ["runuser", "-u", "nobody", "--", "env", f"HOME={home}"] + command
    vlc = subprocess.Popen(command, stdout=sys.stderr, stderr=sys.stderr)

    def finish(*_):
        if vlc.poll() is None:
            vlc.terminate()
            try:
                vlc.wait(5)
            except subprocess.TimeoutExpired:
                vlc.kill()
        shutil.rmtree(home, ignore_errors=True)
        sys.exit(0)

    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)

    deadline = time.monotonic() + 30
    while not accepts(port):
        if vlc.poll() is not None or time.monotonic() > deadline:
            print(f"VLC did not listen on 127.0.0.1:{port}", file=sys.stderr, flush=True)
            finish()
        time.sleep(0.1)
    print(f"READY {port}", flush=True)
    vlc.wait()
    finish()


if __name__ == "__main__":
    main()
