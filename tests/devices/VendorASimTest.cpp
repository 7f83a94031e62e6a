// The Axis, CNB, Mobotix and Panasonic types on the recorder's real camera path: the camera
// simulator (tests/support/rtsp_camera_sim.py) plays a maker's camera with its profile, the
// camera's graph initialises it through the real camera client and loaders, opens the stream the
// type's requests say and steers it; the simulator's request log shows the exact requests, and
// TurboJPEG decodes the pictures delivered. The motion streams are read with the URL loaders
// through the reader of motion lines, and curl checks the profiles' replies.
#include <gtest/gtest.h>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/Axis/AxisCameraMdParser.h"
#include "QNLib/Devices/CNB/CnbCameraMdParser.h"
#include "QNLib/Devices/CameraMdEventReader.h"
#include "tests/devices/MakerSimFixture.h"
#include "tests/devices/VendorATestSupport.h"

namespace VendorA {
namespace {

using namespace std::chrono_literals;
using namespace MakerSimTest;
using QNTest::HttpCameraSimulator;

// Tests here name a type by its id string. This makeCamera hides the base's method of the same
// name, resolves the id with typeById and passes the result on, so the simulator, graph and
// picture handling all stay in MakerSim.
class VendorASim : public MakerSim {
protected:
    void makeCamera(const std::string& type, bool defaults = true) {
        MakerSim::makeCamera(typeById(type), defaults);
    }
};

// The compression and frame rate are the type's default Quality (60) and FramesPerSecond (5),
// which VendorATablesTest.cpp lists as well. A changed default has to be changed in both places.
constexpr const char* kGen3Video =
    "/axis-cgi/mjpg/video.cgi?resolution=640x480&compression=60&fps=5&text=0&date=0&clock=0";

TEST_F(VendorASim, AxisGeneration3WithOneSource) {
    START_SIMULATOR({"--profile", "axis"});
    makeCamera(kGen3, false);
    startGraph();
    expectPictures();
    // The order is part of the check: the root probe, then one read of the parameter list, then
    // the video. With one source in the list the type stays as it was made, so the video request
    // carries no camera number.
    EXPECT_EQ(firstTargets(3),
              (std::vector<std::string>{"/", "/axis-cgi/param.cgi?action=list", kGen3Video}));
    EXPECT_EQ(idOf(camera_->getApi()), kGen3);
    EXPECT_EQ(camera_->getParam(ModelName, false), "Fixture Cam");
    EXPECT_EQ(camera_->getParam(IsCamera, false), "1");
    EXPECT_EQ(camera_->getParam(PtzCapabilities, false), "71");
    // Preset numbers are the camera's own and may have gaps. gotoPreset takes such a number, not a
    // position in the list: 3 is "Gate", the first entry, and goes out as gotoserverpresetno=3.
    EXPECT_EQ(presetsOf(camera_.get()), (std::vector<std::pair<int, std::string>>{{3, "Gate"}, {5, "Yard"}}));

    // The presets and the moves of the PTZ commands 1 to 11, each once it is its turn.
    ASSERT_EQ(graph_->gotoPreset(3), 0);
    ASSERT_TRUE(waitForRequest("/axis-cgi/com/ptz.cgi?gotoserverpresetno=3"));
    // Indexed by command - 1: command 1 sends "-10,10" and command 8 sends "10,-10". Zoom and stop
    // have parameters of their own and are built in the loop.
    const char* moves[] = {"-10,10", "0,10", "10,10", "-10,0", "10,0", "-10,-10", "0,-10", "10,-10"};
    for (int command = 1; command <= 11; ++command) {
        std::string target = "/axis-cgi/com/ptz.cgi?";
        if (command <= 8) target += std::string("continuouspantiltmove=") + moves[command - 1];
        if (command == 9) target += "continuouszoommove=20";
        if (command == 10) target += "continuouszoommove=-20";
        if (command == 11) target += "continuouspantiltmove=0,0";
        // Each command waits for its request before the next is given. The eleven targets all
        // differ, so a request logged for one command cannot pass for that of another.
        ASSERT_EQ(graph_->movePtz(command), 0) << command;
        ASSERT_TRUE(waitForRequest(target)) << command;
    }
}

TEST_F(VendorASim, AxisFourSourcesMoveToTheFourInputType) {
    // The parameter list comes chunked.
    START_SIMULATOR({"--profile", "axis", "--set", "gen3=list4", "--chunked"});
    makeCamera(kGen3);
    startGraph();
    expectPictures();
    // The camera was made as kGen3. The four sources in the list make the init replace its type
    // with the four-input one, and the video request below is already built from the new type.
    EXPECT_EQ(idOf(camera_->getApi()), kGen3x4);
    // The stored channel counts from 0 and the request from 1, so InputChannel 0 shows up as
    // camera=1 in the video URL.
    EXPECT_EQ(camera_->getParam(InputChannel, false), "0");
    EXPECT_EQ(camera_->getParam(CapsNumberOfInputs, false), "4");
    // The change of type costs no further request: the video follows the list directly, without a
    // second root probe or a second read.
    EXPECT_EQ(firstTargets(3),
              (std::vector<std::string>{
                  "/", "/axis-cgi/param.cgi?action=list",
                  "/axis-cgi/mjpg/"
                  "video.cgi?resolution=640x480&compression=60&fps=5&camera=1&text=0&date=0&clock=0"}));
}

TEST_F(VendorASim, AxisFallsBackToGeneration2WithItsReferer) {
    // Each generation's list reply is set on its own. The 404 for the generation 3 list moves the
    // camera on to generation 2, whose list is then accepted.
    START_SIMULATOR({"--profile", "axis", "--set", "gen3=404", "--set", "gen2=list"});
    makeCamera(kGen3, false);
    startGraph();
    expectPictures();
    EXPECT_EQ(idOf(camera_->getApi()), kGen2);
    const std::string picture =
        "/axis-cgi/jpg/image.cgi?resolution=640x480&compression=60&text=0&date=0&clock=0";
    // Falling back starts the init over, which is why "/" is there twice: once ahead of each
    // generation's list.
    EXPECT_EQ(firstTargets(5), (std::vector<std::string>{"/", "/axis-cgi/param.cgi?action=list", "/",
                                                         "/axis-cgi/view/param.cgi?action=list", picture}));
    // Only the picture requests are checked for the header. The loop would pass with no match at
    // all, but the list above already demands the picture as the fifth request.
    for (const auto& request : sim_->details()) {
        if (request.target != picture) continue;
        EXPECT_EQ(request.header("Referer"), "http://127.0.0.1:" + std::to_string(sim_->httpPort()));
    }
    // One JPEG a request: the picture is asked for again and again.
    const auto all = targets();
    EXPECT_GE(std::count(all.begin(), all.end(), picture), 3);
}

TEST_F(VendorASim, AxisFallsBackToGeneration1) {
    // What the generation 2 list replies decides the outcome. With "page" the camera moves on to
    // generation 1; with 404, as in AxisGeneration2ErrorFailsTheCamera, the init ends as failed.
    START_SIMULATOR({"--profile", "axis", "--set", "gen3=404", "--set", "gen2=page"});
    makeCamera(kGen3);
    startGraph();
    expectPictures();
    EXPECT_EQ(idOf(camera_->getApi()), kGen1);
    // Three root probes, one for each generation tried. The picture URL comes twice in a row
    // because generation 1 uses it both as its init request and as its picture request, so the
    // first is the init and the second the first poll.
    EXPECT_EQ(firstTargets(7),
              (std::vector<std::string>{"/", "/axis-cgi/param.cgi?action=list", "/",
                                        "/axis-cgi/view/param.cgi?action=list", "/",
                                        "/axis-cgi/jpg/image.cgi", "/axis-cgi/jpg/image.cgi"}));
}

TEST_F(VendorASim, AxisGeneration2ErrorFailsTheCamera) {
    START_SIMULATOR({"--profile", "axis", "--set", "gen3=404", "--set", "gen2=404"});
    makeCamera(kGen3);
    startGraph();
    // Filled by the predicate on every turn, so it still holds the last answer when initError is
    // read below. The predicate looks at initState only after getStatus has returned 0.
    CameraStatus status;
    ASSERT_TRUE(
        runUntil([&] { return graph_->getStatus(status) == 0 && status.initState == CameraState::Failed; },
                 "the failed init"));
    EXPECT_EQ(status.initError, "Camera reported error: 404");
    // The type shows how far the fallback went: the generation 3 error was passed over, the
    // generation 2 error was final, and generation 1 was not tried.
    EXPECT_EQ(idOf(camera_->getApi()), kGen2);
    EXPECT_EQ(pictures_->count, 0);
}

// A model of the v1 list on the Panasonic type: the parser binds the v1 type, and the graph opens
// the v1 type's live id and video. A camera that restarts has a new id, which the next video
// request carries.
TEST_F(VendorASim, PanasonicV1ModelUsesTheLiveIdOfEachStart) {
    START_SIMULATOR({"--profile", "panasonic", "--set", "model=wv-ns202a"});
    makeCamera(kPanasonic);
    startGraph();
    expectPictures();
    EXPECT_EQ(idOf(camera_->getApi()), kPanasonicV1);
    // The new type is written to the camera's own DeviceType parameter too, not just to the api
    // object it uses.
    EXPECT_EQ(camera_->getParam(DeviceType, false), kPanasonicV1);
    EXPECT_EQ(camera_->getParam(PtzCapabilities, false), "71");
    EXPECT_EQ(presetsOf(camera_.get()), numbered(9));
    // A model on the v1 list leaves no ModelName behind, while the model in
    // PanasonicModelOffTheV1List is stored under its name.
    EXPECT_FALSE(camera_->hasParam(ModelName, false));

    // curl asks the camera for its id, as the stream did.
    const std::string base = "http://127.0.0.1:" + std::to_string(sim_->httpPort());
    // Cuts the id out of the reply: it starts after the four characters of "UID=" and ends before
    // the first space. With an id of eight characters the space is at index 12, and 12 - 4 gives
    // 8, the size asserted below. A reply shorter than four characters makes substr throw.
    const auto idOfCamera = [&] {
        const std::string reply =
            QNTest::commandOutput("curl -s --max-time 10 '" + base + "/cgi-bin/getuid?FILE=2&vcodec=jpeg'");
        return reply.substr(4, reply.find(' ') - 4);  // "UID=<id> ..."
    };
    const std::string first = idOfCamera();
    ASSERT_EQ(first.size(), 8u);
    // curl's own getuid request comes later in the log, so it does not disturb the first four. The
    // id it received must equal the one in the stream's URL: the camera keeps one id until it
    // restarts.
    EXPECT_EQ(firstTargets(4), (std::vector<std::string>{
                                   "/", "/Get?Func=Model&Kind=1", "/cgi-bin/getuid?FILE=2&vcodec=jpeg",
                                   "/cgi-bin/jpeg?connect=start&framerate=5&resolution=640&UID=" + first}));
    ASSERT_EQ(graph_->gotoPreset(2), 0);
    ASSERT_TRUE(waitForRequest("/cgi-bin/camctrl?preset=2"));

    ASSERT_TRUE(sim_->restart());
    const std::string second = idOfCamera();
    ASSERT_EQ(second.size(), 8u);
    // Without a changed id the wait below would be met by the video request from before the
    // restart.
    ASSERT_NE(second, first);
    ASSERT_TRUE(waitForRequest("/cgi-bin/jpeg?connect=start&framerate=5&resolution=640&UID=" + second));
    // Taken once the request with the new id is logged, so pictures of the first connection are
    // not enough. At least three more must arrive: from 10, the wait ends at 13.
    const int before = pictures_->count;
    ASSERT_TRUE(runUntil([&] { return pictures_->count > before + 2; }, "pictures after the restart"));
    EXPECT_EQ(decodedJpegSize(pictures_->last), std::make_pair(640, 480));
}

TEST_F(VendorASim, PanasonicModelOffTheV1List) {
    START_SIMULATOR({"--profile", "panasonic", "--set", "model=bb-hcm705", "--chunked"});
    makeCamera(kPanasonic);
    startGraph();
    expectPictures();
    EXPECT_EQ(idOf(camera_->getApi()), kPanasonic);
    EXPECT_EQ(camera_->getParam(ModelName, false), "Panasonic BB-HCM705");
    EXPECT_EQ(camera_->getParam(PtzCapabilities, false), "69");
    // No getuid request here: this type asks for the model and then opens its video at once, with
    // no id in the URL.
    EXPECT_EQ(firstTargets(3),
              (std::vector<std::string>{"/", "/Get?Func=Model&Kind=1",
                                        "/nphMotionJpeg?Resolution=640&Quality=Motion&Framerate=5"}));
    ASSERT_EQ(graph_->movePtz(9), 0);
    ASSERT_TRUE(waitForRequest("/Set?Func=Zoom&Kind=0&ZoomMode=4"));
    // No stop request: the command is refused, nothing is sent.
    EXPECT_EQ(graph_->movePtz(11), -3);
}

TEST_F(VendorASim, CnbInitsAndPollsPictures) {
    START_SIMULATOR({"--profile", "cnb"});
    makeCamera("CNBIpCamera");
    startGraph();
    expectPictures();
    // Two init requests follow the root probe, the second of which switches the camera's events
    // on. The repeated picture URL shows that this type polls single JPEGs.
    EXPECT_EQ(firstTargets(5),
              (std::vector<std::string>{"/", "/cgi-bin/Param.cgi?action=list",
                                        "/cgi-bin/Param.cgi?action=update&event.enableflag=1",
                                        "/jpg/image.jpg", "/jpg/image.jpg"}));
    // Neither init reply is read on the recorder.
    EXPECT_FALSE(camera_->hasParam(ModelName, false));
    EXPECT_FALSE(camera_->hasParam(PtzCapabilities, false));
    ASSERT_EQ(graph_->movePtz(2), 0);
    ASSERT_TRUE(waitForRequest("/cnb-cgi/ptzCtl?cmd=65&ps=4&ts=4"));
    // Command 11 is the stop. This type has a request for it, while the Panasonic type refuses the
    // same command with -3.
    ASSERT_EQ(graph_->movePtz(11), 0);
    ASSERT_TRUE(waitForRequest("/cnb-cgi/ptzCtl?cmd=255"));
}

TEST_F(VendorASim, MobotixSizeAndQualityAndTheM24) {
    START_SIMULATOR({"--profile", "mobotix"});
    makeCamera("MobotixIpCamera");
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(2), (std::vector<std::string>{
                                   "/", "/cgi-bin/image.jpg?size=1280x960&quality=40&textdisplay=disable"}));
    // The first camera has to be stopped, its pending work drained and its graph gone before the
    // log is measured below; a late request of its own would otherwise be counted as the M24's.
    graph_->stop();
    drain();
    graph_.reset();

    const size_t before = targets().size();
    // A fresh counter, so that expectPictures cannot be met by pictures of the first camera.
    pictures_ = std::make_shared<Pictures>();
    makeCamera("MobotixIpCamera.M24");
    startGraph();
    expectPictures();
    auto all = targets();
    // Drops what the first camera asked for. With 6 requests before and 9 now, 3 remain and are
    // cut to 2. The min keeps resize from padding a shorter list with empty strings.
    all.erase(all.begin(), all.begin() + static_cast<long>(before));
    all.resize(std::min<size_t>(all.size(), 2));
    EXPECT_EQ(all, (std::vector<std::string>{"/", "/record/current.jpg"}));
}

// The motion stream of a camera: the body's bytes, as they arrive, through the reader.
class MotionStream : public QNLib::Network::Client::IUrlLoaderDelegate {
public:
    explicit MotionStream(std::shared_ptr<ICameraMdParser> parser) : reader_(std::move(parser)) {}
    void urlLoaderComplete(const QNLib::Network::Client::IUrlLoaderPtr& loader) override { read(loader); }
    void urlLoaderFailed(const QNLib::Network::Client::IUrlLoaderPtr&,
                         const boost::system::error_code&) override {
        failed = true;
    }
    void urlLoaderReceivedData(const QNLib::Network::Client::IUrlLoaderPtr& loader) override { read(loader); }

    std::vector<bool> states;  // each reported state that differs from the one before
    bool failed = false;

private:
    // The loader's response data grows from the first header byte on, so each call feeds the
    // reader only what is new. With 120 header bytes and 150 received, 30 are fed; when 200 have
    // arrived, the next 50 are.
    void read(const QNLib::Network::Client::IUrlLoaderPtr& loader) {
        const auto& data = loader->getResponseData();
        const char* bytes = reinterpret_cast<const char*>(data.data());
        if (bodyStart_ == 0) {
            const char* body = nullptr;
            // The headers may come in pieces. Until their end is found nothing is fed and both
            // offsets stay 0, so the next call searches again from the start.
            if (!QNLib::String::findHeaderEnd(bytes, data.size(), &body)) return;
            bodyStart_ = read_ = static_cast<size_t>(body - bytes);
        }
        bool reported = false, motion = false;
        if (reader_.feed(bytes + read_, data.size() - read_, reported, motion) == 0 && reported &&
            (states.empty() || states.back() != motion))
            states.push_back(motion);
        // Moves on whatever feed returned, so no byte reaches the reader twice, even after a piece
        // it rejected.
        read_ = data.size();
    }

    QNLib::Devices::CameraMdEventReader reader_;
    // 0 means that the end of the headers has not been found yet; a found body always starts later
    // than that.
    size_t bodyStart_ = 0;
    size_t read_ = 0;
};

TEST_F(VendorASim, MotionStreamsFollowTheScript) {
    struct Stream {
        const char* profile;
        const char* type;
        std::shared_ptr<ICameraMdParser> parser;
    };
    const Stream streams[] = {
        {"axis", kGen3, std::make_shared<AxisCameraMdParser>()},
        {"cnb", "CNBIpCamera", std::make_shared<CnbCameraMdParser>()},
    };
    for (const Stream& s : streams) {
        SCOPED_TRACE(s.profile);
        START_SIMULATOR({"--profile", s.profile});
        // Only the camera is made, no graph: the loader below is driven directly, and the camera
        // supplies the type's request and the values for its template.
        makeCamera(s.type);
        HttpApiRequest request;
        ASSERT_TRUE(camera_->getApi()->getRequest(arMotionData, request));
        auto stream = std::make_shared<MotionStream>(s.parser);
        auto loader = QNLib::Network::Client::AsioUrlLoaderFactory::instance().createLoader(
            stream, QNLib::Network::Client::expandRequestTemplate(request, camera_.get()), 0, nullptr);
        ASSERT_TRUE(loader);
        // Motion, then none; the camera then stays quiet with the connection open, so the end
        // must come from what arrived.
        ASSERT_TRUE(runUntil(
            [&] {
                return stream->states == std::vector<bool>{true, false};
            },
            "motion and its end", 30s))
            << stream->states.size();
        // Keeps the loop running a little longer, so that a third state or a failure coming after
        // the expected two would still be seen.
        QNTest::runFor(*loop_, 300ms);
        EXPECT_EQ(stream->states, (std::vector<bool>{true, false}));
        EXPECT_FALSE(stream->failed);
        loader->cancel();
        // A loop that has stopped returns from poll at once until it is restarted. The poll then
        // runs the handlers the cancel made ready, so they do not spill over into the next
        // profile's round.
        loop_->restart();
        loop_->poll();
    }
}

TEST_F(VendorASim, ProfilesAnswerCurl) {
    START_SIMULATOR({"--profile", "axis", "--chunked"});
    const std::string base = "http://127.0.0.1:" + std::to_string(sim_->httpPort());
    const std::string list = base + "/axis-cgi/param.cgi?action=list";
    // curl undoes the chunks; the raw body shows them.
    EXPECT_EQ(QNTest::commandOutput("curl -s --max-time 10 '" + list + "'") + "\n",
              replyText("@axis/param-list-1.txt"));
    const std::string raw = QNTest::commandOutput("curl -s --raw --max-time 10 '" + list + "'");
    // A chunk begins with its size in hexadecimal: 28 is 40 bytes. The chunk of size 0 looked for
    // next is the one that ends the body.
    EXPECT_EQ(raw.substr(0, 4), "28\r\n");
    EXPECT_NE(raw.find("\r\n0\r\n"), std::string::npos);
    EXPECT_EQ(QNTest::commandOutput("curl -s -o /dev/null -w '%{http_code}' --max-time 10 '" + base +
                                    "/axis-cgi/unknown.cgi'"),
              "404");
    const std::string picture = QNTest::commandOutput("curl -s --max-time 10 '" + base +
                                                      "/axis-cgi/jpg/image.cgi' | head -c 3 | od -An -tx1");
    EXPECT_EQ(picture, " ff d8 ff");
    // Each request is logged whole.
    const auto details = sim_->details();
    // An assertion, not an expectation, because front() on an empty list is undefined.
    ASSERT_FALSE(details.empty());
    EXPECT_EQ(details.front().method, "GET");
    EXPECT_EQ(details.front().target, "/axis-cgi/param.cgi?action=list");
    EXPECT_NE(details.front().header("user-agent").find("curl"), std::string::npos);
}

}  // namespace
}  // namespace VendorA
