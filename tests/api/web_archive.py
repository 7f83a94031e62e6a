#!/usr/bin/env python3
"""Writes the web archive fixture of the file-responder tests: servable files, names of every
case, an empty file, entries that would land outside the folder, and a link entry.

usage: web_archive.py OUT.zip [ABSOLUTE_NAME]
"""
import stat
import sys
import zipfile

out = sys.argv[1]
absolute = sys.argv[2] if len(sys.argv) > 2 else "/tmp/absolute-entry.html"

with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
    z.writestr("index.html", "<html>index</html>")
    z.writestr("login.html", "<p>recorder {1}</p>")
    z.writestr("css/site.css", "body { color: #333 }")
    z.writestr("img/a.JPG", b"\xff\xd8 not served: upper-case extension")
    z.writestr("Docs/Guide.html", "<p>guide</p>")
    z.writestr("README", "no extension: loaded, never served")
    z.writestr("empty.html", "")
    z.writestr("sub/", "")
    # Entries that would write outside the folder.
    z.writestr("../outside.html", "outside")
    z.writestr("css/../../outside2.html", "outside")
    z.writestr(absolute, "absolute")
    z.writestr("..\\backslash.html", "backslash")
    # A link entry: its data is the link's target.
    link = zipfile.ZipInfo("link.html")
    link.create_system = 3
    link.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(link, "/etc/hostname")
