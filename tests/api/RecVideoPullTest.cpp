// The playback handler's pacing over scripted recordings: a clock and a timer the test turns by
// hand, readers that give the samples a row lists, and connections that keep what they are sent.
// Each row says when every part goes out and how the playback ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/Playback/RecordingReaders.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/RecordingConnection.h"
#include "tests/api/ScriptedPlayback.h"

namespace {

using namespace QNTest::Playback;
using QNLib::HttpServer::RecVideoPullCRUD;
using QNLib::HttpServer::Request;
using QNLib::HttpServer::Responder;
using Streamer = QNLib::HttpServer::Streamers::RecPullVideoStreamer;

// The recording's start: a whole number of seconds, so that quarter seconds add exactly.
constexpr double kStart = ScriptedRecordings::kBase;
const std::string kStartText = QNLib::Util::ReftimeTo3339Z(kStart);
// Parts carry their times to the millisecond, truncated.
constexpr double kPartTime = 1.001e-3;

// Times from kStart, one sample each, every step seconds from first to last.
std::vector<double> evenly(double first, double last, double step) {
    std::vector<double> out;
    for (int k = 0; first + k * step <= last + 1e-9; ++k) out.push_back(first + k * step);
    return out;
}

class RecVideoPullTest : public testing::Test {
protected:
    RecVideoPullTest() { crud_ = makeCrud(recordings_.settings()); }
    void TearDown() override { EXPECT_EQ(timers_.overlappingWaits(), 0); }

    std::unique_ptr<RecVideoPullCRUD> makeCrud(QNLib::HttpServer::Streamers::PullStreamSettings settings) {
        return std::make_unique<RecVideoPullCRUD>(
            nullptr, timers_.factory(), [this] { return clock_.now(); }, std::move(settings));
    }

    // A GET with the query, on a new connection; that connection.
    std::shared_ptr<QueueConnection> get(const std::string& query, int camera = 3,
                                         QNLib::AutoContainer user = {}) {
        Request request;
        request.url = "/qnnvr/video/rec/video/" + std::to_string(camera) + "?" + query;
        request.query = query;
        request.queryParams = Request::parseQueryString(query);
        request.user = user;
        auto connection = std::make_shared<QueueConnection>();
        crud_->get(request, std::make_shared<Responder>(connection), std::to_string(camera));
        return connection;
    }

    // Ticks until no playback is left (or limit ticks): the clock time of every part written on
    // connection, by its sample time.
    std::vector<Sent> play(QueueConnection& connection, int limit = 100000) {
        std::vector<Sent> sent;
        size_t parts = connection.parts().size();
        for (int i = 0; i < limit && timers_.pending(); ++i) {
            timers_.fire(clock_);
            const std::vector<double> times = connection.parts();
            for (size_t p = parts; p < times.size(); ++p) sent.push_back({clock_.now(), times[p]});
            EXPECT_LE(times.size(), parts + 1) << "two parts of one playback in one tick";
            parts = times.size();
        }
        return sent;
    }

    FakeClock clock_;
    FakeTimers timers_;
    ScriptedRecordings recordings_;
    std::unique_ptr<RecVideoPullCRUD> crud_;
};

// How a playback paces its parts: every part after the first goes out at the first tick after
// its send time, the previous one's plus the recorded interval (at most 0.5 s) over the speed.
TEST_F(RecVideoPullTest, PartsAreSpacedByTheirIntervalsOverTheSpeed) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<double> times;  // recorded, from kStart, in reading order
        std::vector<double> gaps;   // expected wall-clock gaps between parts, one per part after the first
    };
    const std::vector<double> every40ms = evenly(0, 0.4, 0.04);
    const Case cases[] = {
        {"speed 1: 40 ms apart", "speed=1", every40ms, std::vector<double>(9, 0.04)},
        {"speed 2: 20 ms apart", "speed=2", every40ms, std::vector<double>(9, 0.02)},
        {"speed 0 plays as 1", "speed=0", every40ms, std::vector<double>(9, 0.04)},
        {"no speed plays as 1", "", every40ms, std::vector<double>(9, 0.04)},
        {"speed 0.5: 80 ms apart", "speed=0.5", every40ms, std::vector<double>(9, 0.08)},
        {"30 s gap plays as 0.5 s", "", {0, 0.04, 30.04, 30.08, 30.12}, {0.04, 0.5, 0.04}},
        {"backward at -1: the same gaps", "speed=-1", {10, 9.96, 9.92, 9.88, 9.84}, {0.04, 0.04, 0.04}},
        {"backward 2-hour gap plays as 0.5 s",
         "speed=-1",
         {7300, 7299.96, 99.96, 99.92, 99.88},
         {0.04, 0.5, 0.04}},
        {"backward at -4: a quarter", "speed=-4", {10, 9.96, 9.92, 9.88, 9.84}, {0.01, 0.01, 0.01}},
        {"times stepping back play at once",
         "",
         {0, 0.04, 0.08, 0.02, 0.06, 0.10},
         {0.04, 0.04, FakeClock::kStep, FakeClock::kStep}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recordings_.script(c.times);
        auto connection = get("start=" + kStartText + (c.query.empty() ? "" : "&" + c.query));
        ASSERT_FALSE(connection->closed);
        ASSERT_EQ(crud_->playbacks().size(), 1u);
        const std::vector<Sent> sent = play(*connection);
        EXPECT_TRUE(connection->closed);
        EXPECT_TRUE(crud_->playbacks().empty());
        EXPECT_FALSE(crud_->timerArmed());
        // Every sample but the last goes out, in order.
        ASSERT_EQ(sent.size(), c.times.size() - 1);
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_NEAR(sent[i].sampleTime, kStart + c.times[i], kPartTime) << i;
        for (size_t i = 0; i + 1 < sent.size() && i < c.gaps.size(); ++i)
            EXPECT_NEAR(sent[i + 1].clock - sent[i].clock, c.gaps[i], FakeClock::kStep + 1e-6) << i;
    }
}

// The end limit: "duration" after the start, checked on the current sample before each send; a
// forward playback's limit moves earlier by what a gap skipped, a backward one never reaches it.
TEST_F(RecVideoPullTest, EndLimitRules) {
    struct Case {
        const char* name;
        std::string query;
        std::vector<double> times;
        std::optional<double> lastSent;  // from kStart; none: nothing is sent
        bool byLimit;                    // ended by the limit, not by the end of the recordings
    };
    std::vector<double> gapped = evenly(0, 1, 0.25);
    for (double t : evenly(31, 80, 0.25)) gapped.push_back(t);
    const Case cases[] = {
        {"duration 10 ends after the sample at 10 s", "duration=10&speed=4", evenly(0, 20, 0.25), 10.0, true},
        {"duration 2.5", "duration=2.5", evenly(0, 20, 0.25), 2.5, true},
        {"no duration runs to the end", "", evenly(0, 5, 0.25), 4.75, false},
        {"a 30 s gap moves the limit 29.5 s earlier", "duration=70&speed=8", gapped, 40.5, true},
        {"backward never reaches its limit", "duration=1&speed=-1", evenly(-5, 0, 0.25), -4.75, false},
        {"a negative duration ends at once", "duration=-5", evenly(0, 5, 0.25), std::nullopt, true},
        {"a huge duration never ends it", "duration=1e308", evenly(0, 5, 0.25), 4.75, false},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        if (c.query.find("speed=-") != std::string::npos) std::reverse(c.times.begin(), c.times.end());
        recordings_.script(c.times);
        auto connection = get("start=" + kStartText + (c.query.empty() ? "" : "&" + c.query));
        ASSERT_EQ(crud_->playbacks().size(), 1u);
        const std::vector<Sent> sent = play(*connection);
        EXPECT_TRUE(connection->closed);
        EXPECT_TRUE(crud_->playbacks().empty());
        if (!c.lastSent) {
            EXPECT_TRUE(sent.empty());
            continue;
        }
        ASSERT_FALSE(sent.empty());
        EXPECT_NEAR(sent.back().sampleTime, kStart + *c.lastSent, kPartTime);
        EXPECT_EQ(sent.size() < c.times.size() - 1, c.byLimit);
    }
}

// The Fault of an unbounded queue: more than the bound queued holds the playback (no part, no
// read), and it goes on where it stopped once the queue has drained.
TEST_F(RecVideoPullTest, AFullQueueHoldsThePlayback) {
    recordings_.script(evenly(0, 1, 0.04));
    auto connection = get("start=" + kStartText + "&speed=10");
    for (int i = 0; i < 10; ++i) timers_.fire(clock_);
    const size_t before = connection->parts().size();
    EXPECT_GE(before, 2u);
    connection->queuedBytes = QNLib::HttpServer::Streamers::PullStreamSettings().maxQueueBytes + 1;
    const size_t reads = recordings_.reads();
    for (int i = 0; i < 200; ++i) timers_.fire(clock_);
    EXPECT_EQ(connection->parts().size(), before);
    EXPECT_EQ(recordings_.reads(), reads);
    EXPECT_FALSE(connection->closed);
    connection->queuedBytes = QNLib::HttpServer::Streamers::PullStreamSettings().maxQueueBytes;
    play(*connection);
    const std::vector<double> parts = connection->parts();
    ASSERT_EQ(parts.size(), 25u);
    for (size_t i = 0; i < parts.size(); ++i) EXPECT_NEAR(parts[i], kStart + 0.04 * i, kPartTime);
    // A connection that says it cannot send holds it the same way.
    recordings_.script(evenly(0, 1, 0.04));
    auto ice = get("start=" + kStartText);
    ice->sendAllowed = false;
    for (int i = 0; i < 100; ++i) timers_.fire(clock_);
    EXPECT_TRUE(ice->parts().empty());
    ice->sendAllowed = true;
    play(*ice);
    EXPECT_EQ(ice->parts().size(), 25u);
}

// The timer sleeps until the next part is due, not a short tick: after a part it waits that
// part's interval over the speed (less the clock's step, which already went by), at most
// kLongestWait; a playback whose connection holds it tries again after kHeldRetry.
TEST_F(RecVideoPullTest, TheTimerSleepsUntilTheNextPartIsDue) {
    using std::chrono::microseconds;
    struct Case {
        const char* speed;
        microseconds wait;  // after the first part
    };
    const Case cases[] = {
        {"1", microseconds(40'000 - 2'000)},        {"2", microseconds(20'000 - 2'000)},
        {"0.5", microseconds(80'000 - 2'000)},      {"-1", microseconds(40'000 - 2'000)},
        {"1e-300", RecVideoPullCRUD::kLongestWait},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        std::vector<double> times = evenly(0, 1, 0.04);
        if (c.speed[0] == '-') std::reverse(times.begin(), times.end());
        recordings_.script(times);
        auto connection = get("start=" + kStartText + "&speed=" + c.speed);
        EXPECT_EQ(timers_.lastDelay(), microseconds(0)) << "a new playback is due at once";
        timers_.fire(clock_);
        ASSERT_EQ(connection->parts().size(), 1u);
        EXPECT_NEAR(static_cast<double>(timers_.lastDelay().count()), static_cast<double>(c.wait.count()),
                    100);
        crud_ = makeCrud(recordings_.settings());
    }
    // Held by a full queue once its next part is due.
    recordings_.script(evenly(0, 1, 0.04));
    auto connection = get("start=" + kStartText);
    timers_.fire(clock_);
    connection->queuedBytes = QNLib::HttpServer::Streamers::PullStreamSettings().maxQueueBytes + 1;
    for (int i = 0; i < 25; ++i) timers_.fire(clock_);
    EXPECT_EQ(connection->parts().size(), 1u);
    EXPECT_EQ(timers_.lastDelay(), std::chrono::microseconds(RecVideoPullCRUD::kHeldRetry));
}

// Queries that cannot be played: conversion errors escape as exceptions (answered "unexpected
// request" by the API object) and start nothing; refusals answer their text.
TEST_F(RecVideoPullTest, BadQueriesStartNothing) {
    struct Case {
        const char* query;
        const char* error;  // null: a conversion error escapes
    };
    const Case cases[] = {
        {"start=S&speed=nan", nullptr},
        {"start=S&speed=inf", nullptr},
        {"start=S&speed=-inf", nullptr},
        {"start=S&speed=1e309", nullptr},
        {"start=S&speed=1e-320", nullptr},  // its reciprocal overflows
        {"start=S&speed=1x", nullptr},
        {"start=S&duration=nan", nullptr},
        {"start=S&duration=-inf", nullptr},
        {"start=S&h264=1.5", nullptr},
        {"start=S&audio=yes", nullptr},
        {"duration=10", "missing start"},
        {"", "missing start"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        recordings_.script(evenly(0, 1, 0.04));
        std::string query = c.query;
        if (const size_t at = query.find("start=S"); at != std::string::npos)
            query.replace(at, 7, "start=" + kStartText);
        if (c.error) {
            auto connection = get(query);
            EXPECT_EQ(connection->body, "{\n    \"success\": \"false\",\n    \"message\": \"" +
                                            std::string(c.error) + "\"\n}\n");
        } else {
            EXPECT_THROW(get(query), std::exception);
        }
        EXPECT_TRUE(crud_->playbacks().empty());
        EXPECT_FALSE(crud_->timerArmed());
    }
}

// Speeds that convert: -0 plays forward as 1, huge ones send a part every tick, a tiny one waits.
TEST_F(RecVideoPullTest, ExtremeSpeeds) {
    struct Case {
        const char* speed;
        bool forward;
        double firstGap;  // wall clock between the first two parts; < 0: no second part in 1000 ticks
    };
    const Case cases[] = {
        {"-0", true, 0.04},
        {"1e308", true, FakeClock::kStep},
        {"-1e308", false, FakeClock::kStep},
        {"1e-300", true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        std::vector<double> times = evenly(0, 1, 0.04);
        if (!c.forward) std::reverse(times.begin(), times.end());
        recordings_.script(times);
        auto connection = get("start=" + kStartText + "&speed=" + c.speed);
        ASSERT_EQ(crud_->playbacks().size(), 1u);
        EXPECT_EQ(recordings_.lastForward(), c.forward);
        const std::vector<Sent> sent = play(*connection, 1000);
        if (c.firstGap < 0) {
            EXPECT_EQ(sent.size(), 1u);
            EXPECT_EQ(crud_->playbacks().size(), 1u);
        } else {
            ASSERT_GE(sent.size(), 2u);
            EXPECT_NEAR(sent[1].clock - sent[0].clock, c.firstGap, FakeClock::kStep + 1e-6);
            EXPECT_TRUE(crud_->playbacks().empty());
        }
        crud_ = makeCrud(recordings_.settings());  // closes what is left
        EXPECT_TRUE(connection->closed);
    }
}

// How playbacks end besides their limits, and what starts none.
TEST_F(RecVideoPullTest, EndsAndRefusals) {
    // A write failure closes the playback at its next send.
    recordings_.script(evenly(0, 1, 0.04));
    auto failing = get("start=" + kStartText);
    timers_.fire(clock_);
    failing->result = boost::system::errc::make_error_code(boost::system::errc::broken_pipe);
    play(*failing);
    EXPECT_TRUE(failing->closed);
    EXPECT_TRUE(crud_->playbacks().empty());

    // The parameter sets change: the sample before the change is the last one sent.
    recordings_.script(evenly(0, 1, 0.04), 10);
    auto changed = get("start=" + kStartText + "&h264=1");
    const std::vector<Sent> sent = play(*changed);
    EXPECT_TRUE(changed->closed);
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_NEAR(sent.back().sampleTime, kStart + 0.32, kPartTime);

    // No recording at that time, or only one sample there.
    for (const std::vector<double>& times : {std::vector<double>{}, std::vector<double>{0}}) {
        recordings_.script(times);
        auto none = get("start=" + kStartText);
        EXPECT_EQ(
            none->body,
            "{\n    \"success\": \"false\",\n    \"message\": \"recorded video is not available\"\n}\n");
        EXPECT_TRUE(crud_->playbacks().empty());
    }

    // A camera the user may not see.
    QNLib::AutoContainer user = QNLib::Container::create();
    user->setParamInt(QNLib::Role, 1);
    user->addNewChild()->setParamInt(QNLib::Id, 1);
    recordings_.script(evenly(0, 1, 0.04));
    const int opened = recordings_.opened();
    auto refused = get("start=" + kStartText, 2, user);
    EXPECT_EQ(refused->body,
              "{\n    \"success\": \"false\",\n    \"message\": \"unexpected device ID.\"\n}\n");
    EXPECT_EQ(recordings_.opened(), opened);
    EXPECT_TRUE(crud_->playbacks().empty());
    auto allowed = get("start=" + kStartText, 1, user);
    EXPECT_EQ(crud_->playbacks().size(), 1u);
    user->releaseChildren(true);
}

// Two playbacks at once are independent: each has its own pace and its own end.
TEST_F(RecVideoPullTest, PlaybacksAreIndependent) {
    recordings_.script(evenly(0, 2, 0.04));
    auto first = get("start=" + kStartText);
    recordings_.script(evenly(0, 1, 0.02));
    auto second = get("start=" + kStartText + "&speed=2");
    ASSERT_EQ(crud_->playbacks().size(), 2u);
    for (int i = 0; i < 100000 && timers_.pending(); ++i) timers_.fire(clock_);
    EXPECT_EQ(first->parts().size(), 50u);
    EXPECT_EQ(second->parts().size(), 50u);
    EXPECT_TRUE(first->closed);
    EXPECT_TRUE(second->closed);
}

// The handler's end closes every playback; a wait of its timer that ends afterwards does nothing.
TEST_F(RecVideoPullTest, DestructionClosesPlaybacks) {
    recordings_.script(evenly(0, 1, 0.04));
    auto connection = get("start=" + kStartText);
    timers_.fire(clock_);
    crud_.reset();
    EXPECT_TRUE(connection->closed);
    EXPECT_FALSE(timers_.pending());
}

}  // namespace
