// The motion-area JSON: round trips (also through Python's json), the two ways coordinates are
// written, and texts that are not what the reader expects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "QNLib/Analytics/MotionPolygons.h"
#include "tests/support/TestSupport.h"

using QNLib::Analytics::Polygon;
using QNLib::Analytics::Polygons;
using QNLib::Analytics::polygonsFromJson;
using QNLib::Analytics::polygonsToJson;

namespace {

// Turns areas into JSON, reads them back and compares, and also feeds hand-written texts straight
// to the reader. Areas are compared through expectSame, which walks polygon by polygon and point
// by point with exact equality on the coordinates, so order and empty polygons count too. kAreas
// serves the round trips, while kTriangle and kTriangleJson hold one area as value and as text.
// The size checks are ASSERTs, so the indexing below them never runs past a shorter list; such a
// failure leaves only the helper, and the calling test goes on.
void expectSame(const Polygons& actual, const Polygons& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        ASSERT_EQ(actual[i].size(), expected[i].size()) << "polygon " << i;
        for (size_t j = 0; j < actual[i].size(); ++j) {
            EXPECT_EQ(actual[i][j].x, expected[i][j].x) << "polygon " << i << " point " << j;
            EXPECT_EQ(actual[i][j].y, expected[i][j].y) << "polygon " << i << " point " << j;
        }
    }
}

// 1.0 / 3.0 has no finite decimal form, so it survives exactly only if the writer prints enough
// digits; 2.5e-7 does the same for very small values.
const Polygons kAreas = {
    {{0.1, 0.2}, {0.9, 0.2}, {0.5, 1.0 / 3.0}},
    {},  // the viewer's sheet adds an empty polygon before its first click
    {{0.0, 0.0}, {1.0, 0.0}, {1.0, 1.0}, {0.0, 1.0}, {2.5e-7, 0.999999}},
};

TEST(MotionPolygons, RoundTripIsExact) {
    const std::string text = polygonsToJson(kAreas);
    // rfind with position 0 can match only at the start, so this is a "begins with" test. It also
    // pins the short form 0.1, where plain 17-digit output would give 0.10000000000000001.
    EXPECT_EQ(text.rfind("{\"polygons\":[{\"points\":[{\"x\":0.1,\"y\":0.2},", 0), 0u) << text;
    expectSame(polygonsFromJson(text), kAreas);
    EXPECT_EQ(polygonsToJson({}), "{\"polygons\":[]}");
}

// Python's json reads our text and writes it back with its own number formatting; we read that.
TEST(MotionPolygons, PythonReadsAndWritesTheSameAreas) {
    QNTest::TempDir dir;
    const auto ours = dir.path() / "ours.json";
    const auto theirs = dir.path() / "theirs.json";
    {
        // The inner block closes the file before Python opens it; until fclose the text may still
        // sit in the stream's buffer.
        FILE* f = std::fopen(ours.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        const std::string text = polygonsToJson(kAreas);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    // Python ends with a non-zero status when json.load throws, so a result of 0 also proves that
    // our text is valid JSON. Its floats are written in the shortest form that reads back to the
    // same double, which is why exact comparison still holds afterwards.
    const std::string command =
        "/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
        "json.dump(d, open(sys.argv[2], \"w\"), indent=2)' " +
        ours.string() + " " + theirs.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    expectSame(polygonsFromJson(QNTest::readText(theirs)), kAreas);
}

struct TextCase {
    const char* name;
    std::string text;
    // An empty list means that no polygon may come out.
    Polygons expected;
};

class MotionPolygonTexts : public testing::TestWithParam<TextCase> {};

TEST_P(MotionPolygonTexts, ReadsWhatTheTextHolds) {
    expectSame(polygonsFromJson(GetParam().text), GetParam().expected);
}

// Quarters, halves and 1 are exact in binary, so the quoted, plain and exponent spellings must all
// give these very values.
const Polygon kTriangle = {{0.25, 0.5}, {0.75, 0.5}, {0.5, 1.0}};
const std::string kTriangleJson = R"({"points":[{"x":0.25,"y":0.5},{"x":0.75,"y":0.5},{"x":0.5,"y":1}]})";

// The lambda at the end makes each name part of a test name, so names must be unique and use only
// letters, digits and underscores. One bad point costs its whole polygon, as in PointWithoutY, but
// not the polygons before it.
INSTANTIATE_TEST_SUITE_P(
    Texts, MotionPolygonTexts,
    testing::Values(
        TextCase{"Empty", "", {}}, TextCase{"Spaces", " \r\n\t", {}}, TextCase{"EmptyObject", "{}", {}},
        TextCase{"NoPolygons", R"({"polygons":[]})", {}},
        // The property-tree writer quotes every value; spaces and other members are allowed.
        TextCase{
            "QuotedNumbers",
            "\xEF\xBB\xBF{ \"version\": {\"a\":[1,true,null]},\n \"polygons\": [ { \"name\": \"door\", "
            "\"points\": [ {\"x\": \"0.25\", \"y\": \"0.5\"}, {\"y\":\"0.5\",\"x\":\"0.75\", \"z\":\"1\"}, "
            "{\"x\": \"0.5\", \"y\": \"1.000000\"} ] } ] }",
            {kTriangle}},
        TextCase{"ExponentsAndNegatives",
                 R"({"polygons":[{"points":[{"x":-2.5e-1,"y":1E0}]}]})",
                 {{{-0.25, 1.0}}}},
        TextCase{"TwoPolygonKeys",
                 "{\"polygons\":[" + kTriangleJson + "],\"polygons\":[" + kTriangleJson + "]}",
                 {kTriangle, kTriangle}},
        // What was read before a fault stays; the polygon in progress does not.
        TextCase{"MalformedAfterOnePolygon",
                 "{\"polygons\":[" + kTriangleJson + ",{\"points\":[{\"x\":0.1,",
                 {kTriangle}},
        TextCase{"GarbageAfterObject", "{\"polygons\":[" + kTriangleJson + "]} trailing", {kTriangle}},
        TextCase{"BooleanCoordinate",
                 "{\"polygons\":[" + kTriangleJson + R"(,{"points":[{"x":true,"y":0}]}]})",
                 {kTriangle}},
        TextCase{"WordInString",
                 "{\"polygons\":[" + kTriangleJson + R"(,{"points":[{"x":"left","y":0}]}]})",
                 {kTriangle}},
        TextCase{"NaNString",
                 "{\"polygons\":[" + kTriangleJson + R"(,{"points":[{"x":"nan","y":0}]}]})",
                 {kTriangle}},
        TextCase{"NumberTooLarge", R"({"polygons":[{"points":[{"x":1e999,"y":0}]}]})", {}},
        TextCase{"PointWithoutY", R"({"polygons":[{"points":[{"x":0.5}]}]})", {}},
        TextCase{"PolygonsNotAList", R"({"polygons":{"points":[]}})", {}},
        TextCase{"PointsNotAList", R"({"polygons":[{"points":{"x":0,"y":0}}]})", {}},
        TextCase{"NotJson", "motion everywhere", {}},
        TextCase{"TopLevelArray", "[" + kTriangleJson + "]", {}},
        TextCase{"UnterminatedString", R"({"polygons":[{"poi)", {}},
        TextCase{"DeepNestingInSkippedMember",
                 "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}",
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A text of 100,000 points is cut at the bound: the polygons before the long one stay.
TEST(MotionPolygons, TooManyPointsKeepsEarlierPolygons) {
    // The text is well-formed to its end, so only the limit on points can explain why the second
    // polygon is missing.
    std::string text = "{\"polygons\":[" + kTriangleJson + ",{\"points\":[";
    for (int i = 0; i < 100000; ++i) text += (i ? ",{\"x\":0.5,\"y\":0.5}" : "{\"x\":0.5,\"y\":0.5}");
    text += "]}]}";
    expectSame(polygonsFromJson(text), {kTriangle});

    // One polygon of exactly the maximum number of points must still be read: the limit is
    // inclusive.
    Polygons atBound(1);
    atBound[0].assign(QNLib::Analytics::kMaxMotionAreaPoints, {0.5, 0.25});
    EXPECT_EQ(polygonsFromJson(polygonsToJson(atBound)).size(), 1u);
}

TEST(MotionPolygons, WriterLeavesOutNonFinitePoints) {
    // One non-finite coordinate is enough to drop a point, since JSON has no spelling for NaN or
    // infinity. Of the three points only {0.1, 0.2} stays, and the polygon itself is kept.
    const Polygons areas = {{{0.5, NAN}, {0.1, 0.2}, {INFINITY, 0.0}}};
    expectSame(polygonsFromJson(polygonsToJson(areas)), {{{0.1, 0.2}}});
}

}  // namespace
