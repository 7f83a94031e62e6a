// The reply parser of camera types defined in JSON: "name=value" style lines.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace QNLib::Network::Parser {

// Name and value, in reply order.
using NameValuePairs = std::vector<std::pair<std::string, std::string>>;

// Immutable once made: any thread may parse with it.
class TextNameValuePairsParser {
public:
    // Each character of lineSeparators ends a line, each one of pairSeparators separates a name
    // from its value. NUL counts as a character like any other.
    TextNameValuePairsParser(const std::string& lineSeparators, const std::string& pairSeparators);

    // Splits [begin, end) into lines and each line into parts. A line of exactly two parts gives
    // one pair, both trimmed of surrounding white space, kept when the name is not empty; other
    // lines give nothing. Appends to pairs in reply order; answers 0. Any bytes are fine.
    int parse(const char* begin, const char* end, NameValuePairs& pairs) const;

private:
    std::array<bool, 256> isLineSeparator_{};
    std::array<bool, 256> isPairSeparator_{};
};

}  // namespace QNLib::Network::Parser
