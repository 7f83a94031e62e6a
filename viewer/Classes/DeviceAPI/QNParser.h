// Text helpers of the viewer's reply parsers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QNParser {

// Splits text at the first occurrence of separator, both parts trimmed of white space and line
// ends. 0; -1 when the separator does not occur, -2 when the text begins with it, -3 when the text
// ends with it; first and second are written only on 0. An empty separator does not occur.
int getPair(std::string_view text, std::string_view separator, std::string& first, std::string& second);

// The text trimmed of white space and line ends at both ends.
std::string_view trimmed(std::string_view text);

// The pieces of text between separator texts, empty ones kept (as a split of a string at a
// string); an empty separator gives the text whole.
std::vector<std::string_view> components(std::string_view text, std::string_view separator);

// The pieces of text between white-space and line-end bytes, empty ones kept.
std::vector<std::string_view> componentsAtWhiteSpace(std::string_view text);

}  // namespace QNParser
