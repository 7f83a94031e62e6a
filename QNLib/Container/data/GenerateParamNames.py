#!/usr/bin/python3
"""Turns data/ParamNames.tsv into the C++ tables of the parameter codes.

Usage: GenerateParamNames.py <ParamNames.tsv> <codes.inc> <tables.cpp>
The .inc file holds the enumerators of ParamName; the .cpp file holds the name, label and help
tables that QNParamName.cpp reads. Any malformed row fails the build with its line number.
"""
import pathlib
import re
import sys

# The shared helpers live in cmake/; a build leaves no bytecode in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[3] / "cmake"))
from codegen import c_string  # noqa: E402


def fail(path, number, message):
    sys.exit(f"{path}:{number}: {message}")


def read_rows(path):
    rows = []
    header_seen = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            fields = line.split("\t")
            if not header_seen:
                if fields != ["code", "name", "label", "help"]:
                    fail(path, number, "expected the header code, name, label, help")
                header_seen = True
                continue
            if len(fields) != 4:
                fail(path, number, f"expected 4 tab-separated fields, found {len(fields)}")
            code, name, label, help_text = fields
            if not re.fullmatch(r"[0-9]+", code):
                fail(path, number, f"bad code {code!r}")
            if name and not re.fullmatch(r"[A-Za-z][A-Za-z0-9]*", name):
                fail(path, number, f"bad name {name!r}")
            if not name and (label or help_text):
                fail(path, number, "a code without a name has neither label nor help")
            rows.append((number, int(code), name, label, help_text))
    codes, names = set(), set()
    for number, code, name, _, _ in rows:
        if code in codes:
            fail(path, number, f"code {code} occurs twice")
        if name and name in names:
            fail(path, number, f"name {name} occurs twice")
        codes.add(code)
        names.add(name)
    return rows


def table(name, pairs):
    lines = [f"constexpr CodeText {name}Data[] = {{"]
    lines += [f"    {{{code}, {c_string(text)}}}," for code, text in pairs]
    lines.append("};")
    return "\n".join(lines)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, inc_path, cpp_path = sys.argv[1:]
    rows = read_rows(source)
    named = sorted((code, name) for _, code, name, _, _ in rows if name)
    labels = sorted((code, label) for _, code, _, label, _ in rows if label)
    helps = sorted((code, text) for _, code, _, _, text in rows if text)
    by_name = sorted(named, key=lambda entry: entry[1].encode("utf-8"))
    banner = "// Generated from QNLib/Container/data/ParamNames.tsv by GenerateParamNames.py: do not edit.\n"
    with open(inc_path, "w", encoding="utf-8") as f:
        f.write(banner)
        for code, name in named:
            f.write(f"    {name} = {code},\n")
    with open(cpp_path, "w", encoding="utf-8") as f:
        f.write(banner)
        f.write('#include "QNLib/Container/QNParamNameTables.h"\n\n')
        f.write("namespace QNLib::ParamTables {\nnamespace {\n")
        f.write("\n".join([table("kNamesByCode", named), table("kNamesByText", by_name),
                             table("kLabels", labels), table("kHelp", helps)]))
        f.write("\n}  // namespace\n\n")
        for name in ("kNamesByCode", "kNamesByText", "kLabels", "kHelp"):
            f.write(f"constinit const std::span<const CodeText> {name}{{{name}Data}};\n")
        f.write("\n}  // namespace QNLib::ParamTables\n")


if __name__ == "__main__":
    main()
