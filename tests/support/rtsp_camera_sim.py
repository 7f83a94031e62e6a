#!/usr/bin/python3
"""A simulated RTSP camera for the tests and benchmarks, on GStreamer's RTSP server.

It binds 127.0.0.1 (or --address) on a free port (or --port), prints "READY <port>" on standard
output once it accepts connections, and writes one line per RTSP exchange on standard error:

    REQUEST <method> <uri> auth=<none|basic|digest> status=<code>

Mounts (every factory but the /h264-slices ones is shared between clients):
    /h264-720p        H.264 high profile 1280x720, SPS and PPS in the SDP and in band
    /h264-720p-stap   the same with STAP-A aggregation and a 600-byte MTU (many FU-A units)
    /h264-1080p       H.264 high profile 1920x1080, video only
    /h264-1080p30     H.264 high profile 1920x1080 at 30 pictures a second and 4 Mbit/s, video
                      only, one key frame a second (scene cut off): the stream of a user's camera.
                      The mounts above send key frames far more often (x264 sees scene cuts in
                      the moving bars), for the tests that want many
    /jpeg             RFC 2435 JPEG 640x480 (Q 255: the tables travel in band)
    /h264-pcmu        H.264 720p and G.711 mu-law audio, video first in the SDP
    /pcmu-h264        the same with the audio first
    /h264-slices1     H.264 854x480 (cropped from 864x480), one slice a picture, a key frame every
                      second, and G.711 mu-law audio in the same SDP
    /h264-slices4     the same with four slices a picture
    /h264-bframes     H.264 high profile 1280x720 with two B-frames between references (RTP
                      timestamps step back in decoding order), a key frame every second
    /h264-bframes-slices  the same with four slices a picture
    /h264-1080p-40m   H.264 high profile 1920x1080 at about 40 Mbit/s (over a hundred FU-A
                      fragments a picture), a key frame every second
    /mp4              the MP4 file given with --mp4, through qtdemux (shared; ends with the file)
    /h264-640         H.264 640x480, one key frame a second, and G.711 mu-law audio (unshared)
    /h264-resize      H.264 that starts at 640x480 and switches to 1280x720 and back every
                      --resize-interval seconds in one session, as a camera whose resolution is
                      changed: new parameter sets and a key frame at each switch (unshared)
    /h264-pcma        H.264 640x480, one key frame a second, and G.711 A-law audio
    /h264-g726        the same with G.726 at 32 kbit/s (RFC 3551 packing, "G726-32")
    /h264             H.264 high profile (CABAC) of --video-size, --video-rate and --video-bitrate
                      (default 1280x720, 25 pictures a second, 2048 kbit/s: x264's target, which
                      the moving bars need not reach), one key frame a second, video only

The moving bars of /h264-640, /h264 and of the HTTP picture stand wholly still with --still and on
the control URL /control/motion?moving=0, and move again on /control/motion?moving=1. With
--motion-area left they move in the left half of the picture only: the right half is still bars
of another pattern.

With --http-port it also serves HTTP on 127.0.0.1 (and on 127.0.0.2 at the same port, a second
host for redirects), prints "READY <rtsp port> <http port>", and writes one line per HTTP request on
standard error:

    HTTP <method> <path> host=<address>:<port> status=<code>

each after a line with the whole request, its method, raw target, headers and body, as JSON:

    DETAIL {"method": ..., "target": ..., "headers": [[name, value], ...], "body": ...}

With --profile NAME the HTTP side is a camera of a maker: it serves the paths of
tests/devices/data/NAME/profile.json (tests/devices/camera_profiles.py; --set KEY=VALUE picks
among its replies, --chunked sends its text replies chunked) and answers any other path 404.
Without a profile:

HTTP paths:
    /video.mjpg       multipart/x-mixed-replace JPEG of --mjpeg-size at --mjpeg-rate (default
                      640x480, 10 pictures a second)
    /image.jpg        one JPEG of the same picture
    /                 the root page as --root says: ok (200), same-host (302 to
                      http://127.0.0.1:<http port>/home), other-host (302 to 127.0.0.2, same port),
                      relative (302 to /home)
    /redirect/<kind>  the same for kind, and also: no-location (302 without one), junk-location,
                      not-http (a status line that is not HTTP)
    /init/<reply>     200 (name=value lines), 401, 403, 404, 405, 500, silent (never answers),
                      not-http
    /control/motion?moving=0|1   the picture still or moving, over RTSP and HTTP alike; answered
                      once the HTTP picture shows it
    /control/size?width=W&height=H   the HTTP picture's size from now on (open streams too:
                      their next pictures have it); answered "WxH" once the latest picture has it
    /hold/<anything>  never answered: held until the client leaves; its line ends with " open=<n>",
                      the number of held requests then open, this one included
    anything else     200 "OK" (PTZ and preset requests)

Run with Debian's /usr/bin/python3 (python3-gi, gir1.2-gst-rtsp-server-1.0).
"""

import argparse
import json
import os
import signal
import socket
import socketserver
import sys
import threading
import time
import types
import warnings

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402


# The pattern of the pictures that the motion control moves or stops: unlike "smpte", whose corner
# of noise changes in every picture, it stands wholly still at horizontal-speed 0.
MOTION_PATTERN = "smpte75"
# The still right half of the pictures with --motion-area left: a pattern the motion control
# leaves alone.
STILL_PATTERN = "smpte100"
# Where the motion pattern's bars move: "whole" or "left" (--motion-area).
MOTION_AREA = {"area": "whole"}


def video_source(width, height, rate, pattern="smpte"):
    """Raw moving pictures of width x height at rate a second. The motion pattern's sources are
    confined to the left half with --motion-area left: a still source covers the right half."""
    caps = f"video/x-raw,width={width},height={height},framerate={rate}/1"
    moving = f"videotestsrc is-live=true pattern={pattern} horizontal-speed=4 ! {caps}"
    if pattern != MOTION_PATTERN or MOTION_AREA["area"] == "whole":
        return moving
    half = width // 2
    # The compositor's chain comes last, so that what follows the source continues from it.
    return (
        f"{moving} ! halves.sink_0 "
        f"videotestsrc is-live=true pattern={STILL_PATTERN} "
        f"! video/x-raw,width={width - half},height={height},framerate={rate}/1 ! halves.sink_1 "
        f"compositor name=halves background=black sink_1::xpos={half} ! {caps} ! videoconvert "
        f"! video/x-raw,format=I420"
    )


def h264_video(width, height, pt_name, extra_pay="", threads=1, key_int=30, fixed_gop=False, pattern="smpte",
               rate=25, bitrate=None):
    # zerolatency makes one slice per encoder thread, which varies by machine unless threads is
    # fixed; without the profile caps the payloader negotiates constrained baseline. Moving colour
    # bars give about 2.5 Mbit/s at 1080p, as a camera sends, where a ball on black gives 50 kbit/s.
    # x264enc's bitrate is in kbit/s (its default, 2048, is what most mounts send).
    return (
        video_source(width, height, rate, pattern)
        + f" ! x264enc tune=zerolatency speed-preset=superfast threads={threads} key-int-max={key_int} "
        + (f"bitrate={bitrate} " if bitrate else "")
        # The moving bars make x264 see scene cuts (a key frame every 12 pictures) unless told not to.
        + ("option-string=scenecut=0 " if fixed_gop else "")
        + f"! video/x-h264,profile=high ! rtph264pay name={pt_name} pt=96 config-interval=-1 {extra_pay}"
    )


def pcmu_audio(pt_name):
    return (
        "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 "
        f"! mulawenc ! rtppcmupay name={pt_name} pt=0"
    )


def pcma_audio(pt_name):
    return (
        "audiotestsrc is-live=true wave=sine ! audio/x-raw,rate=8000,channels=1 "
        f"! alawenc ! rtppcmapay name={pt_name} pt=8"
    )


def g726_audio(pt_name):
    return (
        "audiotestsrc is-live=true wave=sine ! audio/x-raw,format=S16LE,rate=8000,channels=1 "
        f"! avenc_g726 bitrate=32000 ! rtpg726pay name={pt_name} pt=97 force-aal2=false"
    )


def x264_peer(width, height, pt_name, encoder, pattern="smpte horizontal-speed=4"):
    # Encoders set up as cameras and files have them, not as the simulator's low-latency default.
    return (
        f"videotestsrc is-live=true pattern={pattern} "
        f"! video/x-raw,width={width},height={height},framerate=25/1 "
        f"! x264enc {encoder} "
        f"! video/x-h264,profile=high ! rtph264pay name={pt_name} pt=96 config-interval=-1"
    )


BFRAMES = "speed-preset=superfast threads=2 key-int-max=25 bframes=2 b-adapt=false"


def size_option(text):
    """"WxH" of even sides from 16 to 4096."""
    try:
        width, height = (int(side) for side in text.lower().split("x"))
    except ValueError:
        raise argparse.ArgumentTypeError(f"not WIDTHxHEIGHT: {text}")
    if not (16 <= width <= 4096 and 16 <= height <= 4096) or width % 2 or height % 2:
        raise argparse.ArgumentTypeError(f"sides must be even, from 16 to 4096: {text}")
    return width, height


def mounts(args):
    """The mount table; made once the options are read (--motion-area and the /h264 options shape
    some sources)."""
    width, height = args.video_size
    return {
        "/h264-720p": h264_video(1280, 720, "pay0"),
        "/h264-720p-stap": h264_video(1280, 720, "pay0", "aggregate-mode=zero-latency mtu=600"),
        "/h264-1080p": h264_video(1920, 1080, "pay0"),
        # A camera's key frame interval: one a second, whatever the pictures do.
        "/h264-1080p30": h264_video(1920, 1080, "pay0", key_int=30, fixed_gop=True, rate=30, bitrate=4000),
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
        "/h264-640": h264_video(640, 480, "pay0", threads=1, key_int=25, fixed_gop=True, pattern=MOTION_PATTERN)
        + " " + pcmu_audio("pay1"),
        "/h264-resize": (
            "videotestsrc is-live=true pattern=smpte horizontal-speed=4 ! video/x-raw,framerate=25/1 "
            "! videoscale ! capsfilter name=size caps=video/x-raw,width=640,height=480 "
            "! x264enc tune=zerolatency speed-preset=superfast threads=1 key-int-max=25 option-string=scenecut=0 "
            "! video/x-h264,profile=high ! rtph264pay name=pay0 pt=96 config-interval=-1"
        ),
        "/h264-pcma": h264_video(640, 480, "pay0", key_int=25, fixed_gop=True) + " " + pcma_audio("pay1"),
        "/h264-g726": h264_video(640, 480, "pay0", key_int=25, fixed_gop=True) + " " + g726_audio("pay1"),
        # CABAC is x264's default; said here because the mount promises it.
        "/h264": h264_video(width, height, "pay0", "", threads=2, key_int=args.video_rate, fixed_gop=True,
                            pattern=MOTION_PATTERN, rate=args.video_rate, bitrate=args.video_bitrate)
        .replace("x264enc ", "x264enc cabac=true "),
        "/h264-bframes": x264_peer(1280, 720, "pay0", f"{BFRAMES} option-string=scenecut=0"),
        "/h264-bframes-slices": x264_peer(1280, 720, "pay0", f"{BFRAMES} option-string=scenecut=0:slices=4"),
        # Noise fills the rate: every picture is about 200 kB.
        "/h264-1080p-40m": x264_peer(
            1920, 1080, "pay0", "tune=zerolatency speed-preset=superfast threads=4 key-int-max=25 "
            "bitrate=40000 vbv-buf-capacity=1000 option-string=scenecut=0", pattern="snow"),
    }


def mp4_file(path):
    # The file's own time stamps pace it: qtdemux gives decoding and presentation times.
    return f"filesrc location={path} ! qtdemux ! h264parse ! rtph264pay name=pay0 pt=96 config-interval=-1"


# One pipeline per client: a shared media whose audio one client leaves unset answers every
# other client 503. x264 makes the same parameter sets in every pipeline.
UNSHARED = {"/h264-slices1", "/h264-slices4", "/h264-640", "/h264-resize", "/mp4"}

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
    parser.add_argument("--address", default="127.0.0.1",
                        help="address the RTSP server binds (another than 127.0.0.1 in a network namespace)")
    parser.add_argument("--auth", choices=("none", "basic", "digest"), default="none")
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="Cam-Secret-7")
    parser.add_argument("--protocols", choices=tuple(PROTOCOLS), default="any",
                        help="lower transports the mounts accept; a refused one gets 461")
    parser.add_argument("--session-timeout", type=int, default=4,
                        help="seconds a session lives without a request (or RTCP) from its client")
    parser.add_argument("--mp4", default=None, help="an H.264 MP4 file to serve at /mp4")
    parser.add_argument("--ssrc", type=int, default=None,
                        help="SSRC of every video stream (random by default, new at every start)")
    parser.add_argument("--http-port", type=int, default=None,
                        help="serve HTTP on this port too (0: a free one)")
    parser.add_argument("--still", action="store_true",
                        help="start with a still picture (see /control/motion)")
    parser.add_argument("--root", choices=("ok", "same-host", "other-host", "relative"), default="ok",
                        help="how the HTTP root page answers")
    parser.add_argument("--video-size", type=size_option, default=(1280, 720), metavar="WxH",
                        help="the picture size of /h264")
    parser.add_argument("--video-rate", type=int, default=25, choices=range(1, 61), metavar="N",
                        help="pictures a second of /h264 (also its key frame interval)")
    parser.add_argument("--video-bitrate", type=int, default=2048, metavar="KBITS",
                        help="the bit rate of /h264 in kbit/s")
    parser.add_argument("--mjpeg-size", type=size_option, default=(640, 480), metavar="WxH",
                        help="the HTTP picture's size at the start (see /control/size)")
    parser.add_argument("--mjpeg-rate", type=int, default=10, choices=range(1, 61), metavar="N",
                        help="pictures a second of the HTTP picture")
    parser.add_argument("--resize-interval", type=float, default=4.0, metavar="S",
                        help="seconds between the size switches of /h264-resize")
    parser.add_argument("--motion-area", choices=("whole", "left"), default="whole",
                        help="where the moving bars move: the whole picture or its left half only")
    parser.add_argument("--profile", default=None, metavar="NAME",
                        help="serve the HTTP paths of a maker's camera (tests/devices/data/NAME/profile.json)")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE",
                        help="a setting of the profile (repeatable)")
    parser.add_argument("--chunked", action="store_true", help="send the profile's text replies chunked")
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


class Motion:
    """Moving or still bars in the test sources of MOTION_PATTERN: the RTSP mounts' media while they
    are prepared, and the HTTP picture. Changed on the main loop."""

    SPEED = 4

    def __init__(self, moving):
        self.moving = moving
        self.bins = []

    def sources(self, element):
        result = []
        iterator = element.iterate_recurse()
        while True:
            ok, child = iterator.next()
            if ok != Gst.IteratorResult.OK:
                break
            factory = child.get_factory()
            if (factory is not None and factory.get_name() == "videotestsrc"
                    and child.get_property("pattern").value_nick == MOTION_PATTERN):
                result.append(child)
        return result

    def apply(self, element):
        for source in self.sources(element):
            source.set_property("horizontal-speed", self.SPEED if self.moving else 0)

    def add(self, element):
        self.bins.append(element)
        self.apply(element)

    def remove(self, element):
        if element in self.bins:
            self.bins.remove(element)

    def set_moving(self, moving):
        """From any thread: changes every source on the main loop and returns once it is done."""
        done = threading.Event()

        def change():
            self.moving = moving
            for element in self.bins:
                self.apply(element)
            done.set()
            return False

        GLib.idle_add(change)
        return done.wait(10)


MOTION = Motion(True)


def watch_motion(factory):
    def on_configure(_factory, media):
        element = media.get_element()
        MOTION.add(element)
        media.connect("unprepared", lambda _media: MOTION.remove(element))

    factory.connect("media-configure", on_configure)


def resize_periodically(factory, interval):
    """Each medium of the factory switches between the sizes every interval seconds."""
    sizes = [(1280, 720), (640, 480)]

    def on_configure(_factory, media):
        capsfilter = media.get_element().get_by_name("size")
        state = {"next": 0, "live": True}

        def switch():
            if not state["live"]:
                return False
            width, height = sizes[state["next"] % len(sizes)]
            state["next"] += 1
            capsfilter.set_property("caps", Gst.Caps.from_string(f"video/x-raw,width={width},height={height}"))
            return True

        GLib.timeout_add(int(interval * 1000), switch)
        media.connect("unprepared", lambda _media: state.update(live=False))

    factory.connect("media-configure", on_configure)


# The HTTP side. Request heads and credentials are read as the input-stream tests' multipart camera
# reads them, the init reply is the camera-type tests' one.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "media"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "devices"))
import camera_http_peer  # noqa: E402
import camera_profiles  # noqa: E402
import multipart_server  # noqa: E402

SECOND_HOST = "127.0.0.2"
HTTP_LOCK = threading.Lock()
HTTP_STATUS_TEXT = {200: "OK", 302: "Found", 400: "Bad Request", 401: "Unauthorized", 403: "Forbidden", 404: "Not Found",
                    405: "Method Not Allowed", 500: "Internal Server Error"}


class LatestPicture:
    """The newest JPEG of a live test picture, shared by the multipart stream and the single image.
    The source makes pictures of the starting size; a scaler after it gives the size asked."""

    def __init__(self, size, rate):
        self.condition = threading.Condition()
        self.jpeg = None
        self.size = None  # of the newest picture
        self.count = 0
        width, height = size
        self.pipeline = Gst.parse_launch(
            video_source(width, height, rate, MOTION_PATTERN)
            + f" ! videoscale ! capsfilter name=size caps=video/x-raw,width={width},height={height} "
            "! jpegenc ! appsink name=sink emit-signals=true max-buffers=1 drop=true sync=false")
        self.pipeline.get_by_name("sink").connect("new-sample", self.on_sample)
        MOTION.add(self.pipeline)
        self.pipeline.set_state(Gst.State.PLAYING)

    def on_sample(self, sink):
        sample = sink.emit("pull-sample")
        buffer = sample.get_buffer()
        data = buffer.extract_dup(0, buffer.get_size())
        structure = sample.get_caps().get_structure(0)
        size = (structure.get_value("width"), structure.get_value("height"))
        with self.condition:
            self.jpeg = data
            self.size = size
            self.count += 1
            self.condition.notify_all()
        return Gst.FlowReturn.OK

    def resize(self, width, height):
        """The pictures from now on have width x height; true once the newest one has."""
        self.pipeline.get_by_name("size").set_property(
            "caps", Gst.Caps.from_string(f"video/x-raw,width={width},height={height}"))
        with self.condition:
            return self.condition.wait_for(lambda: self.size == (width, height), timeout=10)

    def next(self, after):
        """The first picture after number after, and its number."""
        with self.condition:
            self.condition.wait_for(lambda: self.count > after, timeout=10)
            return self.jpeg, self.count


class Exchange:
    """One HTTP request of the simulator: each reply is logged before it is sent, so that a client
    that has its answer finds the request in the log."""

    # The most body bytes a request may bring; the simulator's cameras take none.
    MAX_BODY = 1 << 20

    def __init__(self, sock):
        self.sock = sock
        request = multipart_server.read_head(sock)
        fields = request.split(b"\r\n", 1)[0].decode(errors="replace").split(" ")
        self.request = request
        self.method = fields[0] if fields else ""
        self.path = fields[1] if len(fields) > 1 else ""
        head, _, self.body = request.partition(b"\r\n\r\n")
        self.headers = []
        for line in head.split(b"\r\n")[1:]:
            name, _, value = line.decode(errors="replace").partition(":")
            self.headers.append([name.strip(), value.strip()])
        length = multipart_server.header(request, "Content-Length")
        wanted = min(int(length), self.MAX_BODY) if length and length.isdigit() else 0
        while len(self.body) < wanted:
            piece = sock.recv(wanted - len(self.body))
            if not piece:
                break
            self.body += piece

    def log(self, status):
        address, port = self.sock.getsockname()[:2]
        detail = json.dumps({"method": self.method, "target": self.path, "headers": self.headers,
                             "body": self.body.decode("latin-1")})
        with HTTP_LOCK:
            sys.stderr.write(f"DETAIL {detail}\nHTTP {self.method} {self.path} host={address}:{port} status={status}\n")
            sys.stderr.flush()

    def send(self, status, data):
        self.log(status)
        self.sock.sendall(data)

    def reply(self, status, body=b"", content_type="text/plain", extra=""):
        head = (f"HTTP/1.0 {status} {HTTP_STATUS_TEXT.get(status, 'Status')}\r\n{extra}"
                f"Content-Type: {content_type}\r\nContent-Length: {len(body)}\r\n\r\n")
        self.send(status, head.encode() + body)


def redirect_reply(exchange, kind, port):
    """The root page as kind says."""
    locations = {
        "same-host": f"http://127.0.0.1:{port}/home",
        "other-host": f"http://{SECOND_HOST}:{port}/home",
        "relative": "/home",
        "junk-location": "::: not a place :::",
    }
    if kind == "ok":
        exchange.reply(200, b"<html><body>camera</body></html>", "text/html")
    elif kind == "not-http":
        exchange.send(302, b"ICY 302 Found\r\nLocation: http://127.0.0.1:1/\r\n\r\n")
    elif kind == "no-location":
        exchange.reply(302)
    elif kind in locations:
        exchange.reply(302, extra=f"Location: {locations[kind]}\r\n")
    else:
        exchange.reply(404)


def init_reply(exchange, reply):
    """An init endpoint's scripted reply."""
    if reply == "silent":
        # Never answers: holds the connection until the client leaves.
        exchange.log(0)
        while exchange.sock.recv(4096):
            pass
    elif reply == "not-http":
        exchange.send(200, b"RTSP/1.0 200 OK\r\nContent-Length: 22\r\n\r\nfirmware.version=9.9.9")
    else:
        status = int(reply) if reply.isdigit() else 404
        body = camera_http_peer.INIT0 if status == 200 else f"<html>{status}</html>".encode()
        exchange.reply(status, body)


HELD = set()


def closed_by_peer(sock):
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


def hold_request(exchange):
    """Keeps the request unanswered until the client closes. A client closes before it connects
    anew, so the held sockets it has closed are counted out when the next request comes."""
    with HTTP_LOCK:
        for other in [held for held in HELD if closed_by_peer(held)]:
            HELD.discard(other)
        HELD.add(exchange.sock)
        address, port = exchange.sock.getsockname()[:2]
        sys.stderr.write(f"HTTP {exchange.method} {exchange.path} host={address}:{port} status=0 "
                         f"open={len(HELD)}\n")
        sys.stderr.flush()
    try:
        while exchange.sock.recv(4096):
            pass
    finally:
        with HTTP_LOCK:
            HELD.discard(exchange.sock)


def serve_http(sock, args, picture, port):
    exchange = Exchange(sock)
    path = exchange.path
    if not multipart_server.authorized(exchange.request, path):
        exchange.log(401)
        multipart_server.refuse(sock)
    elif PROFILE:
        PROFILE[0].serve(exchange, picture)
    elif path == "/video.mjpg":
        exchange.send(200, b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=simframe\r\n\r\n")
        number = 0
        while True:
            jpeg, number = picture.next(number)
            sock.sendall(b"--simframe\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n" % len(jpeg)
                         + jpeg + b"\r\n")
    elif path == "/image.jpg":
        exchange.reply(200, picture.next(0)[0], "image/jpeg")
    elif path == "/" or path.startswith("/redirect/"):
        redirect_reply(exchange, args.root if path == "/" else path[len("/redirect/"):], port)
    elif path.startswith("/init/"):
        init_reply(exchange, path[len("/init/"):])
    elif path.startswith("/hold/"):
        hold_request(exchange)
    elif path.startswith("/control/size"):
        query = dict(part.partition("=")[::2] for part in path.partition("?")[2].split("&"))
        try:
            width, height = size_option(f"{query.get('width')}x{query.get('height')}")
        except argparse.ArgumentTypeError:
            exchange.reply(400)
            return
        if picture.resize(width, height):
            exchange.reply(200, f"{width}x{height}".encode())
        else:
            exchange.reply(500)
    elif path.startswith("/control/motion"):
        moving = "moving=0" not in path
        if MOTION.set_moving(moving):
            # The picture being made when the change came may show the old state: the reply waits
            # until one made after it is the latest.
            number = picture.next(0)[1]
            picture.next(number + 1)
            exchange.reply(200, b"moving" if moving else b"still")
        else:
            exchange.reply(500)
    else:
        exchange.reply(200, b"OK")


class HttpServer(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True


# The maker profile of the HTTP side, when --profile names one.
PROFILE = []


def start_http(args):
    """Starts the HTTP side on its own threads; its port."""
    if args.profile:
        PROFILE.append(camera_profiles.Profile(args.profile, args.set, args.chunked))
    multipart_server.ARGS = types.SimpleNamespace(
        auth=None if args.auth == "none" else args.auth, user=args.user, password=args.password)
    picture = LatestPicture(args.mjpeg_size, args.mjpeg_rate)
    port_box = []

    class Handler(socketserver.BaseRequestHandler):
        def handle(self):
            try:
                serve_http(self.request, args, picture, port_box[0])
            except (BrokenPipeError, ConnectionResetError, OSError):
                pass

    first = HttpServer(("127.0.0.1", args.http_port), Handler)
    port = first.server_address[1]
    port_box.append(port)
    servers = [first]
    try:
        servers.append(HttpServer((SECOND_HOST, port), Handler))
    except OSError as error:
        print(f"no second host {SECOND_HOST}:{port}: {error}", file=sys.stderr, flush=True)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    return port


def main():
    args = parse_args()
    # The reply signal's context argument cannot be converted; its warning says nothing useful.
    warnings.simplefilter("ignore")
    Gst.init(None)

    server = GstRtspServer.RTSPServer()
    server.set_address(args.address)
    server.set_service(str(args.port))
    auth = make_auth(args)
    server.set_auth(auth)

    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role(ROLE, "media.factory.access", True)
    permissions.add_permission_for_role(ROLE, "media.factory.construct", True)

    MOTION.moving = not args.still
    MOTION_AREA["area"] = args.motion_area
    mount_points = server.get_mount_points()
    table = mounts(args)
    if args.mp4:
        table["/mp4"] = mp4_file(args.mp4)
    for path, launch in table.items():
        factory = GstRtspServer.RTSPMediaFactory()
        factory.set_launch(f"( {launch_line(launch, args.ssrc)} )")
        factory.set_shared(path not in UNSHARED)
        factory.set_protocols(PROTOCOLS[args.protocols])
        if args.auth != "none":
            factory.set_permissions(permissions)
        watch_motion(factory)
        if path == "/h264-resize":
            resize_periodically(factory, args.resize_interval)
        mount_points.add_factory(path, factory)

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
        print(f"could not bind {args.address}:{args.port}", file=sys.stderr, flush=True)
        return 1
    http_port = start_http(args) if args.http_port is not None else None
    if http_port is None:
        print(f"READY {server.get_bound_port()}", flush=True)
    else:
        print(f"READY {server.get_bound_port()} {http_port}", flush=True)

    loop = GLib.MainLoop()
    for sig in (signal.SIGINT, signal.SIGTERM):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, sig, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
