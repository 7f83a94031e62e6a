// Sample times from a stream's clock held to the wall clock: spacing follows the stream through
// jitter, bursts and stalls; new time bases, reordering and clocks that cannot be followed fall
// back to the arrival time.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "QNLib/Util/StreamClock.h"

using QNLib::Util::StreamClock;

namespace {

constexpr double kT0 = 800000000.0;  // seconds since 2001, as the recorder's times
constexpr int64_t kPicture = 3600;   // 25 pictures a second at 90 kHz

struct Stamped {
    std::vector<double> times, arrivals;
};

// Picture k carries k * kPicture ticks (from `base`) and arrives at arrival(k).
template <typename Arrival>
Stamped run(StreamClock& clock, int count, Arrival arrival, int64_t base = 0) {
    Stamped s;
    for (int k = 0; k < count; ++k) {
        const double a = arrival(k);
        s.arrivals.push_back(a);
        s.times.push_back(clock.stamp(base + k * kPicture, a));
    }
    return s;
}

void expectSpacing(const Stamped& s, size_t from, size_t to, double low, double high) {
    for (size_t k = std::max<size_t>(from, 1); k < to && k < s.times.size(); ++k) {
        const double d = s.times[k] - s.times[k - 1];
        ASSERT_GE(d, low) << "picture " << k;
        ASSERT_LE(d, high) << "picture " << k;
    }
}

TEST(StreamClock, SpacingFollowsTheStreamWhateverTheArrival) {
    struct Case {
        const char* name;
        double (*arrival)(int);
    };
    const Case cases[] = {
        // A thread that was busy now and then: 0 to 30 ms late.
        {"jitter", [](int k) { return kT0 + 0.04 * k + 0.05 + 0.03 * ((k * 7919) % 13) / 12.0; }},
        // The first second comes in one burst (a probe's read-ahead), then live pictures.
        {"burst at start", [](int k) { return kT0 + (k < 25 ? 0.0 : 0.04 * (k - 25) + 0.001); }},
        // A stall of 1.5 s mid-stream; the backlog then arrives at once.
        {"stall", [](int k) { return kT0 + 0.04 * k + (k >= 200 && k < 238 ? 0.04 * (238 - k) : 0.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamClock clock(90000);
        const Stamped s = run(clock, 2000, c.arrival);
        // At most the slew per picture off the stream's own 40 ms.
        expectSpacing(s, 0, s.times.size(), 0.04 - StreamClock::kSlewSeconds - 1e-6,
                      0.04 + StreamClock::kSlewSeconds + 1e-6);
        for (size_t k = 0; k < s.times.size(); ++k)
            ASSERT_LE(std::fabs(s.times[k] - s.arrivals[k]), StreamClock::kMaxDeviationSeconds) << k;
        // Once settled the times are within the dead band around the arrivals (a lead of a
        // burst at the start stays: the stream keeps its spacing).
        EXPECT_LE(s.times.back(), s.arrivals.back() + StreamClock::kLeadSeconds + 1e-6);
        EXPECT_GE(s.times.back(), s.arrivals.back() - StreamClock::kDelaySeconds - 1e-6);
        EXPECT_FALSE(clock.stampsOnArrival());
    }
}

// A server that sends most of a second at once when the session starts (as VLC does), then live
// pictures: the lead stays, and every step is the stream's own.
TEST(StreamClock, ALeadFromABurstAtTheStartKeepsTheSpacingExactly) {
    StreamClock clock(90000);
    const Stamped s = run(clock, 1500, [](int k) { return kT0 + (k < 20 ? 0.0 : 0.04 * (k - 20) + 0.002); });
    expectSpacing(s, 0, s.times.size(), 0.04 - 1e-6, 0.04 + 1e-6);
    EXPECT_NEAR(s.times.back() - s.arrivals.back(), 0.8 - 0.002, 1e-6);
}

TEST(StreamClock, UnitsOfOnePictureShareItsTime) {
    StreamClock clock(90000);
    EXPECT_EQ(clock.stamp(0, kT0), kT0);
    const double first = clock.stamp(kPicture, kT0 + 0.05);
    EXPECT_EQ(clock.stamp(kPicture, kT0 + 0.051), first);
    EXPECT_EQ(clock.stamp(kPicture, kT0 + 0.052), first);
    EXPECT_GT(clock.stamp(2 * kPicture, kT0 + 0.08), first);
}

TEST(StreamClock, RtpTimestampsGoOnAcrossTheirWrap) {
    StreamClock clock(90000);
    uint32_t ts = 0xffffffffu - 5 * kPicture;
    double last = 0;
    for (int k = 0; k < 20; ++k, ts += kPicture) {
        const double t = clock.stampRtp(ts, kT0 + 0.04 * k);
        if (k > 0) {
            EXPECT_NEAR(t - last, 0.04, 1e-6) << k;
        }
        last = t;
    }
    EXPECT_FALSE(clock.stampsOnArrival());
}

TEST(StreamClock, NewTimeBaseStartsAgainFromTheArrival) {
    StreamClock clock(90000);
    run(clock, 50, [](int k) { return kT0 + 0.04 * k; });
    // The camera restarted its encoder: hours forward, then far back.
    EXPECT_EQ(clock.stamp(int64_t{90000} * 3600 * 5, kT0 + 2.0), kT0 + 2.0);
    EXPECT_NEAR(clock.stamp(int64_t{90000} * 3600 * 5 + kPicture, kT0 + 2.04), kT0 + 2.04, 1e-6);
    EXPECT_EQ(clock.stamp(7, kT0 + 2.08), kT0 + 2.08);
    EXPECT_FALSE(clock.stampsOnArrival());
}

TEST(StreamClock, ReorderedTimestampsKeepTheirPresentationTimes) {
    // B-frames in decoding order: I P B B P B B carry 0, 3, 1, 2, 6, 4, 5 pictures' worth of
    // ticks. Each picture gets its own time; the latest time never steps back.
    StreamClock clock(90000);
    const int64_t order[] = {0, 3, 1, 2, 6, 4, 5, 9, 7, 8};
    double shown[10] = {};
    for (int k = 0; k < 10; ++k) {
        const double arrival = kT0 + 0.04 * k + 0.01;
        const double t = clock.stamp(order[k] * kPicture, arrival);
        // A picture that arrives before its time is moved back by the slew at most.
        EXPECT_NEAR(t - kT0 - 0.01, 0.04 * order[k], StreamClock::kSlewSeconds * k + 1e-6) << k;
        // A slice of the same picture, later: the same time.
        EXPECT_EQ(clock.stamp(order[k] * kPicture, arrival + 0.001), t) << k;
        shown[order[k]] = t;
    }
    // In presentation order the pictures keep the stream's spacing.
    for (int k = 1; k < 10; ++k)
        EXPECT_NEAR(shown[k] - shown[k - 1], 0.04, 2 * StreamClock::kSlewSeconds) << k;
    EXPECT_FALSE(clock.stampsOnArrival());
}

// A camera stopped for 15 s sends what it made meanwhile at once: 375 pictures in 2.5 s. They
// keep the camera's spacing, never step back, and the live pictures after them follow on.
TEST(StreamClock, BacklogAfterAStallKeepsTheStreamsSpacing) {
    StreamClock clock(90000);
    const auto arrival = [](int k) {
        if (k < 100) return kT0 + 0.04 * k;
        if (k < 475) return kT0 + 0.04 * 99 + 15.0 + (k - 100) * (2.5 / 375);
        return kT0 + 0.04 * k;  // live again, on time
    };
    const Stamped s = run(clock, 700, arrival);
    expectSpacing(s, 0, s.times.size(), 0.04 - StreamClock::kSlewSeconds - 1e-6,
                  0.04 + StreamClock::kSlewSeconds + 1e-6);
    EXPECT_NEAR(s.times[699], s.arrivals[699], StreamClock::kDelaySeconds + 1e-6);
    EXPECT_FALSE(clock.stampsOnArrival());
}

// A camera whose clock stood still while it was away: after a second of pictures that do not
// catch up, the time is taken again from the arrival, forwards.
TEST(StreamClock, PausedClockIsTakenAgainFromTheArrival) {
    StreamClock clock(90000);
    const auto arrival = [](int k) { return kT0 + 0.04 * k + (k >= 100 ? 15.0 : 0.0); };
    const Stamped s = run(clock, 200, arrival);
    for (size_t k = 1; k < s.times.size(); ++k) ASSERT_GT(s.times[k], s.times[k - 1]) << k;
    // Within a check and a picture of its return, the stream is on the arrival's time again.
    const size_t back = 100 + static_cast<size_t>((StreamClock::kBacklogCheckSeconds + 0.04) / 0.04) + 1;
    for (size_t k = back; k < s.times.size(); ++k) ASSERT_NEAR(s.times[k], s.arrivals[k], 1e-6) << k;
    EXPECT_FALSE(clock.stampsOnArrival());
}

TEST(StreamClock, ClockThatCannotBeFollowedEndsOnArrival) {
    // A camera whose clock runs 20 % slow: the time falls behind by 8 ms a picture.
    StreamClock clock(90000);
    double worst = 0;
    for (int k = 0; k < 25 * 120; ++k) {
        const double a = kT0 + 0.04 * k;
        worst = std::max(worst, std::fabs(clock.stamp(k * kPicture * 8 / 10, a) - a));
    }
    EXPECT_LE(worst, StreamClock::kMaxDeviationSeconds + 1e-6);
    EXPECT_TRUE(clock.stampsOnArrival());

    // A clock 100 ppm slow is followed for an hour.
    StreamClock drifting(90000);
    worst = 0;
    for (int k = 0; k < 25 * 3600; ++k) {
        const double a = kT0 + 0.04 * k * (1 + 1e-4);
        worst = std::max(worst, std::fabs(drifting.stamp(k * kPicture, a) - a));
    }
    EXPECT_LE(worst, StreamClock::kDelaySeconds + 0.01);
    EXPECT_FALSE(drifting.stampsOnArrival());
}

TEST(StreamClock, NoRateMeansArrivalTimes) {
    StreamClock clock(0);
    EXPECT_TRUE(clock.stampsOnArrival());
    EXPECT_EQ(clock.stamp(0, kT0), kT0);
    EXPECT_EQ(clock.stamp(90000, kT0 + 0.3), kT0 + 0.3);
}

}  // namespace
