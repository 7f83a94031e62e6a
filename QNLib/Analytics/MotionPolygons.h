// The motion areas of a camera: polygons in picture fractions, and their JSON text
// {"polygons":[{"points":[{"x":..,"y":..}]}]}, which the recorder stores unparsed and the viewer's
// motion-areas sheet writes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace QNLib::Analytics {

// Fractions 0..1 of the picture's width and height, y from the top.
struct PolygonPoint {
    double x = 0.0;
    double y = 0.0;
};
using Polygon = std::vector<PolygonPoint>;
using Polygons = std::vector<Polygon>;

// A text holding more points than this in all is cut there: areas are clicked point by point,
// and the bound keeps a hostile text from costing time in every mask.
constexpr size_t kMaxMotionAreaPoints = 10000;

// Reads the polygons of a motion-area text. Coordinates may be JSON numbers or numeric strings
// (the property-tree writer quotes every value); members other than "polygons", "points", "x" and
// "y" are skipped. Never throws: a text that is not such JSON, holds a value of the wrong type or
// a non-finite number, or exceeds kMaxMotionAreaPoints is logged once and gives the polygons
// whose point lists were complete before the fault. An empty text, "{}" and a text without
// polygons give an empty list (the empty ones without a log line).
Polygons polygonsFromJson(std::string_view text);

// The JSON text of the polygons, coordinates as JSON numbers in their shortest exact form.
// Non-finite points, which no JSON number can hold, are left out.
std::string polygonsToJson(const Polygons& polygons);

}  // namespace QNLib::Analytics
