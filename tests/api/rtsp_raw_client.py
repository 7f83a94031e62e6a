#!/usr/bin/python3
"""Raw-socket RTSP exchanges with the recorder's RTSP server, for requests and byte sequences no
player writes: every method, broken heads, pipelining, interleaved frames, sessions of another
connection, UDP destinations, the session limit and the access rules.

Usage: rtsp_raw_client.py PORT CAMERA OTHER_CAMERA JPEG_CAMERA TOKEN VIEWER_AUTH
  CAMERA, OTHER_CAMERA: H.264 cameras with video; the viewer (VIEWER_AUTH, "user:password", read
  only) may see CAMERA only; JPEG_CAMERA streams JPEG.

Prints one JSON object: case name to what happened, itself as JSON text, which the C++ test
compares.
"""
import base64
import json
import select
import socket
import sys
import time

PORT = int(sys.argv[1])
CAMERA, OTHER, JPEG = sys.argv[2], sys.argv[3], sys.argv[4]
TOKEN = sys.argv[5]
VIEWER = sys.argv[6]
TIMEOUT = 30


def basic(auth):
    return "Authorization: Basic " + base64.b64encode(auth.encode()).decode() + "\r\n"


TOKEN_AUTH = basic("x:" + TOKEN)


def url(camera, host="127.0.0.1"):
    return f"rtsp://{host}:{PORT}/qnnvr/live/{camera}"


class Conn:
    def __init__(self, source="127.0.0.1"):
        self.sock = socket.create_connection(("127.0.0.1", PORT), timeout=TIMEOUT, source_address=(source, 0))
        self.data = b""
        self.closed = False
        self.frames = []

    def send(self, text):
        self.sock.sendall(text if isinstance(text, bytes) else text.encode("latin-1"))

    def fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0 or self.closed:
            return False
        self.sock.settimeout(remaining)
        try:
            piece = self.sock.recv(65536)
        except socket.timeout:
            return False
        except ConnectionResetError:
            piece = b""
        if not piece:
            self.closed = True
            return False
        self.data += piece
        return True

    def reply(self, timeout=TIMEOUT):
        """The next reply (status, headers, body), skipping interleaved frames; None when the
        connection closed or nothing came in time."""
        deadline = time.monotonic() + timeout
        while True:
            self.skip_frames()
            end = self.data.find(b"\r\n\r\n")
            if end >= 0 and not self.data.startswith(b"$"):
                head = self.data[:end].decode("latin-1").split("\r\n")
                headers = {}
                for line in head[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip()] = value.strip()
                length = int(headers.get("Content-Length", "0"))
                while len(self.data) < end + 4 + length and self.fill(deadline):
                    pass
                body = self.data[end + 4:end + 4 + length].decode("latin-1")
                self.data = self.data[end + 4 + length:]
                return int(head[0].split()[1]), headers, body
            if not self.fill(deadline):
                return None

    def skip_frames(self):
        while self.data.startswith(b"$") and len(self.data) >= 4:
            length = int.from_bytes(self.data[2:4], "big")
            if len(self.data) < 4 + length:
                return
            self.frames.append(self.data[4:4 + length])
            self.data = self.data[4 + length:]

    def request(self, method, target, extra="", cseq=1, auth=TOKEN_AUTH):
        self.send(f"{method} {target} RTSP/1.0\r\nCSeq: {cseq}\r\n{auth}{extra}\r\n")
        return self.reply()

    def wait_closed(self, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while not self.closed:
            if not self.fill(deadline) and not self.closed:
                return False
        return True

    def close(self):
        self.sock.close()


def status(result):
    return result[0] if result else "closed"


def setup_tcp(conn, camera=CAMERA, cseq=1):
    result = conn.request("SETUP", url(camera), "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", cseq)
    if not result or result[0] != 200:
        return None, result
    return result[1]["Session"].split(";")[0], result


def broken(head):
    """A head that must close the connection without a reply."""
    conn = Conn()
    conn.send(head)
    closed = conn.wait_closed()
    conn.close()
    return "closed" if closed and not conn.data else "answered " + conn.data[:40].decode("latin-1")


def rtp_packets(conn, count, timeout=TIMEOUT):
    """The first count interleaved RTP packets (channel 0) after PLAY."""
    conn.frames = []
    deadline = time.monotonic() + timeout
    packets = []
    while len(packets) < count:
        conn.skip_frames()
        packets = conn.frames
        if len(packets) >= count:
            break
        if not conn.fill(deadline):
            break
    return packets


def nal_type(packet):
    payload = packet[12:]
    kind = payload[0] & 0x1F
    return (payload[1] & 0x1F) if kind == 28 else kind


results = {}


def case(name):
    def run(function):
        try:
            results[name] = function()
        except Exception as error:  # noqa: BLE001 - the test prints what went wrong
            results[name] = "error " + repr(error)
        return function
    return run


@case("options")
def _():
    conn = Conn()
    result = conn.request("OPTIONS", url(CAMERA), cseq=7)
    return [result[0], result[1].get("CSeq"), result[1].get("Public")]


@case("describe")
def _():
    conn = Conn()
    code, headers, body = conn.request("DESCRIBE", url(CAMERA), "Accept: application/sdp\r\n")
    lines = body.split("\r\n")
    fmtp = [line for line in lines if line.startswith("a=fmtp:96")]
    return [code, headers.get("Content-Type"), headers.get("Content-Base"), lines[0],
            [line[:2] for line in lines if line][:5],
            bool(fmtp) and "packetization-mode=1" in fmtp[0] and "sprop-parameter-sets=" in fmtp[0]]


@case("play_tcp")
def _():
    conn = Conn()
    session, result = setup_tcp(conn)
    transport = result[1]["Transport"]
    play = conn.request("PLAY", url(CAMERA), f"Session: {session}\r\n", 2)
    packets = rtp_packets(conn, 3)
    first = [nal_type(p) for p in packets[:3]]
    ssrc = "%08x" % int.from_bytes(packets[0][8:12], "big")
    keep = conn.request("GET_PARAMETER", url(CAMERA), f"Session: {session}\r\n", 3)
    setp = conn.request("SET_PARAMETER", url(CAMERA), f"Session: {session}\r\n", 4)
    teardown = conn.request("TEARDOWN", url(CAMERA), f"Session: {session}\r\n", 5)
    closed = conn.wait_closed()
    return [len(session), transport.startswith("RTP/AVP/TCP;unicast;interleaved=0-1;ssrc="),
            ("ssrc=" + ssrc) in transport, play[0], first, packets[0][1] & 0x7F,
            [keep[0], keep[1].get("Session")] == [200, session], setp[0], teardown[0], closed]


@case("pause")
def _():
    conn = Conn()
    session, _ = setup_tcp(conn)
    return [status(conn.request("PAUSE", url(CAMERA), f"Session: {session}\r\n", 2)), conn.wait_closed()]


@case("announce")
def _():
    conn = Conn()
    return [status(conn.request("ANNOUNCE", url(CAMERA))), conn.wait_closed()]


@case("no_credentials")
def _():
    conn = Conn()
    code, headers, _ = conn.request("OPTIONS", url(CAMERA), cseq=9, auth="")
    again = conn.request("OPTIONS", url(CAMERA), cseq=10)
    return [code, headers.get("CSeq"), headers.get("WWW-Authenticate"), status(again)]


@case("wrong_password")
def _():
    return status(Conn().request("DESCRIBE", url(CAMERA), auth=basic("x:not-the-token")))


@case("credentials_stay")
def _():
    conn = Conn()
    first = conn.request("OPTIONS", url(CAMERA))
    second = conn.request("DESCRIBE", url(CAMERA), cseq=2, auth="")
    return [status(first), status(second)]


@case("lower_case_basic")
def _():
    auth = "Authorization: basic " + base64.b64encode(("x:" + TOKEN).encode()).decode() + "\r\n"
    return status(Conn().request("OPTIONS", url(CAMERA), auth=auth))


@case("digest")
def _():
    return status(Conn().request("OPTIONS", url(CAMERA), auth='Authorization: Digest username="x"\r\n'))


@case("basic_without_colon")
def _():
    auth = "Authorization: Basic " + base64.b64encode(TOKEN.encode()).decode() + "\r\n"
    return status(Conn().request("OPTIONS", url(CAMERA), auth=auth))


@case("viewer_own_camera")
def _():
    return status(Conn().request("DESCRIBE", url(CAMERA), auth=basic(VIEWER)))


@case("viewer_other_camera")
def _():
    return [status(Conn().request(m, url(OTHER), auth=basic(VIEWER))) for m in ("DESCRIBE", "SETUP")]


@case("token_other_camera")
def _():
    return status(Conn().request("DESCRIBE", url(OTHER)))


@case("jpeg_camera")
def _():
    return [status(Conn().request(m, url(JPEG))) for m in ("OPTIONS", "DESCRIBE")]


@case("bad_camera_ids")
def _():
    return [status(Conn().request("DESCRIBE", f"rtsp://127.0.0.1:{PORT}/qnnvr/live/{text}"))
            for text in ("abc", "99999999999", "", "12345")]


@case("other_path")
def _():
    conn = Conn()
    return [status(conn.request("DESCRIBE", f"rtsp://127.0.0.1:{PORT}/elsewhere/1")), conn.wait_closed()]


@case("other_connections_session")
def _():
    owner = Conn()
    session, _ = setup_tcp(owner)
    thief = Conn()
    results = [status(thief.request("PLAY", url(CAMERA), f"Session: {session}\r\n")),
               status(Conn().request("TEARDOWN", url(CAMERA), f"Session: {session}\r\n"))]
    # The session is still there for its own connection.
    results.append(status(owner.request("PLAY", url(CAMERA), f"Session: {session}\r\n", 2)))
    return results


@case("fifth_setup")
def _():
    conn = Conn()
    codes = [status(setup_tcp(conn, cseq=i)[1]) for i in range(1, 6)]
    return codes + [conn.wait_closed()]


@case("no_header_line")
def _():
    return broken(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\n\r\n")


@case("lower_case_version")
def _():
    return broken(f"OPTIONS {url(CAMERA)} rtsp/1.0\r\nCSeq: 1\r\n\r\n")


@case("four_words")
def _():
    return broken(f"OPTIONS {url(CAMERA)} RTSP/1.0 extra\r\nCSeq: 1\r\n\r\n")


@case("line_feeds_only")
def _():
    # Lines ended by a line feed alone are lines too (RFC 2326 4).
    conn = Conn()
    conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\nCSeq: 3\n{TOKEN_AUTH[:-2]}\n\n")
    result = conn.reply()
    return [status(result), result[1].get("CSeq") if result else None]


@case("names_in_any_case")
def _():
    conn = Conn()
    auth = "authorization: basic " + TOKEN_AUTH.split(" ", 2)[2]
    conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\ncseq: 7\r\n{auth}\r\n")
    result = conn.reply()
    return [status(result), result[1].get("CSeq") if result else None]


@case("lower_case_length")
def _():
    # The body after a lower-case Content-Length is dropped, not read as the next request.
    conn = Conn()
    conn.send(f"SET_PARAMETER {url(CAMERA)} RTSP/1.0\r\nCSeq: 1\r\n{TOKEN_AUTH}content-length: 20\r\n\r\n"
              "OPTIONS * RTSP/1.0\r\n")
    first = conn.reply()
    conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq: 2\r\n{TOKEN_AUTH}\r\n")
    second = conn.reply()
    return [status(first), status(second), second[1].get("CSeq") if second else None]


@case("framing_refused")
def _():
    results = []
    for framing in ("Content-Length: 3\r\ncontent-length: 4\r\n", "Transfer-Encoding: chunked\r\n",
                    "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n"):
        conn = Conn()
        conn.send(f"SET_PARAMETER {url(CAMERA)} RTSP/1.0\r\nCSeq: 4\r\n{TOKEN_AUTH}{framing}\r\nabcd")
        result = conn.reply()
        results.append([status(result), result[1].get("CSeq") if result else None, conn.wait_closed()])
        conn.close()
    return results


@case("no_blank_line_64k")
def _():
    conn = Conn()
    try:
        conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\n" + "X-Pad: " + "a" * 70000)
    except (BrokenPipeError, ConnectionResetError):
        pass
    closed = conn.wait_closed()
    return "closed" if closed and not conn.data else "answered"


@case("nul_byte")
def _():
    return broken(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq: \x001\r\n\r\n")


@case("content_lengths")
def _():
    return [broken(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq: 1\r\n{TOKEN_AUTH}Content-Length: {v}\r\n\r\n")
            for v in ("-1", "2147483648", "abc", "65537")]


@case("body_dropped")
def _():
    conn = Conn()
    conn.send(f"SET_PARAMETER {url(CAMERA)} RTSP/1.0\r\nCSeq: 1\r\n{TOKEN_AUTH}Content-Length: 11\r\n\r\n"
              "OPTIONS x\r\n")
    first = conn.reply()
    time.sleep(0.2)
    conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq: 2\r\n{TOKEN_AUTH}\r\n")
    second = conn.reply()
    return [status(first), status(second), second[1].get("CSeq") if second else None]


@case("blank_before_colon")
def _():
    conn = Conn()
    conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq : 5\r\n{TOKEN_AUTH}\r\n")
    result = conn.reply()
    return [status(result), result[1].get("CSeq") if result else None]


@case("pipelined")
def _():
    conn = Conn()
    conn.send(f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq: 1\r\n{TOKEN_AUTH}\r\n"
              f"DESCRIBE {url(CAMERA)} RTSP/1.0\r\nCSeq: 2\r\n{TOKEN_AUTH}\r\n"
              f"GET_PARAMETER {url(CAMERA)} RTSP/1.0\r\nCSeq: 3\r\n{TOKEN_AUTH}\r\n")
    return [(r[0], r[1].get("CSeq")) if r else "closed" for r in (conn.reply(), conn.reply(), conn.reply())]


@case("interleaved_frames")
def _():
    conn = Conn()
    # An RTCP report before the request, then one split over three sends.
    conn.send(b"$\x01\x00\x08" + b"\x81\xc9\x00\x01abcd")
    conn.send(b"$\x01")
    time.sleep(0.2)
    conn.send(b"\x00\x06ab")
    time.sleep(0.2)
    conn.send(b"cdef" + f"OPTIONS {url(CAMERA)} RTSP/1.0\r\nCSeq: 4\r\n{TOKEN_AUTH}\r\n".encode())
    result = conn.reply()
    return [status(result), result[1].get("CSeq") if result else None]


def udp_socket(address, port=0):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((address, port))
    return sock


def udp_setup(conn, transport):
    return conn.request("SETUP", url(CAMERA), f"Transport: {transport}\r\n")


@case("client_ports")
def _():
    out = []
    for transport in ("RTP/AVP;unicast", "RTP/AVP;unicast;client_port=0-1",
                      "RTP/AVP;unicast;client_port=70000-70001", "RTP/AVP;unicast;client_port=abc",
                      "RTP/SAVP;unicast;client_port=5000-5001"):
        conn = Conn()
        out.append(status(udp_setup(conn, transport)))
    return out


def udp_play(source, destination=None):
    """SETUP over UDP from source (RTSP and RTP socket both there), optionally naming another
    destination, then PLAY: datagrams at the client's own port, datagrams at the destination."""
    rtp = udp_socket(source)
    port = rtp.getsockname()[1]
    decoy = udp_socket(destination, port) if destination else None
    conn = Conn(source)
    extra = f";destination={destination}" if destination else ""
    result = udp_setup(conn, f"RTP/AVP;unicast{extra};client_port={port}-{port + 1}")
    transport = result[1]["Transport"]
    session = result[1]["Session"].split(";")[0]
    server = [p for p in transport.split(";") if p.startswith("server_port=")][0][12:].split("-")
    conn.request("PLAY", url(CAMERA), f"Session: {session}\r\n", 2)
    got, wrong = 0, 0
    deadline = time.monotonic() + 10
    sockets = [rtp] + ([decoy] if decoy else [])
    while time.monotonic() < deadline and got < 50:
        ready, _, _ = select.select(sockets, [], [], 0.5)
        for sock in ready:
            data, sender = sock.recvfrom(65536)
            if sock is rtp:
                got += 1
            else:
                wrong += 1
    conn.request("TEARDOWN", url(CAMERA), f"Session: {session}\r\n", 3)
    return [transport.startswith(f"RTP/AVP;unicast;client_port={port}-{port + 1};server_port="),
            "interleaved" in transport, int(server[0]) % 2, int(server[1]) - int(server[0]), got >= 50, wrong]


@case("udp_destination_ignored")
def _():
    return udp_play("127.0.0.1", "127.0.0.9")


@case("udp_own_address")
def _():
    return udp_play("127.0.0.3")


print(json.dumps({name: json.dumps(value) for name, value in results.items()}))
