// Checking that outside text is well-formed UTF-8 before it is shown or handed on as text.
#pragma once

#include <string_view>

namespace QNLib::Util {

// True when text is well-formed UTF-8: no overlong forms, no UTF-16 surrogates, nothing past
// U+10FFFF, no sequence cut short. The empty text is valid.
bool isValidUtf8(std::string_view text);

}  // namespace QNLib::Util
