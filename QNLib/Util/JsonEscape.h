// The one escaping of text placed inside a JSON string, for bodies written by hand beside those
// the property-tree writer makes: both escape exactly alike, so a name reads the same whichever
// way a reply was built.
#pragma once

#include <string>
#include <string_view>

namespace QNLib::Util {

// Whether "/" takes a backslash. The property-tree writer escapes it; formats written by hand
// whose readers compare texts byte for byte (URLs in the camera-type descriptions) keep it.
enum class JsonSlash { Escape, Keep };

// The text as the property-tree JSON writer puts it between its quotes: '"', '\\' and '/' take a
// backslash, BS FF LF CR TAB their short escapes, every other byte below 0x20 "\u00XX"; DEL and
// the bytes from 0x80 on (UTF-8) pass unchanged. Text without any of these comes back as it is.
// With JsonSlash::Keep "/" passes unchanged too.
std::string jsonEscape(std::string_view text, JsonSlash slash = JsonSlash::Escape);

// jsonEscape between double quotes.
std::string jsonQuoted(std::string_view text);

}  // namespace QNLib::Util
