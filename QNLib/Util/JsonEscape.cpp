#include "QNLib/Util/JsonEscape.h"

namespace QNLib::Util {

namespace {

// The bytes the writer keeps as they are: 0x20, 0x21, 0x23-0x2E, 0x30-0x5B, 0x5D-0xFF, and "/"
// when it is kept.
bool isPlain(unsigned char c, JsonSlash slash) {
    return c >= 0x20 && c != '"' && c != '\\' && (c != '/' || slash == JsonSlash::Keep);
}

}  // namespace

std::string jsonEscape(std::string_view text, JsonSlash slash) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isPlain(c, slash)) {
            out += ch;
            continue;
        }
        out += '\\';
        switch (c) {
            case '\b':
                out += 'b';
                break;
            case '\f':
                out += 'f';
                break;
            case '\n':
                out += 'n';
                break;
            case '\r':
                out += 'r';
                break;
            case '\t':
                out += 't';
                break;
            case '/':
            case '"':
            case '\\':
                out += ch;
                break;
            default: {
                static constexpr char kHex[] = "0123456789ABCDEF";
                out += "u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            }
        }
    }
    return out;
}

std::string jsonQuoted(std::string_view text) {
    std::string out = "\"";
    out += jsonEscape(text);
    out += '"';
    return out;
}

}  // namespace QNLib::Util
