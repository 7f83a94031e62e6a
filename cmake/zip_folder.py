#!/usr/bin/env python3
"""Packs a folder into a ZIP archive: zip_folder.py FOLDER ARCHIVE.

Entries are named relative to the folder ("index.html", "css/site.css"), in sorted order and with
a fixed time, so the same files give the same bytes. The archive is written under a temporary
name and renamed into place.
"""

import os
import sys
import zipfile


def main():
    folder, archive = sys.argv[1], sys.argv[2]
    names = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in files:
            path = os.path.join(root, name)
            names.append(os.path.relpath(path, folder).replace(os.sep, "/"))
    names.sort()
    temporary = archive + ".tmp"
    with zipfile.ZipFile(temporary, "w", zipfile.ZIP_DEFLATED) as out:
        for name in names:
            info = zipfile.ZipInfo(name, date_time=(2001, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = 0o644 << 16
            with open(os.path.join(folder, name), "rb") as f:
                out.writestr(info, f.read())
    os.replace(temporary, archive)


if __name__ == "__main__":
    main()
