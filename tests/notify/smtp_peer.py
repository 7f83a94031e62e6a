#!/usr/bin/python3
"""SMTP peers of the mail thread's tests. Prints "READY <port>" once listening on 127.0.0.1.

aiosmtpd [options]: a real SMTP server. Every message it accepts is parsed with Python's email
package and printed as one line "MAIL <json>" ("received": the wall clock when its data was
complete). Options:
  --cert FILE --key FILE   offer STARTTLS with this certificate (without: STARTTLS gets 454)
  --auth-plain-tls         allow AUTH without TLS (auth_require_tls off)
  --exclude-login          offer no AUTH LOGIN
  --refuse-auth            the authenticator refuses everyone
  --data-451               answer 451 to every DATA
The login must be the user in SMTP_PEER_USER with the password in SMTP_PEER_PASSWORD.

garbage | endless | flood | bigline | silence | close-in-data | silent-tls: a raw server that
misbehaves so (endless drips a multi-line greeting, flood pours one out as fast as it can); each
accepted connection is announced as "CONNECTION". close-in-data speaks plain SMTP (454 to
STARTTLS, any AUTH LOGIN accepted) and closes while the message comes. silent-tls answers
STARTTLS with 220 ("STARTTLS ACCEPTED") and then says nothing, so the handshake never ends.

Every mode takes "--port N" to listen on that port instead of a free one, so a test can start a
server again where an earlier one listened.
"""
import asyncio
import email
import email.policy
import json
import os
import socket
import ssl
import sys
import threading
import time


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def describe(raw):
    message = email.message_from_bytes(raw, policy=email.policy.default)
    # The header names exactly as stored, so a smuggled header shows.
    parsed = email.message_from_bytes(raw, policy=email.policy.compat32)
    info = {
        "subject": str(message["Subject"]),
        "from": str(message["From"]),
        "to": str(message["To"]),
        "headers": [name for name in parsed.keys()],
        "body": "",
        "attachments": [],
    }
    for part in message.walk():
        if part.is_multipart():
            continue
        name = part.get_filename()
        data = part.get_payload(decode=True) or b""
        if name:
            info["attachments"].append({
                "name": name,
                "type": part.get_content_type(),
                "size": len(data),
                "jpeg": data[:2] == b"\xff\xd8" and data[-2:] == b"\xff\xd9",
            })
        elif part.get_content_type() == "text/plain":
            info["body"] = data.decode(part.get_content_charset() or "ascii")
    return info


def run_aiosmtpd(args):
    from aiosmtpd.controller import Controller
    from aiosmtpd.smtp import AuthResult, SMTP

    user = os.environ.get("SMTP_PEER_USER", "")
    password = os.environ.get("SMTP_PEER_PASSWORD", "")

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = ("--refuse-auth" not in args and auth_data.login.decode() == user
              and auth_data.password.decode() == password)
        say("AUTH %s %s" % (mechanism, "ok" if ok else "refused"))
        # Not handled: aiosmtpd answers 535 itself.
        return AuthResult(success=ok, handled=False)

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            if "--data-451" in args:
                say("DATA refused")
                return "451 4.3.0 Try again later"
            received = time.time()
            info = describe(envelope.original_content or envelope.content)
            info["tls"] = session.ssl is not None
            info["mail_from"] = envelope.mail_from
            info["rcpt_tos"] = envelope.rcpt_tos
            info["received"] = received
            say("MAIL " + json.dumps(info))
            return "250 OK"

    tls = None
    if "--cert" in args:
        tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        tls.load_cert_chain(args[args.index("--cert") + 1], args[args.index("--key") + 1])
    excluded = ["LOGIN"] if "--exclude-login" in args else []

    class Ready(Controller):
        def factory(self):
            return SMTP(self.handler, tls_context=tls, require_starttls=False,
                        auth_require_tls="--auth-plain-tls" not in args,
                        authenticator=authenticator, auth_exclude_mechanism=excluded,
                        hostname="peer.test")

    port = wanted_port(args)
    if port == 0:
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
        probe.close()
    controller = Ready(Handler(), hostname="127.0.0.1", port=port)
    controller.start()
    say("READY %d" % port)
    threading.Event().wait()


def wanted_port(args):
    return int(args[args.index("--port") + 1]) if "--port" in args else 0


def serve_raw(mode, port):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    say("READY %d" % listener.getsockname()[1])
    while True:
        conn, _ = listener.accept()
        say("CONNECTION")
        threading.Thread(target=handle_raw, args=(mode, conn), daemon=True).start()


def lines_of(conn):
    pending = b""
    while True:
        while b"\r\n" not in pending:
            chunk = conn.recv(4096)
            if not chunk:
                return
            pending += chunk
        line, pending = pending.split(b"\r\n", 1)
        yield line


def handle_raw(mode, conn):
    try:
        if mode == "garbage":
            while True:
                conn.sendall(b"this is no SMTP at all\r\n")
                time.sleep(0.01)
        elif mode == "endless":
            while True:
                conn.sendall(b"220-still greeting you\r\n")
                time.sleep(0.01)
        elif mode == "flood":
            line = b"220-still greeting you\r\n" * 1000
            while True:
                conn.sendall(line)
        elif mode == "bigline":
            conn.sendall(b"220 " + b"x" * (10 * 1024 * 1024) + b"\r\n")
            time.sleep(60)
        elif mode == "silence":
            time.sleep(600)
        elif mode == "silent-tls":
            conn.sendall(b"220 peer.test ESMTP\r\n")
            for line in lines_of(conn):
                word = line.split(b" ")[0].upper()
                if word in (b"EHLO", b"HELO"):
                    conn.sendall(b"250-peer.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n")
                elif word == b"STARTTLS":
                    conn.sendall(b"220 2.0.0 Ready to start TLS\r\n")
                    say("STARTTLS ACCEPTED")
                    break
            while conn.recv(65536):
                pass
        elif mode == "close-in-data":
            conn.sendall(b"220 peer.test ESMTP\r\n")
            for line in lines_of(conn):
                word = line.split(b" ")[0].upper()
                if word in (b"EHLO", b"HELO"):
                    conn.sendall(b"250-peer.test\r\n250 AUTH LOGIN\r\n")
                elif word == b"STARTTLS":
                    conn.sendall(b"454 4.7.0 TLS not available\r\n")
                elif word == b"AUTH":
                    conn.sendall(b"334 VXNlcm5hbWU6\r\n")
                    next(lines_of(conn), None)
                    conn.sendall(b"334 UGFzc3dvcmQ6\r\n")
                    next(lines_of(conn), None)
                    conn.sendall(b"235 2.7.0 Accepted\r\n")
                elif word in (b"MAIL", b"RCPT"):
                    conn.sendall(b"250 OK\r\n")
                elif word == b"DATA":
                    conn.sendall(b"354 go ahead\r\n")
                    conn.recv(100)
                    say("CLOSED IN DATA")
                    break
                else:
                    conn.sendall(b"500 what\r\n")
    except OSError:
        pass
    finally:
        conn.close()


def main():
    if os.environ.get("SMTP_PEER_DEBUG"):
        import logging
        logging.basicConfig(level=logging.DEBUG)
    mode = sys.argv[1]
    if mode == "aiosmtpd":
        run_aiosmtpd(sys.argv[2:])
    else:
        serve_raw(mode, wanted_port(sys.argv[2:]))


if __name__ == "__main__":
    main()
