// The request record's header lookup and query-string split.
#include "QNLib/HttpServer/Common/Request.h"

#include <exception>
#include <string_view>

#include "QNLib/Container/QNString.h"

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

// Whether every "%" of text has two hexadecimal digits after it.
bool escapesWellFormed(const std::string& text) {
    if (text.find('%') == std::string::npos) return true;
    try {
        String::urlDecode(text);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A piece of a well-formed query, decoded; most have nothing to decode.
std::string decoded(std::string_view piece) {
    return piece.find('%') == std::string_view::npos ? std::string(piece) : String::urlDecode(std::string(piece));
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
        if (count == 2) params[decoded(parts[0])] = decoded(parts[1]);
        return true;
    });
    return params;
}

}  // namespace QNLib::HttpServer
