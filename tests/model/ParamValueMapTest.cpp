// ParamValueMap: entries in code order, the stored copy of the name, and the integer and double
// text forms (against the C library and Python's "%f").
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Container/QNParamValueMap.h"
#include "tests/support/TestSupport.h"

using QNLib::ParamName;
using QNLib::ParamValueMap;

TEST(ParamValueMap, KeepsEntriesInCodeOrderAndCountsEmptyTextAsSet) {
    ParamValueMap map;
    // Port goes in before Name although its code is higher, so the order checked below can't be
    // the order of insertion.
    map.set(QNLib::Port, "80");
    map.set(QNLib::Name, "Door");
    map.set(QNLib::Comment, "");
    map.set(QNLib::Port, "8080");
    // Four calls leave three entries, as the second Port value replaces the first.
    ASSERT_EQ(map.size(), 3);
    EXPECT_TRUE(map.has(QNLib::Comment));
    EXPECT_FALSE(map.has(QNLib::Address));

    const std::pair<ParamName, const char*> expected[] = {
        {QNLib::Name, "Door"}, {QNLib::Port, "8080"}, {QNLib::Comment, ""}};
    for (int i = 0; i < map.size(); ++i) {
        ParamName code{};
        std::string text;
        ASSERT_EQ(map.getAt(i, code, text), 0);
        EXPECT_EQ(code, expected[i].first);
        EXPECT_EQ(text, expected[i].second);
    }
    // Both outputs start with known values to show that a failed getAt leaves them alone. Valid
    // indexes run from 0 to size() - 1.
    ParamName code = QNLib::Id;
    std::string text = "untouched";
    EXPECT_EQ(map.getAt(map.size(), code, text), -1);
    EXPECT_EQ(map.getAt(-1, code, text), -1);
    EXPECT_EQ(code, QNLib::Id);
    EXPECT_EQ(text, "untouched");

    // tryGet tells an entry with empty text from a missing one. get returns "" for both, so it
    // can't be used to test for presence.
    EXPECT_TRUE(map.tryGet(QNLib::Comment, text));
    EXPECT_EQ(text, "");
    text = "untouched";
    EXPECT_FALSE(map.tryGet(QNLib::Address, text));
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(map.get(QNLib::Address), "");
    EXPECT_EQ(map.find(QNLib::Address), nullptr);
}

TEST(ParamValueMap, StoredNameOutlivesClearAndRemove) {
    ParamValueMap map;
    map.set(QNLib::Name, "Lobby");
    map.set(QNLib::Id, "3");
    // Drops both entries but keeps the stored copy of the name, which has to be read through
    // getStoredName from here on.
    map.clear();
    EXPECT_EQ(map.size(), 0);
    EXPECT_EQ(map.getStoredName(), "Lobby");

    map.set(QNLib::Name, "Garage");
    // At this point the map has no Name entry while the stored copy is "Garage". Loading "Attic"
    // then fills the entry only, so the two can differ.
    map.remove(QNLib::Name);
    ParamValueMap::Map loaded{{QNLib::Name, "Attic"}};
    map.replaceEntries(loaded);
    EXPECT_EQ(map.get(QNLib::Name), "Attic");
    EXPECT_EQ(map.getStoredName(), "Garage") << "only set() changes the stored name";
}

TEST(ParamValueMap, ReadsIntegersAsAtoiDoes) {
    struct Case {
        const char* text;
        int value;
    };
    // Leading white space is skipped, then one sign may stand directly before the digits: "- 5"
    // and "+-5" give 0. Reading stops at the first other character, so "0x10" gives 0, "3.9" gives
    // 3 and "1e3" gives 1.
    const Case cases[] = {
        {"42", 42},
        {" \t\n\v\f\r42abc", 42},
        {"-7", -7},
        {"+3", 3},
        {"", 0},
        {"abc", 0},
        {"- 5", 0},
        {"+-5", 0},
        {"0x10", 0},
        {"007", 7},
        {"3.9", 3},
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"1e3", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParamValueMap::intFromText(c.text), c.value) << c.text;
        // The table stays within int's range because atoi is a usable reference only there.
        EXPECT_EQ(ParamValueMap::intFromText(c.text), std::atoi(c.text)) << c.text << " (C library)";
    }
    // Past int's range atoi's result is undefined; ours saturates.
    EXPECT_EQ(ParamValueMap::intFromText("2147483648"), INT_MAX);
    EXPECT_EQ(ParamValueMap::intFromText("99999999999999999999999"), INT_MAX);
    EXPECT_EQ(ParamValueMap::intFromText("-99999999999999999999999"), INT_MIN);
    // A view does not read past its end.
    EXPECT_EQ(ParamValueMap::intFromText(std::string_view("123", 2)), 12);
}

TEST(ParamValueMap, ReadsSixtyFourBitIntegersAsAtollDoes) {
    // No expected numbers are listed, since atoll supplies them. 3221225472 is past INT_MAX, so a
    // detour through int would show.
    const char* const cases[] = {
        "42", " -7x", "", "abc", "3221225472", "-3221225472", "9223372036854775807", "-9223372036854775808",
        "007"};
    for (const char* text : cases)
        EXPECT_EQ(ParamValueMap::int64FromText(text), std::atoll(text)) << text << " (C library)";
    // One past the largest value. atoll's result is undefined here, so the limit itself is the
    // expected answer.
    EXPECT_EQ(ParamValueMap::int64FromText("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(ParamValueMap::int64FromText("99999999999999999999999"), INT64_MAX);
    EXPECT_EQ(ParamValueMap::int64FromText("-9223372036854775809"), INT64_MIN);
    EXPECT_EQ(ParamValueMap::int64FromText(std::string_view("123", 2)), 12);
}

TEST(ParamValueMap, ReadsDoublesAsAtofDoes) {
    struct Case {
        const char* text;
        double value;
    };
    // Hex and infinity are accepted, a comma ends the number, and 1e400 is too large for a double
    // and becomes infinity. Exact comparison is fair because both sides must round to the same
    // nearest double.
    const Case cases[] = {
        {"1.5", 1.5}, {" -2.25e2x", -225.0}, {"1,5", 1.0},        {".5", 0.5},         {"abc", 0.0},
        {"", 0.0},    {"0x10", 16.0},        {"1e400", HUGE_VAL}, {"-inf", -HUGE_VAL}, {"30.000000", 30.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParamValueMap::doubleFromText(c.text), c.value) << c.text;
        EXPECT_EQ(ParamValueMap::doubleFromText(c.text), std::atof(c.text)) << c.text << " (C library)";
    }
    // NaN is unequal even to itself, so it can't be a row in the table above.
    EXPECT_TRUE(std::isnan(ParamValueMap::doubleFromText("nan")));
    // The view ends after "2.7", so the 5 behind it must not be read.
    EXPECT_EQ(ParamValueMap::doubleFromText(std::string_view("2.75", 3)), 2.7);
}

// Python's "%f" is the reference for the text form of doubles; the values travel as hex floats so
// both sides see the same bits.
TEST(ParamValueMap, WritesDoublesAsPythonPercentF) {
    // Among the values are a negative zero, whose sign must survive, numbers too small for six
    // decimals, and numbers near a tie such as 0.1234565, where the exact binary value decides the
    // last digit.
    const double values[] = {0.0,
                             -0.0,
                             0.1,
                             1.5,
                             -2.25,
                             30.0,
                             1.0 / 3.0,
                             2.5e-7,
                             5e-7,
                             1e-7,
                             0.0000015,
                             123456789.123456789,
                             1e20,
                             -1e300,
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(),
                             0.1234565,
                             2.0000005,
                             1e15 + 0.3};
    QNTest::TempDir dir;
    const auto input = dir.path() / "values.txt";
    {
        // The inner block closes the stream, so the whole file is written out before Python opens
        // it.
        std::ofstream out(input);
        // Ample for "%a": the longest form of a double, such as -0x1.fffffffffffffp+1023, takes 24
        // characters.
        char hex[64];
        for (double v : values) {
            std::snprintf(hex, sizeof hex, "%a", v);
            out << hex << '\n';
        }
    }
    // The script needs a real line break after the import because Python allows no for statement
    // behind a semicolon. The path is passed as an argument in single quotes, apart from the
    // script text.
    const std::string command =
        "/usr/bin/python3 -c \"import sys\nfor l in open(sys.argv[1]): "
        "print('%f' % float.fromhex(l.strip()))\" '" +
        input.string() + "'";
    // The deleter is pclose, so the child is waited for even when an assertion leaves the test
    // early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::vector<std::string> expected;
    // The largest double has 309 digits before the point, so its text is 316 characters long and
    // one fgets call takes the whole line.
    char line[1024];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        expected.push_back(text);
    }
    // Checked before the loop, so that a Python run that fails or stops early is reported here and
    // the two lists pair up index by index.
    ASSERT_EQ(expected.size(), std::size(values));
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ParamValueMap::doubleText(values[i]), expected[i]);
}

TEST(ParamValueMap, TypedValuesRoundTripThroughText) {
    ParamValueMap map;
    map.setInt(QNLib::Port, -8080);
    // INT_MIN has no positive counterpart in int, so writing it by negating the value first would
    // overflow.
    map.setInt(QNLib::Width, INT_MIN);
    map.setDouble(QNLib::Angle, 12.5);
    EXPECT_EQ(map.get(QNLib::Port), "-8080");
    EXPECT_EQ(map.getInt(QNLib::Port), -8080);
    EXPECT_EQ(map.get(QNLib::Width), "-2147483648");
    EXPECT_EQ(map.getInt(QNLib::Width), INT_MIN);
    EXPECT_EQ(map.get(QNLib::Angle), "12.500000");
    // 12.5 is exact in binary and needs one decimal, so six decimals lose nothing. A value such as
    // 1.0 / 3.0 would not come back equal.
    EXPECT_EQ(map.getDouble(QNLib::Angle), 12.5);
    // The integer is read from the text "12.500000" and stops at the point, so the fraction is cut
    // off.
    EXPECT_EQ(map.getInt(QNLib::Angle), 12);
    // A missing entry reads as 0, the same as a stored zero; has() tells them apart.
    EXPECT_EQ(map.getInt(QNLib::Height), 0);
    EXPECT_EQ(map.getDouble(QNLib::Height), 0.0);
}
