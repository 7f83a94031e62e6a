#include "QNLib/HttpServer/Api/RouteMatch.h"

namespace QNLib::HttpServer {

bool routeMatches(std::string_view prefix, std::string_view path) {
    if (!path.starts_with(prefix)) return false;
    if (path.size() == prefix.size()) return true;
    const char next = path[prefix.size()];
    return next == '/' || next == '?';
}

PathTarget pathTarget(std::string_view prefix, std::string_view path) {
    const size_t n = prefix.size();
    const size_t m = path.size();
    if (m == n || path[n] == '?' || (m == n + 1 && path[n] == '/')) return {};
    const std::string_view rest = path.substr(n + 1);
    const std::string_view id = rest.substr(0, rest.find_first_of("/?"));
    if (id.empty()) return {PathShape::EmptyItemId, {}};
    return {PathShape::Item, std::string(id)};
}

}  // namespace QNLib::HttpServer
