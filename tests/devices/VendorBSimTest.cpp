// The Exacq, FlexWATCH, March, Sanyo, Trendnet, Sony, ABUS, iCanTek and JVC types against the
// camera simulator's maker profiles (data/<maker>/profile.json): every Exacq template sent
// through the loader factory, and the camera types on the recorder's real camera path
// (tests/devices/MakerSimFixture.h), the simulator's request log showing each request's exact
// wire form.
#include <gtest/gtest.h>

#include <map>

#include <boost/property_tree/json_parser.hpp>

#include "tests/devices/MakerSimFixture.h"
#include "tests/devices/VendorBTestSupport.h"

namespace VendorB {
namespace {

using namespace std::chrono_literals;
using namespace MakerSimTest;
using Network::Client::ConfiguredLoaderFactory;
using Network::Client::IUrlLoaderPtr;
using VendorA::numbered;
using VendorA::presetsOf;
namespace pt = boost::property_tree;

class VendorBSim : public MakerSim {
protected:
    // The request that reached the simulator with that target; null when none did.
    std::optional<HttpCameraSimulator::Request> requestTo(const std::string& target) const {
        for (const auto& request : sim_->details())
            if (request.target == target) return request;
        return std::nullopt;
    }
    // The targets of the requests after the first ones, which belong to the start.
    std::vector<std::string> targetsFrom(size_t first) const {
        auto all = targets();
        all.erase(all.begin(), all.begin() + static_cast<long>(std::min(first, all.size())));
        return all;
    }
    // Each PTZ command 1 to 11 that the type has reaches the camera as that target.
    void expectMoves(const std::map<int, std::string>& wanted) {
        for (int command = 1; command <= 11; ++command) {
            const auto it = wanted.find(command);
            if (it == wanted.end()) {
                EXPECT_EQ(graph_->movePtz(command), -3) << command;
                continue;
            }
            ASSERT_EQ(graph_->movePtz(command), 0) << command;
            ASSERT_TRUE(waitForRequest(it->second)) << command;
        }
    }
};

class LoaderDone : public Network::Client::IUrlLoaderDelegate {
public:
    void urlLoaderComplete(const IUrlLoaderPtr&) override { done = 1; }
    void urlLoaderFailed(const IUrlLoaderPtr&, const boost::system::error_code&) override { done = -1; }
    int done = 0;
};

// Every template of the four server types goes out through the loader factory as the table says;
// the password with "&" and "%" arrives as one form value.
TEST_F(VendorBSim, ExacqTemplatesThroughTheLoaderFactory) {
    START_SIMULATOR({"--profile", "exacq"});
    pt::ptree table;
    pt::read_json(QNTest::dataFile("devices", "vendor_b_expanded.json").string(), table);
    size_t sent = 0;
    for (const auto& [unused, row] : table.get_child("rows")) {
        const std::string type = row.get<std::string>("type");
        if (type.rfind("Exacq", 0) != 0) continue;
        const int id = row.get<int>("id");
        SCOPED_TRACE(type + " " + std::to_string(id));
        // The table's server, moved to the simulator.
        AutoContainer server = Container::create();
        Container* target = VendorA::rowTarget(server.get(), row);
        server->setParam(Address, "127.0.0.1");
        server->setParamInt(Port, sim_->httpPort());
        HttpApiRequest request;
        ASSERT_TRUE(typeById(type)->getRequest(id, request));
        auto delegate = std::make_shared<LoaderDone>();
        ConfiguredLoaderFactory factory(request, target);
        IUrlLoaderPtr loader = factory.createLoader(delegate, id, nullptr);
        ASSERT_TRUE(loader);
        ASSERT_TRUE(runUntil([&] { return delegate->done != 0; }, "the reply", 30s));
        EXPECT_EQ(delegate->done, 1);
        server->releaseChildren(true);
        const auto details = sim_->details();
        ASSERT_EQ(details.size(), ++sent);
        const auto& got = details.back();
        EXPECT_EQ("http://10.0.0.9:8080" + got.target, row.get<std::string>("url"));
        EXPECT_EQ(got.method, row.get<std::string>("method"));
        EXPECT_EQ(got.body, row.get<std::string>("body"));
        const std::string body = row.get<std::string>("body");
        EXPECT_EQ(got.header("Content-Length"), body.empty() ? "" : std::to_string(body.size()));
    }
    EXPECT_EQ(sent, 4u * 21 + 4);

    AutoContainer server = Container::create();
    server->setParam(Protocol, "http");
    server->setParam(Address, "127.0.0.1");
    server->setParamInt(Port, sim_->httpPort());
    server->setParamInt(Id, 1);
    server->setParam(UserName, "admin");
    server->setParam(Password, "a&b%c=d");
    HttpApiRequest login;
    ASSERT_TRUE(ExacqWebServer20::instance()->getRequest(106, login));
    auto delegate = std::make_shared<LoaderDone>();
    IUrlLoaderPtr loader = ConfiguredLoaderFactory(login, server.get()).createLoader(delegate, 106, nullptr);
    ASSERT_TRUE(runUntil([&] { return delegate->done != 0; }, "the login reply", 30s));
    const auto got = sim_->details().back();
    EXPECT_EQ(got.body, "u=admin&p=a%26b%25c%3Dd&l=1&s=1&output=json");
    // A form reader (Python's, as the server's would) gets the password whole.
    EXPECT_EQ(
        QNTest::commandOutput(
            "python3 -c 'import sys,urllib.parse; print(urllib.parse.parse_qs(sys.argv[1])[\"p\"][0])' '" +
            got.body + "'"),
        "a&b%c=d");
}

// Request 20 goes out after the (absent) init requests and init completes without reading it:
// the recorder's Sony PTZ camera has no presets. The moves are single relative steps.
TEST_F(VendorBSim, SonyPtzSendsTheInquiryAndSteps) {
    START_SIMULATOR({"--profile", "sony"});
    makeCamera(SonyPTZIpCamera::instance());
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(3),
              (std::vector<std::string>{"/", "/command/inquiry.cgi?inq=presetposition", "/image"}));
    EXPECT_EQ(camera_->getChildrenCount(), 0);
    EXPECT_FALSE(camera_->hasParam(PtzCapabilities, false));
    expectMoves({{1, "/command/ptzf.cgi?relative=0703"},
                 {2, "/command/ptzf.cgi?relative=0803"},
                 {3, "/command/ptzf.cgi?relative=0903"},
                 {4, "/command/ptzf.cgi?relative=0403"},
                 {5, "/command/ptzf.cgi?relative=0603"},
                 {6, "/command/ptzf.cgi?relative=0103"},
                 {7, "/command/ptzf.cgi?relative=0203"},
                 {8, "/command/ptzf.cgi?relative=0303"},
                 {9, "/command/ptzf.cgi?relative=1104"},
                 {10, "/command/ptzf.cgi?relative=1004"}});
    // A preset the test adds, as the viewer's reader would have.
    Container* preset = camera_->addNewChild();
    preset->setParamInt(Id, 2);
    ASSERT_EQ(graph_->gotoPreset(2), 0);
    ASSERT_TRUE(waitForRequest("/command/presetposition.cgi?PresetCall=2"));
}

// Bound to the H.264 type (only the viewer's reader would move a camera there), the camera gets
// the configuration request, then the form that switches channel 2 to MJPEG, then channel 2's
// stream.
TEST_F(VendorBSim, ICanTekH264PostsTheFormThenStreams) {
    START_SIMULATOR({"--profile", "icantek"});
    makeCamera(iCanTekH264IpCamera::instance());
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(4), (std::vector<std::string>{"/", "/config.cgi?mode=get", "/setup.cgi?basic.htm",
                                                         "/stream.cgi?Ch2&mode=standard&media=video"}));
    const auto form = requestTo("/setup.cgi?basic.htm");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->method, "POST");
    EXPECT_EQ(form->header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(form->body, "Ch2Enable=1&Ch2_VEType=MJPEG&Ch2VEType=1");
    expectMoves({{1, "/ptz.cgi?cmd=movecont&spd=-5,5"},
                 {2, "/ptz.cgi?cmd=movecont&spd=0,5"},
                 {3, "/ptz.cgi?cmd=movecont&spd=5,5"},
                 {4, "/ptz.cgi?cmd=movecont&spd=-5,0"},
                 {5, "/ptz.cgi?cmd=movecont&spd=5,0"},
                 {6, "/ptz.cgi?cmd=movecont&spd=-5,-5"},
                 {7, "/ptz.cgi?cmd=movecont&spd=0,-5"},
                 {8, "/ptz.cgi?cmd=movecont&spd=5,-5"},
                 {9, "/ptz.cgi?cmd=zoomcont&dir=1"},
                 {10, "/ptz.cgi?cmd=zoomcont&dir=-1"},
                 {11, "/ptz.cgi?cmd=movecont&spd=0,0"}});
    camera_->addNewChild()->setParamInt(Id, 4);
    ASSERT_EQ(graph_->gotoPreset(4), 0);
    ASSERT_TRUE(waitForRequest("/ptz.cgi?cmd=presetgoto&id=4"));
}

// The init request's empty path goes out as "/"; the moves are form POSTs without a Content-Type.
TEST_F(VendorBSim, TvIp400RootAndFormMoves) {
    START_SIMULATOR({"--profile", "tvip400"});
    makeCamera(TrendnetIpCameraIp400Ptz::instance());
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(4), (std::vector<std::string>{"/", "/", "/image.jpg", "/image.jpg"}));
    const std::map<int, std::string> bodies = {
        {2, "PanSingleMoveDegree=1&TiltSingleMoveDegree=1&PanTiltSingleMove=1"},
        {7, "PanSingleMoveDegree=1&TiltSingleMoveDegree=1&PanTiltSingleMove=7"},
        {4, "PanSingleMoveDegree=1&TiltSingleMoveDegree=1&PanTiltSingleMove=3"},
        {5, "PanSingleMoveDegree=1&TiltSingleMoveDegree=1&PanTiltSingleMove=5"}};
    camera_->addNewChild()->setParamInt(Id, 6);
    std::vector<std::string> wanted;
    const auto allPosted = [&] {
        size_t posts = 0;
        for (const auto& r : sim_->details()) posts += r.target == "/PANTILTCONTROL.CGI";
        return posts == wanted.size();
    };
    for (int command = 1; command <= 11; ++command) {
        if (!bodies.count(command)) {
            EXPECT_EQ(graph_->movePtz(command), -3) << command;
            continue;
        }
        ASSERT_EQ(graph_->movePtz(command), 0);
        wanted.push_back(bodies.at(command));
        ASSERT_TRUE(runUntil(allPosted, "the move"));
    }
    ASSERT_EQ(graph_->gotoPreset(6), 0);
    wanted.push_back("PanTiltPresetPositionMove=6");
    ASSERT_TRUE(runUntil(allPosted, "the preset"));
    std::vector<std::string> got;
    for (const auto& r : sim_->details()) {
        if (r.target != "/PANTILTCONTROL.CGI") continue;
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.header("Content-Type"), "");
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
        got.push_back(r.body);
    }
    EXPECT_EQ(got, wanted);
}

// The live-id request is the init request again: lang.cgi twice, then the pictures. The recorder
// keeps no cookie: the placeholder goes out as it stands.
TEST_F(VendorBSim, SanyoAsksForTheLiveIdBeforeThePictures) {
    START_SIMULATOR({"--profile", "sanyo"});
    makeCamera(SanyoIpCamera::instance());
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(4), (std::vector<std::string>{"/", "/cgi-bin/lang.cgi", "/cgi-bin/lang.cgi",
                                                         "/liveimg.cgi?stream=1"}));
    const auto picture = requestTo("/liveimg.cgi?stream=1");
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->header("Cookie"), "{70}");
    EXPECT_FALSE(camera_->hasParam(Cookie, true));
    // curl sees the cookie the viewer's reader keeps.
    const std::string head = QNTest::commandOutput(
        "curl -s -D - -o /dev/null --max-time 10 'http://127.0.0.1:" + std::to_string(sim_->httpPort()) +
        "/cgi-bin/lang.cgi'");
    EXPECT_NE(head.find("Set-Cookie: SID=fixture; path=/"), std::string::npos) << head;
}

// Ten presets at every start, whatever the camera had; each "+" of a step goes out as %2B.
TEST_F(VendorBSim, JvcTenPresetsAndEncodedSteps) {
    START_SIMULATOR({"--profile", "jvc"});
    makeCamera(JvcIpCamera::instance());
    for (int n = 0; n < 3; ++n) camera_->addNewChild()->setParamInt(Id, 50 + n);
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(2), (std::vector<std::string>{"/", "/api/video?encode=jpeg&framerate=5"}));
    EXPECT_EQ(presetsOf(camera_.get()), numbered(10));
    EXPECT_EQ(camera_->getParam(PtzCapabilities, false), "120");
    const std::string p = "/api/param?camera.motion.";
    expectMoves({{1, p + "tilt=-5.00&camera.motion.pan=%2B5.00"},
                 {2, p + "tilt=-5.00"},
                 {3, p + "tilt=-5.00&camera.motion.pan=-5.00"},
                 {4, p + "pan=%2B5.00"},
                 {5, p + "pan=-5.00"},
                 {6, p + "tilt=%2B5.00&camera.motion.pan=%2B5.00"},
                 {7, p + "tilt=%2B5.00"},
                 {8, p + "tilt=%2B5.00&camera.motion.pan=-5.00"},
                 {9, p + "zoom=%2B5.00"},
                 {10, p + "zoom=-5.00"}});
    ASSERT_EQ(graph_->gotoPreset(10), 0);
    ASSERT_TRUE(waitForRequest("/api/param?camera.position10.status=goto"));
    // Python's query reader, as the camera's, reads the step back with its sign.
    EXPECT_EQ(QNTest::commandOutput(
                  "python3 -c 'import urllib.parse; "
                  "print(urllib.parse.parse_qs(\"camera.motion.zoom=%2B5.00\")[\"camera.motion.zoom\"][0])'"),
              "+5.00");

    // A second start: still exactly ten.
    graph_->stop();
    camera_->addNewChild()->setParamInt(Id, 99);
    startGraph();
    ASSERT_TRUE(runUntil([&] { return pictures_->count > 6; }, "pictures after the second start"));
    EXPECT_EQ(presetsOf(camera_.get()), numbered(10));
}

// The general Trendnet type reads nothing of its parameter list on the recorder; it streams MJPEG
// and recalls presets by position.
TEST_F(VendorBSim, TrendnetStreamsAndMovesByPosition) {
    START_SIMULATOR({"--profile", "trendnet"});
    makeCamera(TrendnetIpCamera::instance());
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(3),
              (std::vector<std::string>{"/", "/cgi/admin/param.cgi?action=alllist", "/cgi/mjpg/mjpeg.cgi"}));
    expectMoves({{2, "/cgi/admin/ptctrl.cgi?action=move&Cmd=up"},
                 {4, "/cgi/admin/ptctrl.cgi?action=move&Cmd=left"},
                 {5, "/cgi/admin/ptctrl.cgi?action=move&Cmd=right"},
                 {7, "/cgi/admin/ptctrl.cgi?action=move&Cmd=down"},
                 {11, "/cgi/admin/ptctrl.cgi?action=move&Cmd=stop"}});
    camera_->addNewChild()->setParamInt(Id, 3);
    ASSERT_EQ(graph_->gotoPreset(3), 0);
    ASSERT_TRUE(waitForRequest("/cgi/admin/ptctrl.cgi?action=move&Cmd=Position3"));
}

// Both ABUS types send the parameter list and read nothing; the general type streams, the
// TVIP20500 polls. A preset's Id is its label, which the integer preset call cannot name.
TEST_F(VendorBSim, AbusTypesStreamOrPoll) {
    START_SIMULATOR({"--profile", "abus"});
    const std::string list =
        "/cgi-bin/operator/param?action=list&group=General.Brand&group=Properties.PTZ&group=PTZ";
    makeCamera(AbusIpCamera::instance());
    startGraph();
    expectPictures();
    EXPECT_EQ(firstTargets(3), (std::vector<std::string>{"/", list, "/video.mjpg"}));
    EXPECT_FALSE(camera_->hasParam(ModelName, false));
    expectMoves({{1, "/cgi-bin/operator/ptzset?move=upleft&move=repeat"},
                 {2, "/cgi-bin/operator/ptzset?move=up&move=repeat"},
                 {3, "/cgi-bin/operator/ptzset?move=upright&move=repeat"},
                 {4, "/cgi-bin/operator/ptzset?move=left&move=repeat"},
                 {5, "/cgi-bin/operator/ptzset?move=right&move=repeat"},
                 {6, "/cgi-bin/operator/ptzset?move=downleft&move=repeat"},
                 {7, "/cgi-bin/operator/ptzset?move=down&move=repeat"},
                 {8, "/cgi-bin/operator/ptzset?move=downright&move=repeat"},
                 {11, "/cgi-bin/operator/ptzset?move=stop"}});
    camera_->addNewChild()->setParam(Id, "Gate");
    EXPECT_EQ(graph_->gotoPreset(0), -3);
    graph_->stop();
    camera_->releaseChildren(true);
    const size_t before = targets().size();
    makeCamera(AbusTVIP20500IpCamera::instance());
    startGraph();
    ASSERT_TRUE(runUntil([&] { return pictures_->count > 6; }, "the TVIP20500's pictures"));
    const auto after = targetsFrom(before);
    ASSERT_GE(after.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(after.begin(), after.begin() + 4),
              (std::vector<std::string>{"/", list, "/jpg/image.jpg", "/jpg/image.jpg"}));
}

// The types without a moving camera or a parser on the recorder: the FlexWATCH servers, the March
// camera, the plain Sony camera and the iCanTek MPEG-4 camera, each with the requests of its start
// and then its input's picture or stream.
TEST_F(VendorBSim, CamerasOfOneVideoRequest) {
    struct Case {
        const char* profile;
        IHttpApi* type;
        const char* input;
        std::vector<std::string> start;
    };
    const Case cases[] = {
        {"flexwatch",
         FlexWatchNVR::instance(),
         "2",
         {"/", "/cgi-bin/fwcamimg.cgi?FwModId=0&PortId=2&FwCgiVer=0x0001"}},
        {"flexwatch", FlexWatchFW50::instance(), "1", {"/", "/cgi-bin/camera.cgi?ImgSource=1"}},
        {"march", MarchIpCamera::instance(), nullptr, {"/", "/video1enc2.mjpg"}},
        {"march", MarchIpCamera::instance(), "2", {"/", "/video1enc3.mjpg"}},
        {"sony", SonyIpCamera::instance(), nullptr, {"/", "/image"}},
        {"icantek",
         iCanTekMpeg4IpCamera::instance(),
         nullptr,
         {"/", "/config.cgi?mode=get", "/stillimg1.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type->getDeviceType() + " " + c.start.back());
        START_SIMULATOR({"--profile", c.profile});
        makeCamera(c.type);
        if (c.input) camera_->setParam(InputChannel, c.input);
        pictures_ = std::make_shared<Pictures>();
        startGraph();
        expectPictures();
        EXPECT_EQ(firstTargets(c.start.size()), c.start);
        graph_->stop();
        graph_.reset();
    }
}

}  // namespace
}  // namespace VendorB
