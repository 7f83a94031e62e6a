// The camera graph end to end on the test's loop: the camera simulator's H.264 and MJPEG cameras
// through the real camera client, input streams, transcoder, motion detector, recording gate,
// file output stream, database and event store; its segments checked with ffprobe and sqlite3,
// its thumbnails with ffprobe, and its notifications through recording fakes of the push manager
// and the mail thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"
#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/RTSP/MjpegIpCamera.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "QNLib/Recorder/Graph.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/RecorderTestSupport.h"
#include "tests/storage/SegmentTestFixture.h"

namespace {

using namespace SegmentTest;
using namespace QNLib::Recorder;
using namespace std::chrono_literals;
using QNLib::Network::OutputStreams::ScheduledOutputStream;

constexpr double kFrame = 0.04;  // the simulator's 25 pictures a second

std::shared_ptr<ScheduleTester> schedule(char c) {
    return std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, c));
}

// Every stored event, as the cloud uploader would hear it.
class EventLog : public IEventDelegate {
public:
    void onEvent(const Event& event) override { events.push_back(event); }
    int count(int type) const {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [type](const Event& e) { return e.type == type; }));
    }
    // The n-th (from 0) event of a type; the test asserted the count first.
    const Event& nth(int type, int n = 0) const {
        for (const Event& e : events)
            if (e.type == type && n-- == 0) return e;
        throw std::out_of_range("event");
    }
    std::vector<Event> events;
};

// A live receiver: what it was handed, video and sound apart.
class LiveLog : public ILiveVideoDelegate {
public:
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override {
        if (sample->sampleType() == stAudio) {
            ++audio;
            return;
        }
        ++video;
        // The end of the longest pause between two video samples: where a reconnection began.
        if (lastVideo > 0 && sample->getTime() - lastVideo > longestGap) {
            longestGap = sample->getTime() - lastVideo;
            afterGap = sample->getTime();
        }
        lastVideo = sample->getTime();
    }
    void onEOS() override { ++eos; }
    int video = 0, audio = 0, eos = 0;
    double lastVideo = 0, longestGap = 0, afterGap = 0;
};

class RecordingPush : public IPushNotifier {
public:
    struct Call {
        int type, eventId;
        uint64_t time;
    };
    int notify(const AutoContainer&, int type, int eventId, uint64_t time) override {
        calls.push_back({type, eventId, time});
        return 0;
    }
    std::vector<Call> calls;
};

class RecordingMail : public QNLib::Network::IMailSender {
public:
    int sendMail(const QNLib::Network::MailJob& job) override {
        jobs.push_back(job);
        return 0;
    }
    std::vector<QNLib::Network::MailJob> jobs;
};

// A camera type without any request.
class NoRequestApi : public BaseHttpApi {
public:
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Test | No Video"; }
    std::string getDeviceType() const override { return " Test.no-video"; }
};

// Every segment holds H.264 and mu-law sound; the seconds of sound in all of them (a byte a
// sample, 8000 a second).
double expectPicturesAndSound(const std::vector<QNLib::DB::FileRecord>& files) {
    int64_t bytes = 0;
    for (const QNLib::DB::FileRecord& f : files) {
        SCOPED_TRACE(f.path);
        const QtTest::Probe p = QtTest::probe(f.path);
        int audio = -1;
        bool video = false;
        for (size_t i = 0; i < p.streams.size(); ++i) {
            video = video || p.streams[i].codec == "h264";
            if (p.streams[i].codec == "pcm_mulaw") audio = static_cast<int>(i);
        }
        EXPECT_TRUE(video);
        EXPECT_GE(audio, 0);
        for (const QtTest::ProbePacket& packet : p.packets)
            if (packet.stream == audio) bytes += packet.size;
    }
    return static_cast<double>(bytes) / 8000;
}

class GraphTest : public SegmentOutputTest {
protected:
    void SetUp() override {
        SegmentOutputTest::SetUp();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
        eventManager_->subscribeDelegate(events_);
        account_->setParam(Address, "127.0.0.1");
        account_->setParam(Port, "2525");
        account_->setParam(UserName, "alarm@example.org");
    }
    void TearDown() override {
        mail_->jobs.clear();  // each job names its processor
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(
            std::make_shared<boost::asio::io_context>());
        SegmentOutputTest::TearDown();
    }

    AutoContainer camera(IHttpApi* type, const std::string& streamUri) {
        AutoContainer c = Container::create();
        c->setApi(type);
        c->setParamInt(Id, kChannel);
        c->setParam(Name, "Yard");
        c->setParam(StreamUri, streamUri);
        c->setParam(ServerMotionDetection, "1");
        c->setParam(ServerMotionDetectionThreshold, "1");
        return c;
    }
    // The gate records continuously and marks event recordings, by the camera's frame intervals
    // (72, 73).
    std::shared_ptr<Graph> makeGraph(const AutoContainer& c) {
        std::shared_ptr<IOutputStream> file = makeStream(SegmentRules{});
        gate_ = std::make_shared<ScheduledOutputStream>(
            c->getParamDouble(ContinuousRecordingFramerateMilliseconds, true),
            c->getParamDouble(EventRecordingFramerateMilliseconds, true), schedule('1'), schedule('1'), file);
        processor_ =
            std::make_shared<EventProcessor>(push_, account_, schedule('1'), schedule('1'), 0, 0, mail_);
        return std::make_shared<Graph>(eventManager_, processor_, c, gate_, noMediaTimeout_);
    }

    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what) {
        return QNTest::runUntil(*loop_, done, timeout, what);
    }
    testing::AssertionResult waitEvents(int type, int count, std::chrono::milliseconds timeout = 60s) {
        return runUntil([&] { return events_->count(type) >= count; }, timeout,
                        "event " + std::to_string(type) + " #" + std::to_string(count));
    }

    std::string sql(const std::string& query) { return QNTest::sqlite(dir_.path() / "qnnvr.db", query); }
    std::string thumbnailPath(int id) const {
        return QNLib::Storage::eventImagePath(dir_.path().string(), id);
    }
    static std::string pictureSize(const std::string& path) {
        return QNTest::commandOutput(
            "ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
            "-of csv=p=0:s=x '" +
            path + "' 2>&1");
    }
    static void setMotion(int httpPort, bool moving) {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(httpPort) + "/control/motion?moving=" + (moving ? "1" : "0");
        ASSERT_TRUE(QNTest::run("/usr/bin/python3 -c \"import urllib.request; urllib.request.urlopen('" +
                                url + "', timeout=10).read()\""));
    }
    static long videoFrames(const QtTest::Probe& p) {
        for (const QtTest::ProbeStream& s : p.streams)
            if (s.type == "video") return s.frames;
        return -1;
    }

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    QNTest::ScopedTimeZone tz_{"UTC"};
    std::shared_ptr<EventManager> eventManager_ = std::make_shared<EventManager>();
    std::shared_ptr<EventLog> events_ = std::make_shared<EventLog>();
    std::shared_ptr<RecordingPush> push_ = std::make_shared<RecordingPush>();
    std::shared_ptr<RecordingMail> mail_ = std::make_shared<RecordingMail>();
    AutoContainer account_ = Container::create();
    std::shared_ptr<EventProcessor> processor_;
    std::shared_ptr<ScheduledOutputStream> gate_;
    std::chrono::milliseconds noMediaTimeout_ = Graph::kNoMediaTimeout;
};

// The simulator's H.264 camera from connection to stop: status, the events with their pictures
// and notifications, a kill and restart, and every segment readable.
TEST_F(GraphTest, H264CameraRunsEndToEnd) {
    QNTest::SimulatorProcess sim({"--http-port", "0", "--still"});
    ASSERT_TRUE(sim.start());
    ASSERT_NE(sim.httpPort(), 0);
    AutoContainer cam = camera(RtspIpCamera::instance(), sim.url("/h264-640"));
    cam->setParam(ContinuousRecordingFramerateMilliseconds, "1000");  // never applied to H.264
    auto graph = makeGraph(cam);
    auto live = std::make_shared<LiveLog>();
    graph->addLiveVideoDelegate(live);
    CameraStatus status;
    EXPECT_EQ(graph->getStatus(status), -1);
    ASSERT_EQ(graph->start(), 0);

    // Connected: its first decoded key frame is the event's picture.
    ASSERT_TRUE(waitEvents(kEventConnected, 1));
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_EQ(status.videoState, CameraState::Done);
    EXPECT_EQ(status.codec, "H.264");
    EXPECT_EQ(status.resolution, "640x480");
    EXPECT_EQ(cam->getParam(VideoCodec, false), "avc1");
    EXPECT_FALSE(cam->hasParam(ContinuousRecordingFramerateMilliseconds, false));
    const Event connected = events_->nth(kEventConnected);
    EXPECT_EQ(pictureSize(thumbnailPath(connected.id)), "160x120");
    AutoVideoSample picture;
    EXPECT_EQ(graph->getLiveImage(picture, 0, 0, 0, 0), 0);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->sampleType(), stJPEG);

    // Moving: one motion event with its thumbnail and rectangle, one push and one mail.
    setMotion(sim.httpPort(), true);
    ASSERT_TRUE(waitEvents(kEventMotion, 1));
    const Event motion = events_->nth(kEventMotion);
    EXPECT_EQ(pictureSize(thumbnailPath(motion.id)), "160x120");
    EXPECT_EQ(
        sql("select OVERLAY like '{\"rects\":[{\"x\":%' from EVENTS where ID=" + std::to_string(motion.id)),
        "1");
    ASSERT_EQ(push_->calls.size(), 1u);
    EXPECT_EQ(push_->calls[0].type, kEventMotion);
    EXPECT_EQ(push_->calls[0].eventId, motion.id);
    EXPECT_EQ(push_->calls[0].time, motion.startTime);
    ASSERT_EQ(mail_->jobs.size(), 1u);
    EXPECT_EQ(mail_->jobs[0].subject, "Motion Detected: Yard");
    EXPECT_EQ(mail_->jobs[0].body, "Hello,\r\n\r\n" + getApplicationInfo()->getParam(AppFriendlyName, false) +
                                       " has detected motion on camera: Yard.\r\n" + "Time: " +
                                       QNLib::Util::Time(motion.startTime).toLocalString() + "\r\n");
    EXPECT_TRUE(mail_->jobs[0].picture);

    // Still again: the motion ends 4 to 5 s of stream time after the last key frame with motion.
    setMotion(sim.httpPort(), false);
    ASSERT_TRUE(waitEvents(kEventMotionRestored, 1));
    const double restored = filetimeToAbsoluteTime(events_->nth(kEventMotionRestored).startTime);
    EXPECT_GT(restored - graph->lastMotionTime(), 4.0);
    EXPECT_LE(restored - graph->lastMotionTime(), 5.0 + kFrame);  // the stream clock may correct by a little
    EXPECT_EQ(events_->nth(kEventMotionRestored).endTime, motion.startTime);
    EXPECT_EQ(push_->calls.size(), 1u);

    // Killed: disconnected (at the latest after the stream's four 5 s ticks without data), and
    // kept down past the output stream's 10 s gap.
    const uint64_t killed = QNLib::Util::Time::now().getTicks();
    sim.stop();
    ASSERT_TRUE(waitEvents(kEventDisconnected, 1));
    const double lostAfter =
        (static_cast<double>(events_->nth(kEventDisconnected).startTime) - static_cast<double>(killed)) /
        kTicksPerSecond;
    EXPECT_GE(lostAfter, 0.0);
    EXPECT_LE(lostAfter, 25.0);
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_NE(status.videoState, CameraState::Done);
    EXPECT_FALSE(status.videoError.empty());
    QNTest::runFor(*loop_, 11s);
    // Meanwhile the stream's retries say why they fail.
    auto rtsp =
        std::dynamic_pointer_cast<QNLib::Network::InputStreams::RtspInputStream>(graph->inputStream());
    ASSERT_TRUE(rtsp);
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_FALSE(rtsp->lastError().empty());
    EXPECT_EQ(status.videoError, rtsp->lastError());
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(waitEvents(kEventConnected, 2));
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_EQ(status.videoState, CameraState::Done);
    const int before = live->video;
    ASSERT_TRUE(runUntil([&] { return live->video > before + 200; }, 60s, "video after the restart"));
    ASSERT_EQ(graph->stop(), 0);
    EXPECT_EQ(graph->getStatus(status), -1);
    const double lastSample = live->lastVideo;
    drain();

    const std::vector<QNLib::DB::FileRecord> files = rows();
    ASSERT_GE(files.size(), 2u);
    checkFiles(files, kFrame);
    checkTexts(files);
    expectPicturesAndSound(files);
    EXPECT_EQ(sql("select count(*) from FILES where FLAGS & 2"), "0");
    // The segment of the motion is marked as an event recording (the first one, unless a loaded
    // machine held the motion back past the first roll).
    const double moved = filetimeToAbsoluteTime(motion.startTime);
    const auto ofMotion = std::find_if(files.begin(), files.end(), [&](const QNLib::DB::FileRecord& f) {
        return startOf(f) <= moved + 1e-3 && moved <= filetimeToAbsoluteTime(f.end) + 1e-3;
    });
    ASSERT_NE(ofMotion, files.end());
    EXPECT_EQ(ofMotion->flags & 1, 1) << ofMotion - files.begin();
    // A new segment after the restart, from its first key frame on.
    EXPECT_GT(live->longestGap, 10.0);
    const bool resumed = std::any_of(files.begin(), files.end(), [&](const QNLib::DB::FileRecord& f) {
        const double start = startOf(f);
        return start >= live->afterGap - 1e-3 && start <= live->afterGap + 1.5;
    });
    EXPECT_TRUE(resumed);
    // The stop wrote everything up to the last sample.
    EXPECT_NEAR(filetimeToAbsoluteTime(files.back().end), lastSample, kFrame + 1e-3);
    EXPECT_GT(live->audio, 0);

    const std::string types = sql("select group_concat(TYPE) from (select TYPE from EVENTS order by ID)");
    std::printf(
        "events %s; motion restored %.2f s after the last motion; disconnected %.2f s after the kill; "
        "%zu segments, the last ending %.3f s after the last sample\n",
        types.c_str(), restored - graph->lastMotionTime(), lostAfter, files.size(),
        filetimeToAbsoluteTime(files.back().end) - lastSample);
    EXPECT_EQ(types.rfind("101,3000,3001,100,101", 0), 0u) << types;
}

// The libavformat engine (RtspDriver "1") sets up the simulator's sound beside its pictures:
// every segment holds H.264, mu-law and the text track. The camera's audio setting says G.726, but
// an RTSP stream delivers mu-law whatever the camera sends, so the file stream stores it as it
// comes: as many seconds of sound as of pictures.
TEST_F(GraphTest, FfmpegEngineRecordsTheSound) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    AutoContainer cam = camera(RtspIpCamera::instance(), sim.url("/h264-640"));
    cam->setParam(RtspDriver, "1");
    cam->setParamInt(AudioCodec, QNLib::Codecs::Audio::kAudioCodecG726_32k);
    SegmentRules rules;
    rules.rollSeconds = 3;
    std::shared_ptr<IOutputStream> file = makeStream(rules, 0, 0, Graph::recordingAudioCodec(cam.get()));
    gate_ = std::make_shared<ScheduledOutputStream>(0, 0, schedule('1'), schedule('1'), file);
    processor_ = std::make_shared<EventProcessor>(push_, account_, schedule('1'), schedule('1'), 0, 0, mail_);
    auto graph = std::make_shared<Graph>(eventManager_, processor_, cam, gate_);
    auto live = std::make_shared<LiveLog>();
    graph->addLiveVideoDelegate(live);
    ASSERT_EQ(graph->start(), 0);
    ASSERT_TRUE(waitEvents(kEventConnected, 1));
    CameraStatus status;
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_EQ(status.codec, "H.264");
    EXPECT_EQ(status.resolution, "640x480");
    ASSERT_TRUE(runUntil([&] { return live->video >= 200 && live->audio >= 50; }, 60s, "8 s of media"));
    ASSERT_EQ(graph->stop(), 0);
    drain();

    const std::vector<QNLib::DB::FileRecord> files = rows();
    ASSERT_GE(files.size(), 2u);
    checkFiles(files, kFrame);
    checkTexts(files);
    // Sound and pictures span about the same time; G.726 decoding of the mu-law would double it.
    double seconds = 0;
    for (const QNLib::DB::FileRecord& f : files)
        seconds += static_cast<double>(f.end - f.start) / kTicksPerSecond;
    const double sound = expectPicturesAndSound(files);
    std::printf("%.2f s of pictures and %.2f s of sound in %zu segments\n", seconds, sound, files.size());
    EXPECT_GT(sound, 0.75 * seconds);
    EXPECT_LT(sound, 1.5 * seconds);
}

// The file stream decodes G.726 only from streams that are not RTSP.
TEST(GraphAudio, RecordingAudioCodecFollowsTheStream) {
    struct Case {
        IHttpApi* type;
        int audioCodec, recorded;
    } const cases[] = {
        {RtspIpCamera::instance(), QNLib::Codecs::Audio::kAudioCodecG726_32k, 0},
        {RtspIpCamera::instance(), QNLib::Codecs::Audio::kAudioCodecG726_24k, 0},
        {RtspIpCamera::instance(), QNLib::Codecs::Audio::kAudioCodecG711, 0},
        {MjpegIpCamera::instance(), QNLib::Codecs::Audio::kAudioCodecG726_32k,
         QNLib::Codecs::Audio::kAudioCodecG726_32k},
        {MjpegIpCamera::instance(), QNLib::Codecs::Audio::kAudioCodecG726_24k,
         QNLib::Codecs::Audio::kAudioCodecG726_24k},
    };
    for (const Case& c : cases) {
        AutoContainer cam = Container::create();
        cam->setApi(c.type);
        cam->setParamInt(AudioCodec, c.audioCodec);
        EXPECT_EQ(Graph::recordingAudioCodec(cam.get()), c.recorded)
            << c.type->getFriendlyName() << " " << c.audioCodec;
    }
}

// The MJPEG camera: JPEG pictures thinned to 72 = 1000 (a picture a second) or not at all.
TEST_F(GraphTest, MjpegCameraFollowsTheFrameInterval) {
    QNTest::SimulatorProcess sim({"--http-port", "0", "--still"});
    ASSERT_TRUE(sim.start());
    for (const char* interval : {"1000", "0"}) {
        SCOPED_TRACE(interval);
        const size_t known = rows().size();
        AutoContainer cam = camera(MjpegIpCamera::instance(),
                                   "http://127.0.0.1:" + std::to_string(sim.httpPort()) + "/video.mjpg");
        cam->setParam(ContinuousRecordingFramerateMilliseconds, interval);
        auto graph = makeGraph(cam);
        auto live = std::make_shared<LiveLog>();
        graph->addLiveVideoDelegate(live);
        ASSERT_EQ(graph->start(), 0);
        ASSERT_TRUE(runUntil([&] { return live->video >= 80; }, 60s, "pictures"));
        CameraStatus status;
        ASSERT_EQ(graph->getStatus(status), 0);
        EXPECT_EQ(status.videoState, CameraState::Done);
        EXPECT_EQ(status.codec, "JPEG");
        EXPECT_EQ(status.resolution, "640x480");
        EXPECT_EQ(cam->getParam(VideoCodec, false), "jpeg");
        AutoVideoSample picture;
        graph->getLiveImage(picture, 0, 0, 0, 0);
        EXPECT_TRUE(picture);
        graph->stop();
        drain();

        std::vector<QNLib::DB::FileRecord> files = rows();
        ASSERT_GT(files.size(), known);
        files.erase(files.begin(), files.begin() + static_cast<long>(known));
        EXPECT_EQ(sql("select count(*) from FILES where FLAGS & 2"), "0");
        checkTexts(files);
        for (const QNLib::DB::FileRecord& f : files) {
            const QtTest::Probe p = QtTest::probe(f.path);
            ASSERT_EQ(p.exitCode, 0) << f.path;
            EXPECT_TRUE(std::any_of(p.streams.begin(), p.streams.end(),
                                    [](const QtTest::ProbeStream& st) { return st.codec == "mjpeg"; }));
            EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(f.path)), f.size);
            const double duration = static_cast<double>(f.end - f.start) / kTicksPerSecond;
            std::printf("72 = %s: %ld pictures in %.2f s\n", interval, videoFrames(p), duration);
            if (std::string(interval) == "1000") {
                EXPECT_NEAR(static_cast<double>(videoFrames(p)), duration, 1.0);
            } else {
                // 10 pictures a second, every one recorded.
                EXPECT_GE(static_cast<double>(videoFrames(p)), 8.0 * duration);
            }
        }
    }
    const int connected = events_->count(kEventConnected);
    EXPECT_EQ(connected, 2);
}

// A camera that gives no media: one "Disconnected" from the watchdog, the video state stays at
// init done while the stream goes on trying.
TEST_F(GraphTest, NoMediaGivesOneDisconnected) {
    noMediaTimeout_ = 300ms;
    auto graph = makeGraph(camera(RtspIpCamera::instance(),
                                  "rtsp://127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/h264-640"));
    ASSERT_EQ(graph->start(), 0);
    ASSERT_TRUE(waitEvents(kEventDisconnected, 1, 30s));
    QNTest::runFor(*loop_, 1s);
    EXPECT_EQ(events_->count(kEventDisconnected), 1);
    EXPECT_EQ(graph->mediaState(), 2);
    CameraStatus status;
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_EQ(status.videoState, CameraState::Working);
    EXPECT_FALSE(status.videoError.empty());  // the stream's reason
    graph->stop();
    drain();
}

// Wrong credentials: access denied once the init is done, and no media.
TEST_F(GraphTest, RefusedCredentialsGiveAccessDenied) {
    QNTest::SimulatorProcess sim({"--auth", "digest"});
    ASSERT_TRUE(sim.start());
    AutoContainer cam = camera(RtspIpCamera::instance(), sim.url("/h264-640"));
    cam->setParam(UserName, QNTest::SimulatorProcess::kUser);
    cam->setParam(Password, "wrong");
    auto graph = makeGraph(cam);
    ASSERT_EQ(graph->start(), 0);
    ASSERT_TRUE(waitEvents(kEventAccessDenied, 1, 30s));
    CameraStatus status;
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_EQ(status.videoState, CameraState::AccessDenied);
    EXPECT_EQ(events_->count(kEventConnected), 0);
    graph->stop();
    drain();
}

// A camera type whose one init request the simulator refuses: the graph waits, and the client
// runs the init again after the retry delay.
class RefusedInitApi : public BaseHttpApi {
public:
    RefusedInitApi() {
        HttpApiRequest request;
        request.url = "{15}://{3}:{9}/init/401";
        requests_[arInit0] = request;
    }
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Test | Refused Init"; }
    std::string getDeviceType() const override { return " Test.refused-init"; }
    // Only a reply that has a parser is read for its status.
    int getInitRequestParser(
        int, std::shared_ptr<QNLib::Network::Parser::IInitRequestParser>& out) const override {
        out = parser_;
        return 0;
    }

private:
    class AnyReply : public QNLib::Network::Parser::IInitRequestParser {
    public:
        int parseReply(int, const char*, const char*, Container*, std::string&) override {
            return QNLib::Network::Parser::InitParseResult::Done;
        }
    };
    std::shared_ptr<AnyReply> parser_ = std::make_shared<AnyReply>();
};

TEST_F(GraphTest, RefusedInitIsRetried) {
    QNTest::SimulatorProcess sim({"--http-port", "0"});
    ASSERT_TRUE(sim.start());
    RefusedInitApi type;
    AutoContainer cam = camera(&type, "");
    cam->setParam(Address, "127.0.0.1");
    cam->setParamInt(Port, sim.httpPort());
    cam->setParam(Protocol, "http");
    std::shared_ptr<IOutputStream> file = makeStream(SegmentRules{});
    auto gate = std::make_shared<ScheduledOutputStream>(0, 0, schedule('1'), schedule('0'), file);
    processor_ = std::make_shared<EventProcessor>(push_, account_, schedule('1'), schedule('1'), 0, 0, mail_);
    auto graph = std::make_shared<Graph>(eventManager_, processor_, cam, gate, Graph::kNoMediaTimeout, 300ms);
    ASSERT_EQ(graph->start(), 0);
    const bool retried = runUntil([&] { return sim.httpRequests("/init/401") >= 2; }, 30s, "a second init");
    CameraStatus status;
    ASSERT_EQ(graph->getStatus(status), 0);
    EXPECT_TRUE(retried);
    EXPECT_EQ(status.initError, "Access to the camera is denied: 401");
    EXPECT_EQ(status.videoState, CameraState::Waiting);
    EXPECT_FALSE(graph->inputStream());
    graph->stop();
    drain();
}

// A camera type without a picture request: failed at once with its reason, no stream, no retry.
TEST_F(GraphTest, TypeWithoutVideoRequestFails) {
    NoRequestApi type;
    AutoContainer cam = camera(&type, "");
    auto graph = makeGraph(cam);
    ASSERT_EQ(graph->start(), 0);
    CameraStatus status;
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return graph->getStatus(status) == 0 && status.videoState == CameraState::Failed; },
        30s, "the failed state"));
    EXPECT_EQ(status.videoError, "No video request for this camera type");
    EXPECT_FALSE(graph->inputStream());
    graph->stop();
    drain();  // the cancelled watchdog lets go of the graph
}

}  // namespace

// Media a camera should not send, handed to a graph as its stream would: nothing is fatal, the
// events are kept, and every sample still reaches the live receivers.
class GraphMediaTest : public GraphTest {
protected:
    void SetUp() override {
        GraphTest::SetUp();
        graph_ = makeGraph(camera(&type_, ""));
        graph_->addLiveVideoDelegate(live_);
        ASSERT_EQ(graph_->start(), 0);  // no stream to open: the samples come from the test
    }
    void TearDown() override {
        graph_->stop();
        drain();
        GraphTest::TearDown();
    }
    static AutoVideoSample picture(int width, int height, double t) {
        const AutoVideoSample gray = createEmptyImageSample();
        AutoVideoSample s = VideoSample::create(
            stJPEG, width, height, std::vector<uint8_t>(gray->getData(), gray->getData() + gray->getSize()));
        s->setTime(t);
        return s;
    }
    // A key-frame slice under parameter sets no decoder takes.
    static AutoVideoSample h264Unit(double t) {
        H264MediaType mt;
        mt.width = 80;
        mt.height = 60;
        mt.sprop1 = {0x67, 0x42, 0x00, 0x1E};
        mt.sprop2 = {0x68, 0xCE, 0x38, 0x80};
        AutoVideoSample s =
            VideoSample::create(stH264, 80, 60, {0x65, 0x88, 0x84, 0x00}, MediaType::createH264(mt));
        s->setTime(t);
        return s;
    }
    void feed(const AutoVideoSample& s, bool first = false) {
        if (first) graph_->inputStreamMediaStarted(nullptr, s);
        graph_->inputStreamOnSample(nullptr, s);
    }
    CameraStatus status() {
        CameraStatus out;
        EXPECT_EQ(graph_->getStatus(out), 0);
        return out;
    }

    NoRequestApi type_;
    std::shared_ptr<LiveLog> live_ = std::make_shared<LiveLog>();
    std::shared_ptr<Graph> graph_;
};

// JPEG bytes that are not a picture open the stream: "Connected" is stored, without a thumbnail.
TEST_F(GraphMediaTest, JpegThatIsNoPictureKeepsItsEvent) {
    AutoVideoSample junk = VideoSample::create(stJPEG, 640, 480, std::vector<uint8_t>(2000, 0x5a));
    junk->setTime(kBase);
    feed(junk, true);
    ASSERT_EQ(events_->count(kEventConnected), 1);
    const int id = events_->nth(kEventConnected).id;
    ASSERT_GT(id, 0);
    EXPECT_EQ(sql("select TYPE from EVENTS where ID=" + std::to_string(id)), "101");
    EXPECT_FALSE(std::filesystem::exists(thumbnailPath(id)));
    EXPECT_EQ(status().codec, "JPEG");
    EXPECT_EQ(status().resolution, "640x480");
    EXPECT_EQ(live_->video, 1);
}

// A 0 x 0 picture gives no resolution; the first sized one does. Times that step back and an
// H.264 unit in a JPEG stream pass on like any other sample.
TEST_F(GraphMediaTest, OddSizesTimesAndKindsPassOn) {
    feed(picture(0, 0, kBase), true);
    EXPECT_EQ(status().videoState, CameraState::Done);
    EXPECT_EQ(status().resolution, "");
    for (double t : {0.5, 0.2, 0.3, -10.0, 1.0}) feed(picture(80, 60, kBase + t));
    EXPECT_EQ(status().resolution, "80x60");
    feed(h264Unit(kBase + 1.1));
    EXPECT_EQ(live_->video, 7);
    AutoVideoSample last;
    graph_->getLiveImage(last, 0, 0, 0, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sampleType(), stJPEG);
    EXPECT_EQ(status().codec, "JPEG");
}

// Stopping ends the live feed: every receiver hears it once, also one that unsubscribes itself
// from onEOS, and a later stop has no receivers left to tell.
TEST_F(GraphMediaTest, StopEndsEveryLiveFeedOnce) {
    class Leaver : public LiveLog {
    public:
        void onEOS() override {
            LiveLog::onEOS();
            graph->removeLiveVideoDelegate(this);
        }
        Graph* graph = nullptr;
    };
    auto leaver = std::make_shared<Leaver>();
    leaver->graph = graph_.get();
    graph_->addLiveVideoDelegate(leaver);
    auto last = std::make_shared<LiveLog>();
    graph_->addLiveVideoDelegate(last);
    graph_->stop();
    graph_->stop();
    EXPECT_EQ(live_->eos, 1);
    EXPECT_EQ(leaver->eos, 1);
    EXPECT_EQ(last->eos, 1);
}

// A connection that opens with its sound (the libavformat engine, a multipart stream) starts its
// pictures with the first picture: the sound passes on meanwhile.
TEST_F(GraphMediaTest, ConnectionOpeningWithSoundStartsAtItsFirstPicture) {
    const std::vector<uint8_t> silence(160, 0xff);
    AutoVideoSample sound = createAudioSample(silence.data(), silence.size());
    sound->setTime(kBase);
    feed(sound, true);
    EXPECT_EQ(live_->audio, 1);
    EXPECT_EQ(events_->count(kEventConnected), 0);
    feed(picture(80, 60, kBase + 0.04));
    EXPECT_EQ(graph_->mediaState(), 4);
    EXPECT_EQ(events_->count(kEventConnected), 1);
    EXPECT_EQ(status().codec, "JPEG");
    EXPECT_EQ(live_->video, 1);
}

// A JPEG picture in a stream that began with H.264 is the newest picture all the same.
TEST_F(GraphMediaTest, JpegInAnH264StreamBecomesThePicture) {
    feed(h264Unit(kBase), true);
    EXPECT_EQ(graph_->mediaState(), 3);
    feed(picture(80, 60, kBase + 0.04));
    AutoVideoSample last;
    graph_->getLiveImage(last, 0, 0, 0, 0);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->sampleType(), stJPEG);
    EXPECT_EQ(live_->video, 2);
}

// A user event opens event recording with the newest picture and closes it again.
TEST_F(GraphMediaTest, UserEventSwitchesEventRecording) {
    feed(picture(80, 60, kBase), true);
    EXPECT_EQ(graph_->userEvent(kEventUser), 0);
    EXPECT_TRUE(gate_->isEventActive());
    graph_->userEvent(kEventUser);  // open already: nothing
    graph_->userEvent(kEventUserRestored);
    EXPECT_FALSE(gate_->isEventActive());
    graph_->userEvent(kEventUserRestored);  // closed already: nothing
    ASSERT_EQ(events_->count(kEventUser), 1);
    EXPECT_EQ(events_->count(kEventUserRestored), 1);
    const Event& user = events_->nth(kEventUser);
    EXPECT_EQ(user.startTime, QNLib::Util::Time::fromReftime(kBase).getTicks());
    EXPECT_TRUE(std::filesystem::exists(thumbnailPath(user.id)));
}

// A key frame in four slices: every slice reaches the transcoder, whose picture matches the whole
// key frame as ffmpeg decodes it.
TEST_F(GraphMediaTest, KeyFrameOfFourSlicesIsDecodedWhole) {
    const std::filesystem::path d = dir_.path() / "slices";
    std::filesystem::create_directories(d);
    const QtTest::H264Stream s = QtTest::makeH264(d, 30, "slices=4");
    ASSERT_GE(std::count(s.pictureOfUnit.begin(), s.pictureOfUnit.end(), 0), 4);
    for (size_t u = 0; u < s.units.size(); ++u) {
        AutoVideoSample unit = createH264Sample(s.units[u].data(), s.units[u].size(), s.mediaType);
        unit->setTime(kBase + kFrame * s.pictureOfUnit[u]);
        feed(unit, u == 0);
    }
    ASSERT_TRUE(waitEvents(kEventConnected, 1, 60s));
    AutoVideoSample jpeg;
    graph_->getLiveImage(jpeg, 0, 0, 0, 0);
    ASSERT_TRUE(jpeg);
    ASSERT_EQ(jpeg->sampleType(), stJPEG);
    const std::string mine = (d / "graph.jpg").string(), reference = (d / "reference.png").string();
    {
        std::ofstream out(mine, std::ios::binary);
        out.write(reinterpret_cast<const char*>(jpeg->getData()), jpeg->getSize());
    }
    std::string h264;
    for (const auto& entry : std::filesystem::directory_iterator(d))
        if (entry.path().extension() == ".h264") h264 = entry.path().string();
    ASSERT_TRUE(QNTest::run("ffmpeg -v error -y -i '" + h264 + "' -frames:v 1 '" + reference + "'"));
    const std::string psnr = QNTest::commandOutput("ffmpeg -v info -i '" + mine + "' -i '" + reference +
                                                   "' -lavfi psnr -f null - 2>&1");
    const size_t at = psnr.find("average:");
    ASSERT_NE(at, std::string::npos) << psnr;
    const double db = std::atof(psnr.c_str() + at + 8);
    std::printf("the graph's picture of a four-slice key frame: PSNR %.1f dB\n", db);
    EXPECT_GT(db, 25.0);  // the first slice alone gives about 18 dB
}

// Motion from two pictures that differ wholly: it starts at once, holds while the user event
// opens and closes, ends with the first analysed picture more than 4 s after the last motion, and
// a loss while it is open closes it before "Disconnected".
class GraphMotionTest : public GraphMediaTest {
protected:
    AutoVideoSample frame(bool white, double t) {
        const std::string name = white ? "white" : "black";
        const std::filesystem::path file = dir_.path() / (name + ".jpg");
        if (!std::filesystem::exists(file))
            EXPECT_TRUE(QNTest::run("ffmpeg -v error -y -f lavfi -i color=" + name +
                                    ":size=80x60 -frames:v 1 '" + file.string() + "'"));
        const std::vector<unsigned char> bytes = QNTest::readBytes(file);
        AutoVideoSample s = createJpegSampleFromBuffer(bytes.data(), bytes.size());
        EXPECT_TRUE(s);
        if (s) s->setTime(kBase + t);
        return s;
    }
};

TEST_F(GraphMotionTest, MotionHoldsFourSecondsAndEndsBeforeALoss) {
    feed(frame(false, 0), true);
    feed(frame(true, 10.0));  // level 100 > 5
    ASSERT_EQ(events_->count(kEventMotion), 1);
    EXPECT_TRUE(gate_->isEventActive());
    EXPECT_EQ(push_->calls.size(), 1u);
    EXPECT_EQ(mail_->jobs.size(), 1u);
    graph_->userEvent(kEventUser);
    graph_->userEvent(kEventUserRestored);
    EXPECT_TRUE(gate_->isEventActive());  // the motion still holds it
    feed(frame(true, 10.1));              // within 0.2 s: not analysed
    feed(frame(true, 14.0));              // exactly 4 s: still open
    EXPECT_TRUE(graph_->motionActive());
    feed(frame(true, 14.3));
    ASSERT_EQ(events_->count(kEventMotionRestored), 1);
    EXPECT_FALSE(gate_->isEventActive());
    const Event& restored = events_->nth(kEventMotionRestored);
    EXPECT_EQ(restored.startTime, QNLib::Util::Time::fromReftime(kBase + 14.3).getTicks());
    EXPECT_EQ(restored.endTime, 0u);  // the user event came between: not the motion's picture

    feed(frame(false, 15.0));  // motion again
    ASSERT_EQ(events_->count(kEventMotion), 2);
    graph_->inputStreamConnectionLost(nullptr);
    ASSERT_EQ(events_->count(kEventMotionRestored), 2);
    const std::vector<Event>& all = events_->events;
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].type, kEventMotionRestored);
    EXPECT_EQ(all.back().type, kEventDisconnected);
    EXPECT_EQ(all[all.size() - 2].endTime, events_->nth(kEventMotion, 1).startTime);
    CameraStatus out;
    ASSERT_EQ(graph_->getStatus(out), 0);
    EXPECT_EQ(out.videoState, CameraState::Failed);
    EXPECT_EQ(out.videoError, "Connection is lost");
    AutoVideoSample none;
    graph_->getLiveImage(none, 0, 0, 0, 0);
    EXPECT_FALSE(none);
}

// An event time before 2012 (a wrong clock) is stored with that time, logged once per graph.
TEST_F(GraphMediaTest, EventsBeforeTwentyTwelveAreStored) {
    for (uint64_t ticks : {QNLib::Util::kFiletimeOf2012 - kTicksPerSecond, uint64_t{1000}}) {
        const int id = graph_->addEvent(kEventUser, ticks, AutoVideoSample(), {});
        ASSERT_GT(id, 0);
        EXPECT_EQ(sql("select TIME from EVENTS where ID=" + std::to_string(id)), std::to_string(ticks));
    }
}
