// How a request path meets the route table of the HTTP API: which prefix picks the handler, and
// whether the path names the handler's collection or one item, whose id is cut out of the path.
// Plain text functions, so the rules can be tested and fuzzed without a server.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace QNLib::HttpServer {

// True when path starts with prefix and ends right after it or continues there with "/" or "?".
// The path includes its query; comparisons are byte for byte. So "/qn" takes /qn, /qn/login.html
// and /qn?x, never /qnnvr/devices.
bool routeMatches(std::string_view prefix, std::string_view path);

// The first route, in the table's ascending key order, whose prefix the path meets; null when
// none does. Routes is a sorted map from prefix text to a handler.
template <class Routes>
const typename Routes::value_type* findRoute(const Routes& routes, std::string_view path) {
    for (const auto& route : routes)
        if (routeMatches(route.first, path)) return &route;
    return nullptr;
}

// What a matched path addresses after its prefix.
enum class PathShape {
    Collection,   // the prefix alone, the prefix and "?...", or the prefix and a final "/"
    Item,         // the prefix, "/" and an id up to the next "/" or "?"
    EmptyItemId,  // the prefix and "//" or "/?": an item whose id is missing
};

struct PathTarget {
    PathShape shape = PathShape::Collection;
    std::string id;  // the item's id text; empty unless shape is Item
};

// The shape of a path that routeMatches(prefix, path) accepts.
PathTarget pathTarget(std::string_view prefix, std::string_view path);

}  // namespace QNLib::HttpServer
