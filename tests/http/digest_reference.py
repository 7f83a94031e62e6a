#!/usr/bin/python3
"""Reference Digest values (RFC 2617) for the authentication tests, from hashlib.

Each input line holds tab-separated fields: algorithm, user, realm, password, nonce, cnonce, nc,
qop, method, uri. Each output line holds HA1 and the response, tab-separated. The entity hash
of auth-int is 32 zero bytes, as the loaders pass it.
"""
import hashlib
import sys


def md5(data: bytes) -> bytes:
    return hashlib.md5(data).digest()


def hexmd5(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


for line in sys.stdin.read().split("\n"):
    if not line:
        continue
    algorithm, user, realm, password, nonce, cnonce, nc, qop, method, uri = (
        f.encode("latin-1") for f in line.split("\t"))
    a1 = user + b":" + realm + b":" + password
    if algorithm.lower() == b"md5-sess":
        session = md5(a1) + b":" + nonce + (b":" + cnonce if cnonce else b"")
        ha1 = hexmd5(session)
    else:
        ha1 = hexmd5(a1)
    a2 = method + b":" + uri
    if qop.lower() == b"auth-int":
        a2 += b":" + b"\0" * 32
    text = ha1.encode() + b":" + nonce + b":"
    if qop:
        if nc:
            text += nc + b":"
        if cnonce:
            text += cnonce + b":"
        text += qop + b":"
    text += hexmd5(a2).encode()
    print(ha1 + "\t" + hexmd5(text))
