// Small text helpers of the protocol readers: ASCII case, the C locale's white space, a
// case-insensitive order for header names, and a bounded reader of decimal numbers. ASCII only, as
// the protocols' own texts are; bytes above 127 are left as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace QNLib::Util {

constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The text with A-Z as a-z.
std::string lower(std::string_view text);

// Space, tab, line feed, vertical tab, form feed and carriage return: the C locale's space class.
constexpr bool isSpace(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The value of a hexadecimal digit in either case; -1 for any other character.
constexpr int hexDigitValue(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                  : -1;
}

// text without the white space at either end.
std::string_view trim(std::string_view text);

bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool startsWithIgnoringCase(std::string_view text, std::string_view prefix);

// An order of texts that ignores ASCII case, for maps of header names.
struct LessIgnoringCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

// Reads text as a decimal number: digits only (no sign, no blank), at most max. False for an empty
// text, any other character, or a value above max; out is unchanged then.
bool readDecimal(std::string_view text, uint64_t max, uint64_t& out);

}  // namespace QNLib::Util
