// The libavformat engine against a camera whose SDP announces a thousand tracks, or one video
// track among many data tracks (tests/support/hostile_peer.py): the first is refused after
// DESCRIBE, before any track is set up; of the second only the video track is set up.
#include <gtest/gtest.h>

#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/StreamTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib::Network::InputStreams;
using namespace std::chrono_literals;

class FfmpegTracksTest : public QNTest::StreamFixture {
protected:
    std::shared_ptr<FfmpegInputStream> open(const QNTest::HostilePeer& peer) {
        InitStreamParams params;
        params.delegate = delegate_;
        RtspStreamSettings settings;
        settings.url = "rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/tracks";
        settings.transport = 2;
        settings.ioService = io_;
        auto stream = std::make_shared<FfmpegInputStream>(params, settings);
        FfmpegInputStream::Timing timing;
        timing.reconnectDelay = 60000ms;  // one connection is enough to tell
        stream->setTiming(timing);
        return stream;
    }
};

TEST_F(FfmpegTracksTest, AnSdpOfMoreTracksThanACameraHasIsRefusedBeforeSetup) {
    QNTest::HostilePeer peer("rtsp-tracks", {"--count", "1000"});
    QNTest::LogCapture log;
    const auto stream = open(peer);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil([&] { return log.contains("more video and audio tracks than a camera has"); }, 60s,
                         "the refusal"));
    stream->close();
    EXPECT_EQ(peer.countLines("REQUEST DESCRIBE"), 1);
    EXPECT_EQ(peer.countLines("REQUEST SETUP"), 0) << "a track was set up";
}

TEST_F(FfmpegTracksTest, OnlyVideoAndAudioTracksAreSetUp) {
    QNTest::HostilePeer peer("rtsp-tracks", {"--count", "50", "--variant", "data"});
    const auto stream = open(peer);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(runUntil([&] { return peer.countLines("REQUEST PLAY") > 0; }, 60s, "PLAY"));
    stream->close();
    EXPECT_EQ(peer.countLines("REQUEST SETUP"), 1);
}

}  // namespace
