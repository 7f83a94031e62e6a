// The query-string split of the request record.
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

}  // namespace

QueryParams Request::parseQueryString(const std::string& query) {
    QueryParams params;
    forEachPiece(query, '&', [&params](std::string_view pair) {
        std::string_view parts[2];
        int count = 0;
        forEachPiece(pair, '=', [&](std::string_view part) {
            parts[count++] = part;
            return count < 2;
        });
        if (count == 2) params[std::string(parts[0])] = std::string(parts[1]);
        return true;
    });
    return params;
}

}  // namespace QNLib::HttpServer
