// Time conversions and texts against Python's datetime (tests/model/time_reference.py computes
// every expected value at run time), the bad texts, cloud object names and the locale.
#include "QNLib/Util/QNTime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <chrono>
#include <cmath>
#include <limits>
#include <locale>
#include <string>
#include <vector>

#include "tests/model/TimeReference.h"

namespace {

using QNLib::Util::Time;
using QNTest::Answer;
using QNTest::askPython;
using QNTest::doubleText;
using QNTest::hex;
using QNTest::parseDouble;
using QNTest::parseTicks;
using QNTest::ScopedTimeZone;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Central European time: a summer time whose standard-time name the local text still shows.
constexpr const char* kTimeZone = "CET-1CEST,M3.5.0,M10.5.0/3";

struct ReftimeCase {
    double reftime;
    const char* text;  // the expected RFC 3339 text where it is worth stating; Python decides all
};

const ReftimeCase kReftimes[] = {
    {0, "2001-01-01T00:00:00.000Z"},
    {441860645.5, "2015-01-02T03:04:05.500Z"},
    {441860645.678, "2015-01-02T03:04:05.677Z"},  // a hair below .678: cut, not rounded
    {441860645.0, nullptr},
    {-0.5, "2000-12-31T23:59:59.500Z"},
    {-0.0005, "2000-12-31T23:59:59.999Z"},  // cut towards the earlier millisecond, not to 2001
    {-1e-7, nullptr},                       // one tick before 2001
    {1e-7, nullptr},
    {-26438401.0, nullptr},     // 2000-02-29T23:59:59
    {478440000.25, nullptr},    // 2016-02-29T12:00:00.250
    {-3056054400.0, nullptr},   // 1904-02-29
    {-3182198400.0, nullptr},   // 1900-03-01, the day after 1900-02-28
    {12596277600.0, nullptr},   // 2400-02-29T06:00:00
    {-978307200.0, nullptr},    // 1970-01-01
    {-978307200.001, nullptr},  // just before 1970
    {-978307199.999, nullptr},
    {-978307201.0, nullptr},
    {457444800.0, nullptr},                        // 2015-07-01T12:00:00, summer time in the test's zone
    {347068800.0, nullptr},                        // 2012-01-01
    {-12622780800.0, "1601-01-01T00:00:00.000Z"},  // filetime 0
    {-12622780799.9999999, nullptr},
    {-12622780800.5, "1600-12-31T23:59:59.500Z"},  // before the filetimes: no ticks, but a text
    {-18965750400.0, "1400-01-01T00:00:00.000Z"},  // first time with a text
    {-18965750400.001, ""},
    {252423993599.9995, "9999-12-31T23:59:59.999Z"},  // last time with a text
    {252423993600.0, ""},
    {1.8e12, ""},  // a filetime, but past the year 9999
    {1.9e12, ""},  // past the last filetime
    {1e300, ""},
    {-1e300, ""},
    {kNaN, ""},
    {kInf, ""},
    {-kInf, ""},
};

const uint64_t kTicks[] = {0,
                           1,
                           QNLib::kFiletimeOf1970,
                           QNLib::kFiletimeOf2001,
                           QNLib::kFiletimeOf2001 - 1,
                           QNLib::Util::kFiletimeOf2012,
                           2650467743999999999ULL,  // 9999-12-31T23:59:59.9999999
                           2650467744000000000ULL,  // 10000-01-01
                           std::numeric_limits<uint64_t>::max()};

// Checks everything a filetime gives against Python's answer to "T <ticks>".
void expectTicksMatch(uint64_t ticks, const Answer& py) {
    ASSERT_EQ(py.size(), 5u);
    const Time time(ticks);
    EXPECT_EQ(time.toReftime(), parseDouble(py[0]));
    EXPECT_EQ(QNLib::filetimeToAbsoluteTime(ticks), parseDouble(py[0]));
    EXPECT_EQ(time.to3339Z(), py[1]);
    EXPECT_EQ(QNLib::Util::ticksTo3339Z(ticks), py[1]);
    EXPECT_EQ(time.toDayString(), py[2]);
    EXPECT_EQ(time.toFileNameString(), py[3]);
    EXPECT_EQ(time.toLocalString(), py[4]);
}

TEST(TimeReference, ReferenceTimesAndFiletimesGiveDatetimeTexts) {
    ScopedTimeZone zone(kTimeZone);
    std::vector<std::string> queries;
    for (const auto& c : kReftimes) {
        queries.push_back("R " + doubleText(c.reftime));
        const Time time = Time::fromReftime(c.reftime);
        queries.push_back("T " + std::to_string(time.getTicks()));
        queries.push_back("P " + hex(QNLib::Util::ReftimeTo3339Z(c.reftime)));
        queries.push_back("F " + hex(time.toFileNameString()));
    }
    for (const uint64_t ticks : kTicks) queries.push_back("T " + std::to_string(ticks));
    const std::vector<Answer> py = askPython(queries);

    size_t i = 0;
    for (const auto& c : kReftimes) {
        SCOPED_TRACE("reference time " + doubleText(c.reftime));
        const Answer& r = py[i++];
        ASSERT_EQ(r.size(), 2u);
        const std::string text = QNLib::Util::ReftimeTo3339Z(c.reftime);
        EXPECT_EQ(text, r[0]);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        const Time time = Time::fromReftime(c.reftime);
        EXPECT_EQ(time.getTicks(), parseTicks(r[1]));
        EXPECT_EQ(Time(c.reftime), time);
        EXPECT_EQ(QNLib::absoluteTimeToFiletime(c.reftime), time.getTicks());
        expectTicksMatch(time.getTicks(), py[i++]);

        // The text reads back to the millisecond it shows.
        const Answer& p = py[i++];
        double back = kNaN;
        EXPECT_EQ(QNLib::Util::parse3339(text, back), p[0] == "ok" ? 0 : -1);
        if (p[0] == "ok") {
            EXPECT_EQ(back, parseDouble(p[1]));
            EXPECT_EQ(Time::from3339(text).getTicks(), parseTicks(p[2]));
        }
        // So does the file-name form.
        EXPECT_EQ(Time::fromFileNameString(time.toFileNameString()).getTicks(), parseTicks(py[i++][0]));
    }
    for (const uint64_t ticks : kTicks) {
        SCOPED_TRACE("filetime " + std::to_string(ticks));
        expectTicksMatch(ticks, py[i++]);
    }
}

TEST(TimeReference, FiletimeOf2001IsReferenceTimeZero) {
    const Time time(QNLib::kFiletimeOf2001);
    EXPECT_EQ(time.toReftime(), 0.0);
    EXPECT_EQ(Time::fromReftime(0.0), time);
    EXPECT_EQ(time.toDayString(), "20010101");
    EXPECT_EQ(Time(QNLib::kFiletimeOf1970).toReftime(), -978307200.0);
}

TEST(TimeReference, LocalTextShowsStandardZoneNameInSummer) {
    ScopedTimeZone zone(kTimeZone);
    EXPECT_EQ(Time::fromReftime(457444800.0).toLocalString(), "Wed Jul  1 14:00:00 2015 CET");
    EXPECT_EQ(Time::fromReftime(441860645.5).toLocalString(), "Fri Jan  2 04:04:05 2015 CET");
}

// Other threads' local-time conversions rewrite the C library's zone names as they go: the text
// keeps its zone all the same (the recordings' and the exports' subtitles are made beside them).
TEST(TimeReference, LocalTextKeepsItsZoneWhileOtherThreadsConvert) {
    // A zone read from its file: every conversion recomputes the names from the file's table.
    ScopedTimeZone zone("Europe/Berlin");
    std::atomic<bool> stop{false};
    std::vector<std::thread> converters;
    for (int t = 0; t < 3; ++t) {
        converters.emplace_back([&stop, t] {
            time_t when = 1435752000 + t * 86400 * 100;
            while (!stop) {
                struct tm local {};
                localtime_r(&when, &local);
                when += 3600 * 24 * 30;
            }
        });
    }
    int wrong = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string text = Time::fromReftime(457444800.0 + i * 3600.0).toLocalString();
        if (text.size() < 4 || text.compare(text.size() - 4, 4, " CET") != 0) ++wrong;
    }
    stop = true;
    for (std::thread& t : converters) t.join();
    EXPECT_EQ(wrong, 0);
}

struct TextCase {
    std::string text;
    bool reads;  // stated here as well, so that a lenient reference cannot hide a lenient reader
};

const TextCase kRfc3339Texts[] = {
    {"2015-01-02T03:04:05Z", true},
    {"2015-01-02T03:04:05.5Z", true},
    {"2015-01-02T03:04:05.678+02:00", true},  // the offset is ignored: taken as UTC
    {"2015-01-02T03:04:05", true},
    {"2015-01-02t03:04:05Z", true},
    {"2015-01-02 03:04:05Z", true},
    {"  2015-01-02T03:04:05Z", true},
    {"2015-01-02T03:04:05.1234567Z", true},  // cut to the microsecond
    {"2015-01-02T03:04:05.Z", true},
    {"2016-02-29T23:59:59.999Z", true},
    {"1400-01-01T00:00:00Z", true},
    {"9999-12-31T23:59:59.999999Z", true},
    {"1601-01-01T00:00:00.000Z", true},
    {"1500-06-01T00:00:00Z", true},  // reads, but has no filetime
    {"", false},
    {"garbage", false},
    {"2015-01-02", false},
    {"2015-01-02T03:04", false},
    {"2015-1-2T3:4:5", false},
    {"2015-13-02T03:04:05Z", false},
    {"2015-00-02T03:04:05Z", false},
    {"2015-02-29T03:04:05Z", false},
    {"2015-04-31T03:04:05Z", false},
    {"2015-01-02T24:00:00Z", false},
    {"2015-01-02T25:04:05Z", false},
    {"2015-01-02T03:60:05Z", false},
    {"2015-01-02T03:04:60Z", false},
    {"2015x01x02T03:04:05Z", false},
    {"2015-01-02X03:04:05Z", false},
    {"2015-01-02T03.04.05Z", false},
    {"1399-12-31T23:59:59Z", false},
    {"0000-01-01T00:00:00Z", false},
    {"10000-01-01T00:00:00Z", false},
    {"+2015-01-02T03:04:05Z", false},
    {"2015-01-02T-3:04:05Z", false},
    {std::string("2015-01-02\0T03:04:05Z", 21), false},
    {"\xef\xbc\x92\xef\xbc\x90\xef\xbc\x91\xef\xbc\x95-01-02T03:04:05Z", false},  // full-width digits
};

const TextCase kDateTexts[] = {
    {"2015-01-02", true},  {"2016-02-29", true},  {"2015-01-02T10:00:00Z", true},
    {"1601-01-02", true},  {"1600-12-31", false},  // before the filetimes
    {"2015-02-29", false}, {"2015-1-2", false},   {"2015/01/02", false},
    {"", false},           {"1399-12-31", false}, {"20150102", false},
};

const TextCase kFileNameTexts[] = {
    {"20150102/030405500", true},  {"20150102/030405500_15000_7", true},
    {"20150102x030405500", true},  // the separator is never looked at
    {"16010101/000000001", true},  // 0 ticks would be no time  {"20150102/03040550", false},
    {"20150102/25040550_", false}, {"2015010a/030405500", false},
    {"20150230/030405500", false}, {"", false},
};

TEST(TimeReference, TextsReadLikeDatetimeAndBadTextsGiveNoTime) {
    std::vector<std::string> queries;
    for (const auto& c : kRfc3339Texts) queries.push_back("P " + hex(c.text));
    for (const auto& c : kDateTexts) queries.push_back("D " + hex(c.text));
    for (const auto& c : kFileNameTexts) queries.push_back("F " + hex(c.text));
    const std::vector<Answer> py = askPython(queries);

    size_t i = 0;
    for (const auto& c : kRfc3339Texts) {
        SCOPED_TRACE("RFC 3339 text \"" + c.text + "\"");
        const Answer& p = py[i++];
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0], c.reads ? "ok" : "fail");
        double reftime = 12345;
        const int rc = QNLib::Util::parse3339(c.text, reftime);
        const double value = QNLib::Util::parse3339(c.text);
        if (p[0] == "ok") {
            ASSERT_EQ(p.size(), 3u);
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(reftime, parseDouble(p[1]));
            EXPECT_EQ(value, parseDouble(p[1]));
            EXPECT_EQ(Time::from3339(c.text).getTicks(), parseTicks(p[2]));
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(reftime, 12345);  // untouched
            EXPECT_TRUE(std::isnan(value));
            EXPECT_EQ(Time::from3339(c.text).getTicks(), 0u);
        }
    }
    for (const auto& c : kDateTexts) {
        SCOPED_TRACE("date text \"" + c.text + "\"");
        const uint64_t expected = parseTicks(py[i++][0]);
        EXPECT_EQ(expected != 0, c.reads);
        EXPECT_EQ(Time::fromDate(c.text).getTicks(), expected);
    }
    for (const auto& c : kFileNameTexts) {
        SCOPED_TRACE("file-name text \"" + c.text + "\"");
        const uint64_t expected = parseTicks(py[i++][0]);
        EXPECT_EQ(expected != 0, c.reads);
        EXPECT_EQ(Time::fromFileNameString(c.text).getTicks(), expected);
    }
}

struct ObjectNameCase {
    const char* name;
    int result;
    int deviceId;  // -99: left alone
    int eventId;
    const char* start;  // RFC 3339 text of the start, for Python
    int durationMs;
};

const ObjectNameCase kObjectNames[] = {
    {"c12/x/y/20150102/030405500_15000_7.mp4", 0, 12, 7, "2015-01-02T03:04:05.500Z", 15000},
    {"c12/x/y/20150102/030405500_15000.mp4", 0, 12, 0, "2015-01-02T03:04:05.500Z", 15000},
    {"c12/x/y/20150102/030405500_1500_3.mov", 0, 12, 3, "2015-01-02T03:04:05.500Z", 1500},
    {"c/x/y/20160229/235959999_0_1.jpg", 0, 0, 1, "2016-02-29T23:59:59.999Z", 0},
    {"c99999999999/x/y/20150102/030405500_10_2.mp4", 0, 2147483647, 2, "2015-01-02T03:04:05.500Z", 10},
    {"c12/x/y/20150102/030405500_15000_7.MP4", -1, -99, -99, nullptr, 0},
    {"c12/x/y/20150102/030405500_15000_7.txt", -1, -99, -99, nullptr, 0},
    {"c12/x/20150102/030405500_15000_7.mp4", -2, -99, -99, nullptr, 0},
    {"c12/x/y/z/20150102/030405500_15000_7.mp4", -2, -99, -99, nullptr, 0},
    {"c12/x/y/20150102/03040550_1.mov", -3, -99, -99, nullptr, 0},
    {"c12/x/y/2015010a/030405500_15000_7.mp4", -3, -99, -99, nullptr, 0},
    {"c12/x/y/20151302/030405500_15000_7.mp4", -3, -99, -99, nullptr, 0},
    {"c12/x/y/20150102/250405500_15000_7.mp4", -3, -99, -99, nullptr, 0},
    {"c12/x/y/20150102/03040550012.jpg", -4, 12, -99, nullptr, 0},
};

TEST(TimeReference, StorageObjectNamesGiveTimesAndIds) {
    std::vector<std::string> queries;
    for (const auto& c : kObjectNames)
        if (c.start) queries.push_back("E " + hex(c.start) + " " + std::to_string(c.durationMs));
    const std::vector<Answer> py = askPython(queries);

    size_t i = 0;
    for (const auto& c : kObjectNames) {
        SCOPED_TRACE(c.name);
        uint64_t start = 1;
        uint64_t end = 1;
        int deviceId = -99;
        int eventId = -99;
        EXPECT_EQ(QNLib::Util::parseStorageObjectName(c.name, start, end, &deviceId, &eventId), c.result);
        EXPECT_EQ(deviceId, c.deviceId);
        EXPECT_EQ(eventId, c.eventId);
        if (c.start) {
            const Answer& e = py[i++];
            ASSERT_EQ(e.size(), 2u);
            EXPECT_EQ(start, parseTicks(e[0]));
            EXPECT_EQ(end, parseTicks(e[1]));
            EXPECT_EQ(QNLib::Util::ticksTo3339Z(start), c.start);
        } else {
            EXPECT_EQ(start, 1u);
            EXPECT_EQ(end, 1u);
        }
    }
    uint64_t start = 0;
    uint64_t end = 0;
    EXPECT_EQ(QNLib::Util::parseStorageObjectName("c12/x/y/20150102/030405500_15000_7.mp4", start, end), 0);
}

// A locale that writes 1.234,5: what the viewer's user locale may set process-wide.
struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

TEST(TimeReference, UserLocaleDoesNotReachTexts) {
    const std::locale old = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    const std::string text = QNLib::Util::ReftimeTo3339Z(441860645.5);
    const double back = QNLib::Util::parse3339("2015-01-02T03:04:05.5Z");
    const std::string day = Time::fromReftime(441860645.5).toDayString();
    const uint64_t date = Time::fromDate("2015-01-02").getTicks();
    std::locale::global(old);
    EXPECT_EQ(text, "2015-01-02T03:04:05.500Z");
    EXPECT_EQ(back, 441860645.5);
    EXPECT_EQ(day, "20150102");
    EXPECT_EQ(date, Time::fromReftime(441849600.0).getTicks());
}

TEST(Time, NowIsTheSystemClock) {
    const auto ticksOf = [](std::chrono::system_clock::time_point t) {
        return static_cast<uint64_t>(
                   std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100) +
               QNLib::kFiletimeOf1970;
    };
    const uint64_t before = ticksOf(std::chrono::system_clock::now());
    const uint64_t now = Time::now().getTicks();
    const uint64_t after = ticksOf(std::chrono::system_clock::now());
    // The clock is read in double precision: exact to some 32 ticks.
    EXPECT_GE(now + 32, before);
    EXPECT_LE(now, after + 32);
}

TEST(Time, DividesDurationsAndComparesUnsigned) {
    const Time::Division d = Time::divide(10.5, 3.0);
    EXPECT_EQ(d.quotient, 3);
    EXPECT_EQ(d.remainder, 15'000'000);
    const Time::Division n = Time::divide(-10.5, 3.0);
    EXPECT_EQ(n.quotient, -3);
    EXPECT_EQ(n.remainder, -15'000'000);
    const Time::TickDivision t = Time::divideTicks(25, 10);
    EXPECT_EQ(t.quotient, 2u);
    EXPECT_EQ(t.remainder, 5u);

    const Time early(uint64_t{1});
    const Time late(std::numeric_limits<uint64_t>::max());
    EXPECT_TRUE(late.greater(early));
    EXPECT_TRUE(early < late);
    EXPECT_FALSE(late < early);
    EXPECT_TRUE(early != late);
    Time cleared = late;
    cleared.clear();
    EXPECT_EQ(cleared, Time());
}

}  // namespace
