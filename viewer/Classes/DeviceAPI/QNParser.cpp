/*
 * Splits reply text into pieces and name-value pairs. The pieces are views into the caller's text,
 * which must outlive them; getPair alone copies, into its two output strings. Both splitters keep
 * empty pieces, and getPair refuses those with -1.
 */
#include "viewer/Classes/DeviceAPI/QNParser.h"

namespace QNParser {

namespace {

bool isWhiteSpace(char c) {
    // The range from tab to carriage return also takes in line feed, vertical tab and form feed.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isWhiteSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isWhiteSpace(text.back())) text.remove_suffix(1);
    return text;
}

int getPair(std::string_view text, std::string_view separator, std::string& first, std::string& second) {
    const size_t at = separator.empty() ? std::string_view::npos : text.find(separator);
    if (at == std::string_view::npos) return -1;
    if (at == 0) return -2;
    // Trimming comes after these tests, so "a=" gives -3 while "a= " succeeds with an empty second
    // part.
    if (at + separator.size() == text.size()) return -3;
    first = trimmed(text.substr(0, at));
    second = trimmed(text.substr(at + separator.size()));
    return 0;
}

std::vector<std::string_view> components(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> out;
    if (separator.empty()) {
        out.push_back(text);
        return out;
    }
    size_t pos = 0;
    for (size_t at; (at = text.find(separator, pos)) != std::string_view::npos; pos = at + separator.size())
        out.push_back(text.substr(pos, at - pos));
    // The rest after the last separator: "a&b&" gives "a", "b" and "", and an empty text gives one
    // empty piece.
    out.push_back(text.substr(pos));
    return out;
}

std::vector<std::string_view> componentsAtWhiteSpace(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (!isWhiteSpace(text[i])) continue;
        out.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    out.push_back(text.substr(start));
    return out;
}

}  // namespace QNParser
