// Camera types against a Python HTTP camera on 127.0.0.1, through the loader factory: a JPEG and
// a multipart picture by request 101, PTZ requests as the camera receives them, and the init-reply
// rules of a fixture JSON type on the replies as they arrive.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApi.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace QNLib {
namespace {

namespace pt = boost::property_tree;
using namespace std::chrono_literals;
using Network::Client::ConfiguredLoaderFactory;
using Network::Client::IUrlLoaderPtr;

// In a URL query "&" ends a value and "#" starts the fragment, so unescaped this password would
// arrive as "p" with the rest split off. The PTZ test relies on both characters to show that the
// value is escaped on its way.
const char* const kPassword = "p&ss#word";

// One request as the camera reported it.
struct Received {
    std::string method;
    std::string path;
    // Each query name maps to a JSON array of values, which the property tree holds as children
    // with empty keys.
    pt::ptree query;
    std::string body;

    // The '\0' separator makes the whole name one key; with the default separator, a name holding
    // a dot would be read as a path into nested nodes. A repeated name yields its first value, and
    // a name that is missing or has no values yields "(absent)".
    std::string queryValue(const std::string& name) const {
        const auto values = query.get_child_optional(pt::ptree::path_type(name, '\0'));
        return values && !values->empty() ? values->begin()->second.data() : std::string("(absent)");
    }
};

class CameraHttpPeer {
public:
    // The peer's first output line is its port. It has to be taken here, because next() reads the
    // same output and would try to parse the number as a request. An empty line leaves port 0, and
    // the EXPECT records the failure without stopping the test.
    CameraHttpPeer(const std::filesystem::path& jpeg, bool stream) : process_(arguments(jpeg, stream)) {
        const std::string line = process_.readLine();
        port_ = line.empty() ? 0 : std::stoi(line);
        EXPECT_GT(port_, 0) << "the camera did not start";
    }

    int port() const { return port_; }

    // The next request the camera served; an empty method at the deadline.
    Received next() {
        Received received;
        const std::string line = process_.readLine(10s);
        // The query stays empty too, so queryValue() then answers "(absent)" for any name.
        if (line.empty()) return received;
        std::istringstream in(line);
        pt::ptree tree;
        pt::read_json(in, tree);
        received.method = tree.get<std::string>("method");
        received.path = tree.get<std::string>("path");
        received.query = tree.get_child("query");
        received.body = tree.get<std::string>("body");
        return received;
    }

private:
    // Static because it runs in the initializer of process_, before the object is complete.
    static std::vector<std::string> arguments(const std::filesystem::path& jpeg, bool stream) {
        std::vector<std::string> argv = {"/usr/bin/python3",
                                         (QNTest::sourceDir() / "tests/devices/camera_http_peer.py").string(),
                                         "--jpeg", jpeg.string()};
        if (stream) argv.push_back("--stream");
        return argv;
    }

    QNTest::PeerProcess process_;
    int port_ = 0;
};

// Returns the bytes after the first blank line, or nothing if there is none. With "HTTP/1.1 200
// OK\r\n\r\nabc" the match is at 15 and the body starts at 19.
std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Each test gets a fresh picture and camera container. A test starts its peer, points the camera
// at it with reach(), and then calls start(); the outcome is read from delegate_ once the loop has
// run.
class CameraHttpTest : public QNTest::LoaderFixture {
protected:
    static void SetUpTestSuite() { registerDeviceTypes(); }

    CameraHttpTest() {
        // A small JPEG made by ffmpeg, served as the camera's picture.
        const int status = QNTest::runCommand({"/usr/bin/timeout", "60", "/usr/bin/ffmpeg", "-loglevel",
                                               "error", "-f", "lavfi", "-i", "testsrc=size=160x120:rate=1",
                                               "-frames:v", "1", (folder_.path() / "picture.jpg").string()});
        EXPECT_EQ(status, 0);
        // Kept in memory as the reference that received pictures are compared with byte for byte.
        jpeg_ = QNTest::readBytes(folder_.path() / "picture.jpg");
    }

    // The destructor body runs before the members are destroyed, so camera_ still exists while its
    // children, such as the PTZ preset, are released.
    ~CameraHttpTest() override { camera_->releaseChildren(true); }

    // Needs a running peer, since the port is known only once the peer has printed it, and must
    // come before start(), which hands the container to the loader factory.
    void reach(const CameraHttpPeer& peer) {
        camera_->setParam(Address, "127.0.0.1");
        camera_->setParamInt(Port, peer.port());
        camera_->setParam(Protocol, "http");
        camera_->setParam(UserName, "admin");
        camera_->setParam(Password, kPassword);
    }

    // Starts request id of the type against the container.
    IUrlLoaderPtr start(const char* typeId, int id, Container* container) {
        const IHttpApi* api = DeviceApiFactory::getApi(typeId);
        EXPECT_NE(api, nullptr) << typeId;
        HttpApiRequest request;
        // The null check guards the call, because the EXPECT above does not leave the function
        // when the type is unknown.
        EXPECT_TRUE(api != nullptr && api->getRequest(id, request)) << typeId << " " << id;
        ConfiguredLoaderFactory factory(request, container);
        return factory.createLoader(delegate_, id, nullptr);
    }

    QNTest::TempDir folder_;
    std::vector<unsigned char> jpeg_;
    AutoContainer camera_ = Container::create();
};

TEST_F(CameraHttpTest, JpegTypeFetchesThePicture) {
    CameraHttpPeer peer(folder_.path() / "picture.jpg", false);
    reach(peer);
    start("JPEG.A-Link | IPC1 (JPEG)", arGetJpeg, camera_.get());
    ASSERT_TRUE(runUntilFinished());
    // A run that ended in an error is finished as well, so completion is checked separately.
    ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
    const std::string body = bodyOf(delegate_->response);
    EXPECT_EQ(std::vector<unsigned char>(body.begin(), body.end()), jpeg_);
    const Received received = peer.next();
    EXPECT_EQ(received.method, "GET");
    EXPECT_EQ(received.path, "/cgi/jpg/image.cgi");
}

TEST_F(CameraHttpTest, MjpegTypeReceivesTheFirstPart) {
    CameraHttpPeer peer(folder_.path() / "picture.jpg", true);
    reach(peer);
    std::string stream;
    // Set before start() so that no data is missed. Consuming what was copied keeps the next call
    // from appending the same bytes again.
    delegate_->onReceived = [&](const IUrlLoaderPtr& loader) {
        auto& data = loader->getResponseData();
        stream.append(reinterpret_cast<const char*>(data.data()), data.size());
        data.consume(data.size());
    };
    // The first part: its boundary, its headers, then the whole picture.
    const auto firstPart = [&]() -> std::string {
        // An empty result means "not yet". The npos test has to precede the subtraction, which
        // then cannot wrap because the four matched bytes lie inside the stream. With headers
        // ending at 60 and a picture of 3000 bytes, it waits for 3064 bytes.
        const size_t headersEnd = stream.find("\r\n\r\n");
        if (stream.rfind("--myboundary", 0) != 0 || headersEnd == std::string::npos) return {};
        if (stream.size() - headersEnd - 4 < jpeg_.size()) return {};
        return stream.substr(headersEnd + 4, jpeg_.size());
    };
    IUrlLoaderPtr loader = start("MJPEG.A-Link | IPC1 (MJPEG)", arGetJpeg, camera_.get());
    // Also waking on a finished loader lets a failed request end the wait before the 10 seconds
    // are up; the next check then tells the two outcomes apart.
    ASSERT_TRUE(
        runUntil([&] { return !firstPart().empty() || delegate_->finished(); }, 10s, "the first part"));
    EXPECT_FALSE(delegate_->finished()) << delegate_->error.message();
    EXPECT_EQ(loader->getBoundary(), "myboundary");
    const std::string picture = firstPart();
    EXPECT_EQ(std::vector<unsigned char>(picture.begin(), picture.end()), jpeg_);
    // The callback refers to the local stream, while delegate_ belongs to the fixture and outlives
    // it. Cancelling and running what is ready settles the loader before stream goes away.
    loader->cancel();
    runReady();
}

TEST_F(CameraHttpTest, PtzRequestsReachTheCameraAsTheTypeSaysThem) {
    CameraHttpPeer peer(folder_.path() / "picture.jpg", false);
    reach(peer);
    // A preset is a child of the camera: "{1}" is its Id, the credentials come from the camera.
    Container* preset = camera_->addNewChild();
    // Id and Name differ on purpose: the expected command "33" shows that the request takes the Id
    // and not the Name.
    preset->setParam(Id, "33");
    preset->setParam(Name, "3");

    struct Case {
        const char* typeId;
        int request;
        Container* container;
        const char* method;
        const char* path;
        const char* command;  // the "command" query value, or null
        const char* body;
    };
    const Case cases[] = {
        {"Foscam | FI8910", arPtzUp, camera_.get(), "GET", "/decoder_control.cgi", "0", ""},
        {"Foscam | FI8910", arPtzGotoPreset, preset, "GET", "/decoder_control.cgi", "33", ""},
        {"D-Link | DCS-5010", arPtzDown, camera_.get(), "POST", "/pantiltcontrol.cgi", nullptr,
         "PanSingleMoveDegree=2&TiltSingleMoveDegree=2&PanTiltSingleMove=7"},
        {"Vivotek | PZ6100", arPtzZoomIn, camera_.get(), "GET", "/cgi-bin/camctrl.cgi", nullptr, ""},
    };
    for (const auto& c : cases) {
        // A new delegate for each row keeps the finished state and completion count of one request
        // out of the next.
        delegate_ = std::make_shared<QNTest::RecordingDelegate>();
        start(c.typeId, c.request, c.container);
        ASSERT_TRUE(runUntilFinished()) << c.typeId;
        EXPECT_EQ(delegate_->completed, 1) << c.typeId;
        // One read per request keeps the rows in step; skipping it would make the next row see
        // this row's request.
        const Received received = peer.next();
        EXPECT_EQ(received.method, c.method) << c.typeId;
        EXPECT_EQ(received.path, c.path) << c.typeId;
        EXPECT_EQ(received.body, c.body) << c.typeId;
        if (c.command != nullptr) {
            EXPECT_EQ(received.queryValue("command"), c.command) << c.typeId;
            EXPECT_EQ(received.queryValue("user"), "admin") << c.typeId;
            // "&" and "#" in the password reach the camera as part of the value.
            EXPECT_EQ(received.queryValue("pwd"), kPassword) << c.typeId;
        }
        if (c.request == arPtzZoomIn) EXPECT_EQ(received.queryValue("zoom"), "tele");
    }
}

TEST_F(CameraHttpTest, FixtureInitRepliesRunThroughTheirRules) {
    CameraHttpPeer peer(folder_.path() / "picture.jpg", false);
    reach(peer);
    // The type is built straight from its JSON text and is not registered here, so start() could
    // not look it up and the loop creates the loader itself.
    const Devices::DynamicJsonCamera type(QNTest::readText(QNTest::dataFile("devices", "fixture-base.json")));

    struct Case {
        int request;
        int answer;
    };
    // Both replies are parsed into the same camera, and the checks after the loop read what the
    // two left there together.
    for (const Case c : {Case{0, Network::Parser::InitParseResult::Next},
                         Case{1, Network::Parser::InitParseResult::Restart}}) {
        delegate_ = std::make_shared<QNTest::RecordingDelegate>();
        HttpApiRequest request;
        ASSERT_TRUE(type.getRequest(c.request, request));
        ConfiguredLoaderFactory(request, camera_.get()).createLoader(delegate_, c.request, nullptr);
        ASSERT_TRUE(runUntilFinished());
        ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
        EXPECT_EQ(peer.next().path, "/fixture/init" + std::to_string(c.request));

        std::shared_ptr<Network::Parser::IInitRequestParser> parser;
        ASSERT_EQ(type.getInitRequestParser(c.request, parser), 0);
        // A reference into the current delegate, valid until the next turn replaces it. The parser
        // gets it as a begin and end pointer pair.
        const std::string& reply = delegate_->response;  // status line and headers included
        std::string error;
        EXPECT_EQ(
            parser->parseReply(c.request, reply.data(), reply.data() + reply.size(), camera_.get(), error),
            c.answer);
    }
    // init0: a regular-expression filter with "_1", the first of two matching names, a literal.
    EXPECT_EQ(camera_->getParam(ModelName, false), "2.4.1");
    EXPECT_EQ(camera_->getParam(Comment, false), "S-0042");
    EXPECT_EQ(camera_->getParam(RtspDriver, false), "1");
    // init1: the PTZ rule with generated presets.
    EXPECT_EQ(camera_->getParamInt(PtzCapabilities, false), 1 | 4 | 64);
    // The camera had no children before the replies, so all three come from the rule. The ASSERT
    // keeps the loop from indexing children that are not there.
    ASSERT_EQ(camera_->getChildrenCount(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(camera_->getChildAt(i)->getParam(Id, false), std::to_string(i + 1));
        EXPECT_EQ(camera_->getChildAt(i)->getParam(Name, false), std::to_string(i + 1));
    }
}

}  // namespace
}  // namespace QNLib
