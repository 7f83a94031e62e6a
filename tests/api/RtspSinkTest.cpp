// The RTP session's sample writer over a connection stand-in whose queue the test sets: it starts
// at an IDR picture with the SPS and PPS before it, marks the last packet of each slice, drops
// whole access units while the connection holds more than the byte bound and starts again only at
// the next key frame, and ends its session when a send fails.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/RTSPServer/Common/Responder.h"
#include "QNLib/RTSPServer/Sinks/RtpTcpSink.h"
#include "tests/api/RecordingConnection.h"
#include "tests/rtsp/RtpTestTools.h"

namespace {

using QNLib::RtspServer::RtpTcpSink;

class QueueConnection : public QNTest::RecordingConnection {
public:
    size_t sendQueueBytes() const override { return queued; }
    size_t queued = 0;
};

class Failures : public QNLib::RtspServer::IRtpTcpSinkDelegate {
public:
    void onSinkFailed(const std::shared_ptr<RtpTcpSink>& sink) override {
        ++count;
        sink->stop();
    }
    int count = 0;
};

// NAL type and the marker bit of every interleaved packet in bytes, in order.
std::vector<std::pair<int, bool>> packetsOf(const std::string& bytes) {
    std::vector<std::pair<int, bool>> out;
    for (size_t at = 0; at + 16 <= bytes.size();) {
        const size_t length =
            (static_cast<uint8_t>(bytes[at + 2]) << 8) | static_cast<uint8_t>(bytes[at + 3]);
        const auto* rtp = reinterpret_cast<const uint8_t*>(bytes.data() + at + 4);
        const int type = (rtp[12] & 0x1F) == 28 ? (rtp[13] & 0x1F) : (rtp[12] & 0x1F);
        // A fragmented unit counts once, at its first fragment.
        if ((rtp[12] & 0x1F) != 28 || (rtp[13] & 0x80)) out.emplace_back(type, (rtp[1] & 0x80) != 0);
        at += 4 + length;
    }
    return out;
}

class RtspSinkTest : public testing::Test {
protected:
    RtspSinkTest() {
        mediaType_ = QNLib::MediaType::createH264([] {
            QNLib::H264MediaType h264;
            h264.width = 1920;
            h264.height = 1088;
            h264.sprop1 = QNTest::makeSps(100, 120, 68);
            h264.sprop2 = QNTest::makePps();
            return h264;
        }());
        sink_ = std::make_shared<RtpTcpSink>(&failures_, 3,
                                             std::make_shared<QNLib::RtspServer::Responder>(connection_),
                                             0x11223344, 100, 0, kBound);
    }
    // One slice: an IDR (type 5) or P (type 1) unit, first in its picture when first.
    void slice(int type, bool first, size_t size = 600) {
        std::vector<uint8_t> nal(size, 0x5A);
        nal[0] = static_cast<uint8_t>(0x60 | type);
        nal[1] = first ? 0x88 : 0x08;
        QNLib::AutoVideoSample sample = QNLib::createH264Sample(nal.data(), nal.size(), mediaType_);
        sample->setTime(time_);
        sink_->onLiveSample(sample.get());
    }
    void picture(int type, int slices = 1) {
        for (int i = 0; i < slices; ++i) slice(type, i == 0);
        time_ += 0.04;
    }

    static constexpr size_t kBound = 1 << 20;
    std::shared_ptr<QueueConnection> connection_ = std::make_shared<QueueConnection>();
    Failures failures_;
    QNLib::MediaTypePtr mediaType_;
    std::shared_ptr<RtpTcpSink> sink_;
    double time_ = 800000000.0;
};

TEST_F(RtspSinkTest, StartsAtAKeyFrameWithItsParameterSets) {
    picture(5);  // before PLAY: nothing
    sink_->play();
    picture(1);  // not a place to start
    picture(5, 4);
    picture(1, 4);
    const std::vector<std::pair<int, bool>> expected = {{7, false}, {8, false}, {5, true}, {5, true},
                                                        {5, true},  {5, true},  {1, true}, {1, true},
                                                        {1, true},  {1, true}};
    EXPECT_EQ(packetsOf(connection_->body), expected);
}

TEST_F(RtspSinkTest, OverTheBoundWholePicturesGoUntilTheNextKeyFrame) {
    sink_->play();
    picture(5, 2);
    connection_->queued = kBound + 1;
    picture(1, 2);  // dropped whole
    connection_->queued = 0;
    picture(1, 2);  // still dropped: the stream must start again at a key frame
    connection_->queued = kBound + 1;
    picture(5, 2);  // the key frame too, while the queue is over the bound
    connection_->queued = 0;
    picture(5, 2);
    picture(1, 2);
    const std::vector<std::pair<int, bool>> expected = {{7, false}, {8, false}, {5, true}, {5, true},
                                                        {7, false}, {8, false}, {5, true}, {5, true},
                                                        {1, true},  {1, true}};
    EXPECT_EQ(packetsOf(connection_->body), expected);
    EXPECT_EQ(sink_->droppedUnits(), 3u);
    // Within a picture the bound is not looked at: a picture goes out whole or not at all.
    const size_t before = connection_->chunks.size();
    slice(1, true);
    connection_->queued = kBound + 1;
    slice(1, false);
    EXPECT_EQ(connection_->chunks.size(), before + 2);
}

TEST_F(RtspSinkTest, LargeUnitsAreFragmentedAndAFailedSendEndsTheSession) {
    sink_->play();
    slice(5, true, 200000);
    const auto packets = packetsOf(connection_->body);
    ASSERT_EQ(packets.size(), 3u);  // SPS, PPS, the IDR in fragments counted once
    EXPECT_EQ(sink_->nextSequence(), 100 + 2 + (200000 - 1 + 1397) / 1398);
    connection_->result = boost::system::error_code(EPIPE, boost::system::system_category());
    picture(1);
    EXPECT_EQ(failures_.count, 1);
    EXPECT_TRUE(connection_->closed);
    picture(5);
    EXPECT_EQ(failures_.count, 1);
}

}  // namespace
