// The log of repeated failures: the first line of a run, the counted repeats at most once an
// interval, the end of the run, and keys that fail apart.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QNLib/Util/RepeatedFailureLog.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::Logger;
using QNLib::LogLevel;
using QNLib::Util::RepeatedFailureLog;
using QNTest::LogCapture;
using namespace std::chrono_literals;

const RepeatedFailureLog::Clock::time_point kStart{std::chrono::hours(1000)};

std::vector<std::string> withoutDates(const std::vector<std::string>& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines)
        out.push_back(LogCapture::levelOf(line) + " " + LogCapture::withoutDate(line));
    return out;
}

// A camera down for 4 min 12 s, tried every second: five lines in all, whatever the pace.
TEST(RepeatedFailureLog, OneRunGivesItsStartARepeatAMinuteAndItsEnd) {
    LogCapture capture;
    RepeatedFailureLog log;
    int written = 0;
    for (int second = 0; second < 251; ++second)
        written +=
            log.failed("Cam.cpp", 7, "camera 3", second < 200 ? "Connection refused" : "No route to host",
                       kStart + std::chrono::seconds(second));
    EXPECT_EQ(log.failures("camera 3"), 251u);
    EXPECT_TRUE(log.ended("Cam.cpp", 9, "camera 3", "reachable again", kStart + 252s));
    EXPECT_EQ(written, 5);
    const std::vector<std::string> expected = {
        "error Cam.cpp(7): camera 3: Connection refused + ",
        "error Cam.cpp(7): camera 3: Connection refused (60 times in the last 1 min 0 s) + ",
        "error Cam.cpp(7): camera 3: Connection refused (60 times in the last 1 min 0 s) + ",
        "error Cam.cpp(7): camera 3: Connection refused (60 times in the last 1 min 0 s) + ",
        "error Cam.cpp(7): camera 3: No route to host (60 times in the last 1 min 0 s) + ",
        "info Cam.cpp(9): camera 3 reachable again after 4 min 12 s, 251 attempts + ",
    };
    EXPECT_EQ(withoutDates(capture.lines()), expected);
    EXPECT_EQ(log.failures("camera 3"), 0u);
}

// Slower retries than the interval: each failure is a line of its own, counting one time.
TEST(RepeatedFailureLog, RetriesSlowerThanTheIntervalAreEachLogged) {
    LogCapture capture;
    RepeatedFailureLog log(10s);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(log.failed("F.cpp", 1, "camera 1", "timed out", kStart + i * 30s));
    const auto lines = withoutDates(capture.lines());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "error F.cpp(1): camera 1: timed out (1 time in the last 30 s) + ");
}

TEST(RepeatedFailureLog, KeysFailAndEndApart) {
    LogCapture capture;
    RepeatedFailureLog log(60s, LogLevel::Warning);
    EXPECT_FALSE(log.ended("F.cpp", 1, "camera 1", "reachable again", kStart));  // no run: no line
    EXPECT_TRUE(log.failed("F.cpp", 2, "camera 1", "refused", kStart));
    EXPECT_TRUE(log.failed("F.cpp", 2, "camera 2", "refused", kStart + 1s));  // a key of its own
    EXPECT_FALSE(log.failed("F.cpp", 2, "camera 1", "refused", kStart + 2s));
    log.forget("camera 2");
    EXPECT_EQ(log.failures("camera 2"), 0u);
    EXPECT_FALSE(log.ended("F.cpp", 3, "camera 2", "reachable again", kStart + 3s));
    EXPECT_TRUE(log.ended("F.cpp", 3, "camera 1", "reachable again", kStart + 3s));
    // After its end a failure begins a new run, logged at once.
    EXPECT_TRUE(log.failed("F.cpp", 4, "camera 1", "refused", kStart + 4s));
    const std::vector<std::string> expected = {
        "warning F.cpp(2): camera 1: refused + ",
        "warning F.cpp(2): camera 2: refused + ",
        "info F.cpp(3): camera 1 reachable again after 3 s, 2 attempts + ",
        "warning F.cpp(4): camera 1: refused + ",
    };
    EXPECT_EQ(withoutDates(capture.lines()), expected);
}

// Below the logger's level the runs are still counted, and nothing is written.
TEST(RepeatedFailureLog, LinesBelowTheLevelAreCountedNotWritten) {
    LogCapture capture;
    RepeatedFailureLog log(60s, LogLevel::Warning);
    Logger::setLevel(LogLevel::Error);
    EXPECT_TRUE(log.failed("F.cpp", 1, "camera 1", "refused", kStart));
    EXPECT_FALSE(log.failed("F.cpp", 1, "camera 1", "refused", kStart + 1s));
    EXPECT_TRUE(log.ended("F.cpp", 2, "camera 1", "reachable again", kStart + 2s));
    Logger::setLevel(Logger::kDefaultLevel);
    EXPECT_TRUE(capture.lines().empty());
}

TEST(RepeatedFailureLog, ConcurrentFailuresAreAllCounted) {
    LogCapture capture;
    RepeatedFailureLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log] {
            for (int i = 0; i < 1000; ++i) log.failed("F.cpp", 1, "camera 1", "refused", kStart);
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(log.failures("camera 1"), 4000u);
    EXPECT_EQ(capture.lines().size(), 1u);
}

TEST(DescribeDuration, LargestUnitAndTheOneBelow) {
    const std::pair<int64_t, const char*> cases[] = {
        {-5, "0 s"},         {0, "0 s"},          {59, "59 s"},
        {60, "1 min 0 s"},   {252, "4 min 12 s"}, {3599, "59 min 59 s"},
        {3600, "1 h 0 min"}, {7507, "2 h 5 min"}, {86399, "23 h 59 min"},
        {86400, "1 d 0 h"},  {100000, "1 d 3 h"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(QNLib::Util::describeDuration(std::chrono::seconds(seconds)), text) << seconds;
}

}  // namespace
