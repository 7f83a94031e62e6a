// The analysis mask of the motion detector: which pixels of a small grid lie inside the motion
// areas.
#pragma once

#include <cstdint>
#include <vector>

#include "QNLib/Analytics/MotionPolygons.h"

namespace QNLib::Analytics {

// Rasterises the polygons on a width x height grid by scanlines (even-odd rule per polygon, the
// union of all polygons): a pixel is 1 when its centre lies inside, else 0; rows top first.
// Points are clamped to 0..1, non-finite points are skipped, and a polygon left with fewer than
// 3 points is ignored; when no polygon is usable the mask is the whole grid. The result has
// width * height bytes (none for a size of 0).
std::vector<uint8_t> rasterizeMotionMask(const Polygons& polygons, int width, int height);

// Whether any polygon has 3 or more finite points (else the mask is the whole picture).
bool hasUsablePolygon(const Polygons& polygons);

}  // namespace QNLib::Analytics
