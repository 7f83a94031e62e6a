// Scanline rasterisation of the motion areas: per row, the crossings of the row's pixel centres
// with each polygon's edges, filled pairwise.
#include "QNLib/Analytics/MotionMask.h"

#include <algorithm>
#include <cmath>

namespace QNLib::Analytics {

namespace {

// The polygon's finite points clamped to 0..1; fewer than 3 mean it is not used.
Polygon usablePoints(const Polygon& polygon) {
    Polygon points;
    points.reserve(polygon.size());
    for (const PolygonPoint& p : polygon) {
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
        points.push_back({std::clamp(p.x, 0.0, 1.0), std::clamp(p.y, 0.0, 1.0)});
    }
    if (points.size() < 3) points.clear();
    return points;
}

}  // namespace

bool hasUsablePolygon(const Polygons& polygons) {
    return std::any_of(polygons.begin(), polygons.end(),
                       [](const Polygon& polygon) { return !usablePoints(polygon).empty(); });
}

std::vector<uint8_t> rasterizeMotionMask(const Polygons& polygons, int width, int height) {
    if (width <= 0 || height <= 0) return {};
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::vector<Polygon> used;
    for (const Polygon& polygon : polygons) {
        Polygon points = usablePoints(polygon);
        if (points.empty()) continue;
        // In pixel units, so that pixel x covers [x, x + 1) and its centre is x + 0.5.
        for (PolygonPoint& p : points) {
            p.x *= width;
            p.y *= height;
        }
        used.push_back(std::move(points));
    }
    if (used.empty()) return std::vector<uint8_t>(pixels, 1);

    std::vector<uint8_t> mask(pixels, 0);
    std::vector<double> crossings;
    for (int row = 0; row < height; ++row) {
        const double cy = row + 0.5;
        uint8_t* line = mask.data() + static_cast<size_t>(row) * width;
        for (const Polygon& points : used) {
            crossings.clear();
            for (size_t i = 0, j = points.size() - 1; i < points.size(); j = i++) {
                const PolygonPoint& a = points[j];
                const PolygonPoint& b = points[i];
                // Half-open in y, so a vertex on the row counts once and horizontal edges never.
                if ((a.y > cy) == (b.y > cy)) continue;
                crossings.push_back(a.x + (cy - a.y) * (b.x - a.x) / (b.y - a.y));
            }
            std::sort(crossings.begin(), crossings.end());
            for (size_t k = 0; k + 1 < crossings.size(); k += 2) {
                // The pixels whose centre lies in [left, right).
                const int first = std::max(0, static_cast<int>(std::ceil(crossings[k] - 0.5)));
                const int end = std::min(width, static_cast<int>(std::ceil(crossings[k + 1] - 0.5)));
                for (int x = first; x < end; ++x) line[x] = 1;
            }
        }
    }
    return mask;
}

}  // namespace QNLib::Analytics
