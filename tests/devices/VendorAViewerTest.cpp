// The viewer's twins of the Axis, CNB and Panasonic parsers, fed the recorder's fixture tables
// (tests/devices/VendorATestSupport.h) through a loader view: they agree with the recorder's
// parsers except where their Parts list a difference. And the text helpers they share.
#include <gtest/gtest.h>

#include <random>

#include "tests/devices/VendorATestSupport.h"
#include "viewer/Classes/DeviceAPI/Axis/AxisParser.h"
#include "viewer/Classes/DeviceAPI/CNB/CNBParser.h"
#include "viewer/Classes/DeviceAPI/Panasonic/PanasonicParser.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"
#include "viewer/Classes/ObjC/QNLocalizedString.h"

namespace VendorA {
namespace {

using namespace std::string_literals;

class AxisViewerCases : public testing::TestWithParam<ParserCase> {};

TEST_P(AxisViewerCases, AgreeWithTheRecorderButWhereListed) {
    const ParserCase& c = GetParam();
    Camera camera(c.type);
    std::string error;
    AxisParser parser;
    const int result =
        parser.parseInitRequest(c.request, FixtureLoader(replyText(c.reply)), camera.get(), error);
    expectOutcome(c.viewer.value_or(c.recorder), result, error, c.type, camera.get());
}

INSTANTIATE_TEST_SUITE_P(Axis, AxisViewerCases, testing::ValuesIn(axisCases()), caseName);

class PanasonicViewerCases : public testing::TestWithParam<ParserCase> {};

TEST_P(PanasonicViewerCases, AgreeWithTheRecorderButWhereListed) {
    const ParserCase& c = GetParam();
    Camera camera(c.type);
    std::string error;
    PanasonicParser parser;
    const int result =
        parser.parseInitRequest(c.request, FixtureLoader(replyText(c.reply)), camera.get(), error);
    expectOutcome(c.viewer.value_or(c.recorder), result, error, c.type, camera.get());
}

INSTANTIATE_TEST_SUITE_P(Panasonic, PanasonicViewerCases, testing::ValuesIn(panasonicCases()), caseName);

TEST(AxisViewer, TheNoSourcesErrorCarriesTheReply) {
    Camera camera(kGen3x4);
    std::string error;
    EXPECT_EQ(
        AxisParser().parseInitRequest(0, FixtureLoader("root.Brand.ProdShortName=X\n"), camera.get(), error),
        -1);
    EXPECT_EQ(error,
              QNLocalizedString("Unexpected response from the server") + "\nroot.Brand.ProdShortName=X\n");
    EXPECT_EQ(QNLocalizedString("Unexpected response from the server"),
              "Unexpected response from the server");
}

struct CnbCase {
    const char* name;
    int request;
    std::string reply;
    bool presetsBefore;  // the camera has a preset child already
    int result;
    std::vector<std::pair<ParamName, const char*>> params;
    size_t children;
    bool motionCapability;
};

TEST(CnbViewer, ReadsTheParameterList) {
    const CnbCase cases[] = {
        {"Fixture",
         0,
         "@cnb/param-list.txt",
         false,
         2,
         {{ModelName, "CNB Fixture"},
          {PtzCapabilities, "71"},
          {NeedMonitorCameraMD, "0"},
          {NeedAudio, "0"},
          {IsCamera, "1"}},
         9,
         true},
        {"PlatformWithoutAModel",
         0,
         "sysinfo.platform=Fixture platform\r\nevent.inmotionflag=0\r\n",
         false,
         2,
         {{ModelName, "Fixture platform"}, {PtzCapabilities, nullptr}, {NeedMonitorCameraMD, nullptr}},
         0,
         false},
        {"PresetsThereStay", 0, "ptzcfg.protocol=fixture\n", true, 2, {{PtzCapabilities, nullptr}}, 1, false},
        {"EmptyReply",
         0,
         "",
         false,
         2,
         {{IsCamera, "1"}, {NeedAudio, "0"}, {ModelName, nullptr}, {PtzCapabilities, nullptr}},
         0,
         false},
        {"NoSeparators",
         0,
         "sysinfo.modelname\n=X\nsysinfo.modelname=\n"s + std::string(1, '\0') + "\n",
         false,
         2,
         {{ModelName, nullptr}},
         0,
         false},
        {"Request1TouchesNothing",
         1,
         "@cnb/param-list.txt",
         false,
         0,
         {{IsCamera, nullptr}, {ModelName, nullptr}, {NeedAudio, nullptr}},
         0,
         false},
    };
    for (const CnbCase& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera("CNBIpCamera");
        if (c.presetsBefore) camera->addNewChild()->setParamInt(Id, 4);
        std::string error;
        EXPECT_EQ(
            CNBParser().parseInitRequest(c.request, FixtureLoader(replyText(c.reply)), camera.get(), error),
            c.result);
        for (const auto& [code, value] : c.params) {
            if (value) {
                EXPECT_EQ(camera->getParam(code, false), value) << paramNameToString(code);
            } else {
                EXPECT_FALSE(camera->hasParam(code, false)) << paramNameToString(code);
            }
        }
        EXPECT_EQ(camera->getChildrenCount(), static_cast<int>(c.children));
        if (c.children == 9) {
            EXPECT_EQ(presetsOf(camera.get()), numbered(9));
        }
        EXPECT_EQ(camera->getOwnCapabilities().contains(NeedMonitorCameraMD), c.motionCapability);
    }
}

TEST(PanasonicViewer, LiveStreamId) {
    EXPECT_EQ(PanasonicParser::parseLiveStreamId("FILE=2\r\nUID=0C1D2E\tX=1"), "0C1D2E");
    EXPECT_EQ(PanasonicParser::parseLiveStreamId("UID=one UID=two"), "one");
    EXPECT_EQ(PanasonicParser::parseLiveStreamId("UID= UID=later"), "later");  // "UID=" is no pair
    EXPECT_EQ(PanasonicParser::parseLiveStreamId("uid=lower =UID"), std::nullopt);
    EXPECT_EQ(PanasonicParser::parseLiveStreamId(""), std::nullopt);
}

TEST(AxisViewer, NamedSizes) {
    const std::pair<const char*, std::pair<int, int>> known[] = {{"D1", {720, 480}},
                                                                 {"4CIF", {704, 480}},
                                                                 {"CIF", {352, 240}},
                                                                 {"QCIF", {176, 120}},
                                                                 {"16CIF", {1408, 1152}}};
    for (const auto& [name, size] : known) {
        Resolution r;
        ASSERT_TRUE(AxisParser::getNamedResolution(name, r)) << name;
        EXPECT_EQ(std::make_pair(r.width, r.height), size);
        EXPECT_EQ(r.name, name);
    }
    Resolution r;
    EXPECT_FALSE(AxisParser::getNamedResolution("d1", r));
    EXPECT_FALSE(AxisParser::getNamedResolution(" D1", r));
}

// Viewer's side of the faults mended in both parsers.
TEST(VendorAViewerFaults, Generation1FourInputTypeNeverInitialises) {
    for (const char* type : {kGen1, kGen1x4}) {
        Camera camera(type);
        std::string error;
        EXPECT_EQ(AxisParser().parseInitRequest(0, FixtureLoader(pictureBytes(400, "\xFF\xD8\xFF\xE0")),
                                                camera.get(), error),
                  0)
            << type << ": " << error;
        EXPECT_EQ(idOf(camera->getApi()), type);
    }
}

TEST(VendorAViewerFaults, PresetsAddedTwice) {
    Camera camera(kPanasonic);
    std::string error;
    PanasonicParser parser;
    ASSERT_EQ(parser.parseInitRequest(0, FixtureLoader("ModelName: WV-NS202A\nFunction: 1f\nFunction: 1d\n"),
                                      camera.get(), error),
              0);
    EXPECT_EQ(presetsOf(camera.get()), numbered(9));
    ASSERT_EQ(parser.parseInitRequest(0, FixtureLoader("NAME=WV-NS202A"), camera.get(), error), 0);
    EXPECT_EQ(presetsOf(camera.get()), numbered(9));
}

TEST(VendorAViewerHostile, RepliesGiveAResult) {
    std::mt19937 random(38);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string replies[] = {
        noise,
        "root.Brand.ProdShortName=" + std::string(1 << 20, 'M') + "\n" + kSources1,
        "root.ImageSource.NbrOfSources=1\0\n="s,
        "root.ImageSource.NbrOfSources=99999999999\n",
        std::string(kSources1) + "root.PTZ.PresetPos.P2147483647.Label=Last\n",
        "ModelName:\nFunction: 1\n\0NAME=\n"s,
        "",
    };
    for (const std::string& reply : replies) {
        for (const char* type : {kGen3x4, kGen1x4, kPanasonic, kPanasonicV1, "CNBIpCamera"}) {
            Camera camera(type);
            std::string error;
            const FixtureLoader loader(reply);
            const int axis = AxisParser().parseInitRequest(0, loader, camera.get(), error);
            EXPECT_TRUE(axis == 0 || axis == -1 || axis == -2 || axis == 1) << axis;
            const int panasonic = PanasonicParser().parseInitRequest(0, loader, camera.get(), error);
            EXPECT_TRUE(panasonic == 0 || panasonic == -1 || panasonic == -2) << panasonic;
            EXPECT_EQ(CNBParser().parseInitRequest(0, loader, camera.get(), error), 2);
        }
    }
    // A preset counted from 0 whose camera number would pass an int's range is left out.
    Camera camera(kGen3);
    std::string error;
    ASSERT_EQ(AxisParser().parseInitRequest(
                  0, FixtureLoader(std::string(kSources1) + "root.PTZ.PresetPos.P2147483647.Label=Last\n"),
                  camera.get(), error),
              0);
    EXPECT_EQ(camera->getChildrenCount(), 0);
}

TEST(QNParser, GetPair) {
    struct Case {
        const char* text;
        const char* separator;
        int result;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"key=value", "=", 0, "key", "value"},
        {" key \t= value\r\n", "=", 0, "key", "value"},
        {"a=b=c", "=", 0, "a", "b=c"},
        {"key = ", "=", 0, "key", ""},
        {"name: value", ": ", 0, "name", "value"},
        {"novalue", "=", -1, "kept", "kept"},
        {"=value", "=", -2, "kept", "kept"},
        {"key=", "=", -3, "kept", "kept"},
        {"=", "=", -2, "kept", "kept"},
        {"", "=", -1, "kept", "kept"},
        {"key=value", "", -1, "kept", "kept"},
    };
    for (const Case& c : cases) {
        std::string first = "kept", second = "kept";
        EXPECT_EQ(QNParser::getPair(c.text, c.separator, first, second), c.result) << '"' << c.text << '"';
        EXPECT_EQ(first, c.first) << c.text;
        EXPECT_EQ(second, c.second) << c.text;
    }
}

TEST(QNParser, Components) {
    EXPECT_EQ(QNParser::components("a\n\nb\n", "\n"), (std::vector<std::string_view>{"a", "", "b", ""}));
    EXPECT_EQ(QNParser::components("abc", ""), (std::vector<std::string_view>{"abc"}));
    EXPECT_EQ(QNParser::componentsAtWhiteSpace(" a\tb\r\n"),
              (std::vector<std::string_view>{"", "a", "b", "", ""}));
}

TEST(LoaderView, HeaderFieldsInAnyCase) {
    const FixtureLoader loader("", {{"Content-Type", "text/plain"}, {"X-Fixture", "1"}});
    ASSERT_TRUE(loader.headerField("content-type"));
    EXPECT_EQ(*loader.headerField("CONTENT-TYPE"), "text/plain");
    EXPECT_EQ(loader.headerField("Content-Length"), nullptr);
}

}  // namespace
}  // namespace VendorA
