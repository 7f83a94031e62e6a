// The cameras and camera-type resources through the recorder's HTTP server: the camera simulator
// added, recorded, renamed and removed with curl (sqlite3 on its rows, ffprobe on its segments);
// one table per resource, each row sent by curl and by Python's http.client with each kind of credentials:
// the token, an administrator, a read-only user whose cameras are {3}, one with the child {0} (every camera)
// and "anonymous". Bodies from outside are refused with the saved configuration left as it was. Every reply
// is read by Python's json, and none carries a password, a stored hash, or a camera password (but an
// administrator's own StreamUri).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/HttpServer/CRUD/ListCameraTypesResponse.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/JsonEscape.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/JsonReplies.h"
#include "tests/api/ReplyLedger.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

namespace pt = boost::property_tree;
using namespace QNLib;
using namespace std::chrono_literals;

const std::string kCameraPassword = "cam-secret";  // camera 3's Password
const std::string kUriPassword = "uri-secret";     // in camera 3's StreamUri

enum Who { Token, Admin, Reader, Everything, Anonymous };
const char* const kWhoNames[] = {"token", "admin", "reader {3}", "reader {0}", "anonymous"};

std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}
std::string success(const std::string& message) {
    return "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\"\n}\n";
}
std::string hexOf(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}
pt::ptree tree(const std::string& text) {
    pt::ptree t;
    std::istringstream in(text);
    pt::read_json(in, t);
    return t;
}

using Check = std::function<void(const std::string& body)>;

struct Row {
    std::string method, path, body;
    Who who;
    int status;
    Check check;  // none: the body is not looked at (a 401 page)
};

struct Reply {
    int status = 0;
    std::string body;
};

class DevicesApiTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        for (int i = 1; i <= 4; ++i) {
            AutoContainer camera = Container::create();
            camera->setParam(DeviceType, RtspIpCamera::kTypeId);
            camera->setParam(Name, "Camera " + std::to_string(i));
            camera->setParam(Address, "127.0.0.1");
            const int port = QNTest::closedPort();
            camera->setParamInt(PortRTSP, port);
            const std::string path = "127.0.0.1:" + std::to_string(port) + "/none";
            if (i == 3) {
                camera->setParam(StreamUri, "rtsp://cam:" + kUriPassword + "@" + path);
                camera->setParam(Password, kCameraPassword);
                uri3_ = "rtsp://" + path;
            } else {
                camera->setParam(StreamUri, "rtsp://" + path);
            }
            std::string message;
            ASSERT_EQ(recorder_->addCamera(camera.get(), message), 0) << message;
            ASSERT_EQ(camera->getParamInt(Id, false), i);
        }
        addUser("boss", "boss-pass", 0, {});
        addUser("viewer", "view-pass", 1, {3});
        addUser("watcher", "watch-pass", 1, {0});
        addUser("anonymous", "", 1, {});
        startApi();
    }
    void TearDown() override {
        EXPECT_EQ(QNTest::bodiesPythonCannotRead(jsonBodies_, dir_.path() / "replies"), "");
        std::vector<std::string> secrets = {kCameraPassword, "boss-pass", "view-pass", "watch-pass"};
        AutoContainer users = recorder_->getUsers();
        for (int i = 0; users && i < users->getChildrenCount(); ++i)
            secrets.push_back(users->getChildAt(i)->getParam(Password, false));
        if (users) users->releaseChildren(true);
        QNTest::expectNoSecrets(bodies_, secrets);
        QNTest::expectNoSecrets(readerBodies_, {kUriPassword});
        ApiFixture::TearDown();
    }

    std::pair<std::string, std::string> credentials(Who who) {
        switch (who) {
            case Token:
                return {"x", token()};
            case Admin:
                return {"boss", "boss-pass"};
            case Reader:
                return {"viewer", "view-pass"};
            case Everything:
                return {"watcher", "watch-pass"};
            case Anonymous:
                return {"anonymous", ""};
        }
        return {};
    }

    Reply viaCurl(const Row& row) {
        const auto [user, password] = credentials(row.who);
        std::string args = "--path-as-is -u '" + user + ":" + password + "'";
        if (row.method != "GET") args += " -X " + row.method;
        if (!row.body.empty() || row.method == "POST" || row.method == "PUT") {
            const std::string file = (dir_.path() / ("body" + std::to_string(files_++))).string();
            std::ofstream(file, std::ios::binary) << row.body;
            args += " -H 'Content-Type:' --data-binary '@" + file + "'";
        }
        const QNTest::CurlReply reply = curl(args, row.path);
        return {reply.status, reply.body};
    }

    // Every row through http.client in one run of the client.
    std::vector<Reply> viaHttpClient(const std::vector<Row>& rows) {
        std::ostringstream table;
        table << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto [user, password] = credentials(rows[i].who);
            table << (i ? "," : "") << "{\"method\": " << Util::jsonQuoted(rows[i].method)
                  << ", \"path\": " << Util::jsonQuoted(rows[i].path) << ", \"body\": \""
                  << hexOf(rows[i].body) << "\", \"user\": " << Util::jsonQuoted(user)
                  << ", \"password\": " << Util::jsonQuoted(password) << "}";
        }
        table << "]";
        const std::string file = (dir_.path() / ("table" + std::to_string(files_++))).string();
        std::ofstream(file, std::ios::binary) << table.str();
        const std::string out =
            curlOutput("python3 '" + (QNTest::sourceDir() / "tests/api/api_table_client.py").string() +
                       "' BASE '" + file + "'");
        std::vector<Reply> replies;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            std::istringstream words(line);
            Reply reply;
            std::string kind, hexBody;
            words >> reply.status >> kind >> hexBody;
            for (size_t i = 0; hexBody != "-" && i + 1 < hexBody.size(); i += 2)
                reply.body += static_cast<char>(std::stoi(hexBody.substr(i, 2), nullptr, 16));
            if (replies.size() < rows.size()) {
                const Who who = rows[replies.size()].who;
                QNTest::keepReply(reply.body, who == Token || who == Admin
                                                  ? QNTest::ReplyReader::Administrator
                                                  : QNTest::ReplyReader::Other);
            }
            replies.push_back(reply);
        }
        EXPECT_EQ(replies.size(), rows.size()) << out;
        return replies;
    }

    void expectReply(const Row& row, const Reply& reply, const char* client) {
        SCOPED_TRACE(std::string(client) + ": " + row.method + " " + row.path.substr(0, 80) + " as " +
                     kWhoNames[row.who]);
        EXPECT_EQ(reply.status, row.status) << reply.body;
        bodies_.push_back(reply.body);
        if (row.who != Token && row.who != Admin) readerBodies_.push_back(reply.body);
        if (reply.status == 200) jsonBodies_.push_back(reply.body);
        if (row.check && reply.status == row.status) EXPECT_NO_THROW(row.check(reply.body)) << reply.body;
    }

    // The table through both clients.
    void runTable(const std::vector<Row>& rows) {
        for (const Row& row : rows) expectReply(row, viaCurl(row), "curl");
        const std::vector<Reply> replies = viaHttpClient(rows);
        for (size_t i = 0; i < rows.size() && i < replies.size(); ++i)
            expectReply(rows[i], replies[i], "http.client");
    }

    static Check exactly(const std::string& text) {
        return [text](const std::string& body) { EXPECT_EQ(body, text); };
    }
    // Camera 3's StreamUri: whole for an administrator, without its user information for others.
    std::string uri3(bool whole) const {
        return whole ? "rtsp://cam:" + kUriPassword + "@" + uri3_.substr(7) : uri3_;
    }
    void expectCamera(const pt::ptree& camera, int id, bool whole) const {
        EXPECT_EQ(camera.get<int>("Id"), id);
        EXPECT_EQ(camera.get<std::string>("DeviceTypeFriendlyName"),
                  RtspIpCamera::instance()->getFriendlyName());
        if (id == 3) EXPECT_EQ(camera.get<std::string>("StreamUri"), uri3(whole));
    }
    Check cameras(std::vector<int> ids, bool whole) const {
        return [this, ids, whole](const std::string& body) {
            const pt::ptree list = tree(body);
            std::vector<int> shown;
            for (const auto& [unused, camera] : list) {
                shown.push_back(camera.get<int>("Id"));
                expectCamera(camera, shown.back(), whole);
            }
            EXPECT_EQ(shown, ids) << body;
        };
    }
    Check camera(int id, bool whole) const {
        return [this, id, whole](const std::string& body) { expectCamera(tree(body), id, whole); };
    }
    // A type description: its name, and capabilities read back (at least the given ones).
    static Check description(const std::string& typeId, std::vector<ParamName> having) {
        return [typeId, having](const std::string& body) {
            CapabilityList list;
            ASSERT_EQ(HttpServer::ListCameraTypesResponse::parseCapabilities(body, list), 0) << body;
            EXPECT_EQ(tree(body).get<std::string>("name"), typeId);
            for (ParamName code : having) EXPECT_TRUE(list.contains(code)) << code;
            if (std::find(having.begin(), having.end(), Schedule) == having.end())
                EXPECT_FALSE(list.contains(Schedule));
        };
    }
    static Check typeList(const std::string& version) {
        return [version](const std::string& body) {
            const pt::ptree t = tree(body);
            EXPECT_EQ(t.get<std::string>("ver"), version);
            EXPECT_EQ(t.count(version == "1" ? "types" : "brands"), 1u);
        };
    }

    std::string uri3_;
    std::vector<std::string> bodies_, readerBodies_, jsonBodies_;
    int files_ = 0;
};

TEST_F(DevicesApiTest, DevicesTable) {
    const std::string rename = R"({"Name": "Camera 1", "Id": "9", "DeviceType": "x"})";
    const std::vector<Row> rows = {
        {"GET", "/qnnvr/devices", "", Token, 200, cameras({1, 2, 3, 4}, true)},
        {"GET", "/qnnvr/devices", "", Admin, 200, cameras({1, 2, 3, 4}, true)},
        {"GET", "/qnnvr/devices", "", Reader, 200, cameras({3}, false)},
        {"GET", "/qnnvr/devices", "", Everything, 200, cameras({1, 2, 3, 4}, false)},
        {"GET", "/qnnvr/devices", "", Anonymous, 200, exactly("[]")},
        {"GET", "/qnnvr/devices?x=1", "", Reader, 200, cameras({3}, false)},
        {"GET", "/qnnvr/devices/", "", Everything, 200, cameras({1, 2, 3, 4}, false)},
        {"GET", "/qnnvr/devices/3", "", Admin, 200, camera(3, true)},
        {"GET", "/qnnvr/devices/3", "", Reader, 200, camera(3, false)},
        {"GET", "/qnnvr/devices/4", "", Reader, 200, exactly(error("unexpected device ID."))},
        {"GET", "/qnnvr/devices/4", "", Anonymous, 200, exactly(error("unexpected device ID."))},
        {"GET", "/qnnvr/devices/4", "", Everything, 200, camera(4, false)},
        {"GET", "/qnnvr/devices/99", "", Token, 200, exactly(error("unexpected device ID"))},
        {"GET", "/qnnvr/devices/99", "", Reader, 200, exactly(error("unexpected device ID."))},
        {"GET", "/qnnvr/devices/abc", "", Admin, 200, exactly(error("unexpected request"))},
        {"GET", "/qnnvr/devices/3/extra", "", Reader, 200, camera(3, false)},
        // Writes: administrators only.
        {"POST", "/qnnvr/devices", "{}", Reader, 401, {}},
        {"POST", "/qnnvr/devices", "{}", Everything, 401, {}},
        {"POST", "/qnnvr/devices", "{}", Anonymous, 401, {}},
        {"PUT", "/qnnvr/devices/3", rename, Reader, 401, {}},
        {"POST", "/qnnvr/devices/3", rename, Everything, 401, {}},
        // "_method" is taken from POST only: a GET with it is a get.
        {"GET", "/qnnvr/devices/3?_method=PUT", "", Reader, 200, camera(3, false)},
        {"POST", "/qnnvr/devices/3?_method=PUT", rename, Reader, 401, {}},
        {"DELETE", "/qnnvr/devices/3", "", Reader, 401, {}},
        {"POST", "/qnnvr/devices/3?_method=DELETE", "", Everything, 401, {}},
        {"POST", "/qnnvr/devices", "{}", Admin, 200, exactly(error(""))},
        {"POST", "/qnnvr/devices", "{\"Name\": ", Token, 200, exactly(error("could not parse JSON"))},
        {"PUT", "/qnnvr/devices/1", rename, Admin, 200, exactly(success("camera is updated"))},
        {"POST", "/qnnvr/devices/1?_method=PUT", "{\"Name\": ", Token, 200, exactly(error("could not parse JSON"))},
        {"PUT", "/qnnvr/devices/99", rename, Token, 200, exactly(error("could not update camera"))},
        {"DELETE", "/qnnvr/devices/99", "", Admin, 200, exactly(error("could not delete camera"))},
        {"POST", "/qnnvr/devices/99?_method=DELETE", "", Token, 200,
         exactly(error("could not delete camera"))},
    };
    runTable(rows);
    // The update took neither the Id nor the type.
    const Container* first = recorder_->getCameras()->findChildByIntParam(Id, 1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->getParam(DeviceType, false), RtspIpCamera::kTypeId);
    EXPECT_EQ(recorder_->getCameraIds(), (std::vector<int>{1, 2, 3, 4}));
}

TEST_F(DevicesApiTest, CameraTypesTables) {
    const std::string rtsp = RtspIpCamera::kTypeId;
    const std::vector<ParamName> addSet = {Name, StreamUri};
    const std::vector<ParamName> whole = {
        Name, StreamUri, Schedule, ScheduleInEvent, ServerMotionDetection, Duration};
    const std::vector<Row> rows = {
        {"GET", "/qnnvr/cameratypes/types", "", Token, 200, typeList("1")},
        {"GET", "/qnnvr/cameratypes/types", "", Reader, 200, typeList("1")},
        {"GET", "/qnnvr/cameratypes/types?v=2", "", Everything, 200, typeList("2")},
        {"GET", "/qnnvr/cameratypes/types?v=0", "", Admin, 200, typeList("1")},
        {"GET", "/qnnvr/cameratypes/types?v=-5", "", Anonymous, 200, typeList("1")},
        {"GET", "/qnnvr/cameratypes/types?v=x", "", Token, 200, exactly(error("unexpected request"))},
        {"GET", "/qnnvr/cameratypes/types/%20IpCamera.rtsp", "", Reader, 200, description(rtsp, addSet)},
        {"GET", "/qnnvr/cameratypes/types/%20IpCamera.rtsp?v=2", "", Token, 200, description(rtsp, addSet)},
        {"GET", "/qnnvr/cameratypes/types/%", "", Token, 200, exactly(error("unknown type"))},
        {"GET", "/qnnvr/cameratypes/types/%4", "", Admin, 200, exactly(error("unknown type"))},
        {"GET", "/qnnvr/cameratypes/types/%zz", "", Reader, 200, exactly(error("unknown type"))},
        {"GET", "/qnnvr/cameratypes/types/%00", "", Token, 200, exactly(error("unknown type"))},
        {"GET", "/qnnvr/cameratypes/types/%2e%2e%2f", "", Token, 200, exactly(error("unknown type"))},
        {"GET", "/qnnvr/cameratypes/types/+IpCamera.rtsp", "", Token, 200, exactly(error("unknown type"))},
        {"GET", "/qnnvr/cameratypes/types/" + std::string(60 * 1024, 'a'), "", Token, 200,
         exactly(error("unknown type"))},
        // A request line past the head's bound is refused before anything is read of it.
        {"GET", "/qnnvr/cameratypes/types/" + std::string(64 * 1024, 'a'), "", Token, 431, {}},
        {"POST", "/qnnvr/cameratypes/types", "{}", Token, 200, exactly(error("could not create resource"))},
        {"PUT", "/qnnvr/cameratypes/types/x", "{}", Admin, 200, exactly(error("could not update resource"))},
        {"DELETE", "/qnnvr/cameratypes/types/x", "", Token, 200, exactly(error("could not delete resource"))},
        {"POST", "/qnnvr/cameratypes/types", "{}", Reader, 401, {}},
        // A camera's type with all its capabilities, for the cameras the user may see.
        {"GET", "/qnnvr/cameratypes/cameras/3", "", Reader, 200, description(rtsp, whole)},
        {"GET", "/qnnvr/cameratypes/cameras/4", "", Reader, 200, exactly(error("unexpected camera"))},
        {"GET", "/qnnvr/cameratypes/cameras/3", "", Anonymous, 200, exactly(error("unexpected camera"))},
        {"GET", "/qnnvr/cameratypes/cameras/4", "", Everything, 200, description(rtsp, whole)},
        {"GET", "/qnnvr/cameratypes/cameras/4", "", Token, 200, description(rtsp, whole)},
        {"GET", "/qnnvr/cameratypes/cameras/99", "", Admin, 200, exactly(error("unexpected camera"))},
        {"GET", "/qnnvr/cameratypes/cameras/abc", "", Admin, 200, exactly(error("unexpected request"))},
        {"GET", "/qnnvr/cameratypes/cameras", "", Token, 200, exactly(error("could not list resources"))},
    };
    runTable(rows);
}

// Bodies from outside, each refused with its message; the saved configuration stays byte for
// byte what it was after every one.
TEST_F(DevicesApiTest, RefusedBodiesLeaveTheConfiguration) {
    std::string manyKeys = "{";
    for (int i = 0; i < 10000; ++i) manyKeys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":\"v\"";
    manyKeys += "}";
    const std::string big = "{\"Name\": \"" + std::string((2 << 20) - 1024, 'a') + "\"}";
    const std::string deep =
        "{\"Name\": \"x\", \"a\": " + std::string(150, '[') + std::string(150, ']') + "}";
    const std::vector<std::pair<std::string, std::string>> bodies = {
        {"{\"Name\": ", "could not parse JSON"},
        {deep, "could not parse JSON"},
        {"[]", ""},
        {"null", ""},
        {big, ""},
        {manyKeys, ""},
        {R"({"DeviceType": {"a": " IpCamera.rtsp"}})", ""},
        {R"({"DeviceType": [" IpCamera.rtsp"]})", ""},
        {R"({"DeviceType": 5})", ""},
        {R"({"DeviceType": true})", ""},
        {R"({"DeviceType": null})", ""},
        {R"({"DeviceType": "IpCamera.rtsp", "DeviceType": "x"})", ""},
    };
    std::vector<Row> rows;
    for (const auto& [body, message] : bodies) {
        rows.push_back({"POST", "/qnnvr/devices", body, Admin, 200, exactly(error(message))});
        rows.push_back(
            {"PUT", "/qnnvr/devices/99", body, Token, 200,
             exactly(error(message == "could not parse JSON" ? message : "could not update camera"))});
        if (message == "could not parse JSON")
            rows.push_back({"PUT", "/qnnvr/devices/2", body, Admin, 200, exactly(error(message))});
    }
    const std::string before = QNTest::readText(configFile());
    for (const Row& row : rows) {
        expectReply(row, viaCurl(row), "curl");
        EXPECT_TRUE(QNTest::readText(configFile()) == before) << row.body.substr(0, 60);
    }
    const std::vector<Reply> replies = viaHttpClient(rows);
    for (size_t i = 0; i < rows.size() && i < replies.size(); ++i)
        expectReply(rows[i], replies[i], "http.client");
    EXPECT_TRUE(QNTest::readText(configFile()) == before);
    EXPECT_EQ(recorder_->getCameraIds(), (std::vector<int>{1, 2, 3, 4}));
}

// The simulator's camera through the resource: added (its status, its channel row), renamed (a
// new graph; the first graph's segment closed and read by ffprobe, a new one begun) and removed
// (graph stopped, its rows and files gone).
TEST_F(DevicesApiTest, SimulatorCameraAddedRenamedRemoved) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    const std::string body = R"({"DeviceType": " IpCamera.rtsp", "Name": "Yard", "Address": "127.0.0.1",
        "StreamUri": ")" + sim.url("/h264-640") +
                             R"(", "PortRTSP": ")" + std::to_string(sim.port()) + R"("})";
    const Reply added = viaCurl({"POST", "/qnnvr/devices", body, Admin, 200, {}});
    ASSERT_EQ(added.status, 200);
    const pt::ptree reply = tree(added.body);
    EXPECT_EQ(reply.get<std::string>("message"), "camera is added") << added.body;
    const std::string id = reply.get<std::string>("id", "");
    ASSERT_EQ(id, "5") << added.body;
    EXPECT_EQ(QNTest::sqlite(databasePath(), "SELECT count(*) FROM CHANNELS WHERE ID = " + id + ";"), "1");

    auto rows = [&](const std::string& where) {
        return std::stoi(QNTest::sqlite(
            databasePath(), "SELECT count(*) FROM FILES WHERE CHANNEL_KEY = " + id + where + ";"));
    };
    // Asks for the status about once a second until the video flows.
    auto videoFlows = [&] {
        const auto deadline = std::chrono::steady_clock::now() + 150s;
        while (std::chrono::steady_clock::now() < deadline) {
            const Reply status = viaCurl({"GET", "/qnnvr/status/camera/" + id, "", Token, 200, {}});
            if (status.body.find("\"videoState\": \"0\"") != std::string::npos) return true;
            QNTest::runFor(*loop_, 1s);
        }
        return false;
    };
    ASSERT_TRUE(videoFlows());
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return rows("") >= 1; }, 90s, "a segment"));
    const auto firstGraph = recorder_->getGraph(5);

    EXPECT_EQ(viaCurl({"PUT", "/qnnvr/devices/" + id, R"({"Name": "Gate"})", Token, 200, {}}).body,
              success("camera is updated"));
    EXPECT_NE(recorder_->getGraph(5), firstGraph);
    EXPECT_EQ(
        tree(viaCurl({"GET", "/qnnvr/devices/" + id, "", Reader, 200, {}}).body).get<std::string>("message"),
        "unexpected device ID.");
    EXPECT_EQ(
        tree(viaCurl({"GET", "/qnnvr/devices/" + id, "", Everything, 200, {}}).body).get<std::string>("Name"),
        "Gate");
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return rows(" AND FLAGS & 2 = 0") >= 1; }, 90s, "the first graph's segment committed"));
    const std::string row = QNTest::sqlite(
        databasePath(), "SELECT FOLDER || '|' || START FROM FILES WHERE FLAGS & 2 = 0 AND CHANNEL_KEY = " +
                            id + " ORDER BY START;");
    const size_t bar = row.rfind('|');
    const std::string segment =
        row.substr(0, bar) + "/" + Storage::recordingFileName(std::stoull(row.substr(bar + 1)));
    // The segment as written, or its transcoded copy once the transcoder has replaced it.
    QNTest::CommandResult probe;
    ASSERT_TRUE(QNTest::runUntil(
        *loop_,
        [&] {
            for (const std::string& path : {segment, Storage::mp4CopyPath(segment)}) {
                if (!std::filesystem::exists(path)) continue;
                probe =
                    QNTest::runCommand({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "stream=codec_name,width", "-of", "csv=p=0", path});
                if (probe.exitCode == 0) return true;
            }
            return false;
        },
        60s, "a segment ffprobe reads"))
        << probe.err;
    EXPECT_EQ(probe.out, "h264,640\n") << segment;
    ASSERT_TRUE(videoFlows());
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return rows("") >= 2; }, 90s, "the renamed camera's segment"));

    EXPECT_EQ(viaCurl({"DELETE", "/qnnvr/devices/" + id, "", Admin, 200, {}}).body,
              success("camera is deleted"));
    EXPECT_EQ(recorder_->getGraph(5), nullptr);
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return rows("") == 0; }, 90s, "the removed camera's rows"));
    EXPECT_EQ(QNTest::sqlite(databasePath(), "SELECT count(*) FROM CHANNELS WHERE ID = " + id + ";"), "0");
    EXPECT_FALSE(std::filesystem::exists(segment));
    EXPECT_FALSE(std::filesystem::exists(Storage::mp4CopyPath(segment)));
    EXPECT_EQ(viaCurl({"GET", "/qnnvr/status/camera/" + id, "", Token, 200, {}}).body,
              error("unexpected camera ID"));
}

}  // namespace
