#!/usr/bin/python3
"""A simulated RTSP camera for the tests and benchmarks, on GStreamer's RTSP server.

It binds 127.0.0.1 on a free port (or --port), prints "READY <port>" on standard output once it
accepts connections, and writes one line per RTSP exchange on standard error:

    REQUEST <method> <uri> auth=<none|basic|digest> status=<code>

Mounts (every factory but the /h264-slices ones is shared between clients):
    /h264-720p        H.264 high profile 1280x720, SPS and PPS in the SDP and in band
    /h264-720p-stap   the same with STAP-A aggregation and a 600-byte MTU (many FU-A units)
    /h264-1080p       H.264 high profile 1920x1080, video only
    /h264-1080p30     H.264 high profile 1920x1080 at 30 pictures a second and 4 Mbit/s, video
                      only: the stream of a user's camera
    /jpeg             RFC 2435 JPEG 640x480 (Q 255: the tables travel in band)
    /h264-pcmu        H.264 720p and G.711 mu-law audio, video first in the SDP
    /pcmu-h264        the same with the audio first
    /h264-slices1     H.264 854x480 (cropped from 864x480), one slice a picture, a key frame every
                      second, and G.711 mu-law audio in the same SDP
    /h264-slices4     the same with four slices a picture

Run with Debian's /usr/bin/python3 (python3-gi, gir1.2-gst-rtsp-server-1.0).
"""

import argparse
import signal
import sys
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


def h264_video(width, height, pt_name, extra_pay="", threads=1, key_int=30, fixed_gop=False):
    # zerolatency makes one slice per encoder thread, which varies by machine unless threads is
    # fixed; without the profile caps the payloader negotiates constrained baseline. Moving colour
    # bars give about 2.5 Mbit/s at 1080p, as a camera sends, where a ball on black gives 50 kbit/s.
    return (
        "videotestsrc is-live=true pattern=smpte horizontal-speed=4 "
        f"! video/x-raw,width={width},height={height},framerate=25/1 "
        f"! x264enc tune=zerolatency speed-preset=superfast threads={threads} key-int-max={key_int} "
        # The moving bars make x264 see scene cuts (a key frame every 12 pictures) unless told not to.
        + ("option-string=scenecut=0 " if fixed_gop else "")
        + f"! video/x-h264,profile=high ! rtph264pay name={pt_name} pt=96 config-interval=-1 {extra_pay}"
    )


def pcmu_audio(pt_name):
    return (
        "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 "
        f"! mulawenc ! rtppcmupay name={pt_name} pt=0"
    )


MOUNTS = {
    "/h264-720p": h264_video(1280, 720, "pay0"),
    "/h264-720p-stap": h264_video(1280, 720, "pay0", "aggregate-mode=zero-latency mtu=600"),
    "/h264-1080p": h264_video(1920, 1080, "pay0"),
    # x264enc's bitrate is in kbit/s (its default, 2048, is what the other mounts send).
    "/h264-1080p30": h264_video(1920, 1080, "pay0")
    .replace("framerate=25/1", "framerate=30/1").replace("x264enc ", "x264enc bitrate=4000 "),
    "/jpeg": (
        "videotestsrc is-live=true pattern=ball "
        "! video/x-raw,format=I420,width=640,height=480,framerate=10/1 "
        "! jpegenc ! rtpjpegpay name=pay0 pt=26"
    ),
    "/h264-pcmu": h264_video(1280, 720, "pay0") + " " + pcmu_audio("pay1"),
    "/pcmu-h264": pcmu_audio("pay0") + " " + h264_video(1280, 720, "pay1"),
    # 25 pictures a second: key-int-max 25 is one key frame a second.
    "/h264-slices1": h264_video(854, 480, "pay0", threads=1, key_int=25, fixed_gop=True) + " "
    + pcmu_audio("pay1"),
    "/h264-slices4": h264_video(854, 480, "pay0", threads=4, key_int=25, fixed_gop=True) + " "
    + pcmu_audio("pay1"),
}

# One pipeline per client: a shared media whose audio one client leaves unset answers every
# other client 503. x264 makes the same parameter sets in every pipeline.
UNSHARED = {"/h264-slices1", "/h264-slices4"}

VIDEO_PAYLOADERS = ("rtph264pay", "rtpjpegpay")

PROTOCOLS = {
    "tcp": GstRtsp.RTSPLowerTrans.TCP,
    "udp": GstRtsp.RTSPLowerTrans.UDP,
    "any": GstRtsp.RTSPLowerTrans.TCP | GstRtsp.RTSPLowerTrans.UDP,
}

ROLE = "camera-user"


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--port", type=int, default=0, help="port to bind (0: a free one)")
    parser.add_argument("--auth", choices=("none", "basic", "digest"), default="none")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="Cam-Secret-7")
    parser.add_argument("--protocols", choices=tuple(PROTOCOLS), default="any",
                        help="lower transports the mounts accept; a refused one gets 461")
    parser.add_argument("--session-timeout", type=int, default=4,
                        help="seconds a session lives without a request (or RTCP) from its client")
    parser.add_argument("--ssrc", type=int, default=None,
                        help="SSRC of every video stream (random by default, new at every start)")
    return parser.parse_args()


def launch_line(launch, ssrc):
    if ssrc is None:
        return launch
    for payloader in VIDEO_PAYLOADERS:
        launch = launch.replace(f"{payloader} ", f"{payloader} ssrc={ssrc} ")
    return launch


class LoggingAuth(GstRtspServer.RTSPAuth):
    """Checks requests as the server's own authentication does (or lets all in without --auth) and
    remembers each request line for the exchange log."""

    def __init__(self, enforce):
        super().__init__()
        self.enforce = enforce
        self.pending = {}  # client -> request part of its exchange line

    def do_check(self, context, check):
        request = context.request
        if check == "auth.check.url" and request is not None:
            result, method, uri, _version = request.parse_request()
            if result == GstRtsp.RTSPResult.OK:
                target = uri or "-"
                self.pending[context.client] = (
                    f"REQUEST {GstRtsp.rtsp_method_as_text(method)} {target} auth={auth_kind(request)}")
        if not self.enforce:
            return True
        return GstRtspServer.RTSPAuth.do_check(self, context, check)

    def log_reply(self, client, _context, response):
        # The signal's context argument does not reach Python; the reply and the remembered
        # request make the line. Every reply passes here, refusals included.
        line = self.pending.pop(client, None)
        if line is None or response is None:
            return
        result, code, _reason, _version = response.parse_response()
        status = int(code) if result == GstRtsp.RTSPResult.OK else 0
        # One write per line, so that lines never interleave.
        sys.stderr.write(f"{line} status={status}\n")
        sys.stderr.flush()


def make_auth(args):
    auth = LoggingAuth(args.auth != "none")
    token = GstRtspServer.RTSPToken()
    token.set_string("media.factory.role", ROLE)
    if args.auth == "basic":
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
    elif args.auth == "digest":
        auth.add_digest(args.user, args.password, token)
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
    return auth


def auth_kind(message):
    result, value = message.get_header(GstRtsp.RTSPHeaderField.AUTHORIZATION, 0)
    if result != GstRtsp.RTSPResult.OK or not value:
        return "none"
    return value.split(" ", 1)[0].lower()


def main():
    args = parse_args()
    # The reply signal's context argument cannot be converted; its warning says nothing useful.
    warnings.simplefilter("ignore")
    Gst.init(None)

    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    auth = make_auth(args)
    server.set_auth(auth)

    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role(ROLE, "media.factory.access", True)
    permissions.add_permission_for_role(ROLE, "media.factory.construct", True)

    mounts = server.get_mount_points()
    for path, launch in MOUNTS.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(f"( {launch_line(launch, args.ssrc)} )")
        factory.set_shared(path not in UNSHARED)
        factory.set_protocols(PROTOCOLS[args.protocols])
        if args.auth != "none":
            factory.set_permissions(permissions)
        mounts.add_factory(path, factory)

    def on_new_session(client, session):
        session.set_timeout(args.session_timeout)

    def on_client_connected(server_, client):
        client.connect("new-session", on_new_session)
        client.connect("send-message", auth.log_reply)
        client.connect("closed", lambda closed: auth.pending.pop(closed, None))

    server.connect("client-connected", on_client_connected)

    # Expired sessions (no keep-alive) end their streams within a second of their time-out.
    pool = server.get_session_pool()

    def cleanup():
        pool.cleanup()
        return True

    GLib.timeout_add_seconds(1, cleanup)

    if server.attach(None) == 0:
        print(f"could not bind 127.0.0.1:{args.port}", file=sys.stderr, flush=True)
        return 1
    print(f"READY {server.get_bound_port()}", flush=True)

    loop = GLib.MainLoop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
