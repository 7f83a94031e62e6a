// The motion mask: scanline rasterisation checked against a point-in-polygon test at every pixel
// centre, and the rules for points and polygons that cannot be used.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "QNLib/Analytics/MotionMask.h"

using QNLib::Analytics::hasUsablePolygon;
using QNLib::Analytics::Polygon;
using QNLib::Analytics::Polygons;
using QNLib::Analytics::rasterizeMotionMask;

namespace {

// Even-odd ray casting at one point: a second, independent reading of "inside".
bool inside(const Polygon& poly, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const auto& a = poly[j];
        const auto& b = poly[i];
        if ((a.y > y) != (b.y > y) && x < a.x + (y - a.y) * (b.x - a.x) / (b.y - a.y)) in = !in;
    }
    return in;
}

size_t count(const std::vector<uint8_t>& mask) {
    return std::count(mask.begin(), mask.end(), uint8_t{1});
}

struct MaskCase {
    const char* name;
    Polygons polygons;  // all points finite and within 0..1
    int width;
    int height;
};

class MotionMaskShapes : public testing::TestWithParam<MaskCase> {};

TEST_P(MotionMaskShapes, PixelCentresInsideAnyPolygon) {
    const MaskCase& c = GetParam();
    const auto mask = rasterizeMotionMask(c.polygons, c.width, c.height);
    ASSERT_EQ(mask.size(), static_cast<size_t>(c.width * c.height));
    size_t expected = 0;
    for (int y = 0; y < c.height; ++y) {
        for (int x = 0; x < c.width; ++x) {
            const double fx = (x + 0.5) / c.width;
            const double fy = (y + 0.5) / c.height;
            const bool in = std::any_of(c.polygons.begin(), c.polygons.end(),
                                        [&](const Polygon& p) { return p.size() >= 3 && inside(p, fx, fy); });
            expected += in;
            EXPECT_EQ(mask[static_cast<size_t>(y) * c.width + x], in ? 1 : 0) << "pixel " << x << "," << y;
        }
    }
    EXPECT_EQ(count(mask), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MotionMaskShapes,
    testing::Values(
        MaskCase{"CentreSquare", {{{0.25, 0.25}, {0.75, 0.25}, {0.75, 0.75}, {0.25, 0.75}}}, 8, 8},
        MaskCase{"Triangle", {{{0.1, 0.9}, {0.5, 0.05}, {0.95, 0.8}}}, 160, 120},
        // A U shape: two spans on the rows through its arms.
        MaskCase{"Concave",
                 {{{0.1, 0.1},
                   {0.3, 0.1},
                   {0.3, 0.7},
                   {0.7, 0.7},
                   {0.7, 0.1},
                   {0.9, 0.1},
                   {0.9, 0.9},
                   {0.1, 0.9}}},
                 160,
                 90},
        // A bow tie: the even-odd rule and a vertex exactly on a row of centres.
        MaskCase{"SelfCrossing", {{{0.0, 0.0}, {1.0, 1.0}, {1.0, 0.0}, {0.0, 1.0}}}, 31, 17},
        MaskCase{"OverlappingUnion",
                 {{{0.0, 0.0}, {0.6, 0.0}, {0.6, 0.6}, {0.0, 0.6}},
                  {{0.4, 0.4}, {1.0, 0.4}, {1.0, 1.0}, {0.4, 1.0}}},
                 40,
                 30},
        MaskCase{"WholePictureEdges", {{{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}}}, 7, 5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MotionMask, UnusablePolygonsMeanWholePicture) {
    struct Case {
        const char* name;
        Polygons polygons;
        bool usable;
        size_t pixels;  // of a 10 x 10 mask
    };
    const Case cases[] = {
        {"None", {}, false, 100},
        {"TwoPoints", {{{0.0, 0.0}, {1.0, 1.0}}}, false, 100},
        {"NonFiniteLeavesTwo", {{{0.0, 0.0}, {NAN, 0.5}, {1.0, INFINITY}, {1.0, 1.0}}}, false, 100},
        {"EmptyBesideTwoPoints", {{}, {{0.1, 0.1}, {0.2, 0.2}}}, false, 100},
        // Clamped to 0..1: the picture's edges.
        {"BeyondThePicture", {{{-1.0, -1.0}, {2.0, -1.0}, {2.0, 2.0}, {-1.0, 2.0}}}, true, 100},
        {"NonFiniteSkipped", {{{0.0, 0.0}, {NAN, NAN}, {0.5, 0.0}, {0.5, 1.0}, {0.0, 1.0}}}, true, 50},
        // Usable, yet between pixel centres: a mask of no pixels (the detector's level stays 0).
        {"BetweenCentres", {{{0.01, 0.01}, {0.04, 0.01}, {0.04, 0.04}}}, true, 0},
        {"ZeroArea", {{{0.2, 0.2}, {0.5, 0.5}, {0.8, 0.8}}}, true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(hasUsablePolygon(c.polygons), c.usable) << c.name;
        EXPECT_EQ(count(rasterizeMotionMask(c.polygons, 10, 10)), c.pixels) << c.name;
    }
    EXPECT_TRUE(rasterizeMotionMask({}, 0, 10).empty());
}

}  // namespace
