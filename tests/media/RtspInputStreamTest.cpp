// The RTSP camera streams of both engines against the camera simulator: sliced H.264 whose media
// type has ffprobe's size, audio from the libavformat engine only, JPEG pictures that TurboJPEG
// decodes, Basic and Digest logins with a password full of URL characters, refusals, a camera
// that refuses UDP, equal media types from both engines, and delegates that close the stream
// inside a call. Also the connection list, the URL libavformat opens and its redacted log lines.
#include <turbojpeg.h>

extern "C" {
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "QNLib/Util/Logger.h"
#include "tests/media/RtspEngineHarness.h"

namespace {

using QNLib::Credentials;
using QNLib::Network::RtspParser;
using QNLib::Network::InputStreams::FfmpegInputStream;
using QNLib::Network::InputStreams::RtspInputStream;
using namespace QNTest;

constexpr int kUdp = RtspParser::kTransportUdp;
constexpr int kTcp = RtspParser::kTransportTcp;
// Every character here means something in a URL's user information.
const std::string kSpecialPassword = "Cam@Sec:ret%7";

bool isVcl(const QNLib::AutoVideoSample& s) {
    if (s->sampleType() != QNLib::stH264 || s->getSize() < 2) return false;
    const int type = s->getData()[0] & 0x1f;
    return type == 1 || type == 5;
}

// A slice whose first_mb_in_slice is 0 (ue(v) of 0 is a single 1 bit) begins a picture.
bool beginsPicture(const QNLib::AutoVideoSample& s) {
    return isVcl(s) && (s->getData()[1] & 0x80) != 0;
}

int picturesIn(const std::vector<QNLib::AutoVideoSample>& samples) {
    int n = 0;
    for (const auto& s : samples) n += s && beginsPicture(s) ? 1 : 0;
    return n;
}

class RtspEngineTest : public RtspStreamFixture, public testing::WithParamInterface<Engine> {
protected:
    ~RtspEngineTest() override {
        for (auto& s : streams_) {
            if (auto stream = s.stream()) stream->close();
        }
        FfmpegInputStream::stopAllReaders();
    }

    EngineStream open(const std::string& url, int transport, const Credentials& credentials = Credentials()) {
        auto s = makeEngineStream(GetParam(), io_, delegate_, url, transport, credentials);
        streams_.push_back(s);
        EXPECT_EQ(s.stream()->start(), 0);
        return s;
    }

    std::shared_ptr<RtspStreamDelegate> delegate_ = std::make_shared<RtspStreamDelegate>();
    std::vector<EngineStream> streams_;
};

struct SliceCase {
    const char* mount;
    int slicesPerPicture;
};

TEST_P(RtspEngineTest, DeliversSlicedH264WithTheProbedSizeAndKeyFramesEverySecond) {
    // Interleaved TCP: a datagram lost on a loaded machine would break the slice counts.
    const SliceCase cases[] = {{"/h264-slices1", 1}, {"/h264-slices4", 4}};
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mount);
        const std::string expectedSize = probeRtspSize(sim.url(c.mount));
        ASSERT_FALSE(expectedSize.empty());
        delegate_ = std::make_shared<RtspStreamDelegate>();
        delegate_->keepSamples = 5000;  // four slices a picture and the audio blocks beside them
        const int setupsBefore = sim.requests("SETUP");
        EngineStream s = open(sim.url(c.mount), kTcp);
        // Three seconds: two whole groups of pictures after the one the stream began in.
        ASSERT_TRUE(runUntil([&] { return picturesIn(delegate_->samples) >= 76; }, 20s, "76 pictures"));
        if (GetParam() == Engine::Ffmpeg) {
            ASSERT_TRUE(runUntil([&] { return delegate_->audioCount > 0; }, 10s, "audio"));
        }
        s.stream()->stop();

        ASSERT_GE(delegate_->events.size(), 2u);
        EXPECT_EQ(delegate_->events[0], "started");
        EXPECT_EQ(delegate_->events[1], "sample");
        EXPECT_EQ(delegate_->count("started"), 1);
        EXPECT_EQ(delegate_->count("lost"), 0);

        std::vector<int> keyPictures;
        int pictures = 0;
        int slices = 0;
        for (const auto& sample : delegate_->samples) {
            if (sample->sampleType() != QNLib::stH264) continue;
            ASSERT_TRUE(sample->getMediaType() && sample->getMediaType()->getIsH264());
            EXPECT_EQ(std::to_string(sample->getWidth()) + "x" + std::to_string(sample->getHeight()),
                      expectedSize);
            EXPECT_EQ(std::to_string(sample->getMediaType()->getWidth()) + "x" +
                          std::to_string(sample->getMediaType()->getHeight()),
                      expectedSize);
            if (beginsPicture(sample)) {
                ++pictures;
                if (sample->isKeyFrame()) keyPictures.push_back(pictures);
            }
            // Slices of complete pictures only: the stream may begin mid-picture.
            if (isVcl(sample) && pictures > 0) ++slices;
        }
        // The first gap may be shorter: the server starts a group for a client that joins.
        ASSERT_GE(keyPictures.size(), 3u);
        for (size_t i = 2; i < keyPictures.size(); ++i) EXPECT_EQ(keyPictures[i] - keyPictures[i - 1], 25);
        const int lastPictureSlices = slices % c.slicesPerPicture;
        EXPECT_EQ((slices - lastPictureSlices) / c.slicesPerPicture, pictures - (lastPictureSlices ? 1 : 0))
            << slices << " slices in " << pictures << " pictures";

        if (GetParam() == Engine::Own) {
            // The own client sets up the video track alone, and still streams.
            EXPECT_EQ(sim.requests("SETUP") - setupsBefore, 1);
            EXPECT_EQ(delegate_->audioCount, 0);
        } else {
            EXPECT_GT(delegate_->audioCount, 0);
        }
    }
}

TEST_P(RtspEngineTest, JpegPicturesDecode) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30"});
    open(sim.url("/jpeg"), kUdp);
    ASSERT_TRUE(
        runUntil([&] { return delegate_->samplesOf(QNLib::stJPEG) >= 5; }, 20s, "five JPEG pictures"));
    tjhandle decoder = tjInitDecompress();
    ASSERT_NE(decoder, nullptr);
    for (const auto& sample : delegate_->samples) {
        ASSERT_EQ(sample->sampleType(), QNLib::stJPEG);
        EXPECT_EQ(sample->getWidth(), 640);
        EXPECT_EQ(sample->getHeight(), 480);
        int width = 0;
        int height = 0;
        int subsampling = 0;
        int colourspace = 0;
        auto* bytes = const_cast<unsigned char*>(sample->getData());
        const auto size = static_cast<unsigned long>(sample->getSize());
        ASSERT_EQ(tjDecompressHeader3(decoder, bytes, size, &width, &height, &subsampling, &colourspace), 0);
        std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
        EXPECT_EQ(tjDecompress2(decoder, bytes, size, rgb.data(), width, 0, height, TJPF_RGB, 0), 0)
            << tjGetErrorStr2(decoder);
        EXPECT_EQ(width, 640);
        EXPECT_EQ(height, 480);
    }
    tjDestroy(decoder);
}

struct LoginCase {
    const char* name;
    const char* auth;
    bool rightPassword;
};

// Basic and Digest, with the password sent right (samples) or wrong (refused, reported as access
// denied with 401 each time the stream tries again, never as a loss).
TEST_P(RtspEngineTest, LogsInOrReportsAccessDenied) {
    const LoginCase cases[] = {
        {"BasicRight", "basic", true},
        {"DigestRight", "digest", true},
        {"BasicWrong", "basic", false},
        {"DigestWrong", "digest", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatorProcess& sim =
            sharedSimulator({"--session-timeout", "30", "--auth", c.auth, "--password", kSpecialPassword});
        delegate_ = std::make_shared<RtspStreamDelegate>();
        const Credentials credentials(SimulatorProcess::kUser,
                                      c.rightPassword ? kSpecialPassword : "Cam@Sec:ret%8");
        EngineStream s = open(sim.url("/h264-720p"), kTcp, credentials);
        if (c.rightPassword) {
            ASSERT_TRUE(runUntil([&] { return delegate_->sampleCount >= 10; }, 20s, "ten samples"));
            EXPECT_EQ(delegate_->count("denied 401"), 0);
        } else {
            // The second refusal comes from the next attempt.
            ASSERT_TRUE(runUntil([&] { return delegate_->count("denied 401") >= 2; }, 20s, "two refusals"));
            EXPECT_EQ(delegate_->sampleCount, 0);
            EXPECT_EQ(delegate_->count("started"), 0);
        }
        EXPECT_EQ(delegate_->count("lost"), 0);
        s.stream()->close();
    }
}

TEST_P(RtspEngineTest, UdpConfiguredStreamsFromACameraThatRefusesUdp) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30", "--protocols", "tcp"});
    open(sim.url("/h264-720p"), kUdp);
    ASSERT_TRUE(runUntil([&] { return delegate_->sampleCount >= 10; }, 20s, "ten samples"));
    EXPECT_EQ(delegate_->count("started"), 1);
}

// A camera that offers RTP over UDP only (VLC's server among them) answers a TCP SETUP with 461.
TEST_P(RtspEngineTest, TcpConfiguredStreamsFromACameraThatRefusesTcp) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30", "--protocols", "udp"});
    open(sim.url("/h264-720p"), kTcp);
    ASSERT_TRUE(runUntil([&] { return delegate_->sampleCount >= 10; }, 20s, "ten samples"));
    EXPECT_EQ(delegate_->count("started"), 1);
    EXPECT_EQ(delegate_->count("lost"), 0);
}

// A delegate may close the stream and drop its last reference inside any call: nothing follows.
TEST_P(RtspEngineTest, DelegateThatClosesTheStreamInsideACallHearsNothingMore) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30"});
    for (const std::string closingEvent : {"started", "sample"}) {
        SCOPED_TRACE(closingEvent);
        delegate_ = std::make_shared<RtspStreamDelegate>();
        EngineStream s = makeEngineStream(GetParam(), io_, delegate_, sim.url("/h264-720p"), kTcp);
        std::weak_ptr<QNLib::Network::InputStreams::IInputStream> weak = s.stream();
        size_t eventsAtClose = 0;
        delegate_->onEvent = [&](const RtspStreamDelegate::StreamPtr& stream, const std::string& event) {
            if (event != closingEvent || eventsAtClose) return;
            stream->close();
            s = EngineStream();
            eventsAtClose = delegate_->events.size() + 1;
        };
        ASSERT_EQ(s.stream()->start(), 0);
        ASSERT_TRUE(runUntil([&] { return eventsAtClose > 0; }, 20s, closingEvent));
        runFor(1500ms);
        EXPECT_EQ(delegate_->events.size(), eventsAtClose);
        EXPECT_TRUE(weak.expired());
    }
    EXPECT_TRUE(
        runUntil([] { return FfmpegInputStream::runningReaders() == 0; }, 5s, "reading threads ended"));
}

// A mount the camera does not have: the refusal is told at once with its reason, and the stream
// goes on to its next entry without waiting for the silence ticks (the default 5 s here).
class RtspInputStreamFailure : public RtspStreamFixture {};

TEST_F(RtspInputStreamFailure, RefusedDescribeIsToldAtOnceAndTheNextEntryTried) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30"});
    auto delegate = std::make_shared<RtspStreamDelegate>();
    QNLib::Network::InputStreams::InitStreamParams params;
    params.delegate = delegate;
    QNLib::Network::InputStreams::RtspStreamSettings settings;
    settings.url = sim.url("/no-such-mount");
    settings.transport = kTcp;
    settings.ioService = io_;
    auto stream = std::make_shared<RtspInputStream>(params, settings);
    ASSERT_EQ(stream->start(), 0);
    // Well inside one tick of 5 s: the ticks play no part.
    EXPECT_TRUE(runUntil([&] { return delegate->failures.size() >= 2; }, 4s, "two failed attempts"));
    ASSERT_FALSE(delegate->failures.empty());
    EXPECT_EQ(delegate->failures[0], "DESCRIBE answered 404 Not Found");
    EXPECT_EQ(stream->lastError(), delegate->failures.back());
    EXPECT_GE(stream->currentAttempt(), 1u);
    EXPECT_TRUE(delegate->events.empty());
    stream->close();
}

INSTANTIATE_TEST_SUITE_P(Engines, RtspEngineTest, testing::Values(Engine::Own, Engine::Ffmpeg),
                         [](const auto& info) { return engineName(info.param); });

class RtspEnginesTogether : public RtspStreamFixture {
protected:
    ~RtspEnginesTogether() override { FfmpegInputStream::stopAllReaders(); }
};

// Recordings split on a media-type change: a camera must not change type with the engine.
TEST_F(RtspEnginesTogether, BothEnginesGiveOneCameraEqualMediaTypes) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30"});
    auto ownDelegate = std::make_shared<RtspStreamDelegate>();
    auto ffmpegDelegate = std::make_shared<RtspStreamDelegate>();
    EngineStream own = makeEngineStream(Engine::Own, io_, ownDelegate, sim.url("/h264-slices1"), kTcp);
    EngineStream ffmpeg =
        makeEngineStream(Engine::Ffmpeg, io_, ffmpegDelegate, sim.url("/h264-slices1"), kTcp);
    const auto firstVideo = [](const RtspStreamDelegate& d) -> QNLib::MediaTypePtr {
        for (const auto& s : d.samples)
            if (s->sampleType() == QNLib::stH264) return s->getMediaType();
        return QNLib::MediaTypePtr();
    };
    // One after the other: the simulator's shared media refuses a client that sets up the audio
    // track while another one that set up the video alone is still joining.
    ASSERT_EQ(own.stream()->start(), 0);
    ASSERT_TRUE(runUntil([&] { return bool(firstVideo(*ownDelegate)); }, 20s, "video from the own client"));
    ASSERT_EQ(ffmpeg.stream()->start(), 0);
    ASSERT_TRUE(runUntil([&] { return bool(firstVideo(*ffmpegDelegate)); }, 20s, "video from libavformat"));
    const QNLib::MediaTypePtr a = firstVideo(*ownDelegate);
    const QNLib::MediaTypePtr b = firstVideo(*ffmpegDelegate);
    EXPECT_TRUE(QNLib::MediaType::isEqual(a, b));
    EXPECT_EQ(a->getWidth(), 854);
    EXPECT_EQ(b->getWidth(), 854);
    own.stream()->close();
    ffmpeg.stream()->close();
}

// 1080p at 40 Mbit/s over UDP: a picture is over a hundred datagrams that arrive at once. The
// packets libavformat reports missing ("RTP: missed N packets") are counted over 12 s of media
// (four slices a picture, 25 pictures a second).
TEST_F(RtspEnginesTogether, LibavformatOverUdpLosesNoPacketsOfA40MbitStream) {
    SimulatorProcess& sim = sharedSimulator({"--session-timeout", "30"});
    std::mutex mutex;
    long missed = 0;
    std::string lines;
    QNLib::Logger::setLineListener([&](const std::string& line) {
        const size_t at = line.find("missed ");
        if (at == std::string::npos || line.find("RTP") == std::string::npos) return;
        std::lock_guard<std::mutex> lock(mutex);
        missed += std::atol(line.c_str() + at + 7);
        lines += line + "\n";
    });
    auto delegate = std::make_shared<RtspStreamDelegate>();
    delegate->keepSamples = 0;
    EngineStream s = makeEngineStream(Engine::Ffmpeg, io_, delegate, sim.url("/h264-1080p-40m"), kUdp);
    ASSERT_EQ(s.stream()->start(), 0);
    ASSERT_TRUE(runUntil([&] { return delegate->count("started") > 0; }, 30s, "media"));
    const int before = delegate->sampleCount;
    EXPECT_TRUE(
        runUntil([&] { return delegate->sampleCount - before >= 4 * 25 * 12; }, 120s, "12 s of media"));
    s.stream()->close();
    FfmpegInputStream::stopAllReaders();
    QNLib::Logger::setLineListener(nullptr);
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(missed, 0) << lines;
}

TEST(RtspInputStreamAttempts, ConfiguredPortAndTransportFirstThenTheOtherTransportThen554) {
    using A = RtspInputStream::Attempt;
    struct Case {
        int port;
        int transport;
        std::vector<A> list;
    };
    const Case cases[] = {
        {8554, kUdp, {{8554, kUdp}, {8554, kTcp}, {554, kUdp}, {554, kTcp}}},
        {8554, kTcp, {{8554, kTcp}, {8554, kUdp}, {554, kTcp}, {554, kUdp}}},
        {554, kTcp, {{554, kTcp}, {554, kUdp}}},
        {0, kUdp, {{554, kUdp}, {554, kTcp}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RtspInputStream::attemptList(c.port, c.transport), c.list) << c.port;
}

TEST(FfmpegOpenUrl, PortRuleAndPercentEncodedCredentials) {
    struct Case {
        const char* url;
        int port;
        Credentials credentials;
        const char* expected;
    };
    const Case cases[] = {
        {"rtsp://10.0.0.5/live",
         0,
         {"admin", "Cam@Sec:ret%7"},
         "rtsp://admin:Cam%40Sec%3Aret%257@10.0.0.5/live"},
        {"rtsp://10.0.0.5:8554/live?ch=1&x=@", 9554, {}, "rtsp://10.0.0.5:9554/live?ch=1&x=@"},
        {"rtsp://10.0.0.5:8554/live", 0, {"a b/c", ""}, "rtsp://a%20b%2Fc:@10.0.0.5:8554/live"},
        {"rtsp://cam.example:8554", 10554, {"", "pw"}, "rtsp://:pw@cam.example:10554"},
        {"rtsp://[fd00::5]:554/a", 8554, {"u", "p"}, "rtsp://u:p@[fd00::5]:8554/a"},
        // User information already in the template stays as the template wrote it.
        {"rtsp://viewer:x@10.0.0.5/live", 0, {"admin", "secret"}, "rtsp://viewer:x@10.0.0.5/live"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FfmpegInputStream::openUrl(c.url, c.port, c.credentials), c.expected) << c.url;
}

// libavformat prints URLs; the URL it opens carries the password.
TEST(FfmpegLibraryLog, WarningsAndErrorsReachTheLoggerRedacted) {
    FfmpegInputStream::routeLibraryLog();
    av_log(nullptr, AV_LOG_ERROR, "opening rtsp://admin:%s@127.0.0.1:1/x failed\n", "Cam%40Sec%3Aret");
    av_log(nullptr, AV_LOG_WARNING, "first half of a line, ");
    av_log(nullptr, AV_LOG_WARNING, "second half\n");
    av_log(nullptr, AV_LOG_INFO, "an informational line\n");
    for (int i = 0; i < 3; ++i) av_log(nullptr, AV_LOG_ERROR, "the same complaint\n");
    const std::string kept = QNLib::Logger::getDiagnosticsMessages();
    EXPECT_EQ(kept.find("the same complaint"), kept.rfind("the same complaint")) << kept;
    EXPECT_NE(kept.find("libav + opening rtsp://admin:"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("Cam%40Sec"), std::string::npos) << kept;
    EXPECT_NE(kept.find("first half of a line, second half"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("an informational line"), std::string::npos) << kept;
}

}  // namespace
