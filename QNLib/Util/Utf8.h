// Checking that outside text is well-formed UTF-8 before it is shown or handed on as text, and
// making it so.
#pragma once

#include <string>
#include <string_view>

namespace QNLib::Util {

// True when text is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF, no sequence cut short. The empty text is valid.
bool isValidUtf8(std::string_view text);

// The text fit to store and show: control bytes (below 0x20, and 0x7F) dropped, and every byte
// that does not begin a well-formed sequence replaced by U+FFFD.
std::string toPrintableUtf8(std::string_view text);

}  // namespace QNLib::Util
