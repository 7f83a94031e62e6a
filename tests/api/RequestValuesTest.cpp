// The conversions every handler applies to the path id, the query values and a duration: the whole
// text by an exact rule, or an exception that the API object answers with "unexpected request".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "QNLib/HttpServer/CRUD/RequestValues.h"

namespace {

namespace H = QNLib::HttpServer;

struct IntCase {
    const char* text;
    std::optional<int32_t> value;
};

TEST(RequestValues, PathIdAndIntegerQueryValues) {
    const IntCase cases[] = {
        {"0", 0},
        {"7", 7},
        {"+5", 5},
        {"-0", 0},
        {"-12", -12},
        {"007", 7},
        {"2147483647", std::numeric_limits<int32_t>::max()},
        {"-2147483648", std::numeric_limits<int32_t>::min()},
        {"2147483648", {}},
        {"-2147483649", {}},
        {"99999999999999999999", {}},
        {"", {}},
        {"abc", {}},
        {"3x", {}},
        {"12abc", {}},
        {" 5", {}},
        {"5 ", {}},
        {"+", {}},
        {"-", {}},
        {"+-5", {}},
        {"1.0", {}},
        {"1e3", {}},
        {"0x10", {}},
        {"\xD9\xA3", {}},
    };
    for (const IntCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(H::parseInt32(c.text), c.value);
        const H::QueryValues query = {{"id", c.text}};
        if (c.value) {
            EXPECT_EQ(H::pathIdValue(c.text), *c.value);
            EXPECT_EQ(H::getQueryValue<int32_t>(query, "id"), *c.value);
        } else {
            EXPECT_THROW(H::pathIdValue(c.text), H::ValueConversionError);
            EXPECT_THROW(H::getQueryValue<int32_t>(query, "id"), boost::bad_lexical_cast);
            EXPECT_THROW(H::getQueryValue<int32_t>(query, "id", 4), H::ValueConversionError);
        }
    }
}

TEST(RequestValues, BooleanQueryValues) {
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"1", true},  {"01", true},   {"+1", true},  {"0001", true}, {"+001", true},
        {"0", false}, {"000", false}, {"-0", false}, {"+0", false},  {"-000", false},
        {"true", {}}, {"false", {}},  {"10", {}},    {"-1", {}},     {"2", {}},
        {"", {}},     {"+", {}},      {"-", {}},     {"++1", {}},    {"1 ", {}},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(H::parseQueryBool(text), value);
        if (!value)
            EXPECT_THROW(H::getQueryValue<bool>({{"oldest", text}}, "oldest"), H::ValueConversionError);
    }
}

TEST(RequestValues, DoubleQueryValues) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"3600", 3600.0}, {"59.9", 59.9}, {"+0.5", 0.5},     {"-2.25", -2.25}, {".5", 0.5}, {"5.", 5.0},
        {"1e3", 1000.0},  {"1E-2", 0.01}, {"-0", 0.0},       {"", {}},         {".", {}},   {"abc", {}},
        {"nan", {}},      {"inf", {}},    {"-infinity", {}}, {"0x10", {}},     {"1e", {}},  {"1e+", {}},
        {"1,5", {}},      {" 1", {}},     {"1 ", {}},        {"1e400", {}},    {"--1", {}},
    };
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(H::parseDecimalDouble(text), value);
        if (!value)
            EXPECT_THROW(H::getQueryValue<double>({{"duration", text}}, "duration"), H::ValueConversionError);
    }
}

TEST(RequestValues, AbsentNamesThrowTheNameOrGiveTheDefault) {
    const H::QueryValues query = {{"Start", "x"}, {"flag", "1"}};
    try {
        H::getQueryValue<std::string>(query, "start");  // names are exact
        FAIL() << "no exception";
    } catch (const std::invalid_argument& ex) {
        EXPECT_STREQ(ex.what(), "start");
    }
    EXPECT_THROW(H::getQueryValue<int32_t>(query, "limit"), std::invalid_argument);
    EXPECT_EQ(H::getQueryValue<int32_t>(query, "limit", 25), 25);
    EXPECT_EQ(H::getQueryValue<bool>(query, "flag", false), true);
    EXPECT_EQ(H::getQueryValue<std::string>(query, "Start"), "x");
    EXPECT_EQ(H::getQueryValue<std::string>({{"t", "%20a+b"}}, "t"), "%20a+b");  // as stored
}

TEST(RequestValues, DurationTruncatesTowardZeroWithinThe32BitRange) {
    const std::pair<double, int32_t> kept[] = {
        {59.9, 59},
        {0.5, 0},
        {-0.5, 0},
        {-59.9, -59},
        {3600.0, 3600},
        {2147483647.9, 2147483647},
        {-2147483648.9, std::numeric_limits<int32_t>::min()},
    };
    for (const auto& [seconds, whole] : kept) EXPECT_EQ(H::durationSeconds(seconds), whole) << seconds;
    const double refused[] = {std::nan(""),
                              std::numeric_limits<double>::infinity(),
                              -std::numeric_limits<double>::infinity(),
                              2147483648.0,
                              -2147483649.0,
                              1e300};
    for (const double seconds : refused)
        EXPECT_THROW(H::durationSeconds(seconds), H::ValueConversionError) << seconds;
}

}  // namespace
