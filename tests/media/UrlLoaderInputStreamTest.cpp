// The multipart HTTP camera stream against the scripted camera: every framing of a camera's
// MJPEG stream, Basic and Digest logins, a capture written by ffmpeg, the own stream's exact
// bytes, single-part audio, the live-id step, one-shot replies, reconnection after the camera
// went away, and a delegate that closes the stream inside a delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Devices/IInitVideoParser.h"
#include "QNLib/Network/InputStreams/RetryingInputStream.h"
#include "QNLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "tests/media/InputTestSupport.h"
#include "tests/media/StreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;
using namespace std::chrono_literals;
using QNTest::Bytes;

// Runs the multipart HTTP input stream against a scripted camera process and checks the exact
// events and bytes that reach the delegate. Tests start a server with switches for the behaviour
// they need, point the camera container at its port, open a stream and turn the I/O loop until a
// condition holds. Two JPEG files made once for the suite serve as the camera's pictures, so a
// delivered sample can be compared byte for byte. Opened streams are kept in a list and closed
// after the test, before the fixture drains its loop.
class UrlLoaderInputStreamTest : public QNTest::StreamFixture {
protected:
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        a_ = QNTest::ffmpegJpeg(dir_->path(), "320x240", 0);
        b_ = QNTest::ffmpegJpeg(dir_->path(), "320x240", 9);
        QNTest::writeFile(dir_->path() / "a.jpg", a_);
        QNTest::writeFile(dir_->path() / "b.jpg", b_);
        // The server takes its pictures as one comma-separated argument.
        pictures_ = (dir_->path() / "a.jpg").string() + "," + (dir_->path() / "b.jpg").string();
    }
    static void TearDownTestSuite() { dir_.reset(); }

    std::shared_ptr<RetryingInputStream> open(const HttpApiRequest& request, const RetryTiming& timing = {}) {
        return open(params(request), timing);
    }
    // Opens through the factory as a caller would, then casts to the retrying type, since the
    // tests need its timing and attempt counters. The timing is set before start, so the first
    // retry already follows it.
    std::shared_ptr<RetryingInputStream> open(const InitStreamParams& p, const RetryTiming& timing = {}) {
        auto stream =
            std::dynamic_pointer_cast<RetryingInputStream>(InputStreamFactory::createInputStream(p));
        EXPECT_TRUE(stream);
        stream->setTiming(timing);
        EXPECT_EQ(stream->start(), 0);
        streams_.push_back(stream);
        return stream;
    }
    // Several tests have closed their stream already, so close is called a second time here and
    // must allow that.
    void TearDown() override {
        for (auto& s : streams_) s->close();
    }
    // Accepts only an exact copy of one of the two pictures, so a missing, extra or mixed-in byte
    // from the multipart framing fails.
    bool isPicture(const AutoVideoSample& s) const {
        const Bytes data(s->getData(), s->getData() + s->getSize());
        return s->sampleType() == stJPEG && (data == a_ || data == b_);
    }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static Bytes a_;
    static Bytes b_;
    static std::string pictures_;
    std::vector<std::shared_ptr<RetryingInputStream>> streams_;
};
std::unique_ptr<QNTest::TempDir> UrlLoaderInputStreamTest::dir_;
Bytes UrlLoaderInputStreamTest::a_;
Bytes UrlLoaderInputStreamTest::b_;
std::string UrlLoaderInputStreamTest::pictures_;

// The first value is the wait after a loss, the second the wait after a refused login. The short
// first one lets tests see several reconnections within their timeouts.
const RetryTiming kQuick{100ms, 30000ms};

struct Framing {
    const char* what;
    std::vector<std::string> switches;
    // Whether audio samples are expected; their absence is checked as well as their presence.
    bool audio;
};

class FramingTest : public UrlLoaderInputStreamTest, public testing::WithParamInterface<Framing> {};

// The same body runs for each framing in the list below. Six pictures are enough to show that the
// parser finds the next part again after the previous one, whether or not the part lengths are
// given or right.
TEST_P(FramingTest, EveryPictureArrivesWholeAfterOneMediaStarted) {
    std::vector<std::string> args = GetParam().switches;
    args.insert(args.end(), {"--pictures", pictures_});
    QNTest::MultipartServer server(args);
    setCamera(server.port());
    open(request("/video.cgi", RequestMode::Stream));
    ASSERT_TRUE(runUntil([&] { return delegate_->samplesOfType(stJPEG) >= 6; }, 10s, "six pictures"));
    // The start report has to come before the first sample, and only once per connection.
    ASSERT_EQ(delegate_->events.front(), "started");
    EXPECT_EQ(delegate_->count("started"), 1);
    EXPECT_EQ(delegate_->count("lost"), 0);
    for (const auto& s : delegate_->samples) {
        if (s->sampleType() == stJPEG) {
            EXPECT_TRUE(isPicture(s));
            EXPECT_EQ(s->getWidth(), 320);
        } else {
            EXPECT_EQ(s->sampleType(), stAudio);
            EXPECT_EQ(s->getSize(), 160);
        }
        EXPECT_GT(s->getTime(), 0.0);
    }
    // Compares two booleans, so audio that turns up without the switch fails just like audio that
    // is missing.
    EXPECT_EQ(delegate_->samplesOfType(stAudio) > 0, GetParam().audio);
}

INSTANTIATE_TEST_SUITE_P(Switches, FramingTest,
                         testing::Values(Framing{"lengths", {"--audio"}, true},
                                         Framing{"no lengths", {"--no-length", "--audio"}, true},
                                         Framing{"wrong lengths", {"--wrong-length"}, false},
                                         Framing{"dash boundary", {"--dash-boundary", "--no-length"}, false},
                                         Framing{"chunked", {"--chunked", "--audio"}, true},
                                         Framing{
                                             "chunked without lengths", {"--chunked", "--no-length"}, false}),
                         [](const testing::TestParamInfo<Framing>& info) {
                             // Test names may hold only letters, digits and underscores, so "no
                             // lengths" becomes "no_lengths".
                             std::string name = info.param.what;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(UrlLoaderInputStreamTest, LoginsAreAnsweredAndRefusalsReportedAsAccessDenied) {
    struct Case {
        const char* scheme;
        const char* password;
        bool accepted;
    };
    // The password contains a colon, the character that separates user and password in a Basic
    // login. Only the first colon of the joined text may be taken as the separator.
    const Case cases[] = {{"basic", "se:cret", true},
                          {"digest", "se:cret", true},
                          {"basic", "wrong", false},
                          {"digest", "wrong", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.password);
        // A fresh delegate per case starts the events from nothing. It has to be replaced before
        // open, which hands the current one to the stream.
        delegate_ = std::make_shared<QNTest::RecordingStreamDelegate>();
        QNTest::MultipartServer server(
            {"--auth", c.scheme, "--user", "viewer", "--password", "se:cret", "--pictures", pictures_});
        setCamera(server.port(), "viewer", c.password);
        const auto stream = open(request("/video.cgi", RequestMode::Stream), kQuick);
        if (c.accepted) {
            ASSERT_TRUE(runUntil([&] { return delegate_->samplesOfType(stJPEG) >= 2; }, 10s, "pictures"));
        } else {
            ASSERT_TRUE(runUntil([&] { return delegate_->count("denied 401") > 0; }, 10s, "the refusal"));
            EXPECT_EQ(delegate_->events.front(), "denied 401");
            EXPECT_EQ(delegate_->count("lost"), 0);
            // Cameras lock accounts: the next try waits 30 s, not the 100 ms after a loss.
            EXPECT_EQ(stream->pendingRetryDelay(), 30000ms);
            // A refusal does not end the stream: it stays running with its next try scheduled.
            EXPECT_TRUE(stream->isRunning());
        }
        // Ends the retries before the next case, which shares the same loop.
        stream->close();
    }
}

TEST_F(UrlLoaderInputStreamTest, ReadsACaptureWrittenByFfmpeg) {
    const auto capture = dir_->path() / "capture.mjpeg";
    // The same source and encoder run twice, once into a multipart capture and once into single
    // files, so the files give the expected bytes of the parts.
    const std::string source =
        "ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 8 -c:v mjpeg ";
    ASSERT_TRUE(QNTest::run(source + "-f mpjpeg " + capture.string()));
    ASSERT_TRUE(QNTest::run(source + "-f image2 " + (dir_->path() / "frame%d.jpg").string()));
    QNTest::MultipartServer server({"--capture", capture.string()});
    setCamera(server.port());
    open(request("/", RequestMode::Stream), kQuick);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 8; }, 10s, "eight pictures"));
    for (int i = 0; i < 8; ++i) {
        // ffmpeg numbers the files from 1, so sample 0 is compared with frame1.jpg.
        const Bytes frame = QNTest::readBytes(dir_->path() / ("frame" + std::to_string(i + 1) + ".jpg"));
        const auto& s = delegate_->samples[static_cast<size_t>(i)];
        EXPECT_EQ(Bytes(s->getData(), s->getData() + s->getSize()), frame) << i;
    }
}

TEST_F(UrlLoaderInputStreamTest, ReadsTheOwnStreamByteForByte) {
    const QNTest::OwnStreamFixture own = QNTest::makeOwnStream(dir_->path());
    ASSERT_FALSE(own.stream.empty());
    QNTest::writeFile(dir_->path() / "own.bin", own.stream);
    QNTest::MultipartServer server({"--raw", (dir_->path() / "own.bin").string()});
    setCamera(server.port());
    open(request("/qnnvr/live", RequestMode::Stream), kQuick);
    // Waits for the end of the stream and not for a number of samples, so that a surplus sample
    // would show in the count below.
    ASSERT_TRUE(runUntil([&] { return delegate_->count("lost") > 0; }, 10s, "the end of the stream"));
    ASSERT_EQ(delegate_->samples.size(), own.expected.size());
    for (size_t i = 0; i < own.expected.size(); ++i) {
        const QNTest::SampleRecord got = QNTest::recordOf(delegate_->samples[i]);
        EXPECT_EQ(got.kind, own.expected[i].kind) << i;
        EXPECT_EQ(got.crc, own.expected[i].crc) << i;
        EXPECT_EQ(got.sequence, own.expected[i].sequence) << i;
        // Times are compared to within half a millisecond, while kind, checksum and sequence must
        // be equal.
        EXPECT_NEAR(got.time, own.expected[i].time, 0.0005) << i;
    }
}

TEST_F(UrlLoaderInputStreamTest, SinglePartAudioArrivesAsAudioSamples) {
    QNTest::MultipartServer server({"--raw-audio"});
    setCamera(server.port());
    open(request("/axis-cgi/audio/receive.cgi?httptype=singlepart", RequestMode::Stream), kQuick);
    ASSERT_TRUE(runUntil([&] { return delegate_->count("lost") > 0; }, 10s, "the end of the reply"));
    // The samples are joined before comparing, because where the reply is cut into samples is not
    // part of what this test fixes.
    Bytes joined;
    for (const auto& s : delegate_->samples) {
        EXPECT_EQ(s->sampleType(), stAudio);
        joined.insert(joined.end(), s->getData(), s->getData() + s->getSize());
    }
    Bytes expected;
    // The expected sound is 8 blocks of 160 bytes, 1280 in all. Block n starts at n * 31 and
    // counts up modulo 256: block 7 ends with (217 + 159) % 256 = 120. A lost or swapped block
    // therefore shows up.
    for (int n = 0; n < 8; ++n)
        for (int i = 0; i < 160; ++i) expected.push_back(static_cast<uint8_t>((n * 31 + i) % 256));
    EXPECT_EQ(joined, expected);
}

TEST_F(UrlLoaderInputStreamTest, ReconnectsAfterTheCameraCameBackWithOneLossReport) {
    auto server =
        std::make_unique<QNTest::MultipartServer>(std::vector<std::string>{"--pictures", pictures_});
    // Remembered because the camera container keeps naming this port, so the second server has to
    // listen on it too.
    const int port = server->port();
    setCamera(port);
    const auto stream = open(request("/video.cgi", RequestMode::Stream), kQuick);
    ASSERT_TRUE(runUntil([&] { return delegate_->samples.size() >= 3; }, 10s, "pictures"));
    // Dropping the server takes the camera away in the middle of the stream.
    server.reset();
    ASSERT_TRUE(runUntil([&] { return delegate_->count("lost") == 1; }, 20s, "the loss"));
    // Several retries fail while the camera is away; none is reported.
    const uint64_t attempts = stream->attemptCount();
    // Counted from the attempts already made, so three further tries must have begun while nothing
    // was listening.
    ASSERT_TRUE(runUntil([&] { return stream->attemptCount() >= attempts + 3; }, 10s, "failed retries"));
    server =
        std::make_unique<QNTest::MultipartServer>(std::vector<std::string>{"--pictures", pictures_}, port);
    ASSERT_TRUE(runUntil([&] { return delegate_->count("started") == 2; }, 10s, "media started again"));
    EXPECT_EQ(delegate_->count("lost"), 1);
    // The search starts at the second event to step over the first "started".
    const auto restart = std::find(delegate_->events.begin() + 1, delegate_->events.end(), "started");
    // The loss must stand directly before the new start, with no sample in between.
    EXPECT_EQ(*(restart - 1), "lost");
}

TEST_F(UrlLoaderInputStreamTest, APartCutShortIsNeverDelivered) {
    // The server sends three whole parts and then cuts the next one short.
    QNTest::MultipartServer server({"--parts", "3", "--then", "cut", "--pictures", pictures_});
    setCamera(server.port());
    open(request("/video.cgi", RequestMode::Stream), kQuick);
    // Once the second connection has started, the first one's events are complete, so the six
    // taken below surely exist.
    ASSERT_TRUE(runUntil([&] { return delegate_->count("started") == 2; }, 10s, "a second connection"));
    // The end of the reply is offered to the reply-wanted query, and the live stream reports it lost.
    const std::vector<std::string> firstConnection(delegate_->events.begin(), delegate_->events.begin() + 6);
    EXPECT_EQ(firstConnection,
              (std::vector<std::string>{"started", "sample", "sample", "sample", "wants", "lost"}));
    // Covers the samples of the second connection as well, should some have arrived.
    for (const auto& s : delegate_->samples) EXPECT_TRUE(isPicture(s));
}

TEST_F(UrlLoaderInputStreamTest, ClosingInsideADeliveryStopsAtOnce) {
    // Parts back to back: one read holds several of them.
    QNTest::MultipartServer server({"--interval", "0", "--pictures", pictures_});
    setCamera(server.port());
    // The close happens while the stream is still inside its own delivery, with more parts already
    // in the data it has read.
    delegate_->afterSample = [](const QNTest::RecordingStreamDelegate::StreamPtr& stream) {
        stream->close();
    };
    const auto stream = open(request("/video.cgi", RequestMode::Stream));
    streams_.clear();  // the delegate drops the only other reference inside the call
    ASSERT_TRUE(runUntil([&] { return !delegate_->samples.empty(); }, 10s, "a picture"));
    // Gives handlers that are still queued a chance to run; a further event from one of them would
    // break the exact list below.
    for (int i = 0; i < 20; ++i) io_->poll();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"started", "sample"}));
    EXPECT_FALSE(stream->isRunning());
}

TEST_F(UrlLoaderInputStreamTest, RestartingInsideADeliveryBeginsAFreshConnection) {
    QNTest::MultipartServer server({"--interval", "0", "--pictures", pictures_});
    setCamera(server.port());
    bool restarted = false;
    delegate_->afterSample = [&restarted](const QNTest::RecordingStreamDelegate::StreamPtr& stream) {
        // Only the first sample restarts the stream. Without the flag the samples of the new
        // connection would restart it again and again.
        if (restarted) return;
        restarted = true;
        // The stop drops the rest of the first reply, and the start inside the same call must open
        // a new connection, not go on with the old one.
        stream->stop();
        stream->start();
    };
    open(request("/video.cgi", RequestMode::Stream));
    ASSERT_TRUE(runUntil([&] { return delegate_->count("started") == 2; }, 10s, "the second connection"));
    // Nothing more of the first reply after the restart, and no loss: the delegate ended it.
    EXPECT_EQ(std::vector<std::string>(delegate_->events.begin(), delegate_->events.begin() + 3),
              (std::vector<std::string>{"started", "sample", "started"}));
    EXPECT_EQ(delegate_->count("lost"), 0);
    // One request for each of the two connections: the restart must not lead to a further retry.
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(UrlLoaderInputStreamTest, RepliesOutsideAStreamEndByTheDelegatesAnswer) {
    struct Case {
        int status;
        bool wantsReply;
        std::vector<std::string> events;
        bool running;
    };
    // With a reply wanted, the stream ends after one answer: a 200 is handed over, a 404 counts as
    // lost, and a 401 is reported as denied before the question is put. Without it the same
    // answers count as a loss and the stream keeps running to retry.
    const Case cases[] = {
        {200, true, {"wants", "reply"}, false},      {404, true, {"wants", "lost"}, false},
        {401, true, {"denied 401", "wants"}, false}, {404, false, {"wants", "lost"}, true},
        {200, false, {"wants", "lost"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + (c.wantsReply ? " wanted" : " live"));
        delegate_ = std::make_shared<QNTest::RecordingStreamDelegate>();
        delegate_->answerWantsReply = c.wantsReply;
        QNTest::MultipartServer server({"--status", std::to_string(c.status)});
        setCamera(server.port());
        // The 5 s wait after a loss keeps a retry from adding events while the list is compared.
        const auto stream = open(request("/qnnvr/recorded", RequestMode::Stream), {5000ms, 30000ms});
        ASSERT_TRUE(runUntil([&] { return delegate_->events.size() >= c.events.size(); }, 10s, "the reply"));
        // The wait above ends as soon as enough events are there; these extra turns let a surplus
        // one show.
        for (int i = 0; i < 5; ++i) io_->poll();
        EXPECT_EQ(delegate_->events, c.events);
        EXPECT_EQ(stream->isRunning(), c.running);
        if (c.status == 200 && c.wantsReply) {
            // The recorded reply is the raw one, so it begins with the status line and the body is
            // searched for further on.
            EXPECT_EQ(delegate_->reply.rfind("HTTP/1.0 200", 0), 0u);
            EXPECT_NE(delegate_->reply.find("{\"success\": \"false\"}"), std::string::npos);
        }
        stream->close();
    }
}

// Reads "UID=<value>" from a reply body; the way a camera type's video parser answers.
class UidParser : public Network::Parser::IInitVideoParser {
public:
    // A nonzero result makes parseReply fail with that value whatever the reply holds.
    explicit UidParser(int result = 0) : result_(result) {}
    // Takes the text between "UID=" and the next carriage return. For "UID=12\r\n" the key is at 0
    // and the return at 6, so 6 - 0 - 4 = 2 characters are kept. With no carriage return the rest
    // of the reply is taken. A reply without the key gives -2 and adds no value.
    int parseReply(const char* begin, const char* end,
                   std::vector<std::pair<ParamName, std::string>>& values) override {
        ++calls;
        const std::string reply(begin, end);
        const size_t at = reply.find("UID=");
        if (result_ != 0 || at == std::string::npos) return result_ ? result_ : -2;
        values.emplace_back(Session, reply.substr(at + 4, reply.find('\r', at) - at - 4));
        return 0;
    }
    // Counted before the outcome is known, so failed answers are included.
    int calls = 0;

private:
    int result_;
};

TEST_F(UrlLoaderInputStreamTest, TheLiveIdStepRunsBeforeEveryConnection) {
    QNTest::MultipartServer server({"--parts", "2", "--pictures", pictures_});
    setCamera(server.port());
    // The {8} is filled with the Session value that the parser stores, so this URL can only be
    // completed after the live-id reply.
    InitStreamParams p = params(request("/cgi-bin/jpeg?UID={8}", RequestMode::Stream));
    p.hasLiveIdRequest = true;
    p.liveIdRequest = request("/cgi-bin/getuid", RequestMode::One);
    p.videoParser = std::make_shared<UidParser>();
    open(p, kQuick);
    ASSERT_TRUE(runUntil([&] { return delegate_->count("started") == 2; }, 10s, "a second connection"));
    const std::vector<std::string> requests = server.requests();
    ASSERT_GE(requests.size(), 4u);
    // The second picture request must carry id 2: the id is fetched anew for the reconnection and
    // the stored one is not used again.
    EXPECT_EQ(std::vector<std::string>(requests.begin(), requests.begin() + 4),
              (std::vector<std::string>{"/cgi-bin/getuid", "/cgi-bin/jpeg?UID=1", "/cgi-bin/getuid",
                                        "/cgi-bin/jpeg?UID=2"}));
}

TEST_F(UrlLoaderInputStreamTest, AFailedLiveIdStepIsAFailedAttempt) {
    QNTest::MultipartServer server({"--pictures", pictures_});
    setCamera(server.port());
    InitStreamParams p = params(request("/cgi-bin/jpeg?UID={8}", RequestMode::Stream));
    p.hasLiveIdRequest = true;
    p.liveIdRequest = request("/cgi-bin/getuid", RequestMode::One);
    // Kept in a variable of its own so the test can watch the number of calls.
    const auto parser = std::make_shared<UidParser>(-2);
    p.videoParser = parser;
    const auto stream = open(p, kQuick);
    ASSERT_TRUE(runUntil([&] { return parser->calls >= 3; }, 10s, "three live-id attempts"));
    // Three failed attempts give a single loss report, as with failed connections.
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"lost"}));
    // With no id the picture URL must never be requested.
    for (const std::string& r : server.requests()) EXPECT_EQ(r, "/cgi-bin/getuid");
}

TEST_F(UrlLoaderInputStreamTest, UrlsWithoutHostAreFailedAttempts) {
    // An empty text, two URLs with nothing where the host belongs and one that is no URL: there is
    // no host to connect to, yet the stream must treat them as ordinary failures.
    for (const char* url : {"", "http://:80/video", "https:///video", "no url at all"}) {
        SCOPED_TRACE(url);
        delegate_ = std::make_shared<QNTest::RecordingStreamDelegate>();
        // Filled by hand, because the fixture's request helper would put a host in front.
        HttpApiRequest r;
        r.url = url;
        r.mode = RequestMode::Stream;
        const auto stream = open(r, kQuick);
        // Attempts are counted even though no connection can be made, and the retries go on.
        ASSERT_TRUE(runUntil([&] { return stream->attemptCount() >= 3; }, 10s, "retries"));
        EXPECT_EQ(delegate_->count("lost"), 1);
        // Neither count can be negative, so a sum of 0 means that both are 0.
        EXPECT_EQ(delegate_->count("started") + delegate_->count("sample"), 0);
        // Stops the 100 ms retries before the next URL is tried on the same loop.
        stream->close();
    }
}

}  // namespace
