// An H.264 camera's pictures made when they are used, through the camera simulator, the real
// camera client, stream, picture workers, recording gate, file output stream and database: what
// is decoded when nobody looks, live images at their own and smaller sizes (ffprobe reads them),
// a user event's picture and the order of the events after it, and sixteen cameras whose
// segments roll together while every key frame they publish and analyse stays whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/PictureWorkers.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/Graph.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/media/CodecTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/RecorderTestSupport.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace SegmentTest;
using namespace QNLib::Recorder;
using namespace std::chrono_literals;
using QNLib::Codecs::Video::PictureWorkers;
using QNLib::Network::OutputStreams::ScheduledOutputStream;

std::shared_ptr<ScheduleTester> always() {
    return std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, '1'));
}

class Events : public IEventDelegate {
public:
    void onEvent(const Event& event) override { events.push_back(event); }
    int count(int type) const {
        return static_cast<int>(
            std::count_if(events.begin(), events.end(), [type](const Event& e) { return e.type == type; }));
    }
    std::vector<Event> events;
};

class NoPush : public IPushNotifier {
public:
    int notify(const AutoContainer&, int, int, uint64_t) override { return 0; }
};

class NoMail : public QNLib::Network::IMailSender {
public:
    int sendMail(const QNLib::Network::MailJob&) override { return 0; }
};

// The key frames a graph hands on, seen as it sees them: a key frame is whole where the next
// access unit starts, and then onWhole runs with its time (the graph holds it as its newest).
class KeyFrames : public ILiveVideoDelegate {
public:
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override {
        if (sample->sampleType() != stH264) return;
        const uint8_t* nal = sample->getData();
        const size_t size = static_cast<size_t>(sample->getSize());
        const bool starts = QNLib::Codecs::Video::H264::startsAccessUnit(nal, size, prevWasVcl_);
        prevWasVcl_ = QNLib::Codecs::Video::H264::isVclUnit(nal, size);
        if (starts && open_) {
            open_ = false;
            ++whole;
            if (onWhole) onWhole(time_);
        }
        if (sample->isKeyFrame() && !open_) {
            open_ = true;
            time_ = sample->getTime();
        }
    }
    void onEOS() override {}

    int whole = 0;
    std::function<void(double)> onWhole;

private:
    bool prevWasVcl_ = false;
    bool open_ = false;
    double time_ = 0;
};

// The loop held at each segment roll, as the sixteen segment opens of a busy disk hold it: at the
// first slice of the first key frame rollSeconds after the last roll, the camera's sample handler
// takes kOpen longer, with the rest of the key frame still to come. (The recording gate hands
// samples to the file stream after its pre-roll, so the real opens land anywhere in the stream.)
class SlowRolls : public ILiveVideoDelegate {
public:
    static constexpr auto kOpen = 60ms;

    explicit SlowRolls(double rollSeconds) : rollSeconds_(rollSeconds) {}
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override {
        // The first slice of a key frame: first_mb_in_slice 0, the bit after the NAL header.
        if (sample->sampleType() != stH264 || !sample->isKeyFrame() || sample->getSize() < 2 ||
            (sample->getData()[1] & 0x80) == 0)
            return;
        const double t = sample->getTime();
        if (lastRoll_ < 0) {
            lastRoll_ = t;
        } else if (t - lastRoll_ >= rollSeconds_) {
            lastRoll_ = t;
            std::this_thread::sleep_for(kOpen);  // the open itself, not a wait for anything
        }
    }
    void onEOS() override {}

private:
    double rollSeconds_;
    double lastRoll_ = -1;
};

class GraphPicturesTest : public SegmentOutputTest {
protected:
    void SetUp() override {
        SegmentOutputTest::SetUp();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
        eventManager_->subscribeDelegate(events_);
    }
    void TearDown() override {
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(
            std::make_shared<boost::asio::io_context>());
        SegmentOutputTest::TearDown();
    }

    // A camera of the generic RTSP type over TCP on url, recording always into channel id.
    std::shared_ptr<Graph> makeGraph(int id, const std::string& url, bool motion,
                                     const SegmentRules& rules = {}) {
        AutoContainer c = Container::create();
        c->setApi(RtspIpCamera::instance());
        c->setParamInt(Id, id);
        c->setParam(Name, "Camera " + std::to_string(id));
        c->setParam(StreamUri, url);
        c->setParam(TransportProtocol, "TCP");
        c->setParam(ServerMotionDetection, motion ? "1" : "0");
        c->setParam(ServerMotionDetectionThreshold, "1");
        std::shared_ptr<IOutputStream> file(QuickTimeFileOutputStream::create(id, 0, 0, 0, context_, rules));
        auto gate = std::make_shared<ScheduledOutputStream>(0, 0, always(), always(), file);
        auto processor =
            std::make_shared<EventProcessor>(std::make_shared<NoPush>(), Container::create(), always(),
                                             always(), 0, 0, std::make_shared<NoMail>());
        return std::make_shared<Graph>(eventManager_, processor, c, gate, Graph::kNoMediaTimeout,
                                       Graph::kRetryDelay, workers_);
    }

    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what) {
        return QNTest::runUntil(*loop_, done, timeout, what);
    }

    // What requestLiveImage answers, once it has.
    struct Answer {
        bool answered = false;
        AutoVideoSample picture;
        bool sized = false;
    };
    std::shared_ptr<Answer> ask(Graph& graph, int width, int height, int quality) {
        auto answer = std::make_shared<Answer>();
        graph.requestLiveImage(width, height, quality, [answer](const AutoVideoSample& picture, bool sized) {
            answer->answered = true;
            answer->picture = picture;
            answer->sized = sized;
        });
        return answer;
    }

    // "WxH" of a JPEG, by ffprobe.
    std::string probeSize(const AutoVideoSample& jpeg) {
        const auto file = dir_.path() / "picture.jpg";
        QNTest::writeBytes(file, jpeg->getData(), static_cast<size_t>(jpeg->getSize()));
        const std::string probed = QNTest::ffprobePicture(file);
        return probed.substr(0, probed.find(' '));
    }

    QNLib::ServiceThreadScope serviceThread_;
    QNTest::ScopedTimeZone tz_{"UTC"};
    std::shared_ptr<EventManager> eventManager_ = std::make_shared<EventManager>();
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<PictureWorkers> workers_ = std::make_shared<PictureWorkers>(2);
};

// Without motion detection, after its first key frame the camera decodes nothing until asked;
// then the newest key frame gives one JPEG per size, shared by every later reader, and a user
// event waits for its key frame's picture without losing the order of the events behind it.
TEST_F(GraphPicturesTest, KeyFramesAreDecodedWhenAsked) {
    QNTest::SimulatorProcess sim({"--video-size", "640x360"});
    ASSERT_TRUE(sim.start());
    auto graph = makeGraph(1, sim.url("/h264"), false);
    auto keyFrames = std::make_shared<KeyFrames>();
    graph->addLiveVideoDelegate(keyFrames);
    ASSERT_EQ(graph->start(), 0);
    ASSERT_TRUE(runUntil([&] { return events_->count(kEventConnected) == 1; }, 60s, "connected"));
    const uint64_t afterFirst = workers_->jobsRun();
    EXPECT_GE(afterFirst, 1u);
    AutoVideoSample first;
    graph->getLiveImage(first, 0, 0, 0, 0);
    ASSERT_TRUE(first);
    const int seen = keyFrames->whole;
    ASSERT_TRUE(runUntil([&] { return keyFrames->whole >= seen + 3; }, 30s, "three more key frames"));
    EXPECT_EQ(workers_->jobsRun(), afterFirst);

    // Own size: the newest key frame's picture, made once for both readers.
    double newest = 0;
    keyFrames->onWhole = [&](double t) { newest = t; };
    ASSERT_TRUE(runUntil([&] { return newest > 0; }, 30s, "a key frame"));
    keyFrames->onWhole = nullptr;
    auto own = ask(*graph, 0, 0, 70);
    auto again = ask(*graph, 800, 600, 70);  // more than a quarter of the picture: its own size
    ASSERT_TRUE(runUntil([&] { return own->answered && again->answered; }, 30s, "the picture"));
    ASSERT_TRUE(own->picture);
    EXPECT_TRUE(own->sized);
    EXPECT_EQ(own->picture.get(), again->picture.get());
    EXPECT_EQ(own->picture->getTime(), newest);
    EXPECT_GT(own->picture->getTime(), first->getTime());
    EXPECT_EQ(probeSize(own->picture), "640x360");
    EXPECT_EQ(workers_->jobsRun(), afterFirst + 1);
    AutoVideoSample last;
    graph->getLiveImage(last, 0, 0, 0, 0);
    EXPECT_EQ(last.get(), own->picture.get());

    // Smaller sizes: each made at the JPEG scale nearest it, as a thumbnail of the picture was.
    struct Case {
        int w, h;
        const char* size;
    };
    for (const Case& c : {Case{160, 90, "160x90"}, Case{300, 150, "320x180"}, Case{10, 10, "80x45"}}) {
        SCOPED_TRACE(c.size);
        auto scaled = ask(*graph, c.w, c.h, 50);
        ASSERT_TRUE(runUntil([&] { return scaled->answered; }, 30s, "the smaller picture"));
        ASSERT_TRUE(scaled->picture);
        EXPECT_TRUE(scaled->sized);
        EXPECT_EQ(probeSize(scaled->picture), c.size);
        auto shared = ask(*graph, c.w, c.h, 50);
        ASSERT_TRUE(shared->answered);  // at once
        EXPECT_EQ(shared->picture.get(), scaled->picture.get());
    }

    // A user event opened and closed at once: stored in that order, the first with the newest
    // key frame's picture as its thumbnail.
    newest = 0;
    keyFrames->onWhole = [&](double t) {
        if (newest > 0) return;
        newest = t;
        graph->userEvent(kEventUser);
        graph->userEvent(kEventUserRestored);
    };
    ASSERT_TRUE(runUntil([&] { return events_->count(kEventUserRestored) == 1; }, 30s, "the user events"));
    keyFrames->onWhole = nullptr;
    ASSERT_EQ(events_->count(kEventUser), 1);
    const Event& user = events_->events[events_->events.size() - 2];
    const Event& restored = events_->events.back();
    EXPECT_EQ(user.type, kEventUser);
    EXPECT_EQ(restored.type, kEventUserRestored);
    EXPECT_LT(user.id, restored.id);
    EXPECT_EQ(user.startTime, QNLib::Util::Time::fromReftime(newest).getTicks());
    EXPECT_EQ(QNTest::commandOutput("ffprobe -v error -show_entries stream=width,height -of csv=p=0:s=x '" +
                                    QNLib::Storage::eventImagePath(dir_.path().string(), user.id) + "'"),
              "320x180");
    graph->stop();
    drain();
}

// Sixteen cameras whose segments roll together at the same key frames (a shared stream of a still
// picture in two slices), with the loop held at each roll between the slices of a key frame, and
// motion detection on: no slice is dropped, no concealed picture is analysed (no motion in a still
// picture), and every key frame's live picture, those at the rolls among them, decodes whole: as
// the camera's first.
TEST_F(GraphPicturesTest, SixteenCamerasRollingTogetherKeepWholeKeyFrames) {
    constexpr int kCameras = 16;
    constexpr int kRolls = 2;
    QNTest::LogCapture log;
    QNTest::SimulatorProcess sim({"--still", "--video-size", "640x360"});
    ASSERT_TRUE(sim.start());
    SegmentRules rules;
    rules.rollSeconds = 3;
    std::vector<std::shared_ptr<Graph>> graphs;
    std::vector<std::shared_ptr<KeyFrames>> keyFrames;
    // Each camera's live pictures, one per key frame, by key frame time.
    std::vector<std::map<double, AutoVideoSample>> pictures(kCameras);
    for (int i = 0; i < kCameras; ++i) {
        graphs.push_back(makeGraph(i + 1, sim.url("/h264"), true, rules));
        graphs.back()->addLiveVideoDelegate(std::make_shared<SlowRolls>(rules.rollSeconds));
        keyFrames.push_back(std::make_shared<KeyFrames>());
        keyFrames.back()->onWhole = [&, i](double t) {
            graphs[i]->requestLiveImage(0, 0, 70, [&, i, t](const AutoVideoSample& picture, bool) {
                if (picture && picture->getTime() == t) pictures[i][t] = picture;
            });
        };
        graphs.back()->addLiveVideoDelegate(keyFrames.back());
        ASSERT_EQ(graphs.back()->start(), 0);
    }
    const auto rolled = [&] {
        for (int i = 0; i < kCameras; ++i) {
            std::vector<QNLib::DB::FileRecord> files;
            QNLib::DB::RecFileDB::listFiles(i + 1, 0, UINT64_MAX, 0, files);
            if (files.size() < static_cast<size_t>(kRolls) + 1) return false;
        }
        return true;
    };
    ASSERT_TRUE(runUntil(rolled, 120s, "every camera's segments rolled"));
    const int connected = events_->count(kEventConnected);
    for (auto& graph : graphs) graph->stop();
    drain();

    EXPECT_EQ(connected, kCameras);
    EXPECT_EQ(log.count("key-frame slice"), 0u);
    EXPECT_EQ(log.count("slice missing"), 0u);
    EXPECT_EQ(events_->count(kEventMotion), 0);
    QNLib::Codecs::Video::TurboJpegDecoder decoder;
    size_t checked = 0, atRolls = 0;
    double worst = 200;
    for (int i = 0; i < kCameras; ++i) {
        SCOPED_TRACE("camera " + std::to_string(i + 1));
        ASSERT_GE(pictures[i].size(), 3u);
        std::vector<QNLib::DB::FileRecord> files;
        QNLib::DB::RecFileDB::listFiles(i + 1, 0, UINT64_MAX, 0, files);
        AutoVideoSample reference;
        ASSERT_EQ(decoder.decode(pictures[i].begin()->second, reference), 0);
        for (const auto& [t, jpeg] : pictures[i]) {
            AutoVideoSample rgb;
            ASSERT_EQ(decoder.decode(jpeg, rgb), 0);
            ASSERT_EQ(rgb->getSize(), reference->getSize());
            const double db =
                QNTest::psnr(rgb->getData(), reference->getData(), static_cast<size_t>(rgb->getSize()));
            worst = std::min(worst, db);
            EXPECT_GT(db, 30.0) << "the key frame at " << t;
            ++checked;
            const uint64_t ticks = QNLib::Util::Time::fromReftime(t).getTicks();
            atRolls += std::any_of(files.begin() + 1, files.end(), [&](const QNLib::DB::FileRecord& f) {
                return f.start >= ticks - kTicksPerSecond / 10 && f.start <= ticks + kTicksPerSecond / 10;
            });
        }
    }
    std::printf(
        "%zu live pictures of %d cameras, %zu at a segment roll; the least like the camera's first: "
        "PSNR %.1f dB\n",
        checked, kCameras, atRolls, worst);
    EXPECT_GE(atRolls, static_cast<size_t>(kCameras) * kRolls);
}

}  // namespace
