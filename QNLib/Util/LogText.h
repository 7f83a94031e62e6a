// Outside text made fit for a log line.
#pragma once

#include <string>
#include <string_view>

namespace QNLib::Util {

// The first 80 bytes of text, with "..." after them when there were more, control characters
// shown as "?", so that a hostile or broken input cannot flood or forge log lines.
std::string clippedForLog(std::string_view text);

}  // namespace QNLib::Util
