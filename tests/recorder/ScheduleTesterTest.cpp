// The week schedule test in the process's time zone, with TZ set by the test: UTC, a zone with
// summer time and the hours around its clock changes, times before 1970, and texts of a wrong
// length.
#include <gtest/gtest.h>

#include <string>

#include "QNLib/Recorder/Schedule/ScheduleTester.h"
#include "QNLib/Util/QNTime.h"
#include "tests/recorder/RecorderTestSupport.h"

namespace {

using namespace QNLib;

using QNTest::kCentralEurope;
using QNTest::utcTicks;

// A schedule with only the hours given on.
std::string onlyHours(std::initializer_list<int> indices) {
    std::string s(ScheduleTester::kLength, '0');
    for (int i : indices) s[static_cast<size_t>(i)] = '1';
    return s;
}

class ScheduleTesterTest : public testing::Test {
protected:
    static void zone(const char* tz) { QNTest::ScopedTimeZone::set(tz); }

private:
    QNTest::ScopedTimeZone tz_{"UTC"};
};

constexpr int kMonday = 1, kSunday = 0;

TEST_F(ScheduleTesterTest, HoursOfTheWeekInUtc) {
    zone("UTC");
    const ScheduleTester monday9(onlyHours({kMonday * 24 + 9}));
    struct Case {
        const char* name;
        uint64_t time;
        bool in;
    };
    // 2026-01-05 is a Monday.
    const Case cases[] = {
        {"Monday 09:30", utcTicks(2026, 1, 5, 9, 30), true},
        {"Monday 09:00:00 exactly", utcTicks(2026, 1, 5, 9), true},
        {"Monday 09:59:59.9", utcTicks(2026, 1, 5, 9, 59, 59) + 9'999'999, true},
        {"Monday 10:00", utcTicks(2026, 1, 5, 10), false},
        {"Monday 08:59:59", utcTicks(2026, 1, 5, 8, 59, 59), false},
        {"Sunday 09:30", utcTicks(2026, 1, 4, 9, 30), false},
        {"next Monday 09:30", utcTicks(2026, 1, 12, 9, 30), true},
        {"a Monday in 1970", utcTicks(1970, 1, 5, 9, 30), true},
        {"a Monday before 2001", utcTicks(2000, 1, 3, 9, 30), true},
    };
    for (const Case& c : cases) EXPECT_EQ(monday9.isIn(c.time), c.in) << c.name;
    // Saturday 23:xx is the last character, Sunday 00:xx the first.
    const ScheduleTester ends(onlyHours({0, 167}));
    EXPECT_TRUE(ends.isIn(utcTicks(2026, 1, 10, 23, 59)));
    EXPECT_TRUE(ends.isIn(utcTicks(2026, 1, 11, 0, 1)));
    EXPECT_FALSE(ends.isIn(utcTicks(2026, 1, 11, 1, 0)));
}

TEST_F(ScheduleTesterTest, LocalHoursWithSummerTime) {
    zone(kCentralEurope);
    const ScheduleTester monday9(onlyHours({kMonday * 24 + 9}));
    EXPECT_TRUE(monday9.isIn(utcTicks(2026, 1, 5, 8, 30)));   // winter: 09:30 CET
    EXPECT_FALSE(monday9.isIn(utcTicks(2026, 1, 5, 9, 30)));  // 10:30 CET
    EXPECT_TRUE(monday9.isIn(utcTicks(2026, 7, 6, 7, 30)));   // summer: 09:30 CEST
    EXPECT_FALSE(monday9.isIn(utcTicks(2026, 7, 6, 8, 30)));
    // The zone counts at each call: the same moment in UTC is another hour.
    zone("UTC");
    EXPECT_TRUE(monday9.isIn(utcTicks(2026, 7, 6, 9, 30)));
    EXPECT_FALSE(monday9.isIn(utcTicks(2026, 7, 6, 7, 30)));
}

// 2026-03-29 (a Sunday) 01:00 UTC: 02:00 CET becomes 03:00 CEST, local hour 2 never happens.
// 2026-10-25 (a Sunday) 01:00 UTC: 03:00 CEST becomes 02:00 CET, local hour 2 happens twice.
TEST_F(ScheduleTesterTest, HoursAroundTheClockChanges) {
    zone(kCentralEurope);
    const ScheduleTester hour1(onlyHours({kSunday * 24 + 1}));
    const ScheduleTester hour2(onlyHours({kSunday * 24 + 2}));
    const ScheduleTester hour3(onlyHours({kSunday * 24 + 3}));
    EXPECT_TRUE(hour1.isIn(utcTicks(2026, 3, 29, 0, 59, 59)));  // 01:59:59 CET
    EXPECT_FALSE(hour2.isIn(utcTicks(2026, 3, 29, 0, 59, 59)));
    EXPECT_TRUE(hour3.isIn(utcTicks(2026, 3, 29, 1, 0, 0)));  // 03:00:00 CEST
    for (int minute = 0; minute < 60; ++minute)
        EXPECT_FALSE(hour2.isIn(utcTicks(2026, 3, 29, 1, minute))) << minute;

    EXPECT_TRUE(hour2.isIn(utcTicks(2026, 10, 25, 0, 30)));  // 02:30 CEST
    EXPECT_TRUE(hour2.isIn(utcTicks(2026, 10, 25, 1, 30)));  // 02:30 CET, the hour again
    EXPECT_FALSE(hour3.isIn(utcTicks(2026, 10, 25, 1, 30)));
    EXPECT_TRUE(hour3.isIn(utcTicks(2026, 10, 25, 2, 0)));    // 03:00 CET
    EXPECT_TRUE(hour1.isIn(utcTicks(2026, 10, 24, 23, 30)));  // 01:30 CEST
}

TEST_F(ScheduleTesterTest, BeforeNineteenSeventyAndWrongTexts) {
    zone("UTC");
    const ScheduleTester always(std::string(ScheduleTester::kLength, '1'));
    EXPECT_TRUE(always.isValid());
    EXPECT_TRUE(always.isIn(kFiletimeOf1970));
    EXPECT_FALSE(always.isIn(kFiletimeOf1970 - 1));
    EXPECT_FALSE(always.isIn(0));
    EXPECT_TRUE(always.isIn(utcTicks(9999, 12, 31, 23, 59)));
    EXPECT_FALSE(ScheduleTester(std::string(ScheduleTester::kLength, '0')).isIn(utcTicks(2026, 1, 5, 9)));
    // Any character but "0" is on.
    EXPECT_TRUE(ScheduleTester(std::string(ScheduleTester::kLength, 'x')).isIn(utcTicks(2026, 1, 5, 9)));
    for (size_t length : {size_t{0}, size_t{1}, size_t{167}, size_t{169}, size_t{1000}}) {
        const ScheduleTester wrong(std::string(length, '1'));
        EXPECT_FALSE(wrong.isValid()) << length;
        EXPECT_FALSE(wrong.isIn(utcTicks(2026, 1, 10, 23, 30))) << length;  // Saturday 23:xx: index 167
    }
}

}  // namespace
