// The camera's real path against the camera simulator (tests/support/rtsp_camera_sim.py) playing a
// maker's camera with its profile, for the tests of the makers' types: the camera's graph
// initialises the camera through the real camera client and loaders, opens the stream the type's
// requests say and steers it; the simulator's request log shows the exact requests, and
// TurboJPEG decodes the pictures delivered.
#pragma once

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QNLib/Recorder/EventManager.h"
#include "QNLib/Recorder/EventProcessor.h"
#include "QNLib/Recorder/Graph.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"
#include "QNLib/Recorder/Schedule/ScheduleTester.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/support/HttpCameraSimulator.h"
#include "tests/support/LoopDriver.h"

namespace MakerSimTest {

using namespace QNLib;
using namespace std::chrono_literals;
using namespace QNLib::Recorder;
using namespace QNLib::Network::OutputStreams;
using QNTest::HttpCameraSimulator;

// The width and height of a JPEG that TurboJPEG decodes whole; 0 and 0 when it does not.
inline std::pair<int, int> decodedJpegSize(const std::vector<uint8_t>& bytes) {
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    std::pair<int, int> out{0, 0};
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) == 0 &&
        width > 0) {
        std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
        if (tjDecompress2(handle, bytes.data(), bytes.size(), pixels.data(), width, 0, height, TJPF_RGB, 0) ==
            0)
            out = {width, height};
    }
    tjDestroy(handle);
    return out;
}

// The pictures handed to the camera's live receivers: how many, and the newest one's bytes.
class Pictures : public ILiveVideoDelegate {
public:
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override {
        if (sample->sampleType() != stJPEG) return;
        ++count;
        last.assign(sample->getData(), sample->getData() + sample->getSize());
    }
    void onEOS() override {}
    int count = 0;
    std::vector<uint8_t> last;
};

// Notifications go nowhere: the schedules never admit one.
class NoPush : public IPushNotifier {
public:
    int notify(const AutoContainer&, int, int, uint64_t) override { return 0; }
};
class NoMail : public QNLib::Network::IMailSender {
public:
    int sendMail(const QNLib::Network::MailJob&) override { return 0; }
};

inline std::shared_ptr<ScheduleTester> schedule(char c) {
    return std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, c));
}

class MakerSim : public SegmentTest::SegmentOutputTest {
protected:
    void SetUp() override {
        SegmentOutputTest::SetUp();
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
    }
    void TearDown() override {
        if (graph_) graph_->stop();
        drain();
        if (camera_) camera_->releaseChildren(true);
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(
            std::make_shared<boost::asio::io_context>());
        SegmentOutputTest::TearDown();
    }

    // The simulator of a maker's profile; the test is skipped when it does not start.
    bool startSimulator(const std::vector<std::string>& options) {
        sim_ = std::make_unique<HttpCameraSimulator>(options);
        return sim_->httpPort() > 0;
    }

    // A camera of the type at the simulator, with the defaults of the type's capabilities as the
    // recorder's add-camera path gives them; the test binds the type, since no registry holds it.
    void makeCamera(IHttpApi* type, bool defaults = true) {
        camera_ = Container::create();
        camera_->setApi(type);
        camera_->setParamInt(Id, SegmentTest::kChannel);
        camera_->setParam(Name, "Fixture");
        camera_->setParam(Address, "127.0.0.1");
        camera_->setParamInt(Port, sim_->httpPort());
        camera_->setParam(Protocol, "http");
        if (defaults) camera_->applyCapabilityDefaults(*type->getCapabilities());
    }

    void startGraph() {
        std::shared_ptr<IOutputStream> file = makeStream(SegmentRules{});
        auto gate = std::make_shared<ScheduledOutputStream>(0, 0, schedule('1'), schedule('0'), file);
        auto processor =
            std::make_shared<EventProcessor>(std::make_shared<NoPush>(), Container::create(), schedule('0'),
                                             schedule('0'), 0, 0, std::make_shared<NoMail>());
        graph_ = std::make_shared<Graph>(std::make_shared<EventManager>(), processor, camera_, gate,
                                         Graph::kNoMediaTimeout, 500ms);
        graph_->addLiveVideoDelegate(pictures_);
        ASSERT_EQ(graph_->start(), 0);
    }

    testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what,
                                      std::chrono::milliseconds timeout = 60s) {
        return QNTest::runUntil(*loop_, done, timeout, what);
    }
    // Pictures arrived and decode; the video state is done with JPEG.
    void expectPictures(int count = 3) {
        ASSERT_TRUE(runUntil([&] { return pictures_->count >= count; }, "pictures"));
        CameraStatus status;
        ASSERT_EQ(graph_->getStatus(status), 0);
        EXPECT_EQ(status.initState, CameraState::Done);
        EXPECT_EQ(status.videoState, CameraState::Done);
        EXPECT_EQ(status.codec, "JPEG");
        EXPECT_EQ(decodedJpegSize(pictures_->last), std::make_pair(640, 480));
    }
    // The requests' targets, in the order they reached the simulator.
    std::vector<std::string> targets() const {
        std::vector<std::string> out;
        for (const auto& request : sim_->details()) out.push_back(request.target);
        return out;
    }
    bool received(const std::string& target) const {
        const auto all = targets();
        return std::find(all.begin(), all.end(), target) != all.end();
    }
    testing::AssertionResult waitForRequest(const std::string& target) {
        return runUntil([&] { return received(target); }, target, 30s);
    }
    // The first targets, up to count.
    std::vector<std::string> firstTargets(size_t count) const {
        auto all = targets();
        if (all.size() > count) all.resize(count);
        return all;
    }

    std::unique_ptr<HttpCameraSimulator> sim_;
    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    AutoContainer camera_;
    std::shared_ptr<Graph> graph_;
    std::shared_ptr<Pictures> pictures_ = std::make_shared<Pictures>();
};

#define START_SIMULATOR(...)                                                             \
    if (!startSimulator(__VA_ARGS__)) {                                                  \
        GTEST_SKIP() << "the camera simulator did not start (python3-gi and GStreamer)"; \
    }

}  // namespace MakerSimTest
