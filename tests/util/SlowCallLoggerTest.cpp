// The slow-call guard with a clock that the test sets.
#include <gtest/gtest.h>

#include <stdexcept>

#include "QNLib/Util/SlowCallLogger.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::SlowCallLogger;
using QNTest::LogCapture;

TEST(SlowCallLogger, LogsOnlyScopesOfFourSecondsOrMore) {
    struct Case {
        std::int64_t elapsed;
        const char* expected;  // nullptr: no line
    };
    const Case cases[] = {
        {0, nullptr},
        {3, nullptr},
        {-60, nullptr},  // the wall clock was set back
        {4, "Storage.cpp(12): slow(4) + Storage::removeOld"},
        {125, "Storage.cpp(12): slow(125) + Storage::removeOld"},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        std::int64_t now = 1000000;
        {
            SlowCallLogger guard("/src/QNLib/Storage.cpp", 12, "Storage::removeOld", [&now] { return now; });
            now += c.elapsed;
        }
        const auto lines = capture.lines();
        if (c.expected == nullptr) {
            EXPECT_TRUE(lines.empty()) << c.elapsed;
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.elapsed;
            EXPECT_EQ(LogCapture::withoutDate(lines[0]), c.expected);
        }
    }
}

TEST(SlowCallLogger, SwallowsItsOwnErrors) {
    LogCapture capture;
    int calls = 0;
    const auto throwsAt = [&calls](int failingCall) {
        return [&calls, failingCall]() -> std::int64_t {
            if (++calls == failingCall) throw std::runtime_error("clock");
            return calls * 10;
        };
    };
    EXPECT_NO_THROW({ SlowCallLogger guard("A.cpp", 1, "start fails", throwsAt(1)); });
    calls = 0;
    EXPECT_NO_THROW({ SlowCallLogger guard("A.cpp", 2, "end fails", throwsAt(2)); });
    EXPECT_TRUE(capture.lines().empty());
}

TEST(SlowCallLogger, LogsWhileAnExceptionLeavesTheScope) {
    LogCapture capture;
    std::int64_t now = 0;
    EXPECT_THROW(
        {
            SlowCallLogger guard("B.cpp", 3, "Recorder::save", [&now] { return now; });
            now = 5;
            throw std::runtime_error("disk");
        },
        std::runtime_error);
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(LogCapture::withoutDate(capture.lines()[0]), "B.cpp(3): slow(5) + Recorder::save");
}

TEST(SlowCallLogger, DefaultClockDoesNotLogAQuickScope) {
    LogCapture capture;
    { SlowCallLogger guard("C.cpp", 4, "quick"); }
    EXPECT_TRUE(capture.lines().empty());
}

}  // namespace
