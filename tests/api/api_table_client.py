#!/usr/bin/python3
"""Sends a table of requests through http.client, one connection each, and prints one line per
request: the status, whether json.loads reads the body ("json" or "text") and the body in hex.

Usage: api_table_client.py BASE TABLE   (BASE http://127.0.0.1:PORT; TABLE a JSON file holding a
list of {"method", "path", "body" (hex), "user", "password"}; credentials go as Basic when either
is not empty)
"""
import base64
import http.client
import json
import sys
import urllib.parse

base, table = urllib.parse.urlsplit(sys.argv[1]), json.load(open(sys.argv[2]))
for row in table:
    connection = http.client.HTTPConnection(base.hostname, base.port, timeout=60)
    headers = {}
    if row["user"] or row["password"]:
        pair = (row["user"] + ":" + row["password"]).encode("utf-8")
        headers["Authorization"] = "Basic " + base64.b64encode(pair).decode("ascii")
    body = bytes.fromhex(row["body"])
    connection.putrequest(row["method"], row["path"], skip_accept_encoding=True)
    for name, value in headers.items():
        connection.putheader(name, value)
    if body or row["method"] in ("POST", "PUT"):
        connection.putheader("Content-Length", str(len(body)))
    connection.endheaders(body if body else None)
    reply = connection.getresponse()
    data = reply.read()
    try:
        json.loads(data.decode("utf-8"))
        kind = "json"
    except ValueError:
        kind = "text"
    print(reply.status, kind, data.hex() or "-", flush=True)
    connection.close()
