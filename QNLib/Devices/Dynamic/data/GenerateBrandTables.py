#!/usr/bin/python3
"""Turns the brand tables of data/ into C++.

Usage: GenerateBrandTables.py <BrandTypes.json> <JpegMjpegTypes.json> <out.cpp>
BrandTypes.json holds the model records ("models", each with a "label" the rows refer to) and the
type table ("types", one row per camera type in table order; "model" null where the row has no
requests). JpegMjpegTypes.json holds the JPEG/MJPEG rows as [name, jpegPath, mjpegPath]. A
malformed entry fails the build with what is wrong.
"""
import json
import pathlib
import sys

# The shared helpers live in cmake/; a build leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[4] / "cmake"))
from codegen import c_string, span_function  # noqa: E402

MODES = {1, 2, 3, 4, 5}
METHODS = {"GET": 0, "POST": 1, "PUT": 2, "DELETE": 3}


def fail(path, message):
    sys.exit(f"{path}: {message}")


def text(path, where, value):
    if not isinstance(value, str):
        fail(path, f"{where}: expected a text, found {value!r}")
    return value


def read_models(path, models):
    records = {}
    for index, model in enumerate(models):
        where = f"models[{index}]"
        label = text(path, where + ".label", model.get("label"))
        if label in records:
            fail(path, f"{where}: label {label!r} occurs twice")
        ptz = model.get("ptzCapabilities")
        if not isinstance(ptz, int) or ptz < 0 or ptz > 127:
            fail(path, f"{where}: bad ptzCapabilities {ptz!r}")
        requests = []
        for j, request in enumerate(model.get("requests", [])):
            rw = f"{where}.requests[{j}]"
            if not isinstance(request.get("id"), int) or request.get("mode") not in MODES:
                fail(path, f"{rw}: bad id or mode")
            if request.get("method") not in METHODS:
                fail(path, f"{rw}: bad method {request.get('method')!r}")
            request_path = text(path, rw + ".path", request.get("path"))
            if not request_path.startswith("/"):
                fail(path, f"{rw}: a path begins with /")
            requests.append((request["id"], request_path, text(path, rw + ".body", request.get("body")),
                             request["mode"], METHODS[request["method"]]))
        if requests and requests[0][0] != 101:
            fail(path, f"{where}: the picture request (101) comes first")
        presets = []
        for j, preset in enumerate(model.get("presets", [])):
            if not isinstance(preset, list) or len(preset) != 2:
                fail(path, f"{where}.presets[{j}]: expected [id, name]")
            presets.append((text(path, f"{where}.presets[{j}]", preset[0]),
                            text(path, f"{where}.presets[{j}]", preset[1])))
        records[label] = (index, text(path, where + ".name", model.get("name")), ptz, requests, presets)
    return records


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    types_path, jpeg_path, out_path = sys.argv[1:]
    with open(types_path, encoding="utf-8") as f:
        brand = json.load(f)
    with open(jpeg_path, encoding="utf-8") as f:
        jpeg = json.load(f)
    records = read_models(types_path, brand.get("models", []))

    lines = [
        "// Generated from QNLib/Devices/Dynamic/data/BrandTypes.json and JpegMjpegTypes.json by",
        "// GenerateBrandTables.py: do not edit.",
        '#include "QNLib/Devices/Dynamic/BrandTables.h"',
        "",
        "namespace QNLib {",
        "namespace {",
        "",
    ]
    for label, (index, name, ptz, requests, presets) in sorted(records.items(), key=lambda r: r[1][0]):
        lines.append(f"// {label}")
        lines.append(f"constexpr BrandRequestEntry kRequests{index}[] = {{")
        lines += [f"    {{{i}, {c_string(p)}, {c_string(b)}, {m}, {me}}}," for i, p, b, m, me in requests]
        lines.append("};")
        if presets:
            lines.append(f"constexpr BrandPresetEntry kPresets{index}[] = {{")
            lines += [f"    {{{c_string(i)}, {c_string(n)}}}," for i, n in presets]
            lines.append("};")
    lines.append("")
    lines.append("constexpr BrandModelRecord kModels[] = {")
    for label, (index, name, ptz, requests, presets) in sorted(records.items(), key=lambda r: r[1][0]):
        preset_span = f"kPresets{index}" if presets else "{}"
        lines.append(f"    {{{c_string(name)}, {ptz}, kRequests{index}, {preset_span}}},")
    lines.append("};")
    lines.append("")
    lines.append("constexpr BrandTypeRow kTypes[] = {")
    keys = set()
    for index, row in enumerate(brand.get("types", [])):
        where = f"types[{index}]"
        key = text(types_path, where + ".key", row.get("key"))
        if key in keys:
            fail(types_path, f"{where}: key {key!r} occurs twice")
        keys.add(key)
        model = row.get("model")
        if model is None:
            model_ref = "nullptr"
        elif model in records:
            model_ref = f"&kModels[{records[model][0]}]"
        else:
            fail(types_path, f"{where}: no model record {model!r}")
        lines.append(f"    {{{c_string(key)}, {c_string(text(types_path, where, row.get('productPage')))}, "
                     f"{model_ref}, {c_string(text(types_path, where, row.get('fishEye')))}}},")
    lines.append("};")
    lines.append("")
    if jpeg.get("columns") != ["name", "jpegPath", "mjpegPath"]:
        fail(jpeg_path, "expected the columns name, jpegPath, mjpegPath")
    lines.append("constexpr JpegMjpegRow kJpegMjpeg[] = {")
    names = set()
    for index, row in enumerate(jpeg.get("rows", [])):
        if not isinstance(row, list) or len(row) != 3 or not all(isinstance(c, str) for c in row):
            fail(jpeg_path, f"rows[{index}]: expected three texts")
        if row[0] in names:
            fail(jpeg_path, f"rows[{index}]: name {row[0]!r} occurs twice")
        names.add(row[0])
        for cell in row[1:]:
            if cell and not cell.startswith("/"):
                fail(jpeg_path, f"rows[{index}]: a path begins with /")
        lines.append(f"    {{{', '.join(c_string(c) for c in row)}}},")
    lines.append("};")
    lines += [
        "",
        "}  // namespace",
        "",
        *span_function("BrandTypeRow", "brandTypeTable", "kTypes"),
        *span_function("JpegMjpegRow", "jpegMjpegTable", "kJpegMjpeg"),
        "}  // namespace QNLib",
        "",
    ]
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
