// Reconnection of both RTSP engines against the camera simulator: a camera that goes away and
// comes back on its port with a new SSRC, and one that freezes (SIGSTOP) past four ticks. Each
// outage is reported lost once, whatever the retries, and media starts again afterwards. Also
// where the own client's retries begin, and the libavformat engine's close during a blocked open.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "tests/media/RtspEngineHarness.h"

namespace {

using QNLib::Network::RtspParser;
using QNLib::Network::InputStreams::FfmpegInputStream;
using namespace QNTest;

constexpr int kUdp = RtspParser::kTransportUdp;
constexpr int kTcp = RtspParser::kTransportTcp;

// The sessions outlive every pause here, so the frozen camera's old session is still there when
// it wakes.
const std::vector<std::string> kSimulatorOptions = {"--session-timeout", "60"};

class RtspReconnectTest : public RtspStreamFixture, public testing::WithParamInterface<Engine> {
protected:
    ~RtspReconnectTest() override {
        if (auto stream = stream_.stream()) stream->close();
        FfmpegInputStream::stopAllReaders();
    }

    void open(const std::string& url, int transport) {
        stream_ = makeEngineStream(GetParam(), io_, delegate_, url, transport);
        ASSERT_EQ(stream_.stream()->start(), 0);
    }

    testing::AssertionResult streaming(int starts) {
        const int before = delegate_->sampleCount;
        return runUntil(
            [&] { return delegate_->count("started") == starts && delegate_->sampleCount >= before + 10; },
            40s, "media start " + std::to_string(starts));
    }

    // The loss, then two more attempts that stay unreported.
    testing::AssertionResult lostAndRetrying() {
        auto lost = runUntil([&] { return delegate_->count("lost") == 1; }, 30s, "loss report");
        if (!lost) return lost;
        const uint64_t atLoss = stream_.connections();
        return runUntil([&] { return stream_.connections() >= atLoss + 2; }, 40s,
                        "two attempts after the loss");
    }

    std::shared_ptr<RtspStreamDelegate> delegate_ = std::make_shared<RtspStreamDelegate>();
    EngineStream stream_;
};

TEST_P(RtspReconnectTest, ComesBackAfterTheCameraRestartsOnItsPortWithANewSsrc) {
    SimulatorProcess sim(kSimulatorOptions);
    ASSERT_TRUE(sim.start({"--ssrc", "286331153"}));
    // UDP: the new SSRC reaches a new socket and a new depacketiser.
    open(sim.url("/h264-720p"), kUdp);
    ASSERT_TRUE(streaming(1));
    sim.stop();
    ASSERT_TRUE(lostAndRetrying());
    ASSERT_TRUE(sim.start({"--ssrc", "572662306"}));
    ASSERT_TRUE(streaming(2));
    EXPECT_EQ(delegate_->count("lost"), 1);
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"started", "sample", "lost", "started", "sample"}));
}

TEST_P(RtspReconnectTest, ComesBackAfterTheCameraFreezesPastFourTicks) {
    SimulatorProcess sim(kSimulatorOptions);
    ASSERT_TRUE(sim.start());
    open(sim.url("/h264-720p"), kTcp);
    ASSERT_TRUE(streaming(1));
    sim.pause();
    ASSERT_TRUE(lostAndRetrying());
    sim.resume();
    ASSERT_TRUE(streaming(2));
    EXPECT_EQ(delegate_->count("lost"), 1);
    EXPECT_EQ(delegate_->events,
              (std::vector<std::string>{"started", "sample", "lost", "started", "sample"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, RtspReconnectTest, testing::Values(Engine::Own, Engine::Ffmpeg),
                         [](const auto& info) { return engineName(info.param); });

class RtspEndOfStreamTest : public RtspStreamFixture, public testing::WithParamInterface<int> {
protected:
    ~RtspEndOfStreamTest() override {
        if (stream_.own) stream_.own->close();
    }

    EngineStream stream_;
};

// A camera whose stream ends (the file behind the mount runs out) says so with an RTCP BYE: over
// UDP on the track's RTCP port, over TCP on the interleaved channel. The own client opens its
// next connection at once, long before the four silent ticks (of 5 s here) would.
TEST_P(RtspEndOfStreamTest, AnRtcpByeRestartsAtOnce) {
    TempDir media;
    const std::string mp4 = (media.path() / "short.mp4").string();
    ASSERT_TRUE(
        run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -t 3 -c:v libx264 -bf 0 -g 25 '" +
            mp4 + "'"));
    SimulatorProcess sim({"--mp4", mp4});
    ASSERT_TRUE(sim.start());
    auto delegate = std::make_shared<RtspStreamDelegate>();
    std::chrono::steady_clock::time_point lastSample;
    delegate->onEvent = [&](const RtspStreamDelegate::StreamPtr&, const std::string& event) {
        if (event == "sample") lastSample = std::chrono::steady_clock::now();
    };
    stream_ = makeEngineStream(Engine::Own, io_, delegate, sim.url("/mp4"), GetParam());
    stream_.own->setTickInterval(5000ms);
    ASSERT_EQ(stream_.own->start(), 0);
    ASSERT_TRUE(runUntil([&] { return delegate->sampleCount > 0; }, 30s, "media"));
    ASSERT_TRUE(runUntil([&] { return stream_.connections() >= 2; }, 15s, "the next connection"));
    const double after = std::chrono::duration<double>(std::chrono::steady_clock::now() - lastSample).count();
    std::cout << "next connection " << after << " s after the last sample\n";
    EXPECT_EQ(stream_.own->attempts()[stream_.own->currentAttempt()].transport, GetParam());
    ASSERT_FALSE(delegate->failures.empty());
    EXPECT_EQ(delegate->failures.front(), "the camera ended the session (RTCP BYE)");
}

INSTANTIATE_TEST_SUITE_P(Transports, RtspEndOfStreamTest, testing::Values(kUdp, kTcp),
                         [](const auto& info) { return info.param == kUdp ? "Udp" : "Tcp"; });

class RtspRetryListTest : public RtspStreamFixture {
protected:
    ~RtspRetryListTest() override {
        if (stream_.own) stream_.own->close();
    }

    EngineStream stream_;
};

// The list is (port, TCP), (port, UDP), (554, TCP), (554, UDP). Media that came through the
// second entry is looked for there first after the next loss, not at the top of the list.
TEST_F(RtspRetryListTest, RetriesStartAtTheEntryThatLastDeliveredMedia) {
    SimulatorProcess sim(kSimulatorOptions);
    ASSERT_TRUE(sim.start());
    auto delegate = std::make_shared<RtspStreamDelegate>();
    std::vector<size_t> startedAt;
    std::vector<size_t> lostAt;
    // A mount with a pipeline per client: a shared one refuses new clients (503) for a while
    // after a freeze, which would hide the entry this test is about.
    stream_ = makeEngineStream(Engine::Own, io_, delegate, sim.url("/h264-slices1"), kTcp);
    auto own = stream_.own;
    delegate->onEvent = [&](const RtspStreamDelegate::StreamPtr&, const std::string& event) {
        if (event == "started") startedAt.push_back(own->currentAttempt());
        if (event == "lost") lostAt.push_back(own->currentAttempt());
    };
    ASSERT_EQ(own->start(), 0);
    ASSERT_EQ(own->attempts().size(), 4u);
    ASSERT_EQ(own->attempts()[1].transport, kUdp);
    ASSERT_TRUE(runUntil([&] { return delegate->count("started") == 1; }, 30s, "first media"));

    sim.pause();
    ASSERT_TRUE(runUntil([&] { return own->currentAttempt() == 1; }, 30s, "the second entry"));
    sim.resume();
    ASSERT_TRUE(
        runUntil([&] { return delegate->count("started") == 2; }, 30s, "media over the second entry"));

    sim.pause();
    ASSERT_TRUE(runUntil([&] { return delegate->count("lost") == 2; }, 30s, "the second loss"));
    const uint64_t afterLoss = own->connectionCount();
    EXPECT_EQ(own->currentAttempt(), 1u);
    sim.resume();
    ASSERT_TRUE(runUntil([&] { return delegate->count("started") == 3; }, 30s, "media again"));
    EXPECT_EQ(own->connectionCount(), afterLoss) << "came back without moving on";

    EXPECT_EQ(startedAt, (std::vector<size_t>{0, 1, 1}));
    EXPECT_EQ(lostAt, (std::vector<size_t>{0, 1}));
}

class FfmpegCloseTest : public RtspStreamFixture {
protected:
    ~FfmpegCloseTest() override { FfmpegInputStream::stopAllReaders(); }
};

// A frozen camera blocks libavformat's open; close must not wait for it.
TEST_F(FfmpegCloseTest, CloseReturnsWhileTheOpenIsBlockedAndTheThreadEndsByItself) {
    SimulatorProcess sim(kSimulatorOptions);
    ASSERT_TRUE(sim.start());
    sim.pause();
    auto delegate = std::make_shared<RtspStreamDelegate>();
    EngineStream s = makeEngineStream(Engine::Ffmpeg, io_, delegate, sim.url("/h264-720p"), kTcp);
    ASSERT_EQ(s.stream()->start(), 0);
    ASSERT_TRUE(runUntil([&] { return s.connections() >= 1; }, 5s, "an open under way"));
    EXPECT_EQ(FfmpegInputStream::runningReaders(), 1);
    s.stream()->close();
    EXPECT_FALSE(s.stream()->isRunning());
    EXPECT_TRUE(runUntil([] { return FfmpegInputStream::runningReaders() == 0; }, 2s, "the thread's end"));
    runFor(500ms);
    EXPECT_TRUE(delegate->events.empty());
    sim.resume();
}

}  // namespace
