// The cameras and camera-type resources over a recorder on a temporary folder, their handlers
// called as the API object calls them: the camera objects and their parameter lists, bodies from
// outside that are refused without a change to the saved configuration, type ids from a path.
// Every reply is read by Python's json, and none carries a password.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/HttpServer/CRUD/CameraTypesCRUD.h"
#include "QNLib/HttpServer/CRUD/DevicesCRUD.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "tests/api/JsonReplies.h"
#include "tests/api/RecordingConnection.h"
#include "tests/api/ReplyLedger.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/LoopDriver.h"

namespace {

namespace fs = std::filesystem;
namespace pt = boost::property_tree;
using namespace QNLib;
using namespace std::chrono_literals;
using HttpServer::Request;

const std::string kRtspType = RtspIpCamera::kTypeId;
const std::string kCameraPassword = "s3cret-pw";

class DevicesTest : public QNTest::RecorderGraphFixture {
protected:
    void SetUp() override {
        QNTest::RecorderGraphFixture::SetUp();
        ASSERT_EQ(startRecorder(), 0);
        devices_ = std::make_unique<HttpServer::DevicesCRUD>(recorder_.get());
        types_ = std::make_unique<HttpServer::CameraTypesCRUD>(recorder_.get());
        cameraTypes_ = std::make_unique<HttpServer::CameraTypesCamerasCRUD>(recorder_.get());
    }
    void TearDown() override {
        checkReplies();
        QNTest::RecorderGraphFixture::TearDown();
    }

    // One call of a handler operation; the reply's body.
    std::string call(
        const std::function<void(const Request&, const std::shared_ptr<HttpServer::Responder>&)>& op,
        const Request& request = {}) {
        auto connection = std::make_shared<QNTest::RecordingConnection>();
        op(request, std::make_shared<HttpServer::Responder>(connection));
        EXPECT_EQ(connection->status, 200);
        bodies_.push_back(connection->body);
        QNTest::keepReply(connection->body, request.role == 0 ? QNTest::ReplyReader::Administrator
                                                              : QNTest::ReplyReader::Other);
        QNTest::keepSecrets(recorder_->getConfiguration());
        return connection->body;
    }
    std::string list(const Request& request = {}) {
        return call([&](const Request& r, const auto& responder) { devices_->list(r, responder); }, request);
    }
    std::string get(const std::string& id, const Request& request = {}) {
        return call([&](const Request& r, const auto& responder) { devices_->get(r, responder, id); },
                    request);
    }
    std::string create(const std::string& body) {
        Request request;
        request.body = body;
        return call([&](const Request& r, const auto& responder) { devices_->create(r, responder); },
                    request);
    }
    std::string update(const std::string& id, const std::string& body) {
        Request request;
        request.body = body;
        return call([&](const Request& r, const auto& responder) { devices_->update(r, responder, id); },
                    request);
    }
    std::string remove(const std::string& id) {
        return call([&](const Request& r, const auto& responder) { devices_->remove(r, responder, id); });
    }
    std::string typeList(const std::string& version) {
        Request request;
        if (!version.empty()) request.queryParams["v"] = version;
        return call([&](const Request& r, const auto& responder) { types_->list(r, responder); }, request);
    }
    std::string type(const std::string& id) {
        return call([&](const Request& r, const auto& responder) { types_->get(r, responder, id); });
    }
    std::string cameraType(const std::string& id) {
        return call([&](const Request& r, const auto& responder) { cameraTypes_->get(r, responder, id); });
    }

    static std::string error(const std::string& message) {
        return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
    }
    static pt::ptree tree(const std::string& text) {
        pt::ptree t;
        std::istringstream in(text);
        pt::read_json(in, t);
        return t;
    }
    static std::vector<std::string> keys(const pt::ptree& t) {
        std::vector<std::string> out;
        for (const auto& [key, unused] : t) out.push_back(key);
        return out;
    }
    // The Id a successful create answered.
    static int addedId(const std::string& reply) {
        const pt::ptree t = tree(reply);
        EXPECT_EQ(t.get<std::string>("message"), "camera is added") << reply;
        return t.get<int>("id", -1);
    }
    // A camera of the generic RTSP type added through the resource, with a password.
    int addCamera(const std::string& name, const std::string& uri) {
        return addedId(create(R"({"DeviceType": ")" + kRtspType + R"(", "Name": ")" + name +
                              R"(", "Address": "127.0.0.1", "StreamUri": ")" + uri + R"(", "Password": ")" +
                              kCameraPassword + R"("})"));
    }
    std::string unreachableUri() {
        return "rtsp://127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/none";
    }
    std::string config() const { return QNTest::readText(configFile()); }
    std::string sql(const std::string& query) { return QNTest::sqlite(databasePath(), query); }

    // Every reply is JSON that Python reads, and none holds a password.
    void checkReplies() {
        EXPECT_EQ(QNTest::bodiesPythonCannotRead(bodies_, dir_.path() / "replies"), "");
        QNTest::expectNoSecrets(bodies_, {kCameraPassword});
    }

    std::vector<std::string> bodies_;
    // Made once the recorder has started; it outlives them.
    std::unique_ptr<HttpServer::DevicesCRUD> devices_;
    std::unique_ptr<HttpServer::CameraTypesCRUD> types_;
    std::unique_ptr<HttpServer::CameraTypesCamerasCRUD> cameraTypes_;
};

TEST_F(DevicesTest, ParameterLists) {
    std::vector<ParamName> out = HttpServer::DevicesCRUD::deviceParamIds();
    std::vector<ParamName> in = HttpServer::DevicesCRUD::inputParamIds();
    std::sort(out.begin(), out.end());
    std::sort(in.begin(), in.end());
    const std::vector<int> base = {2,  3,  7,  9,  11, 15, 16, 34, 37, 38, 41, 51,  53,   64,   65,  67,
                                   68, 72, 73, 86, 89, 90, 91, 92, 93, 97, 98, 300, 6000, 6001, 6010};
    std::vector<int> expectedOut = base, expectedIn = base;
    expectedOut.insert(expectedOut.end(), {1, 44, 87, 302, 1000});
    expectedIn.push_back(12);
    std::sort(expectedOut.begin(), expectedOut.end());
    std::sort(expectedIn.begin(), expectedIn.end());
    EXPECT_EQ(std::vector<int>(out.begin(), out.end()), expectedOut);
    EXPECT_EQ(std::vector<int>(in.begin(), in.end()), expectedIn);
}

// The list holds the cameras (not a child whose IsCamera is not set), each as its own parameters
// of the output list in code order, the type's friendly name and its children; get returns any
// child by Id; no reply carries the Password.
TEST_F(DevicesTest, CameraObjects) {
    // The user information of a URL is the administrator's to see.
    const int first = addCamera("Yard", "rtsp://viewer:uri-pw@127.0.0.1:9/a@b/live");
    const int second = addCamera("Gate", unreachableUri());
    Container* cameras = recorder_->getCameras();
    Container* yard = cameras->findChildByIntParam(Id, first);
    ASSERT_NE(yard, nullptr);
    EXPECT_EQ(yard->getParam(Password, false), kCameraPassword);
    Container* preset = yard->addNewChild();
    preset->setParamInt(Id, 1);
    preset->setParam(Name, "Door");
    Container* notCamera = cameras->addNewChild();
    notCamera->setParamInt(Id, 77);
    notCamera->setParam(Name, "Not a camera");

    const pt::ptree all = tree(list());
    ASSERT_EQ(all.size(), 2u);
    const pt::ptree& shown = all.begin()->second;
    EXPECT_EQ(shown.get<int>("Id"), first);
    EXPECT_EQ(std::next(all.begin())->second.get<int>("Id"), second);
    std::vector<std::string> expectedKeys;
    for (const auto& [code, text] : yard->getParams().entries())
        if (std::count(HttpServer::DevicesCRUD::deviceParamIds().begin(),
                       HttpServer::DevicesCRUD::deviceParamIds().end(), code))
            expectedKeys.push_back(paramNameToString(code));
    expectedKeys.push_back("DeviceTypeFriendlyName");
    expectedKeys.push_back("children");
    EXPECT_EQ(keys(shown), expectedKeys);
    EXPECT_EQ(keys(shown).front(), "Id");
    EXPECT_EQ(shown.get<std::string>("DeviceTypeFriendlyName"), RtspIpCamera::instance()->getFriendlyName());
    EXPECT_EQ(shown.get<std::string>("StreamUri"), yard->getParam(StreamUri, false));
    const pt::ptree& presets = shown.get_child("children");
    ASSERT_EQ(presets.size(), 1u);
    EXPECT_EQ(presets.begin()->second.get<std::string>("Name"), "Door");
    EXPECT_EQ(std::next(all.begin())->second.count("children"), 0u);

    EXPECT_EQ(tree(get(std::to_string(first))), shown);
    EXPECT_EQ(tree(get("77")).get<std::string>("Name"), "Not a camera");
    EXPECT_EQ(get("78"), error("unexpected device ID"));
    for (const char* id : {"abc", "", "3x", "99999999999", " 3"})
        EXPECT_THROW(get(id), HttpServer::ValueConversionError) << id;

    // A user who is not an administrator gets the StreamUri without its user information.
    Request reader;
    reader.role = 1;
    EXPECT_EQ(tree(get(std::to_string(first), reader)).get<std::string>("StreamUri"),
              "rtsp://127.0.0.1:9/a@b/live");
    EXPECT_EQ(tree(list(reader)).begin()->second.get<std::string>("StreamUri"),
              "rtsp://127.0.0.1:9/a@b/live");
    EXPECT_EQ(bodies_[bodies_.size() - 2].find("uri-pw"), std::string::npos);
    EXPECT_EQ(bodies_.back().find("uri-pw"), std::string::npos);
}

// A create takes only the input parameters: never an Id, UUID, codec or cloud mode from the body;
// an update never changes the Id or the type; a removed camera is gone.
TEST_F(DevicesTest, CreateUpdateRemove) {
    const std::string reply = create(R"({"DeviceType": ")" + kRtspType + R"(", "Name": "Yard", "Id": "555",
        "UUID": "{00000000-0000-0000-0000-000000000001}", "VideoCodec": "7", "CloudUploadMode": "3",
        "NeedAudio": true, "StreamUri": ")" +
                                     unreachableUri() + R"(", "Unknown": "x"})");
    const int id = addedId(reply);
    ASSERT_GT(id, 0);
    EXPECT_NE(id, 555);
    EXPECT_EQ(keys(tree(reply)), (std::vector<std::string>{"success", "message", "id"}));
    Container* camera = recorder_->getCameras()->findChildByIntParam(Id, id);
    ASSERT_NE(camera, nullptr);
    EXPECT_NE(camera->getParam(UUID, false), "{00000000-0000-0000-0000-000000000001}");
    EXPECT_FALSE(camera->hasParam(VideoCodec, false));
    EXPECT_FALSE(camera->hasParam(CloudUploadMode, false));
    EXPECT_EQ(camera->getParam(NeedAudio, false), "1");
    EXPECT_EQ(sql("SELECT count(*) FROM CHANNELS WHERE ID = " + std::to_string(id) + ";"), "1");

    EXPECT_EQ(update(std::to_string(id), R"({"Name": "Gate", "Id": "9", "DeviceType": "other"})"),
              "{\n    \"success\": \"true\",\n    \"message\": \"camera is updated\"\n}\n");
    camera = recorder_->getCameras()->findChildByIntParam(Id, id);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->getParam(Name, false), "Gate");
    EXPECT_EQ(camera->getParam(DeviceType, false), kRtspType);
    EXPECT_EQ(update("4242", R"({"Name": "x"})"), error("could not update camera"));

    EXPECT_EQ(remove(std::to_string(id)),
              "{\n    \"success\": \"true\",\n    \"message\": \"camera is deleted\"\n}\n");
    EXPECT_EQ(recorder_->getCameras()->findChildByIntParam(Id, id), nullptr);
    EXPECT_EQ(remove(std::to_string(id)), error("could not delete camera"));
    EXPECT_THROW(remove("x"), HttpServer::ValueConversionError);
    EXPECT_THROW(update("1.5", "{}"), HttpServer::ValueConversionError);
    EXPECT_EQ(list(), "[]");
}

// Bodies from outside: each refused with its message, and the saved configuration stays byte for
// byte what it was. "[]", "null" and values of other kinds are JSON without a usable DeviceType,
// refused by the recorder with its (empty) message.
TEST_F(DevicesTest, BadBodiesChangeNothing) {
    const int id = addCamera("Yard", unreachableUri());
    const std::string before = config();
    std::string manyKeys = "{";
    for (int i = 0; i < 10000; ++i) manyKeys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
    manyKeys += "}";
    const std::string big = "{\"Name\": \"" + std::string(2 << 20, 'a') + "\"}";
    const std::string deep =
        "{\"Name\": \"x\", \"a\": " + std::string(150, '[') + std::string(150, ']') + "}";
    const std::string notJson = error("could not parse JSON");
    const std::string refused = error("");
    const struct {
        const char* name;
        std::string body;
        std::string created;
        std::string updated;  // for a camera that does not exist
    } cases[] = {
        {"not JSON", "{\"Name\": ", notJson, notJson},
        {"empty", "", notJson, notJson},
        {"nesting beyond the bound", deep, notJson, notJson},
        {"array", "[]", refused, error("could not update camera")},
        {"null", "null", refused, error("could not update camera")},
        {"2 MiB", big, refused, error("could not update camera")},
        {"10,000 keys", manyKeys, refused, error("could not update camera")},
        {"type as an object", R"({"DeviceType": {"a": " IpCamera.rtsp"}})", refused,
         error("could not update camera")},
        {"type as an array", R"({"DeviceType": [" IpCamera.rtsp"]})", refused,
         error("could not update camera")},
        {"type as a number", R"({"DeviceType": 5})", refused, error("could not update camera")},
        {"type as a boolean", R"({"DeviceType": true})", refused, error("could not update camera")},
        {"type as null", R"({"DeviceType": null})", refused, error("could not update camera")},
        {"no such type", R"({"DeviceType": "IpCamera.rtsp"})", refused, error("could not update camera")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(create(c.body), c.created) << c.name;
        EXPECT_EQ(update("4242", c.body), c.updated) << c.name;
        if (c.created == notJson) EXPECT_EQ(update(std::to_string(id), c.body), notJson) << c.name;
        EXPECT_TRUE(config() == before) << c.name;
    }
    EXPECT_EQ(recorder_->getCameraIds(), std::vector<int>{id});
}

TEST_F(DevicesTest, CameraTypes) {
    // The list names every camera type; "v" above 1 groups it by brand.
    const pt::ptree flat = tree(typeList(""));
    EXPECT_EQ(flat.get<std::string>("ver"), "1");
    bool listed = false;
    for (const auto& [unused, entry] : flat.get_child("types"))
        listed |= entry.get<std::string>("id") == kRtspType &&
                  entry.get<std::string>("name") == RtspIpCamera::instance()->getFriendlyName();
    EXPECT_TRUE(listed);
    EXPECT_EQ(typeList("0"), typeList(""));
    EXPECT_EQ(typeList("-5"), typeList(""));
    EXPECT_EQ(tree(typeList("2")).get<std::string>("ver"), "2");
    EXPECT_THROW(typeList("two"), HttpServer::ValueConversionError);

    // A type's description for adding a camera: only the add-camera parameters, the Name offered
    // unique among the cameras.
    const std::string described = type("%20IpCamera.rtsp");
    CapabilityList offered;
    ASSERT_EQ(HttpServer::ListCameraTypesResponse::parseCapabilities(described, offered), 0) << described;
    EXPECT_EQ(tree(described).get<std::string>("name"), kRtspType);
    const std::vector<ParamName> addSet = {Name,     Address,  Port,         PortRTSP, Protocol,
                                           UserName, Password, InputChannel, StreamUri};
    ASSERT_GT(offered.size(), 0);
    for (int i = 0; i < offered.size(); ++i) {
        ParamName code{};
        const Capability* c = nullptr;
        ASSERT_EQ(offered.getAt(i, code, c), 0);
        EXPECT_NE(std::find(addSet.begin(), addSet.end(), code), addSet.end()) << code;
    }
    const Capability* name = nullptr;
    ASSERT_EQ(offered.find(Name, name), 0);
    EXPECT_EQ(name->getDefaultString(), RtspIpCamera::instance()->getFriendlyName() + " #1");

    for (const std::string& id : {std::string("%"), std::string("%4"), std::string("%zz"), std::string("%00"),
                                  std::string("%2e%2e%2f"), std::string(64 * 1024, 'a'),
                                  std::string("+IpCamera.rtsp"), std::string("%2520IpCamera.rtsp")})
        EXPECT_EQ(type(id), error("unknown type")) << id.substr(0, 20);

    // An existing camera's type, with every capability the camera has.
    const int id = addCamera(name->getDefaultString(), unreachableUri());
    const std::string full = cameraType(std::to_string(id));
    CapabilityList capabilities;
    ASSERT_EQ(HttpServer::ListCameraTypesResponse::parseCapabilities(full, capabilities), 0) << full;
    for (ParamName code : {Schedule, ScheduleInEvent, ServerMotionDetection, Duration, Name})
        EXPECT_TRUE(capabilities.contains(code)) << code;
    EXPECT_EQ(cameraType(std::to_string(id + 100)), error("unexpected camera"));
    EXPECT_THROW(cameraType("abc"), HttpServer::ValueConversionError);
    // The Name offer moves on once a camera has the first one.
    CapabilityList next;
    ASSERT_EQ(HttpServer::ListCameraTypesResponse::parseCapabilities(type("%20IpCamera.rtsp"), next), 0);
    ASSERT_EQ(next.find(Name, name), 0);
    EXPECT_EQ(name->getDefaultString(), RtspIpCamera::instance()->getFriendlyName() + " #2");
}

// A schedule whose name holds quotes and backslashes still gives every camera's description as
// JSON, and the reader gives the name back as it was typed.
TEST_F(DevicesTest, ScheduleNamesInDescriptionsAreEscaped) {
    const std::string typed = "Night \"late\" \\ shift\t/ é";
    AutoContainer schedule = Container::create();
    schedule->setParam(Name, typed);
    schedule->setParam(Schedule, std::string(168, '1'));
    ASSERT_EQ(recorder_->addSchedule(schedule.get()), 0);
    const int id = addCamera("Yard", unreachableUri());
    const std::string text = cameraType(std::to_string(id));
    CapabilityList read;
    ASSERT_EQ(HttpServer::ListCameraTypesResponse::parseCapabilities(text, read), 0) << text;
    const Capability* choice = nullptr;
    ASSERT_EQ(read.find(Schedule, choice), 0);
    EXPECT_NE(std::find(choice->labels().begin(), choice->labels().end(), typed), choice->labels().end());
}

}  // namespace
