#!/usr/bin/python3
"""Turns the request-template tables of data/ into C++.

Usage: GenerateTemplateTables.py <RtspCameraModels.json> <ExacqTemplates.json> <AbusTemplates.json> <TrendnetTemplates.json> <out.cpp>
Each file holds "columns" and "rows" in table order. An RTSP row's path is null where the table
does not know it (an empty text is a real, empty path). A malformed row fails the build with
what is wrong.
"""
import json
import pathlib
import sys

# The shared helpers live in cmake/; a build leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "cmake"))
from codegen import c_string, span_function  # noqa: E402


def fail(path, message):
    sys.exit(f"{path}: {message}")


def load(path, columns):
    with open(path, encoding="utf-8") as f:
        table = json.load(f)
    if table.get("columns") != columns:
        fail(path, f"expected the columns {', '.join(columns)}")
    rows = table.get("rows", [])
    for index, row in enumerate(rows):
        if not isinstance(row, list) or len(row) != len(columns):
            fail(path, f"rows[{index}]: expected {len(columns)} cells")
    return rows


def rtsp_rows(path):
    lines = []
    for index, (name, stream, user, password) in enumerate(load(path, ["name", "path", "userName", "password"])):
        if not all(isinstance(c, str) for c in (name, user, password)):
            fail(path, f"rows[{index}]: name and credentials are texts")
        if stream is not None and (not isinstance(stream, str) or (stream and not stream.startswith("/"))):
            fail(path, f"rows[{index}]: a path is null, empty or begins with /")
        cells = [c_string(name), "nullptr" if stream is None else c_string(stream), c_string(user), c_string(password)]
        lines.append(f"    {{{', '.join(cells)}}},")
    return lines


def request_id(path, index, value):
    if value is None:
        return -1
    if not isinstance(value, int) or value < 0:
        fail(path, f"rows[{index}]: a request id is a number or null")
    return value


def exacq_rows(path):
    lines = []
    for index, (kind, url, body, id20, id21) in enumerate(load(path, ["kind", "url", "body", "webServer20", "webServer21"])):
        if kind not in ("url", "template") or not isinstance(url, str) or not isinstance(body, str):
            fail(path, f"rows[{index}]: kind url or template, url and body texts")
        if kind == "url" and body:
            fail(path, f"rows[{index}]: a URL text has no body")
        cells = ["true" if kind == "url" else "false", c_string(url), c_string(body),
                 str(request_id(path, index, id20)), str(request_id(path, index, id21))]
        lines.append(f"    {{{', '.join(cells)}}},")
    return lines


def url_mode_id_rows(path):
    lines = []
    for index, (url, mode, rid) in enumerate(load(path, ["url", "mode", "id"])):
        if not isinstance(url, str) or mode not in (1, 2, 3, 4, 5):
            fail(path, f"rows[{index}]: a URL text and a mode from 1 to 5")
        lines.append(f"    {{{c_string(url)}, {mode}, {request_id(path, index, rid)}}},")
    return lines


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    rtsp_path, exacq_path, abus_path, trendnet_path, out_path = sys.argv[1:]
    lines = [
        "// Generated from QNLib/Devices/RTSP/data/*.json by GenerateTemplateTables.py: do not edit.",
        '#include "QNLib/Devices/RTSP/BuiltInTemplateTables.h"',
        '#include "QNLib/Devices/RTSP/RtspCameraModels.h"',
        "",
        "namespace QNLib {",
        "namespace {",
        "",
        "constexpr RtspCameraModel kRtspCameraModels[] = {",
        *rtsp_rows(rtsp_path),
        "};",
        "",
        "constexpr ExacqTemplateRow kExacqTemplates[] = {",
        *exacq_rows(exacq_path),
        "};",
        "",
        "constexpr AbusTemplateRow kAbusTemplates[] = {",
        *url_mode_id_rows(abus_path),
        "};",
        "",
        "constexpr AbusTemplateRow kTrendnetTemplates[] = {",
        *url_mode_id_rows(trendnet_path),
        "};",
        "",
        "}  // namespace",
        "",
        *span_function("RtspCameraModel", "rtspCameraModels", "kRtspCameraModels"),
        *span_function("ExacqTemplateRow", "exacqTemplateTable", "kExacqTemplates"),
        *span_function("AbusTemplateRow", "abusTemplateTable", "kAbusTemplates"),
        *span_function("AbusTemplateRow", "trendnetTemplateTable", "kTrendnetTemplates"),
        "}  // namespace QNLib",
        "",
    ]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
