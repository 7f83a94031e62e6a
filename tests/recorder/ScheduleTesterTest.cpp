// The week schedule test in the process's time zone, with TZ set by the test: UTC, a zone with
// summer time and the hours around its clock changes, times before 1970, and texts of a wrong
// length.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "QNLib/Recorder/Schedule/ScheduleTester.h"
#include "QNLib/Util/QNTime.h"

namespace {

using namespace QNLib;

// Central European time with its summer time rules, spelled out so no zone files are needed.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";

// Ticks of a UTC date and time.
uint64_t utc(int year, int month, int day, int hour, int minute = 0, int second = 0) {
    struct tm t {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return kFiletimeOf1970 + static_cast<uint64_t>(timegm(&t)) * kTicksPerSecond;
}

// A schedule with only the hours given on.
std::string onlyHours(std::initializer_list<int> indices) {
    std::string s(ScheduleTester::kLength, '0');
    for (int i : indices) s[static_cast<size_t>(i)] = '1';
    return s;
}

class ScheduleTesterTest : public testing::Test {
protected:
    void SetUp() override {
        const char* old = std::getenv("TZ");
        hadTz_ = old != nullptr;
        if (old) oldTz_ = old;
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char* tz) {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool hadTz_ = false;
    std::string oldTz_;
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
        {"Monday 09:30", utc(2026, 1, 5, 9, 30), true},
        {"Monday 09:00:00 exactly", utc(2026, 1, 5, 9), true},
        {"Monday 09:59:59.9", utc(2026, 1, 5, 9, 59, 59) + 9'999'999, true},
        {"Monday 10:00", utc(2026, 1, 5, 10), false},
        {"Monday 08:59:59", utc(2026, 1, 5, 8, 59, 59), false},
        {"Sunday 09:30", utc(2026, 1, 4, 9, 30), false},
        {"next Monday 09:30", utc(2026, 1, 12, 9, 30), true},
        {"a Monday in 1970", utc(1970, 1, 5, 9, 30), true},
        {"a Monday before 2001", utc(2000, 1, 3, 9, 30), true},
    };
    for (const Case& c : cases) EXPECT_EQ(monday9.isIn(c.time), c.in) << c.name;
    // Saturday 23:xx is the last character, Sunday 00:xx the first.
    const ScheduleTester ends(onlyHours({0, 167}));
    EXPECT_TRUE(ends.isIn(utc(2026, 1, 10, 23, 59)));
    EXPECT_TRUE(ends.isIn(utc(2026, 1, 11, 0, 1)));
    EXPECT_FALSE(ends.isIn(utc(2026, 1, 11, 1, 0)));
}

TEST_F(ScheduleTesterTest, LocalHoursWithSummerTime) {
    zone(kCet);
    const ScheduleTester monday9(onlyHours({kMonday * 24 + 9}));
    EXPECT_TRUE(monday9.isIn(utc(2026, 1, 5, 8, 30)));   // winter: 09:30 CET
    EXPECT_FALSE(monday9.isIn(utc(2026, 1, 5, 9, 30)));  // 10:30 CET
    EXPECT_TRUE(monday9.isIn(utc(2026, 7, 6, 7, 30)));   // summer: 09:30 CEST
    EXPECT_FALSE(monday9.isIn(utc(2026, 7, 6, 8, 30)));
    // The zone counts at each call: the same moment in UTC is another hour.
    zone("UTC");
    EXPECT_TRUE(monday9.isIn(utc(2026, 7, 6, 9, 30)));
    EXPECT_FALSE(monday9.isIn(utc(2026, 7, 6, 7, 30)));
}

// 2026-03-29 (a Sunday) 01:00 UTC: 02:00 CET becomes 03:00 CEST, local hour 2 never happens.
// 2026-10-25 (a Sunday) 01:00 UTC: 03:00 CEST becomes 02:00 CET, local hour 2 happens twice.
TEST_F(ScheduleTesterTest, HoursAroundTheClockChanges) {
    zone(kCet);
    const ScheduleTester hour1(onlyHours({kSunday * 24 + 1}));
    const ScheduleTester hour2(onlyHours({kSunday * 24 + 2}));
    const ScheduleTester hour3(onlyHours({kSunday * 24 + 3}));
    EXPECT_TRUE(hour1.isIn(utc(2026, 3, 29, 0, 59, 59)));  // 01:59:59 CET
    EXPECT_FALSE(hour2.isIn(utc(2026, 3, 29, 0, 59, 59)));
    EXPECT_TRUE(hour3.isIn(utc(2026, 3, 29, 1, 0, 0)));  // 03:00:00 CEST
    for (int minute = 0; minute < 60; ++minute)
        EXPECT_FALSE(hour2.isIn(utc(2026, 3, 29, 1, minute))) << minute;

    EXPECT_TRUE(hour2.isIn(utc(2026, 10, 25, 0, 30)));  // 02:30 CEST
    EXPECT_TRUE(hour2.isIn(utc(2026, 10, 25, 1, 30)));  // 02:30 CET, the hour again
    EXPECT_FALSE(hour3.isIn(utc(2026, 10, 25, 1, 30)));
    EXPECT_TRUE(hour3.isIn(utc(2026, 10, 25, 2, 0)));    // 03:00 CET
    EXPECT_TRUE(hour1.isIn(utc(2026, 10, 24, 23, 30)));  // 01:30 CEST
}

TEST_F(ScheduleTesterTest, BeforeNineteenSeventyAndWrongTexts) {
    zone("UTC");
    const ScheduleTester always(std::string(ScheduleTester::kLength, '1'));
    EXPECT_TRUE(always.isValid());
    EXPECT_TRUE(always.isIn(kFiletimeOf1970));
    EXPECT_FALSE(always.isIn(kFiletimeOf1970 - 1));
    EXPECT_FALSE(always.isIn(0));
    EXPECT_TRUE(always.isIn(utc(9999, 12, 31, 23, 59)));
    EXPECT_FALSE(ScheduleTester(std::string(ScheduleTester::kLength, '0')).isIn(utc(2026, 1, 5, 9)));
    // Any character but "0" is on.
    EXPECT_TRUE(ScheduleTester(std::string(ScheduleTester::kLength, 'x')).isIn(utc(2026, 1, 5, 9)));
    for (size_t length : {size_t{0}, size_t{1}, size_t{167}, size_t{169}, size_t{1000}}) {
        const ScheduleTester wrong(std::string(length, '1'));
        EXPECT_FALSE(wrong.isValid()) << length;
        EXPECT_FALSE(wrong.isIn(utc(2026, 1, 10, 23, 30))) << length;  // Saturday 23:xx: index 167
    }
}

}  // namespace
