#!/usr/bin/env python3
"""Sends requests over HTTPS with http.client, each body read from a file as raw bytes, and prints
one JSON line per request: {"status": n, "body": text}, or {"status": 0, "body": "closed"} when
the server closed the connection without a reply.

usage: map_clients.py BASE USER PASSWORD REQUESTS_FILE
  the file: {"requests": [{"method": ..., "path": ..., "bodyFile": ...}, ...]}
"""
import base64
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    base = urllib.parse.urlsplit(sys.argv[1])
    credentials = base64.b64encode(f"{sys.argv[2]}:{sys.argv[3]}".encode()).decode()
    with open(sys.argv[4], encoding="utf-8") as f:
        requests = json.load(f)["requests"]
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    for request in requests:
        with open(request["bodyFile"], "rb") as f:
            body = f.read()
        connection = http.client.HTTPSConnection(base.hostname, base.port, timeout=60, context=context)
        headers = {"Authorization": "Basic " + credentials,
                   "Content-Type": "multipart/form-data; boundary=BoundaryMacClient"}
        try:
            connection.request(request["method"], request["path"], body=body, headers=headers)
            reply = connection.getresponse()
            data = reply.read()
            print(json.dumps({"status": reply.status, "body": data.decode("utf-8", "replace")}))
        except (ConnectionError, http.client.RemoteDisconnected, ssl.SSLError):
            print(json.dumps({"status": 0, "body": "closed"}))
        connection.close()


if __name__ == "__main__":
    main()
