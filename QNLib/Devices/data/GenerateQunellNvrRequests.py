#!/usr/bin/python3
"""Turns data/QunellNvrRequests.json, the requests of the recorder's own API, into C++.

Usage: GenerateQunellNvrRequests.py <QunellNvrRequests.json> <out.cpp>
Each row gives the request ids that share one template, the method (GET, POST, PUT or DELETE:
never left to be chosen by the body), the path under urlPrefix (or a whole URL template when it
names its own scheme), the body template, the request mode and what the request is for. A
malformed row fails the build with what is wrong.
"""
import json
import pathlib
import sys

# The shared helpers live in cmake/; a build leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "cmake"))
from codegen import c_string, span_function  # noqa: E402

COLUMNS = ["ids", "method", "path", "body", "mode", "what"]
METHODS = {"GET": "Get", "POST": "Post", "PUT": "Put", "DELETE": "Delete"}
MODES = {1: "Stream", 2: "One", 3: "Rtp"}


def fail(path, message):
    sys.exit(f"{path}: {message}")


def rows_of(path):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    if table.get("columns") != COLUMNS:
        fail(path, f"expected the columns {', '.join(COLUMNS)}")
    prefix = table.get("urlPrefix")
    if not isinstance(prefix, str) or not prefix:
        fail(path, "urlPrefix is a text")
    seen = set()
    rows = []
    for index, row in enumerate(table.get("rows", [])):
        where = f"rows[{index}]"
        if not isinstance(row, list) or len(row) != len(COLUMNS):
            fail(path, f"{where}: expected {len(COLUMNS)} cells")
        ids, method, url, body, mode, what = row
        if not isinstance(ids, list) or not ids or not all(isinstance(i, int) and i >= 0 for i in ids):
            fail(path, f"{where}: ids is a list of request numbers")
        for request_id in ids:
            if request_id in seen:
                fail(path, f"{where}: request {request_id} has another row already")
            seen.add(request_id)
        if method not in METHODS:
            fail(path, f"{where}: the method is one of {', '.join(METHODS)}")
        if mode not in MODES:
            fail(path, f"{where}: the mode is 1, 2 or 3")
        if not all(isinstance(c, str) for c in (url, body, what)):
            fail(path, f"{where}: path, body and what are texts")
        if "\n" in what or "\r" in what:
            fail(path, f"{where}: what is one line")
        if "://" not in url:
            url = prefix + url
        elif mode != 3:
            fail(path, f"{where}: only an RTSP request names its own scheme")
        rows.append((ids, METHODS[method], url, body, MODES[mode], what))
    return rows


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data_path, out_path = sys.argv[1:]
    rows = rows_of(data_path)
    ids_lines = []
    row_lines = []
    for index, (ids, method, url, body, mode, what) in enumerate(rows):
        ids_lines.append(f"constexpr int kIds{index}[] = {{{', '.join(str(i) for i in ids)}}};")
        row_lines.append(f"    // {what}")
        row_lines.append(f"    {{kIds{index}, {c_string(url)}, {c_string(body)}, RequestMode::{mode}, "
                         f"RequestMethod::{method}}},")
    lines = [
        "// Generated from QNLib/Devices/data/QunellNvrRequests.json by GenerateQunellNvrRequests.py: do not edit.",
        '#include "QNLib/Devices/QunellNvrRequestTable.h"',
        "",
        "namespace QNLib {",
        "namespace {",
        "",
        *ids_lines,
        "",
        "constexpr QunellNvrRequestRow kQunellNvrRequests[] = {",
        *row_lines,
        "};",
        "",
        "}  // namespace",
        "",
        *span_function("QunellNvrRequestRow", "qunellNvrRequestTable", "kQunellNvrRequests"),
        "}  // namespace QNLib",
        "",
    ]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
