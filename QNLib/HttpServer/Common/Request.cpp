// The request record's header lookup and query-string split.
#include "QNLib/HttpServer/Common/Request.h"

#include <string_view>

namespace QNLib::HttpServer {
namespace {

// Calls visit with each piece of text between separators, empty ones dropped, while it says true.
template <class Visit>
void forEachPiece(std::string_view text, char separator, Visit visit) {
    while (!text.empty()) {
        const size_t end = text.find(separator);
        const std::string_view piece = text.substr(0, end);
        if (!piece.empty() && !visit(piece)) return;
        if (end == std::string_view::npos) return;
        text.remove_prefix(end + 1);
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether every "%" of text has two hexadecimal digits after it.
bool escapesWellFormed(std::string_view text) {
    for (size_t i = text.find('%'); i != std::string_view::npos; i = text.find('%', i + 3)) {
        if (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0) return false;
    }
    return true;
}

// text with each "%XX" as its byte; the escapes are well-formed.
std::string percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const std::string* Request::header(std::string_view name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? nullptr : &it->second;
}

QueryParams Request::parseQueryString(const std::string& query, bool* ok) {
    QueryParams params;
    const bool good = escapesWellFormed(query);
    if (ok) *ok = good;
    if (!good) return params;
    forEachPiece(query, '&', [&](std::string_view pair) {
        std::string_view parts[2];
        int count = 0;
        forEachPiece(pair, '=', [&](std::string_view part) {
            parts[count++] = part;
            return count < 2;
        });
        if (count == 2) params[percentDecode(parts[0])] = percentDecode(parts[1]);
        return true;
    });
    return params;
}

}  // namespace QNLib::HttpServer
