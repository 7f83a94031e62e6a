// The recording gate with synthetic samples: into a recording stream for the exact decisions
// (pre-roll, event and post-event recording, thinning, intervals below a tick, the flush at a stop,
// times that step back or are unusable), and into the real file output stream, whose files
// ffprobe and whose FILES rows sqlite3 check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Recorder/OutputStreams/ScheduledOutputStream.h"
#include "QNLib/Util/QNTime.h"
#include "tests/recorder/RecorderTestSupport.h"
#include "tests/storage/SegmentTestFixture.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::OutputStreams;

// 2026-01-05, a Monday, 10:00:00 UTC, in seconds since 2001; whole seconds times 10^7 stay exact.
const double kBase = static_cast<double>(QNTest::utcSeconds(2026, 1, 5, 10)) - 978307200.0;

uint64_t ticks(double sampleTime) {
    return Util::Time::fromReftime(sampleTime).getTicks();
}

AutoVideoSample jpeg(double t) {
    AutoVideoSample s = createEmptyImageSample();
    s->setTime(t);
    return s;
}

AutoVideoSample h264(double t) {
    H264MediaType mt;
    mt.width = 320;
    mt.height = 240;
    mt.sprop1 = {0x67, 0x42, 0x00, 0x1E};
    mt.sprop2 = {0x68, 0xCE, 0x38, 0x80};
    AutoVideoSample s =
        VideoSample::create(stH264, 320, 240, {0x41, 0x9A, 0x00, 0x10}, MediaType::createH264(mt));
    s->setTime(t);
    return s;
}

AutoVideoSample audio(double t) {
    const std::vector<uint8_t> block(160, 0xFF);
    AutoVideoSample s = createAudioSample(block.data(), block.size());
    s->setTime(t);
    return s;
}

std::shared_ptr<ScheduleTester> schedule(char c) {
    return std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, c));
}

// What the gate hands on, as the inner stream sees it.
class RecordingStream : public IOutputStream {
public:
    struct Added {
        double time;  // offset from kBase
        int type;
        bool event;
    };
    int addSample(const AutoVideoSample& sample, bool event) override {
        added.push_back({sample->getTime() - kBase, sample->sampleType(), event});
        return 0;
    }
    void checkTimeout(double now) override { timeouts.push_back(now - kBase); }
    void closeFile() override { ++closes; }

    std::vector<double> times(int type = -1) const {
        std::vector<double> out;
        for (const Added& a : added)
            if (type < 0 || a.type == type) out.push_back(a.time);
        return out;
    }
    std::vector<Added> added;
    std::vector<double> timeouts;
    int closes = 0;
};

// Offsets from kBase lose a little precision at today's times.
void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-6) << i;
}

std::vector<double> steps(double from, double to, double step) {
    std::vector<double> out;
    for (int k = 0; from + k * step <= to + 1e-9; ++k) out.push_back(from + k * step);
    return out;
}

class GateTest : public testing::Test {
protected:
    std::unique_ptr<ScheduledOutputStream> gate(char recording, char event, double continuousMs = 0,
                                                double eventMs = 0) {
        return std::make_unique<ScheduledOutputStream>(continuousMs, eventMs, schedule(recording),
                                                       schedule(event), inner_);
    }
    // Offsets from kBase, one sample each.
    template <class Make>
    static void feed(ScheduledOutputStream& g, const std::vector<double>& offsets, Make make) {
        for (double t : offsets) EXPECT_EQ(g.addSample(make(kBase + t), false), 0);
    }

    QNTest::ScopedTimeZone tz_{"UTC"};
    std::shared_ptr<RecordingStream> inner_ = std::make_shared<RecordingStream>();
};

// Without an event every sample waits until one 3 s newer has come; checkTimeout follows every
// pass with the newest sample time.
TEST_F(GateTest, RecordingRunsThreeSecondsBehind) {
    auto g = gate('1', '1');
    const std::vector<std::vector<double>> written = {{}, {}, {0}, {0, 2}};
    const std::vector<double> offsets = {0, 2, 4, 6};
    for (size_t i = 0; i < offsets.size(); ++i) {
        ASSERT_EQ(g->addSample(jpeg(kBase + offsets[i]), false), 0);
        expectTimes(inner_->times(), written[i]);
    }
    EXPECT_EQ(inner_->timeouts, offsets);
    EXPECT_EQ(g->pendingCount(), 2u);
    for (const auto& a : inner_->added) EXPECT_FALSE(a.event);
}

// Recording "Never", events "Always": nothing until the event opens, then its 3 s before, every
// sample while it is open (event flag set) and for 3 s after it ends (flag clear).
TEST_F(GateTest, EventRecordingWithPreRollAndPostEvent) {
    auto g = gate('0', '1');
    feed(*g, steps(0, 5, 0.5), jpeg);
    EXPECT_TRUE(inner_->added.empty());
    g->setEventState(true, ticks(kBase + 5));
    expectTimes(inner_->times(), steps(2.5, 5, 0.5));
    feed(*g, steps(5.5, 8, 0.5), jpeg);
    g->setEventState(false, ticks(kBase + 8));
    feed(*g, steps(8.5, 13, 0.5), jpeg);
    g->closeFile();
    expectTimes(inner_->times(), steps(2.5, 10.5, 0.5));
    for (const auto& a : inner_->added) EXPECT_EQ(a.event, a.time <= 8) << a.time;
    EXPECT_EQ(inner_->closes, 1);
    EXPECT_EQ(g->pendingCount(), 0u);
}

TEST_F(GateTest, EventThatOpensAndEndsAtOnce) {
    auto g = gate('0', '1');
    feed(*g, {8, 9}, jpeg);
    g->setEventState(true, ticks(kBase + 10));
    g->setEventState(false, ticks(kBase + 10));
    feed(*g, {10.5, 12.9, 13.0, 14}, jpeg);
    expectTimes(inner_->times(), {8, 9, 10.5, 12.9});
    EXPECT_TRUE(inner_->added[0].event);   // the pre-roll went out while the event was open
    EXPECT_FALSE(inner_->added[2].event);  // after it: flag clear
    EXPECT_FALSE(inner_->added[3].event);
    EXPECT_FALSE(g->isEventActive());
}

// JPEG pictures every 0.1 s for 5 s (51), with H.264 or audio beside them where a case says.
TEST_F(GateTest, ThinningByFrameInterval) {
    struct Case {
        const char* name;
        double continuousMs;
        int type;
        bool withAudio;
        size_t written;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"one picture per second", 1000, stJPEG, false, 6},
        {"two per second", 500, stJPEG, false, 11},
        {"audio beside the pictures takes no picture's slot", 1000, stJPEG, true, 6},
        {"H.264 is never thinned", 1000, stH264, false, 51},
        {"interval 0: no thinning", 0, stJPEG, false, 51},
        {"a negative interval: no thinning", -5, stJPEG, false, 51},
        {"below one tick: no thinning", 0.00001, stJPEG, false, 51},
        {"not a number: no thinning", nan, stJPEG, false, 51},
        {"ten ticks: every picture in its own slot", 0.001, stJPEG, false, 51},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inner_ = std::make_shared<RecordingStream>();
        auto g = gate('1', '0', c.continuousMs, 1000);
        for (double t : steps(0, 5, 0.1)) {
            g->addSample(c.type == stJPEG ? jpeg(kBase + t) : h264(kBase + t), false);
            if (c.withAudio) g->addSample(audio(kBase + t + 0.05), false);
        }
        g->closeFile();
        const std::vector<double> pictures = inner_->times(c.type);
        EXPECT_EQ(pictures.size(), c.written);
        if (c.withAudio) {
            EXPECT_EQ(inner_->times(stAudio).size(), 51u);
        }
        if (c.written == 6) {
            for (size_t i = 0; i < pictures.size(); ++i)
                EXPECT_NEAR(pictures[i], static_cast<double>(i), 1e-6);
        }
    }
}

// The event interval applies in event mode, and the first picture after a switch always goes.
TEST_F(GateTest, EventIntervalAndTheFirstPictureAfterASwitch) {
    auto g = gate('1', '1', 1000, 250);
    feed(*g, steps(0, 0.2, 0.1), jpeg);
    g->setEventState(true, ticks(kBase + 0.2));  // 0.0 .. 0.2 go out by the event interval
    feed(*g, steps(0.3, 1.0, 0.1), jpeg);
    g->setEventState(false, ticks(kBase + 1.05));
    feed(*g, {1.1}, jpeg);  // same 250 ms slot as 1.0, but first after the switch
    expectTimes(inner_->times(), {0, 0.3, 0.5, 0.8, 1.0, 1.1});
}

// A stop decides the queue as if every sample were past its 3 s, by the same rules: nothing the
// schedules admit is lost, and the pictures are still thinned.
TEST_F(GateTest, CloseFileFlushesThePreRoll) {
    struct Case {
        const char* name;
        char recording, event;
        double continuousMs;
        bool eventAtStop;
        size_t beforeClose, afterClose;
    };
    const Case cases[] = {
        {"recording schedule, no event", '1', '0', 0, false, 6, 21},
        {"recording schedule, thinned", '1', '0', 1000, false, 2, 5},
        {"outside every schedule", '0', '0', 0, false, 0, 0},
        {"an event open at the stop", '0', '1', 0, true, 21, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        inner_ = std::make_shared<RecordingStream>();
        auto g = gate(c.recording, c.event, c.continuousMs, 0);
        if (c.eventAtStop) g->setEventState(true, ticks(kBase));
        feed(*g, steps(0, 4, 0.2), jpeg);
        EXPECT_EQ(inner_->added.size(), c.beforeClose);
        g->setEventState(false, ticks(kBase + 4.1));  // what the graph does at a stop
        g->closeFile();
        EXPECT_EQ(inner_->added.size(), c.afterClose);
        EXPECT_EQ(inner_->closes, 1);
        EXPECT_EQ(g->pendingCount(), 0u);
        const std::vector<double> times = inner_->times();
        EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    }
    // Destroying the gate hands on what it holds too.
    inner_ = std::make_shared<RecordingStream>();
    {
        auto g = gate('1', '0');
        feed(*g, steps(0, 4, 0.2), jpeg);
    }
    EXPECT_EQ(inner_->added.size(), 21u);
}

// A clock set back decides the queue first, so the samples of the later time never hold it.
TEST_F(GateTest, TimeSteppingBackReleasesTheQueue) {
    auto g = gate('1', '0');
    feed(*g, steps(100, 105, 1), jpeg);
    expectTimes(inner_->times(), {100, 101, 102});
    feed(*g, {104.5}, jpeg);  // half a second back: jitter, it waits its turn
    EXPECT_EQ(inner_->added.size(), 3u);
    feed(*g, {50}, jpeg);
    expectTimes(inner_->times(), {100, 101, 102, 103, 104, 105, 104.5});
    EXPECT_EQ(g->pendingCount(), 1u);
    feed(*g, {51, 52, 53}, jpeg);
    EXPECT_EQ(inner_->added.back().time, 50);
}

TEST_F(GateTest, SamplesWithoutAUsableTimeAreDropped) {
    auto g = gate('1', '1');
    feed(*g, {0}, jpeg);
    for (double bad : {std::nan(""), -1.0, -1e9, std::numeric_limits<double>::infinity()}) {
        AutoVideoSample s = jpeg(0);
        s->setTime(bad);
        EXPECT_EQ(g->addSample(s, false), ScheduledOutputStream::kBadTime);
    }
    EXPECT_EQ(g->addSample(AutoVideoSample(), false), ScheduledOutputStream::kBadTime);
    EXPECT_EQ(g->pendingCount(), 1u);
    EXPECT_EQ(inner_->timeouts.size(), 1u);
}

// Each sample is placed in its schedule by its own time, not by the time it is decided at.
TEST_F(GateTest, ScheduleHourBoundaryBySampleTime) {
    std::string mondayTenOnly(ScheduleTester::kLength, '0');
    mondayTenOnly[1 * 24 + 10] = '1';
    auto g = std::make_unique<ScheduledOutputStream>(0, 0, std::make_shared<ScheduleTester>(mondayTenOnly),
                                                     schedule('0'), inner_);
    feed(*g, {-0.5, 0, 3599, 3599.5, 3600.5, 3601, 3610}, jpeg);
    g->closeFile();
    expectTimes(inner_->times(), {0, 3599, 3599.5});
}

// Into the real file output stream of the recording tests: thinning seen in ffprobe's frame
// count, the event mark in FLAGS, and the last 3 s written at a stop.
class GateRecordingTest : public SegmentTest::SegmentOutputTest {
protected:
    std::unique_ptr<ScheduledOutputStream> recordingGate(char recording, char event, double continuousMs) {
        std::shared_ptr<IOutputStream> file = makeStream(SegmentRules());
        return std::make_unique<ScheduledOutputStream>(continuousMs, 0, schedule(recording), schedule(event),
                                                       file);
    }
    // The files from a time on, checked by the recording tests' rules (picture: the spacing of
    // their pictures); no row left marked as being written.
    std::vector<DB::FileRecord> files(double picture, double from = 0) {
        std::vector<DB::FileRecord> out;
        for (const DB::FileRecord& f : rows())
            if (f.start >= ticks(kBase + from)) out.push_back(f);
        checkFiles(out, picture);
        EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "select count(*) from FILES where FLAGS & 2"),
                  "0");
        return out;
    }
    static long videoFrames(const QtTest::Probe& p) {
        for (const QtTest::ProbeStream& s : p.streams)
            if (s.type == "video") return s.frames;
        return -1;
    }
    static double seconds(uint64_t t) { return filetimeToAbsoluteTime(t) - kBase; }

    QNTest::ScopedTimeZone tz_{"UTC"};
};

// Pictures every 0.1 s for 10 s: one per second with 72 = 1000, every one with 72 = 0.
TEST_F(GateRecordingTest, JpegFramesFollowTheInterval) {
    struct Case {
        double continuousMs;
        long frames;
    };
    for (const Case& c : {Case{1000, 11}, Case{0, 101}}) {
        SCOPED_TRACE(c.continuousMs);
        const double from = c.continuousMs > 0 ? 0 : 1000;
        {
            auto g = recordingGate('1', '0', c.continuousMs);
            for (double t : steps(0, 10, 0.1)) g->addSample(jpeg(kBase + from + t), false);
            g->setEventState(false, ticks(kBase + from + 10.1));
            g->closeFile();
        }
        drain();
        const std::vector<DB::FileRecord> rows = files(c.continuousMs > 0 ? 1.0 : 0.1, from);
        ASSERT_EQ(rows.size(), 1u);
        const DB::FileRecord& f = rows[0];
        const QtTest::Probe p = QtTest::probe(f.path);
        ASSERT_EQ(p.exitCode, 0);
        EXPECT_EQ(videoFrames(p), c.frames);
        const double duration = seconds(f.end) - seconds(f.start);
        if (c.continuousMs > 0) {
            EXPECT_NEAR(static_cast<double>(videoFrames(p)), duration, 1.0);
        }
        EXPECT_EQ(f.flags & 1, 0);
    }
}

// An event on a camera recorded only around events: the file begins at the first key frame of
// the 3 s before the event and is marked as an event recording.
TEST_F(GateRecordingTest, EventRecordingStartsAtTheKeyFrameOfThePreRoll) {
    const QtTest::H264Stream& s = stream();  // 100 pictures, a key frame every 25
    auto timeOf = [](int k) { return kBase + 0.04 * k; };
    {
        auto g = recordingGate('0', '1', 0);
        for (size_t u = 0; u < s.units.size(); ++u) {
            const int k = s.pictureOfUnit[u];
            if (k == 90 && (u == 0 || s.pictureOfUnit[u - 1] != 90))
                g->setEventState(true, ticks(timeOf(90)));
            AutoVideoSample sample = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            sample->setTime(timeOf(k));
            g->addSample(sample, false);
        }
        g->setEventState(false, ticks(timeOf(99) + 0.01));
        g->closeFile();
    }
    drain();
    const std::vector<DB::FileRecord> rows = files(0.04);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(seconds(rows[0].start), 1.0, 1e-3);  // picture 25, the key frame after 0.6 s
    EXPECT_EQ(rows[0].flags & 1, 1);
    const QtTest::Probe p = QtTest::probe(rows[0].path);
    ASSERT_EQ(p.exitCode, 0);
    ASSERT_FALSE(p.packets.empty());
    EXPECT_TRUE(p.packets.front().key);
    EXPECT_EQ(videoFrames(p), 75);
}

// A stop outside any event still writes the samples of its last 3 s: the file ends within one
// frame of the last sample.
TEST_F(GateRecordingTest, StopWritesTheLastThreeSeconds) {
    const QtTest::H264Stream& s = stream();
    {
        auto g = recordingGate('1', '0', 1000);  // an H.264 camera is never thinned
        for (size_t u = 0; u < s.units.size(); ++u) {
            AutoVideoSample sample = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
            sample->setTime(kBase + 0.04 * s.pictureOfUnit[u]);
            g->addSample(sample, false);
        }
        g->setEventState(false, ticks(kBase + 4.0));
        g->closeFile();
        drain();
        const std::vector<DB::FileRecord> rows = files(0.04);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(seconds(rows[0].end), 3.96, 0.04 + 1e-3);
        EXPECT_EQ(rows[0].flags & 1, 0);
        const QtTest::Probe p = QtTest::probe(rows[0].path);
        ASSERT_EQ(p.exitCode, 0);
        EXPECT_EQ(videoFrames(p), 100);
    }
}

}  // namespace
