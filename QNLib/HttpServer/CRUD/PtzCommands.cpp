#include "QNLib/HttpServer/CRUD/PtzCommands.h"

#include <array>

namespace QNLib::HttpServer::CRUD {
namespace {

// In command order: the name at index i is command i + 1.
constexpr std::array<std::string_view, 21> kPtzNames = {
    "continuousUpLeft",   "continuousUp",     "continuousUpRight",   "continuousLeft",    "continuousRight",
    "continuousDownLeft", "continuousDown",   "continuousDownRight", "continuousZoomIn",  "continuousZoomOut",
    "continuousStop",     "relativeUpLeft",   "relativeUp",          "relativeUpRight",   "relativeLeft",
    "relativeRight",      "relativeDownLeft", "relativeDown",        "relativeDownRight", "relativeZoomIn",
    "relativeZoomOut"};

}  // namespace

int ptzCmdFromString(std::string_view name) {
    for (size_t i = 0; i < kPtzNames.size(); ++i)
        if (kPtzNames[i] == name) return static_cast<int>(i) + 1;
    return 0;
}

}  // namespace QNLib::HttpServer::CRUD
