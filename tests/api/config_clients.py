#!/usr/bin/env python3
"""Sends the requests of a JSON list over HTTPS with http.client and prints one JSON line per
reply: {"status": n, "body": text, "json": true/false}. Every reply whose type is JSON must be
read by Python's json module; one that is not makes the script fail.

usage: config_clients.py BASE REQUESTS_FILE
  the file: {"requests": [...]}, each request: {"method": ..., "path": ..., "body": ..., "user": ..., "password": ...}
"""
import base64
import http.client
import json
import ssl
import sys
import urllib.parse


def main():
    base = urllib.parse.urlsplit(sys.argv[1])
    with open(sys.argv[2], encoding="utf-8") as f:
        requests = json.load(f)["requests"]
    context = ssl.create_default_context()
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    for request in requests:
        connection = http.client.HTTPSConnection(base.hostname, base.port, timeout=60, context=context)
        credentials = base64.b64encode(f"{request['user']}:{request['password']}".encode()).decode()
        body = request.get("body", "").encode("utf-8", "surrogateescape")
        connection.request(request["method"], request["path"], body=body or None,
                           headers={"Authorization": "Basic " + credentials})
        reply = connection.getresponse()
        data = reply.read()
        parsed = False
        if reply.getheader("Content-Type", "") == "application/json":
            json.loads(data.decode("utf-8"))  # raises on a reply that is not JSON
            parsed = True
        print(json.dumps({"status": reply.status, "body": data.decode("utf-8", "replace"), "json": parsed}))
        connection.close()


if __name__ == "__main__":
    main()
