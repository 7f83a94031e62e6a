#!/usr/bin/python3
"""Turns the data file of one maker's device types into C++: request tables, text lists,
constants and tables of rows.

Usage: GenerateDeviceTables.py <tables.json> <out.cpp>

The file names the header that declares what it defines ("header") and may hold:
- "requestTables": name -> {"urlPrefix", "columns", "rows"}; the columns are ids, method, mode,
  path, headers, passErrors, what, and optionally body after what. A row's ids share one
  template; the method is GET, POST, PUT, DELETE or AUTO (POST with a body, GET without: only in
  a table with bodies); the mode 1 (stream), 2 (one reply), 3 (RTSP) or 4 (raw TCP); the path follows
  urlPrefix (a path that names its own scheme stands alone); headers are [name, value template]
  pairs in order; passErrors 1 lets a status of 400 or more reach the type's reply parser; what
  says what the request is for; body is a text body template ("" for none). Each becomes std::span<const DeviceRequestRow> name().
- "textLists": name -> {"comment", "values"}: std::span<const char* const> name().
- "constants": name -> text: const char* name().
- "rowTables": name -> {"type", "columns", "rows"}: the columns are [name, kind] pairs, a kind
  being int, text, texts (a list of texts) or choice:a|b|c (one of those texts), and each row
  gives its cells in that order: std::span<const type> name(), the type's fields in column order.
A malformed file fails the build with what is wrong.
"""
import json
import pathlib
import re
import sys

# The shared helpers live in cmake/; a build leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "cmake"))
from codegen import c_string, span_function  # noqa: E402

REQUEST_COLUMNS = ["ids", "method", "mode", "path", "headers", "passErrors", "what"]
REQUEST_COLUMNS_WITH_BODY = REQUEST_COLUMNS + ["body"]
METHODS = {"GET": "Get", "POST": "Post", "PUT": "Put", "DELETE": "Delete", "AUTO": "Automatic"}
MODES = {1: "Stream", 2: "One", 3: "Rtp", 4: "Tcp"}
IDENTIFIER = re.compile(r"^[a-z][A-Za-z0-9]*$")
TYPE = re.compile(r"^[A-Z][A-Za-z0-9]*$")


class Fail(Exception):
    pass


def fail(message):
    raise Fail(message)


def check_name(name, where):
    if not isinstance(name, str) or not IDENTIFIER.match(name):
        fail(f"{where}: {name!r} is no function name (lower camel case)")
    return name


def texts_array(name, values, where, out):
    """The definition of a named array of texts; its name, or the empty span for no values."""
    if not isinstance(values, list) or not all(isinstance(v, str) for v in values):
        fail(f"{where}: a list of texts")
    if not values:
        return "std::span<const char* const>{}"
    out.append(f"constexpr const char* {name}[] = {{{', '.join(c_string(v) for v in values)}}};")
    return name


def request_table(name, table, arrays, rows_out):
    where = f"requestTables.{name}"
    if not isinstance(table, dict) or table.get("columns") not in (REQUEST_COLUMNS, REQUEST_COLUMNS_WITH_BODY):
        fail(f"{where}: expected the columns {', '.join(REQUEST_COLUMNS)} (and body)")
    columns = table["columns"]
    prefix = table.get("urlPrefix", "")
    if not isinstance(prefix, str):
        fail(f"{where}: urlPrefix is a text")
    seen = set()
    lines = []
    for index, row in enumerate(table.get("rows", [])):
        at = f"{where}.rows[{index}]"
        if not isinstance(row, list) or len(row) != len(columns):
            fail(f"{at}: expected {len(columns)} cells")
        ids, method, mode, path, headers, pass_errors, what = row[:len(REQUEST_COLUMNS)]
        body = row[len(REQUEST_COLUMNS)] if len(row) > len(REQUEST_COLUMNS) else ""
        if not isinstance(body, str):
            fail(f"{at}: the body is a text")
        if method == "AUTO" and len(columns) == len(REQUEST_COLUMNS):
            fail(f"{at}: AUTO only in a table with bodies")
        if not isinstance(ids, list) or not ids or not all(isinstance(i, int) and i >= 0 for i in ids):
            fail(f"{at}: ids is a list of request numbers")
        for request_id in ids:
            if request_id in seen:
                fail(f"{at}: request {request_id} has another row already")
            seen.add(request_id)
        if method not in METHODS:
            fail(f"{at}: the method is one of {', '.join(METHODS)}")
        if mode not in MODES:
            fail(f"{at}: the mode is 1, 2, 3 or 4")
        if not isinstance(path, str) or not isinstance(what, str) or "\n" in what:
            fail(f"{at}: path and what are texts, what one line")
        if pass_errors not in (0, 1):
            fail(f"{at}: passErrors is 0 or 1")
        if not isinstance(headers, list) or not all(
                isinstance(h, list) and len(h) == 2 and all(isinstance(c, str) and c for c in h) for h in headers):
            fail(f"{at}: headers are [name, value] pairs of texts")
        url = path if "://" in path else prefix + path
        ids_name = f"k{name[0].upper()}{name[1:]}Ids{index}"
        arrays.append(f"constexpr int {ids_name}[] = {{{', '.join(str(i) for i in ids)}}};")
        headers_cell = "{}"
        if headers:
            headers_name = f"k{name[0].upper()}{name[1:]}Headers{index}"
            cells = ", ".join(f"{{{c_string(n)}, {c_string(v)}}}" for n, v in headers)
            arrays.append(f"constexpr DeviceRequestHeader {headers_name}[] = {{{cells}}};")
            headers_cell = headers_name
        body_cell = f", {c_string(body)}" if body else ""
        lines.append(f"    // {what}")
        lines.append(f"    {{{ids_name}, RequestMethod::{METHODS[method]}, RequestMode::{MODES[mode]}, "
                     f"{c_string(url)}, {headers_cell}, {pass_errors}{body_cell}}},")
    if not lines:
        fail(f"{where}: no rows")
    array = f"k{name[0].upper()}{name[1:]}"
    rows_out += [f"constexpr DeviceRequestRow {array}[] = {{", *lines, "};", ""]
    return span_function("DeviceRequestRow", name, array)


def cell(kind, value, at, array_name, arrays):
    if kind == "int":
        if not isinstance(value, int) or isinstance(value, bool):
            fail(f"{at}: an integer")
        return str(value)
    if kind == "text":
        if not isinstance(value, str):
            fail(f"{at}: a text")
        return c_string(value)
    if kind == "texts":
        return texts_array(array_name, value, at, arrays)
    if kind.startswith("choice:"):
        choices = kind[len("choice:"):].split("|")
        if value not in choices:
            fail(f"{at}: one of {', '.join(choices)}")
        return c_string(value)
    fail(f"{at}: unknown kind {kind}")


def row_table(name, table, arrays, rows_out):
    where = f"rowTables.{name}"
    if not isinstance(table, dict) or not isinstance(table.get("type"), str) or not TYPE.match(table["type"]):
        fail(f"{where}: type names the row's C++ type")
    columns = table.get("columns")
    if not isinstance(columns, list) or not columns or not all(
            isinstance(c, list) and len(c) == 2 and all(isinstance(p, str) for p in c) for c in columns):
        fail(f"{where}: columns are [name, kind] pairs")
    lines = []
    for index, row in enumerate(table.get("rows", [])):
        at = f"{where}.rows[{index}]"
        if not isinstance(row, list) or len(row) != len(columns):
            fail(f"{at}: expected {len(columns)} cells")
        cells = [cell(kind, value, f"{at}.{column}", f"k{name[0].upper()}{name[1:]}{index}{column[0].upper()}{column[1:]}",
                      arrays)
                 for (column, kind), value in zip(columns, row)]
        lines.append(f"    {{{', '.join(cells)}}},")
    if not lines:
        fail(f"{where}: no rows")
    array = f"k{name[0].upper()}{name[1:]}"
    rows_out += [f"constexpr {table['type']} {array}[] = {{", *lines, "};", ""]
    return span_function(table["type"], name, array)


def generate(data, source):
    header = data.get("header")
    if not isinstance(header, str) or not header.endswith(".h"):
        fail("header names the header that declares the tables")
    known = {"comment", "header", "requestTables", "textLists", "constants", "rowTables"}
    for key in data:
        if key not in known:
            fail(f"unknown section {key}")
    arrays, rows, functions = [], [], []
    for name, table in data.get("requestTables", {}).items():
        functions += request_table(check_name(name, "requestTables"), table, arrays, rows)
    for name, table in data.get("textLists", {}).items():
        check_name(name, "textLists")
        if not isinstance(table, dict):
            fail(f"textLists.{name}: an object with values")
        array = texts_array(f"k{name[0].upper()}{name[1:]}", table.get("values"), f"textLists.{name}", arrays)
        if array.startswith("std::span"):
            fail(f"textLists.{name}: no values")
        functions += [f"std::span<const char* const> {name}() {{", f"    return {array};", "}", ""]
    for name, value in data.get("constants", {}).items():
        check_name(name, "constants")
        if not isinstance(value, str):
            fail(f"constants.{name}: a text")
        functions += [f"const char* {name}() {{", f"    return {c_string(value)};", "}", ""]
    for name, table in data.get("rowTables", {}).items():
        functions += row_table(check_name(name, "rowTables"), table, arrays, rows)
    return [
        f"// Generated from {source} by GenerateDeviceTables.py: do not edit.",
        f'#include "{header}"',
        "",
        "namespace QNLib {",
        "namespace {",
        "",
        *arrays,
        "",
        *rows,
        "}  // namespace",
        "",
        *functions,
        "}  // namespace QNLib",
        "",
    ]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    data_path, out_path = sys.argv[1:]
    try:
        with open(data_path, encoding="utf-8") as f:
            data = json.load(f)
        if not isinstance(data, dict):
            fail("the file holds one object")
        parts = pathlib.Path(data_path).resolve().parts
        source = "/".join(parts[parts.index("QNLib"):]) if "QNLib" in parts else pathlib.Path(data_path).name
        lines = generate(data, source)
    except (Fail, json.JSONDecodeError) as error:
        sys.exit(f"{data_path}: {error}")
    with open(out_path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines))


if __name__ == "__main__":
    main()
