// The recorder's own device type: its identity and capabilities, and its request table against
// tests/devices/data/qunell_nvr_expanded.json, which gives every request's method, mode, body and
// URL as expanded for one fixed recorder and request container.
#include "QNLib/Devices/QunellNvrApi.h"

#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/IInitVideoParser.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "tests/support/TestSupport.h"

namespace QNLib {
namespace {

namespace pt = boost::property_tree;

// The values of the recorder's requests that have no name of their own (or a letter).
constexpr ParamName kSpeed = static_cast<ParamName>(85);
constexpr ParamName kSpanCount = C;  // 103
constexpr ParamName kPushToken = D;  // 104

const QunellNvrApi* api() {
    return QunellNvrApi::instance();
}

HttpApiRequest requestOf(int id) {
    HttpApiRequest request;
    EXPECT_TRUE(api()->getRequest(id, request)) << id;
    return request;
}

std::string expanded(int id, const Container* container) {
    return Container::expandTemplate(container, requestOf(id).url);
}

int methodCode(const std::string& name) {
    if (name == "GET") return RequestMethod::Get;
    if (name == "POST") return RequestMethod::Post;
    if (name == "PUT") return RequestMethod::Put;
    if (name == "DELETE") return RequestMethod::Delete;
    ADD_FAILURE() << "method " << name;
    return -1;
}

// The recorder, a camera under it and an item under the camera, as the expected table was
// expanded: Protocol https, Address 10.0.0.5, Port 47127; camera Id 7; the item's Id 3 and the
// values that callers fill (times, the event id, speed, count, push token). Width and Height stay
// unset, so their sections go.
struct FixedTree {
    AutoContainer recorder = Container::create();
    Container* camera = recorder->addNewChild();
    Container* item = camera->addNewChild();

    FixedTree() {
        recorder->setApi(QunellNvrApi::instance());
        recorder->setParam(Protocol, "https");
        recorder->setParam(Address, "10.0.0.5");
        recorder->setParamInt(Port, 47127);
        camera->setParamInt(Id, 7);
        item->setParamInt(Id, 3);
        item->setParam(StartTime, "2014-05-01T12:00:00Z");
        item->setParamInt(EndTime, 600);
        item->setParamInt(EventId, 41);
        item->setParamDouble(kSpeed, 2.0);
        item->setParamInt(kSpanCount, 50);
        item->setParam(kPushToken, "a1b2c3");
    }
    ~FixedTree() { recorder->releaseChildren(true); }
};

TEST(QunellNvrTable, EveryRowMatchesTheExpectedTable) {
    pt::ptree table;
    pt::read_json((QNTest::sourceDir() / "tests/devices/data/qunell_nvr_expanded.json").string(), table);
    const FixedTree tree;
    std::set<int> listed;
    for (const auto& [unused, row] : table) {
        auto cell = row.begin();
        const int id = (cell++)->second.get_value<int>();
        const std::string method = (cell++)->second.data();
        const int mode = (cell++)->second.get_value<int>();
        const std::string body = (cell++)->second.data();
        const std::string url = (cell++)->second.data();
        listed.insert(id);

        HttpApiRequest request;
        ASSERT_TRUE(api()->getRequest(id, request)) << id;
        EXPECT_EQ(request.method, methodCode(method)) << id;  // given, never Automatic
        EXPECT_EQ(request.getMethodName(), method) << id;
        EXPECT_EQ(request.mode, mode) << id;
        EXPECT_EQ(request.body, body) << id;
        EXPECT_TRUE(request.bodyData.empty()) << id;
        EXPECT_TRUE(request.headers.empty()) << id;
        EXPECT_EQ(request.option, 0) << id;
        EXPECT_EQ(Container::expandTemplate(tree.item, request.url), url) << id;
        // The loader's URL: these values need no percent-encoding.
        EXPECT_EQ(Network::Client::expandRequestTemplate(request, tree.item).uri, url) << id;
    }
    EXPECT_EQ(listed.size(), 84u);

    // Nothing else: 211 (zoom stop) and every other number answer false, except the root probe.
    for (int id = -1; id <= 1000; ++id) {
        if (listed.count(id) || id == arRootProbe) continue;
        HttpApiRequest untouched;
        untouched.url = "kept";
        EXPECT_FALSE(api()->getRequest(id, untouched)) << id;
        EXPECT_EQ(untouched.url, "kept") << id;
    }
    EXPECT_FALSE(api()->hasRequest(arPtzZoomStop));
}

TEST(QunellNvrTable, RepeatedTemplatesExpandAlike) {
    const FixedTree tree;
    EXPECT_EQ(expanded(0, tree.item), expanded(156, tree.item));
    EXPECT_EQ(expanded(1, tree.item), expanded(134, tree.item));
    EXPECT_NE(expanded(0, tree.item), expanded(1, tree.item));
}

TEST(QunellNvrTable, RootProbeIsTheBaseDefault) {
    const HttpApiRequest probe = requestOf(arRootProbe);
    EXPECT_EQ(probe.url, "{15}://{3}:{9}/");
    EXPECT_EQ(probe.getMethodName(), "GET");
    EXPECT_EQ(probe.mode, RequestMode::One);
    EXPECT_TRUE(probe.body.empty());
}

// A camera 3 of the recorder at 10.0.0.5:47127 over https: its live streams, with and without a
// width, and a preset 2 of camera 7.
TEST(QunellNvrTable, LiveStreamsAndPresetsExpandForTheirContainers) {
    AutoContainer recorder = Container::create();
    recorder->setParam(Protocol, "https");
    recorder->setParam(Address, "10.0.0.5");
    recorder->setParamInt(Port, 47127);
    Container* camera = recorder->addNewChild();
    camera->setParamInt(Id, 3);
    EXPECT_EQ(expanded(arRtsp, camera), "rtsp://10.0.0.5:47128/qnnvr/live/3");
    EXPECT_EQ(expanded(arGetJpeg, camera), "https://10.0.0.5:47127/qnnvr/video/live/video/3?a=a&audio=1");
    camera->setParamInt(Width, 640);
    EXPECT_EQ(expanded(arGetJpeg, camera),
              "https://10.0.0.5:47127/qnnvr/video/live/video/3?a=a&w=640&audio=1");
    camera->setParamInt(Height, 480);
    EXPECT_EQ(expanded(102, camera), "https://10.0.0.5:47127/qnnvr/video/live/image/3?a=a&w=640&h=480");

    Container* other = recorder->addNewChild();
    other->setParamInt(Id, 7);
    Container* preset = other->addNewChild();
    preset->setParamInt(Id, 2);
    const std::string gotoPreset = expanded(arPtzGotoPreset, preset);
    const std::string tail = "/qnnvr/presets/7?goto=2";
    ASSERT_GE(gotoPreset.size(), tail.size());
    EXPECT_EQ(gotoPreset.substr(gotoPreset.size() - tail.size()), tail);
    recorder->releaseChildren(true);
}

// Callers write the playback speed as "%f" does in the C locale, also where the process locale
// (the viewer's toolkit sets it from the environment) writes a decimal comma.
TEST(QunellNvrTable, SpeedKeepsItsDecimalPointUnderACommaLocale) {
    std::string url;
    {
        const QNTest::CommaLocale locale;
        if (!locale.active()) GTEST_SKIP() << "localedef cannot build de_DE with its decimal comma";
        AutoContainer camera = Container::create();
        camera->setParamInt(Id, 3);
        camera->setParam(StartTime, "2014-05-01T12:00:00Z");
        camera->setParamInt(EndTime, 30);
        camera->setParamDouble(kSpeed, 1.5);
        url = expanded(107, camera.get());
    }
    EXPECT_NE(url.find("?start=2014-05-01T12:00:00Z&duration=30&speed=1.500000&h264=1&audio=1"),
              std::string::npos)
        << url;
}

TEST(QunellNvrType, IdentityAndAnswers) {
    EXPECT_EQ(QunellNvrApi::instance(), QunellNvrApi::instance());
    EXPECT_EQ(api()->getCategory(), DeviceCategory::QunellNvr);
    EXPECT_EQ(api()->getFriendlyName(), "Vistrel");
    EXPECT_EQ(api()->getDeviceType(), "Qunell.NVR");
    EXPECT_EQ(api()->getDefaultPort(), 47127);
    EXPECT_TRUE(api()->hasRecordedVideo());
    EXPECT_EQ(api()->getBonjourPrefixes(), std::vector<std::string>{"Qunell"});
    // The base's answers.
    EXPECT_EQ(api()->getMaxLiveStreams(), -1);
    EXPECT_FALSE(api()->requiresSession());
    EXPECT_EQ(api()->getDefaultUserName(), "");
    EXPECT_EQ(api()->getDefaultPassword(), "");
    EXPECT_FALSE(api()->supportsQuality());
    EXPECT_EQ(api()->getPtzCapabilities(), 0);
    EXPECT_EQ(api()->getPtzPresetCount(), 0);
    EXPECT_TRUE(api()->getPtzPresets().empty());
    EXPECT_EQ(api()->getInfoString(4), "");
    std::shared_ptr<Network::Parser::IInitRequestParser> parser;
    EXPECT_EQ(api()->getInitRequestParser(arInit0, parser), -1);
    EXPECT_EQ(parser, nullptr);
    EXPECT_EQ(api()->createInitVideoParser(), nullptr);
}

struct CapabilityCase {
    ParamName code;
    Capability::Kind kind;
    int defaultInt;
    const char* defaultText;
    bool optional;
};

TEST(QunellNvrType, CapabilitiesAreTheRecordersSettings) {
    const CapabilityList* list = api()->getCapabilities();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, api()->getCapabilities());
    const CapabilityCase cases[] = {
        {Name, Capability::Kind::String, 0, "", false},
        {Address, Capability::Kind::String, 0, "", false},
        {Port, Capability::Kind::Int, 80, "", false},  // the capability's default, not 47127
        {Protocol, Capability::Kind::StringEnum, 0, "https", false},
        {UserName, Capability::Kind::String, 0, "", true},
        {Password, Capability::Kind::String, 0, "", true},
    };
    ASSERT_EQ(list->size(), static_cast<int>(std::size(cases)));
    for (const CapabilityCase& c : cases) {
        const Capability* capability = nullptr;
        ASSERT_EQ(list->find(c.code, capability), 0) << c.code;
        EXPECT_EQ(capability->getKind(), c.kind) << c.code;
        EXPECT_EQ(capability->getDefaultInt(), c.defaultInt) << c.code;
        EXPECT_EQ(capability->getDefaultString(), c.defaultText) << c.code;
        EXPECT_EQ(capability->isOptional(), c.optional) << c.code;
        EXPECT_FALSE(capability->isReadOnly()) << c.code;
    }
    const Capability* protocol = nullptr;
    ASSERT_EQ(list->find(Protocol, protocol), 0);
    EXPECT_EQ(protocol->values(), (std::vector<std::string>{"http", "https"}));
}

// The bodies of creates and updates are the container's JSON; an absent container gives "".
TEST(QunellNvrType, ContainerJsonIsTheCoresWriter) {
    EXPECT_EQ(QunellNvrApi::containerToJson(nullptr, false), "");
    EXPECT_EQ(QunellNvrApi::containerToJson(nullptr, true), "");
    AutoContainer camera = Container::create();
    camera->setParam(Name, "Yard \"east\"");
    camera->setParam(StreamUri, "rtsp://127.0.0.1:8554/a?b=1&c=2");
    camera->addNewChild()->setParam(Name, "Door");
    const std::string flat = QunellNvrApi::containerToJson(camera.get(), false);
    EXPECT_EQ(flat, ContainerJson::toJson(camera.get(), false));
    EXPECT_EQ(flat.find("children"), std::string::npos) << flat;
    const std::string whole = QunellNvrApi::containerToJson(camera.get(), true);
    EXPECT_EQ(whole, ContainerJson::toJson(camera.get(), true));
    EXPECT_NE(whole.find("Door"), std::string::npos) << whole;

    // Python's json reads the body back to the same texts.
    QNTest::TempDir dir;
    const auto file = dir.path() / "body.json";
    FILE* out = std::fopen(file.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(whole.data(), 1, whole.size(), out);
    std::fclose(out);
    EXPECT_EQ(QNTest::commandOutput("/usr/bin/python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); "
                                    "print(d[\"Name\"], d[\"StreamUri\"], d[\"children\"][0][\"Name\"])' '" +
                                    file.string() + "'"),
              "Yard \"east\" rtsp://127.0.0.1:8554/a?b=1&c=2 Door");
    camera->releaseChildren(true);
}

}  // namespace
}  // namespace QNLib
