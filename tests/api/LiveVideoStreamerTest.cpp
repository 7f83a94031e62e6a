// The live streamer's drop rules over a connection whose queue the test sets: each row is a
// sequence of samples, each with the queue it meets and whether its part is written.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/HttpServer/Streamers/LiveVideoStreamer.h"
#include "tests/api/RecordingConnection.h"

namespace {

using QNLib::AutoVideoSample;
using QNLib::VideoSample;
using QNLib::HttpServer::Responder;
using QNLib::HttpServer::Streamers::LiveStreamSettings;
using QNLib::HttpServer::Streamers::LiveVideoStreamer;

// A connection whose queue length and byte count are what the test says.
class QueueStandIn : public QNTest::RecordingConnection {
public:
    size_t sendQueueSize() const override { return queued; }
    size_t sendQueueBytes() const override { return queuedBytes; }
    size_t queued = 0;
    size_t queuedBytes = 0;
};

enum Kind { Key, NonKey, Jpeg, Audio, Raw };

AutoVideoSample makeSample(Kind kind, double time, int width = 640) {
    static const QNLib::MediaTypePtr h264 = [] {
        QNLib::H264MediaType mt;
        mt.width = 640;
        mt.height = 480;
        mt.sprop1 = {0x67, 0x42, 0x00, 0x1E, 0x95};
        mt.sprop2 = {0x68, 0xCE, 0x38, 0x80};
        return QNLib::MediaType::createH264(mt);
    }();
    AutoVideoSample s;
    switch (kind) {
        case Key:
            s = VideoSample::create(QNLib::stH264, 640, 480, {0x65, 0x88, 0x84, 0x00}, h264);
            break;
        case NonKey:
            s = VideoSample::create(QNLib::stH264, 640, 480, {0x41, 0x9a, 0x02, 0x00}, h264);
            break;
        case Jpeg:
            s = VideoSample::create(QNLib::stJPEG, width, 480, {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9});
            break;
        case Audio:
            s = VideoSample::create(QNLib::stAudio, 0, 0, std::vector<uint8_t>(160, 0x7f));
            break;
        case Raw:
            s = VideoSample::create(QNLib::stRGB24, 2, 2, std::vector<uint8_t>(12, 0));
            break;
    }
    s->setTime(time);
    return s;
}

struct Step {
    Kind kind;
    double time;
    size_t queued;
    size_t bytes;
    bool written;
};

struct DropCase {
    const char* name;
    bool audio;
    std::vector<Step> steps;
};

constexpr size_t kBound = 1000;  // the byte bound of every row
constexpr size_t kOver = kBound + 1;

const DropCase kDropCases[] = {
    {"audio waits for video and drops beyond 40",
     true,
     {{Audio, 0, 0, 0, false}, {Key, 1, 0, 0, true}, {Audio, 1, 40, 0, true}, {Audio, 1, 41, 0, false}}},
    {"audio never goes unasked", false, {{Key, 1, 0, 0, true}, {Audio, 1, 0, 0, false}}},
    {"JPEG drops beyond 10", false, {{Jpeg, 1, 10, 0, true}, {Jpeg, 2, 11, 0, false}, {Jpeg, 3, 0, 0, true}}},
    {"other kinds always drop", false, {{Key, 1, 0, 0, true}, {Raw, 2, 0, 0, false}}},
    // 150 queued at a key frame at t: key frames only until t + 150, and early ones only at q <= 10.
    {"a congested key frame starts skipping",
     true,
     {{Key, 100, 150, 0, true},
      {NonKey, 101, 0, 0, false},
      {Key, 200, 11, 0, false},
      {Key, 200, 10, 0, true},
      {NonKey, 201, 0, 0, false},
      {Audio, 201, 21, 0, false},
      {Audio, 201, 20, 0, true},
      {Key, 250, 50, 0, false},
      {Key, 250.5, 50, 0, true},
      {NonKey, 251, 100, 0, true},
      {Audio, 251, 40, 0, true}}},
    // A non-key frame at q >= 101 outside skipping is dropped and starts skipping itself.
    {"a congested non-key frame starts skipping",
     false,
     {{Key, 1, 0, 0, true},
      {NonKey, 10, 100, 0, true},
      {NonKey, 10, 101, 0, false},
      {NonKey, 11, 0, 0, false},
      {Key, 111, 0, 0, true},
      {Key, 111.5, 0, 0, true},
      {NonKey, 112, 0, 0, true}}},
    // Over the byte bound everything drops, and H.264 skips for q seconds from the dropped frame.
    {"over the byte bound everything drops",
     true,
     {{Key, 1, 0, kBound, true},
      {Audio, 1, 0, kOver, false},
      {NonKey, 2, 3, kOver, false},
      {Key, 3, 3, kOver, false},
      {NonKey, 3, 0, 0, false},
      {Key, 4, 10, 0, true},
      {NonKey, 4, 0, 0, false},
      {Key, 5.5, 11, 0, true},
      {NonKey, 6, 0, 0, true}}},
    {"JPEG over the byte bound drops", false, {{Jpeg, 1, 0, kOver, false}, {Jpeg, 2, 0, kBound, true}}},
};

class LiveDropRules : public testing::TestWithParam<DropCase> {};

TEST_P(LiveDropRules, WritesWhatTheRulesLetThrough) {
    const DropCase& row = GetParam();
    auto connection = std::make_shared<QueueStandIn>();
    LiveVideoStreamer streamer(std::make_shared<Responder>(connection), 1, row.audio,
                               LiveStreamSettings{kBound});
    for (size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        connection->queued = step.queued;
        connection->queuedBytes = step.bytes;
        const size_t before = connection->chunks.size();
        AutoVideoSample sample = makeSample(step.kind, step.time);
        streamer.onLiveSample(sample.get());
        const bool written =
            connection->chunks.size() > before &&
            connection->chunks.back().find(step.kind == Audio  ? "X-Audio-Basic-Sample"
                                           : step.kind == Jpeg ? "image/jpeg"
                                                               : "X-H264-Sample") != std::string::npos;
        EXPECT_EQ(written, step.written) << "step " << i;
    }
    EXPECT_FALSE(streamer.isClosed());
}

INSTANTIATE_TEST_SUITE_P(Table, LiveDropRules, testing::ValuesIn(kDropCases),
                         [](const testing::TestParamInfo<DropCase>& info) {
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// The stream head and, for H.264, the stream-header part go out with the first video sample only.
TEST(LiveVideoStreamer, HeadComesWithTheFirstVideoSample) {
    auto connection = std::make_shared<QueueStandIn>();
    LiveVideoStreamer streamer(std::make_shared<Responder>(connection), 1, true);
    AutoVideoSample audio = makeSample(Audio, 0);
    streamer.onLiveSample(audio.get());
    EXPECT_TRUE(connection->chunks.empty());
    for (Kind kind : {Key, NonKey}) {
        AutoVideoSample s = makeSample(kind, 1);
        streamer.onLiveSample(s.get());
    }
    ASSERT_EQ(connection->chunks.size(), 4u);
    EXPECT_EQ(connection->chunks[0].size(), 162u);
    EXPECT_NE(connection->chunks[1].find("X-SPS: "), std::string::npos) << connection->chunks[1];
}

// What ends a stream: a media change, a refused write, the end of the feed; afterwards nothing
// more is written, and the connection is closed once.
TEST(LiveVideoStreamer, StreamEndsOnChangeFailureAndEndOfFeed) {
    enum End { SizeChange, KindChange, WriteFails, EndOfFeed };
    for (End end : {SizeChange, KindChange, WriteFails, EndOfFeed}) {
        auto connection = std::make_shared<QueueStandIn>();
        LiveVideoStreamer streamer(std::make_shared<Responder>(connection), 1, false);
        AutoVideoSample first = makeSample(Jpeg, 1);
        streamer.onLiveSample(first.get());
        ASSERT_FALSE(streamer.isClosed());
        AutoVideoSample next = makeSample(Jpeg, 2);
        if (end == SizeChange) next = makeSample(Jpeg, 2, 320);
        if (end == KindChange) next = makeSample(Key, 2);
        if (end == WriteFails) connection->result = boost::asio::error::broken_pipe;
        if (end == EndOfFeed) streamer.onEOS();
        streamer.onLiveSample(next.get());
        EXPECT_TRUE(streamer.isClosed()) << end;
        EXPECT_TRUE(connection->closed) << end;
        const size_t written = connection->chunks.size();
        streamer.onLiveSample(next.get());
        EXPECT_EQ(connection->chunks.size(), written) << end;
    }
}

}  // namespace
