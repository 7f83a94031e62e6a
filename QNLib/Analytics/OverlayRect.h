// A rectangle drawn over a picture: the motion area of an event, as event records keep it.
#pragma once

namespace QNLib {

// Fractions 0..1 of the picture's width and height, y measured from the top (like the motion
// polygons), so the rectangle fits any size the picture is shown at. Four floats in this order:
// the database text and the API write them so.
struct OverlayRect {
    float x = 0.0f;  // left edge
    float y = 0.0f;  // top edge
    float w = 0.0f;
    float h = 0.0f;

    bool isEmpty() const { return !(w > 0.0f) || !(h > 0.0f); }
};

}  // namespace QNLib
