// Clipping outside text for log lines.
#include "QNLib/Util/LogText.h"

namespace QNLib::Util {

std::string clippedForLog(std::string_view text) {
    constexpr size_t kMaxLogged = 80;
    std::string out(text.substr(0, kMaxLogged));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (text.size() > kMaxLogged) out += "...";
    return out;
}

}  // namespace QNLib::Util
