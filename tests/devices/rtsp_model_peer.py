#!/usr/bin/python3
"""An RTSP camera on GStreamer's RTSP server that serves H.264 at the paths it is given.

Usage: rtsp_model_peer.py --mount PATH [--mount PATH ...]
Binds 127.0.0.1 on a free port and prints "READY <port>" once it accepts connections. Each mount
serves a 320x240 H.264 test picture. A request's query is not part of the path the server
matches, so "/cam/realmonitor" serves "/cam/realmonitor?channel=0&subtype=0". Serves until it
is killed. Run with Debian's /usr/bin/python3 (python3-gi, gir1.2-gst-rtsp-server-1.0).
"""
import argparse
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

VIDEO = ("( videotestsrc is-live=true pattern=ball ! video/x-raw,width=320,height=240,framerate=15/1 "
         "! x264enc tune=zerolatency speed-preset=superfast threads=1 key-int-max=15 "
         "! rtph264pay name=pay0 pt=96 config-interval=-1 )")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mount", action="append", required=True)
    args = parser.parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service("0")
    mounts = server.get_mount_points()
    for path in args.mount:
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(VIDEO)
        factory.set_shared(True)
        mounts.add_factory(path, factory)
    if server.attach(None) == 0:
        print("could not bind 127.0.0.1", file=sys.stderr, flush=True)
        return 1
    print(f"READY {server.get_bound_port()}", flush=True)
    loop = GLib.MainLoop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
