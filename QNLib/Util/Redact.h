// Blanks secrets in text on its way to a log line: Authorization values, password-like query,
// form and JSON values, and the password of a URL's user information, raw or percent-encoded.
#pragma once

#include <string>
#include <string_view>

namespace QNLib {

// Returns the text with every secret replaced by "***"; user names and all other text stay as
// they are. Never throws (on memory exhaustion it returns an empty text).
std::string redactSecrets(std::string_view text) noexcept;

}  // namespace QNLib
