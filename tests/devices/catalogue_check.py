#!/usr/bin/python3
"""Checks a camera-type catalogue written by the recorder with Python's own JSON reader.

Usage: catalogue_check.py CATALOGUE.json IDS.txt
CATALOGUE.json is the document {"brands": [...]}; IDS.txt holds one registered camera-type id a
line. Prints one line per failed check and "ok" when all pass; the exit status is 0 only then.
"""
import json
import sys


def main():
    catalogue_path, ids_path = sys.argv[1:]
    with open(catalogue_path, encoding="utf-8") as f:
        document = json.load(f)
    with open(ids_path, encoding="utf-8") as f:
        registered = set(line.rstrip("\n") for line in f if line.strip())
    failures = []

    def check(condition, message):
        if not condition:
            failures.append(message)

    brands = document["brands"]
    check(isinstance(brands, list), "brands is an array")
    tree = {}
    listed = set()
    for brand in brands:
        check(set(brand) == {"name", "models"}, f"brand keys {sorted(brand)}")
        models = tree.setdefault(brand["name"], {})
        for model in brand["models"]:
            check(set(model) == {"name", "modes"}, f"model keys {sorted(model)}")
            modes = models.setdefault(model["name"], {})
            for mode in model["modes"]:
                check(set(mode) == {"name", "id"}, f"mode keys {sorted(mode)}")
                check(all(isinstance(v, str) for v in mode.values()), f"mode values are strings: {mode}")
                modes[mode["name"]] = mode["id"]
                listed.add(mode["id"])
    names = [b["name"] for b in brands]
    check(names == sorted(names, key=lambda n: n.encode("utf-8")), "brands in byte order")
    check(listed <= registered, f"ids not registered: {sorted(listed - registered)[:5]}")
    check(tree.get("A-Link", {}).get("IPC1") == {"JPEG": "JPEG.A-Link | IPC1 (JPEG)",
                                                 "MJPEG": "MJPEG.A-Link | IPC1 (MJPEG)"},
          f"A-Link IPC1: {tree.get('A-Link', {}).get('IPC1')}")
    check(tree.get("Dahua", {}).get("Dahua", {}).get("H264") == "RTSP.Dahua | H.264",
          f"Dahua: {tree.get('Dahua')}")
    check(tree.get("Generic", {}).get("Generic") == {"RTSP": " IpCamera.rtsp", "MJPEG": " IpCamera.mjpeg",
                                                     "JPEG": " IpCamera.jpeg"},
          f"Generic: {tree.get('Generic')}")
    check("Foscam" not in tree.get("Foscam", {}), "the hidden Foscam type is not listed")
    for line in failures:
        print(line)
    if not failures:
        print("ok")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
