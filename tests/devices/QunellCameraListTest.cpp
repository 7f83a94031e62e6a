// The recorder type's reader of camera lists, which come from remote recorders: a real list, the
// root kinds and element kinds, keys outside the camera list, and texts that are broken, huge,
// nested too deeply or hold NUL bytes and invalid UTF-8. Nothing throws, a refused list appends
// nothing, and the log line keeps only the redacted start of the text.
#include "QNLib/Devices/QunellNvrApi.h"

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceParamLists.h"
#include "QNLib/Util/Logger.h"
#include "tests/support/TestSupport.h"

namespace QNLib {
namespace {

using namespace std::string_literals;

const char* const kUnexpected = "Unexpected list of cameras";

// A parent that holds one child already, so that a refused list shows it appended nothing.
struct Parent {
    AutoContainer container = Container::create();
    Parent() { container->addNewChild()->setParam(Name, "already here"); }
    ~Parent() { container->releaseChildren(true); }
    int added() const { return container->getChildrenCount() - 1; }
    const Container* child(int index) const { return container->getChildAt(index + 1); }
};

// The log lines written while it lives.
class LogLines {
public:
    LogLines() {
        Logger::setLineListener([this](const std::string& line) {
            const std::lock_guard lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogLines() { Logger::setLineListener({}); }
    std::vector<std::string> lines() const {
        const std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A camera list as the recorder answers it (request 134), with a key the list does not carry
// out and a child that is not read.
const char* const kRealList = R"json([{
    "Id": "1",
    "Name": "Yard",
    "Address": "127.0.0.1",
    "Port": "8554",
    "DeviceType": " IpCamera.rtsp",
    "StreamUri": "rtsp:\/\/127.0.0.1:8554\/h264-640",
    "UUID": "518a45f1-7ad5-4dd7-8af5-e04b386ed09d",
    "PortRTSP": "8554",
    "ServerMotionDetection": "true",
    "DeviceTypeFriendlyName": "Generic | RTSP",
    "children": [{"Id": "1", "Name": "Door"}]
}
,{
    "Id": "2",
    "Name": "Gate",
    "DeviceType": "JPEG.A-Link | IPC1 (JPEG)"
}
])json";

TEST(QunellCameraList, ReadsARealListIntoChildren) {
    Parent parent;
    std::string error = "untouched";
    ASSERT_EQ(QunellNvrApi::parseCameraList(kRealList, parent.container.get(), error), 0);
    EXPECT_EQ(error, "untouched");
    ASSERT_EQ(parent.added(), 2);
    const Container* yard = parent.child(0);
    EXPECT_EQ(yard->getParam(Id, false), "1");
    EXPECT_EQ(yard->getParam(Name, false), "Yard");
    EXPECT_EQ(yard->getParam(StreamUri, false), "rtsp://127.0.0.1:8554/h264-640");
    EXPECT_EQ(yard->getParam(UUID, false), "518a45f1-7ad5-4dd7-8af5-e04b386ed09d");
    EXPECT_EQ(yard->getParam(ServerMotionDetection, false), "1");  // "true" is stored as "1"
    EXPECT_EQ(yard->getParam(DeviceType, false), " IpCamera.rtsp");
    EXPECT_EQ(yard->getChildrenCount(), 0);
    EXPECT_EQ(yard->getParent(), parent.container.get());
    for (const auto& [code, text] : yard->getParams().entries()) {
        if (code >= 10000) continue;  // run-time values of every container
        const auto& list = deviceParamIds();
        EXPECT_NE(std::find(list.begin(), list.end(), code), list.end()) << code;
    }
    EXPECT_EQ(parent.child(1)->getParam(Name, false), "Gate");
    EXPECT_EQ(parent.child(1)->getParam(Id, false), "2");

    std::string again;
    ASSERT_EQ(QunellNvrApi::parseCameraList("[]", parent.container.get(), again), 0);
    EXPECT_EQ(parent.added(), 2);  // an empty list appends nothing; merging is the caller's
}

// A parsed camera keeps its DeviceType as text and binds no type: its requests take the type of
// the recorder container above it.
TEST(QunellCameraList, CamerasResolveToTheRecorderTypeThroughTheirParent) {
    Parent unbound;
    std::string error;
    ASSERT_EQ(QunellNvrApi::parseCameraList(kRealList, unbound.container.get(), error), 0);
    EXPECT_EQ(unbound.child(0)->getApi(), nullptr);

    AutoContainer recorder = Container::create();
    recorder->setApi(QunellNvrApi::instance());
    recorder->setParam(Protocol, "https");
    recorder->setParam(Address, "192.168.1.20");
    recorder->setParamInt(Port, 47127);
    ASSERT_EQ(QunellNvrApi::parseCameraList(kRealList, recorder.get(), error), 0);
    const Container* gate = recorder->getChildAt(1);
    ASSERT_NE(gate, nullptr);
    ASSERT_EQ(gate->getApi(), QunellNvrApi::instance());
    HttpApiRequest live;
    ASSERT_TRUE(gate->getApi()->getRequest(arGetJpeg, live));
    EXPECT_EQ(Container::expandTemplate(gate, live.url),
              "https://192.168.1.20:47127/qnnvr/video/live/video/2?a=a&audio=1");
    recorder->releaseChildren(true);
}

struct ListCase {
    const char* what;
    std::string text;
    int result;
    int children;  // appended on success
};

// What each text gives: -1 for what is no JSON list, else the children the walk builds. Elements
// that are no object give a child without parameters, as do values that are objects or arrays.
TEST(QunellCameraList, HostileTextsGiveAnErrorOrPlainChildren) {
    std::string sixteenMiB = "[";
    while (sixteenMiB.size() < 16u * 1024 * 1024) sixteenMiB += R"({"Name":"x"},)";
    sixteenMiB += R"({"Name":"x"}])";
    std::string truncated = kRealList;
    truncated.resize(truncated.size() / 2);
    const ListCase cases[] = {
        {"not JSON", "cameras: none", -1, 0},
        {"truncated", truncated, -1, 0},
        {"empty text", "", -1, 0},
        {"16 MiB of cameras", sixteenMiB, -1, 0},
        {"16 MiB of junk", std::string(16u * 1024 * 1024, '{'), -1, 0},
        {"nested past the guard", std::string(101, '[') + std::string(101, ']'), -1, 0},
        {"nested a million deep", std::string(1'000'000, '['), -1, 0},
        {"nested at the guard", "[" + std::string(99, '[') + std::string(99, ']') + "]", 0, 1},
        {"object root", R"({"a": {"Name": "A", "Id": "4"}, "b": 5})", 0, 2},
        {"number root", "5", 0, 0},
        {"string root", R"("cameras")", 0, 0},
        {"null root", "null", 0, 0},
        {"elements of other kinds", R"([[1, 2], 5, null, "x", true, {"Name": "A"}])", 0, 6},
        {"trailing text", R"([{"Name": "A"}] [])", -1, 0},
        {"NUL inside a name", "[{\"Name\": \"a\0b\"}]"s, -1, 0},
        {"NUL after the list", "[{\"Name\": \"a\"}]\0"s, -1, 0},
        {"invalid UTF-8", "[{\"Name\": \"\xff\xfe\xc3\"}]", -1, 0},
    };
    for (const ListCase& c : cases) {
        Parent parent;
        std::string error;
        int result = 0;
        EXPECT_NO_THROW(result = QunellNvrApi::parseCameraList(c.text, parent.container.get(), error))
            << c.what;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(parent.added(), c.children) << c.what;
        EXPECT_EQ(error, c.result == 0 ? "" : kUnexpected) << c.what;
    }
}

TEST(QunellCameraList, ObjectRootGivesOneChildPerMember) {
    Parent parent;
    std::string error;
    ASSERT_EQ(QunellNvrApi::parseCameraList(R"({"a": {"Name": "A", "Id": "4"}, "b": 5})",
                                            parent.container.get(), error),
              0);
    ASSERT_EQ(parent.added(), 2);
    EXPECT_EQ(parent.child(0)->getParam(Name, false), "A");
    EXPECT_EQ(parent.child(0)->getParam(Id, false), "4");
    for (ParamName code : deviceParamIds()) {
        if (code == UUID) continue;  // a new container's own
        EXPECT_FALSE(parent.child(1)->hasParam(code, false)) << code;
    }
}

// Keys outside the list (the Password above all) are dropped; values that are objects or arrays
// carry no text; a repeated key gives its first value.
TEST(QunellCameraList, KeepsOnlyTheListedTextValues) {
    Parent parent;
    std::string error;
    ASSERT_EQ(QunellNvrApi::parseCameraList(
                  R"([{"Name": "A", "Password": "hunter2", "Role": "0", "Bogus": "1", "Token": "t",
                       "Address": {"host": "10.0.0.1"}, "StreamUri": ["rtsp://x"], "Port": "",
                       "UserName": "first", "UserName": "second"}])",
                  parent.container.get(), error),
              0);
    ASSERT_EQ(parent.added(), 1);
    const Container* camera = parent.child(0);
    EXPECT_EQ(camera->getParam(Name, false), "A");
    for (ParamName code : {Password, Role, Token, Address, StreamUri, Port})
        EXPECT_FALSE(camera->hasParam(code, false)) << code;
    EXPECT_EQ(camera->getParam(UserName, false), "first");
}

// The failure line's comment is the start of the text, its secrets blanked, at most 512 bytes.
TEST(QunellCameraList, TheFailureLogKeepsARedactedStart) {
    std::string text =
        R"([{"Name": "A", "StreamUri": "rtsp://admin:s3cret-pw@10.0.0.1/live", "Password": "hunter2", )";
    text += "\"Comment\": \"" + std::string(4000, 'z');  // cut short: no JSON
    LogLines log;
    Parent parent;
    std::string error;
    ASSERT_EQ(QunellNvrApi::parseCameraList(text, parent.container.get(), error), -1);
    const std::vector<std::string> lines = log.lines();
    ASSERT_FALSE(lines.empty());
    std::string all;
    for (const std::string& line : lines) all += line + "\n";
    EXPECT_EQ(all.find("s3cret-pw"), std::string::npos) << all;
    EXPECT_EQ(all.find("hunter2"), std::string::npos) << all;
    EXPECT_NE(all.find("\"Name\": \"A\""), std::string::npos) << all;
    for (const std::string& line : lines) EXPECT_LT(line.size(), 1024u) << line;
}

}  // namespace
}  // namespace QNLib
