"""Helpers shared by the build-time generators that turn data files into C++ sources.

A generator imports it with
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[N] / "cmake"))
where N climbs from the generator's folder to the repository root.
"""


def c_string(text):
    """A C++ string literal of text: UTF-8 bytes outside printable ASCII become octal escapes, so the
    generated source is plain ASCII whatever the data holds."""
    out = []
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append(f"\\{byte:03o}")
    return '"' + "".join(out) + '"'


def span_function(row_type, function, table):
    """The lines of a function returning a generated table as a span, and a blank line after."""
    return [f"std::span<const {row_type}> {function}() {{", f"    return {table};", "}", ""]
