// The viewer's date tools against Python's datetime, their readers' bad texts, the local calendar
// over summer-time changes, and the UTF-8 check of the C-string bridge.
#include "viewer/Classes/ObjC/QNObjCTools.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/Util/QNTime.h"
#include "tests/model/TimeReference.h"

namespace {

using QNTest::doubleText;
using QNTest::parseDouble;

// Turns a readable time into the number the tools work with. parse3339 reports success as 0, and a
// text it refuses fails the calling test without stopping it.
double at(const char* rfc3339) {
    double date = 0;
    EXPECT_EQ(QNLib::Util::parse3339(rfc3339, date), 0) << rfc3339;
    return date;
}

// Seconds from 2001-01-01T00:00:00Z, negative before it. The values at both ends step over the
// limits of a four-digit year, and -0.0005 lies half a millisecond before the origin, where
// cutting and rounding down part ways.
const double kDates[] = {0,
                         441860645.5,
                         441860645.678,
                         -0.0005,
                         478440000.25,    // 2016-02-29T12:00:00.250
                         -3182198400.0,   // 1900-03-01
                         -12622780800.0,  // 1601-01-01
                         -63113904000.0,  // 0001-01-01, the first day with a text
                         -63113904000.001,
                         252423993599.9995,  // the last millisecond of 9999
                         252423993600.0,
                         std::numeric_limits<double>::quiet_NaN()};

TEST(ObjCTools, WritersAndReadersMatchDatetime) {
    std::vector<std::string> queries;
    for (const double d : kDates) queries.push_back("O " + doubleText(d));
    // One call answers all queries in the order sent, so py[i] belongs to kDates[i].
    const std::vector<QNTest::Answer> py = QNTest::askPython(queries);
    for (size_t i = 0; i < std::size(kDates); ++i) {
        const double date = kDates[i];
        SCOPED_TRACE("date " + doubleText(date));
        const QNTest::Answer& p = py[i];
        // The fields are the three texts (plain, with milliseconds, RFC 2822), then the date to
        // the millisecond and the date to the second. The count is asserted before any field is
        // indexed.
        ASSERT_EQ(p.size(), 5u);
        EXPECT_EQ(QNObjCTools::string3339ZFromDate(date), p[0]);
        EXPECT_EQ(QNObjCTools::string3339ZWithMillisecondsFromDate(date), p[1]);
        EXPECT_EQ(QNObjCTools::string2822FromDate(date), p[2]);
        // A date outside the writable years has an empty text, which the comparisons above have
        // covered. There is nothing to read back.
        if (p[0].empty()) continue;
        // Read back: to the second, and to the millisecond shown.
        EXPECT_EQ(QNObjCTools::dateFrom3339Z(p[0]), parseDouble(p[4]));
        // The plain reader accepts a fraction as well, so it must return the millisecond value
        // p[3] here and not the whole second p[4].
        EXPECT_EQ(QNObjCTools::dateFrom3339Z(p[1]), parseDouble(p[3]));
        EXPECT_EQ(QNObjCTools::dateFrom3339ZWithMilliseconds(p[1]), parseDouble(p[3]));
        EXPECT_EQ(QNObjCTools::dateFrom2822(p[2]), parseDouble(p[3]));
        // The millisecond form is the core's text wherever the core writes one.
        const std::string core = QNLib::Util::ReftimeTo3339Z(date);
        // The core leaves some dates without a text, and for those there is nothing to compare.
        if (!core.empty()) {
            EXPECT_EQ(core, p[1]);
        }
    }
}

enum class Reader { Rfc3339, Rfc3339Ms, Rfc2822, Plasec };

struct ReadCase {
    Reader reader;
    std::string text;
    std::optional<const char*> date;  // as an RFC 3339 text for the core's reader; none: nil
};

// The switch names every Reader and has no default, so a compiler can warn when a new one is left
// out here.
std::optional<double> readWith(Reader reader, const std::string& text) {
    switch (reader) {
        case Reader::Rfc3339:
            return QNObjCTools::dateFrom3339Z(text);
        case Reader::Rfc3339Ms:
            return QNObjCTools::dateFrom3339ZWithMilliseconds(text);
        case Reader::Rfc2822:
            return QNObjCTools::dateFrom2822(text);
        case Reader::Plasec:
            return QNObjCTools::dateFromPlasec(text);
    }
    // Reached only by a value outside the enumeration; it gives every path a return.
    return std::nullopt;
}

TEST(ObjCTools, ReadersTrimAndRefuseBadTexts) {
    // Blanks at both ends are dropped first, then at most one "Z". Fractions are cut, not rounded:
    // .67891 gives .678, and .5 means 500 milliseconds. Calendar checks apply too, so 29 February
    // passes in 2016 and fails in 2015. The Plasec reader takes the first 14 characters after
    // trimming, so 13 are too few and 17 are enough.
    const ReadCase cases[] = {
        {Reader::Rfc3339, " \t2015-01-02T03:04:05.500Z \n", "2015-01-02T03:04:05.500Z"},  // the fall-back
        {Reader::Rfc3339, "2015-01-02T03:04:05", "2015-01-02T03:04:05Z"},
        {Reader::Rfc3339, "2015-01-02T03:04:05ZZ", std::nullopt},  // only one "Z" is dropped
        {Reader::Rfc3339, "2015-01-02T03:04:05+01:00", std::nullopt},
        {Reader::Rfc3339, "2015-01-02 03:04:05Z", std::nullopt},
        {Reader::Rfc3339, "2015-02-29T03:04:05Z", std::nullopt},
        {Reader::Rfc3339, "2016-02-29T23:59:59Z", "2016-02-29T23:59:59Z"},
        {Reader::Rfc3339, "2015-01-02T24:00:00Z", std::nullopt},
        {Reader::Rfc3339, "", std::nullopt},
        {Reader::Rfc3339, " \n ", std::nullopt},
        {Reader::Rfc3339, "Z", std::nullopt},
        {Reader::Rfc3339Ms, "2015-01-02T03:04:05.5Z", "2015-01-02T03:04:05.500Z"},
        {Reader::Rfc3339Ms, "2015-01-02T03:04:05.67891Z", "2015-01-02T03:04:05.678Z"},
        {Reader::Rfc3339Ms, "2015-01-02T03:04:05Z", std::nullopt},
        {Reader::Rfc3339Ms, "2015-01-02T03:04:05.Z", std::nullopt},
        {Reader::Rfc3339Ms, "2015-1-02T03:04:05.500Z", std::nullopt},
        {Reader::Rfc2822, "Fri, 02 Jan 2015 03:04:05.500Z", "2015-01-02T03:04:05.500Z"},
        {Reader::Rfc2822, "fri, 02 JAN 2015 03:04:05.500", "2015-01-02T03:04:05.500Z"},
        {Reader::Rfc2822, "Fri, 02 Foo 2015 03:04:05.500Z", std::nullopt},
        {Reader::Rfc2822, "Fri, 2 Jan 2015 03:04:05.500Z", std::nullopt},
        {Reader::Rfc2822, "Friday, 02 Jan 2015 03:04:05.500Z", std::nullopt},
        {Reader::Plasec, "20150102030405999", "2015-01-02T03:04:05Z"},  // the first 14 characters
        {Reader::Plasec, " 20150102030405\n", "2015-01-02T03:04:05Z"},
        {Reader::Plasec, "2015010203040", std::nullopt},
        {Reader::Plasec, "20151302030405", std::nullopt},
        {Reader::Plasec, "", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("\"" + c.text + "\"");
        const std::optional<double> date = readWith(c.reader, c.text);
        if (c.date) {
            // An empty optional never equals a number, so a reader that wrongly refuses fails here
            // without being dereferenced.
            EXPECT_EQ(date, at(*c.date));
        } else {
            EXPECT_EQ(date, std::nullopt);
        }
    }
}

TEST(ObjCTools, PatternsUseFixedDigitsAndEnglishNames) {
    const double date = at("2015-01-02T15:44:05.625Z");
    // The number of repeated letters sets the width: "s" gives 5 and "ss" gives 05. Fractions are
    // cut or filled with zeros, so .625 becomes 6, 62 or 6250. Text in single quotes is copied,
    // and two quotes stand for one. No time zone is set in this test, so the writer has to work in
    // UTC, as +0000 shows.
    const struct {
        const char* pattern;
        const char* text;
    } cases[] = {
        {"yyyy-MM-dd", "2015-01-02"},
        {"EEEE d MMMM yy", "Friday 2 January 15"},
        {"EEE, MMM d", "Fri, Jan 2"},
        {"hh:mm a", "03:44 PM"},
        {"H:m:s", "15:44:5"},
        {"'at' HH'h' ''mm''", "at 15h '44'"},
        {"ss.S SS SSSS", "05.6 62 6250"},
        {"yyyyMMdd'T'HHmmssZ", "20150102T154405+0000"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(QNObjCTools::stringFromDate(date, c.pattern), c.text) << c.pattern;
    // Midnight is hour 12 on the twelve-hour clock, not 0.
    EXPECT_EQ(QNObjCTools::stringFromDate(at("2015-01-02T00:04:05Z"), "h a"), "12 AM");
}

TEST(ObjCTools, RoundsInTheLocalCalendarAcrossSummerTime) {
    // A POSIX rule: five hours behind UTC, four from the second Sunday in March to the first
    // Sunday in November. The expected times below depend on it.
    QNTest::ScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    // Rounding goes down, never to the nearest: 37:42 by one minute gives 37, and by 60 minutes
    // gives the full hour before. By 15 it is 37 - 37 % 15 = 30, with seconds and fraction
    // dropped. To the day, local midnight on 2 January is 05:00 UTC.
    const struct {
        const char* date;
        int minutes;  // 0: to the day
        const char* rounded;
    } cases[] = {
        {"2015-01-02T15:37:42.250Z", 15, "2015-01-02T15:30:00Z"},  // 10:37:42 local to 10:30:00
        {"2015-01-02T15:37:42.250Z", 1, "2015-01-02T15:37:00Z"},
        {"2015-01-02T15:37:42Z", 60, "2015-01-02T15:00:00Z"},
        {"2015-01-02T15:37:42Z", 0, "2015-01-02T05:00:00Z"},
        // The day summer time begins: local midnight was still standard time.
        {"2015-03-08T16:00:00Z", 0, "2015-03-08T05:00:00Z"},
        // The day it ends: midnight was summer time.
        {"2015-11-01T17:00:00Z", 0, "2015-11-01T04:00:00Z"},
        // 01:37 comes twice that night; each stays in its own offset.
        {"2015-11-01T05:37:10Z", 15, "2015-11-01T05:30:00Z"},
        {"2015-11-01T06:37:10Z", 15, "2015-11-01T06:30:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.date) + " by " + std::to_string(c.minutes));
        const double date = at(c.date);
        // Zero is only this table's mark for whole days and is not passed to roundDate as a step.
        const double rounded =
            c.minutes == 0 ? QNObjCTools::roundDateToDay(date) : QNObjCTools::roundDate(date, c.minutes);
        // Comparing texts makes a failure readable as dates and ignores differences too small to
        // show in the text.
        EXPECT_EQ(QNLib::Util::ReftimeTo3339Z(rounded), QNLib::Util::ReftimeTo3339Z(at(c.rounded)));
    }
}

TEST(ObjCTools, CStringsMustBeUtf8) {
    EXPECT_EQ(QNObjCTools::CStr2NSStr(nullptr), std::nullopt);
    // A length doesn't make a null pointer readable; the answer is still none.
    EXPECT_EQ(QNObjCTools::CStr2NSStr(nullptr, 3), std::nullopt);
    // The bytes sit in a std::string so that a row can contain a zero byte. The literal with "Gr"
    // is split because a hex escape takes every hex digit after it and would swallow the "e".
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"camera 1", true},
        {"Gr\xc3\xbc\xc3\x9f"
         "e \xe2\x82\xac \xf0\x9f\x93\xb7",
         true},  // 2-, 3- and 4-byte forms
        {std::string("a\0b", 3), true},
        {"\xff", false},
        {"\x80", false},
        {"\xc0\xaf", false},          // overlong "/"
        {"\xe0\x80\xaf", false},      // overlong "/"
        {"\xed\xa0\x80", false},      // a UTF-16 surrogate
        {"\xf4\x90\x80\x80", false},  // past U+10FFFF
        {"\xe2\x82", false},          // cut short
        {"abc\xc3", false},
        {"\xc3(", false},
    };
    for (const auto& c : cases) {
        const auto text = QNObjCTools::CStr2NSStr(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(text.has_value(), c.valid) << QNTest::hex(c.bytes);
        if (c.valid) {
            // Accepted text must come back byte for byte, zero bytes included.
            EXPECT_EQ(*text, c.bytes);
        }
    }
    EXPECT_EQ(QNObjCTools::CStr2NSStr("caf\xc3\xa9"), std::string("caf\xc3\xa9"));
    // 0xE9 opens a three-byte sequence, but the text ends there. This form takes no length, so the
    // closing zero marks the end.
    EXPECT_EQ(QNObjCTools::CStr2NSStr("caf\xe9"), std::nullopt);
}

}  // namespace
