// Splitting a camera's reply into name-value pairs.
#include "QNLib/Devices/DynamicJson/TextNameValuePairsParser.h"

#include <cassert>

namespace QNLib::Network::Parser {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string trimmed(const char* begin, const char* end) {
    while (begin < end && isBlank(*begin)) ++begin;
    while (end > begin && isBlank(end[-1])) --end;
    return std::string(begin, end);
}

void markAll(std::array<bool, 256>& table, const std::string& characters) {
    for (const char c : characters) table[static_cast<unsigned char>(c)] = true;
}

}  // namespace

TextNameValuePairsParser::TextNameValuePairsParser(const std::string& lineSeparators,
                                                   const std::string& pairSeparators) {
    markAll(isLineSeparator_, lineSeparators);
    markAll(isPairSeparator_, pairSeparators);
}

int TextNameValuePairsParser::parse(const char* begin, const char* end, NameValuePairs& pairs) const {
    assert(begin <= end && "begin <= end");
    if (begin == nullptr) return 0;
    const char* lineStart = begin;
    for (;;) {
        // One pass per line finds its end and its separators; a line with more than one
        // separator has more than two parts and gives nothing.
        const char* separator = nullptr;
        int separators = 0;
        const char* p = lineStart;
        for (; p < end && !isLineSeparator_[static_cast<unsigned char>(*p)]; ++p) {
            if (isPairSeparator_[static_cast<unsigned char>(*p)] && separators++ == 0) separator = p;
        }
        if (separators == 1) {
            std::string name = trimmed(lineStart, separator);
            if (!name.empty()) pairs.emplace_back(std::move(name), trimmed(separator + 1, p));
        }
        if (p == end) break;
        lineStart = p + 1;
    }
    return 0;
}

}  // namespace QNLib::Network::Parser
