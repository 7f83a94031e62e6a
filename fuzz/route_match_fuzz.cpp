// Route matching on any path against every prefix the recorder's API knows: at most one prefix
// meets a path, the first in byte order is the one taken, and the shape and id cut out of the
// path agree with the path's text (an item id is a non-empty run without "/" or "?", cut right
// after the prefix and its "/").
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "QNLib/HttpServer/Api/RouteMatch.h"

namespace {

// Builds the table once, on the first call, and returns the same map each time. The caller
// compares entries by address, which works because map nodes stay where they are. The numbers only
// make the values distinct; no check reads them.
const std::map<std::string, int>& routes() {
    static const std::map<std::string, int> table = [] {
        std::map<std::string, int> t;
        int n = 0;
        for (const char* prefix : {"/qnnvr/devices",
                                   "/qnnvr/cameratypes/types",
                                   "/qnnvr/cameratypes/cameras",
                                   "/qnnvr/status/camera",
                                   "/qnnvr/cloud/token",
                                   "/qnnvr/cloud/link",
                                   "/qnnvr/cloud/cameraplan",
                                   "/qnnvr/cloud/history",
                                   "/qnnvr/users",
                                   "/qnnvr/video/live/image",
                                   "/qnnvr/video/live/video",
                                   "/qnnvr/video/rec/info",
                                   "/qnnvr/video/rec/image",
                                   "/qnnvr/video/rec/video",
                                   "/qnnvr/video/export",
                                   "/qnnvr/events",
                                   "/qnnvr/eventthumbnail",
                                   "/qnnvr/deviceevents",
                                   "/qnnvr/autodetect/cameras/",
                                   "/qnnvr/schedule",
                                   "/qnnvr/storage",
                                   "/qnnvr/presets",
                                   "/qnnvr/ptz",
                                   "/qnnvr/system",
                                   "/qnnvr/ftp/account",
                                   "/qnnvr/ftp/history",
                                   "/qnnvr/mail/test",
                                   "/qnnvr/mail/account",
                                   "/qnnvr/push/apns",
                                   "/qn",
                                   "/qnnvr/space/used",
                                   "/qnnvr/analytics/motion",
                                   "/qnnvr/map/image",
                                   "/qnnvr/map/info"})
            t[prefix] = ++n;
        return t;
    }();
    return table;
}

// Unlike assert, this still traps in a build with NDEBUG.
void check(bool condition) {
    if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib::HttpServer;
    // Owns the bytes that p and target.id view below, so it must outlive both.
    const std::string path(reinterpret_cast<const char*>(data), size);
    const std::map<std::string, int>::value_type* first = nullptr;
    int matches = 0;
    // The map iterates in byte order, so the first hit is the smallest matching prefix. The loop
    // goes on after it to count further hits.
    for (const auto& route : routes()) {
        if (!routeMatches(route.first, path)) continue;
        if (!first) first = &route;
        ++matches;
    }
    // "/qn" begins every other prefix here, so a plain starts-with test would count two for
    // "/qnnvr/users".
    check(matches <= 1);
    // Compares addresses, and runs before the return so that a path without a match must give null
    // here too.
    check(findRoute(routes(), path) == first);
    if (!first) return 0;

    const std::string_view prefix = first->first;
    const std::string_view p = path;
    const size_t n = prefix.size();
    const PathTarget target = pathTarget(prefix, p);
    switch (target.shape) {
        case PathShape::Collection:
            check(target.id.empty());
            // The length test comes first so that p[n] is read only when it exists. With
            // "/qnnvr/users" (n = 12) this takes the bare prefix, "/qnnvr/users?a=1" and
            // "/qnnvr/users/".
            check(p.size() == n || p[n] == '?' || p == std::string(prefix) + "/");
            break;
        case PathShape::EmptyItemId:
            check(target.id.empty());
            // A slash followed directly by another slash or a query, as in "/qnnvr/users//" or
            // "/qnnvr/users/?a=1". A lone trailing slash counts as Collection instead.
            check(p.size() > n + 1 && p[n] == '/' && (p[n + 1] == '/' || p[n + 1] == '?'));
            break;
        case PathShape::Item: {
            const std::string_view id = target.id;
            check(!id.empty() && id.find_first_of("/?") == std::string_view::npos);
            // substr shortens a range that passes the end, so an id longer than the remaining text
            // fails the comparison.
            check(p[n] == '/' && p.substr(n + 1, id.size()) == id);
            const size_t after = n + 1 + id.size();
            // The id must run up to a delimiter or the end. For "/qnnvr/users/42", n is 12 and
            // after is 15, the path's size; an id cut to "4" would give 14, where '2' stands, and
            // trap.
            check(after == p.size() || p[after] == '/' || p[after] == '?');
            break;
        }
    }
    return 0;
}
