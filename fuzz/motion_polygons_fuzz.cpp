// Motion-area texts: whatever the reader keeps must survive a round trip through the writer, and
// rasterise. The seeds are texts as the viewer and the property-tree writer make them, and a few
// broken ones.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QNLib/Analytics/MotionMask.h"
#include "QNLib/Analytics/MotionPolygons.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace QNLib::Analytics;
    const Polygons polygons = polygonsFromJson(std::string_view(reinterpret_cast<const char*>(data), size));
    const Polygons again = polygonsFromJson(polygonsToJson(polygons));
    if (again.size() != polygons.size()) __builtin_trap();
    for (size_t i = 0; i < polygons.size(); ++i) {
        if (again[i].size() != polygons[i].size()) __builtin_trap();
        for (size_t j = 0; j < polygons[i].size(); ++j) {
            if (again[i][j].x != polygons[i][j].x || again[i][j].y != polygons[i][j].y) __builtin_trap();
        }
    }
    if (rasterizeMotionMask(polygons, 16, 12).size() != 16 * 12) __builtin_trap();
    return 0;
}
