// Camera types built from JSON definitions: what a base and a derived definition give, the edge
// cases of the format, the definitions that fail, and the collection that loads both stored forms.
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApi.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApiColl.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace QNLib::Devices {
namespace {

// Builds camera types from definition text and reads them back through the IHttpApi getters. The
// small helpers turn a getter's out parameter or container into a plain value that an expectation
// can compare. Fixtures on disk serve the tests of a full base and a definition derived from it,
// while definition() wraps short request arrays for the single edge cases. Those types live and
// die inside their test. The collection test differs: it files its types in the process-wide
// DeviceApiFactory, so it registers the start-up types first and compares the camera count with
// the one taken before loading.
std::string fixture(const std::string& name) {
    return QNTest::readText(QNTest::dataFile("devices", name));
}

// A missing request is reported with its id but does not stop the test: a fatal ASSERT needs a
// function returning void, and this one has to hand back a value. The caller then compares a
// request the type never filled.
HttpApiRequest requestOf(const IHttpApi& api, int id) {
    HttpApiRequest request;
    EXPECT_TRUE(api.getRequest(id, request)) << id;
    return request;
}

// find() answers 0 on success. Anything else becomes null here, so a test for an absent capability
// is a plain comparison with nullptr.
const Capability* capabilityOf(const IHttpApi& api, ParamName code) {
    const Capability* capability = nullptr;
    return api.getCapabilities()->find(code, capability) == 0 ? capability : nullptr;
}

// Asks for ids one by one, because the interface has no list of them. The range has to reach
// beyond the highest id a definition can name (ptzGotoPreset, 222). arRootProbe is left out, so
// whether a type answers it does not affect the compared sets.
std::set<int> requestIds(const IHttpApi& api) {
    std::set<int> ids;
    for (int id = 0; id < 400; ++id) {
        if (id != arRootProbe && api.hasRequest(id)) ids.insert(id);
    }
    return ids;
}

// A parser counts only if the call answers 0 and also sets the pointer; one without the other
// gives false.
bool hasParser(const IHttpApi& api, int id) {
    std::shared_ptr<Network::Parser::IInitRequestParser> parser;
    return api.getInitRequestParser(id, parser) == 0 && parser != nullptr;
}

// Keeps the order of the type's own container, so the expected lists check the sorting as well as
// the sizes: 320x240 (76,800 pixels) comes before 640x480 (307,200) and 1280x720 (921,600). The
// pointer must not be null, which OptionalPartsAbsent checks for a type without resolutions.
std::vector<std::pair<int, int>> sizesOf(const IHttpApi& api) {
    std::vector<std::pair<int, int>> sizes;
    for (const Resolution& r : *api.getResolutions()) sizes.emplace_back(r.width, r.height);
    return sizes;
}

// Reads back the whole base fixture, which the derived test and the collection test build on. A
// change to the fixture file therefore has to be followed in those tests too.
TEST(DynamicJsonCamera, BaseDefinitionFillsTheType) {
    const DynamicJsonCamera type(fixture("fixture-base.json"));
    EXPECT_EQ(type.getDeviceType(), "Fixture.Base");
    EXPECT_EQ(type.getFriendlyName(), "Fixture | Base Camera");
    EXPECT_EQ(type.getModelName(), "Base Camera");
    EXPECT_EQ(type.getCategory(), DeviceCategory::Camera);
    EXPECT_FALSE(type.isHidden());
    EXPECT_FALSE(type.hasRecordedVideo());
    EXPECT_EQ(type.getDefaultUserName(), "fixture-user");
    EXPECT_EQ(type.getDefaultPassword(), "fixture-pass");
    EXPECT_EQ(type.getBonjourPrefixes(), (std::vector<std::string>{"FixtureCam", "FXC-"}));

    // The whole set is compared, so a request the type added by itself would fail here just as a
    // lost one would. The ids 0 and 1 are the words init0 and init1.
    EXPECT_EQ(requestIds(type), (std::set<int>{0, 1, arGetJpeg, arPtzUp, arPtzGotoPreset}));
    const HttpApiRequest snapshot = requestOf(type, arGetJpeg);
    // The path of a "url" key gets the prefix {15}://{3}:{9}. The numbered places remain in the
    // template at this stage; the type does not fill them.
    EXPECT_EQ(snapshot.url, "{15}://{3}:{9}/fixture/snapshot.jpg");
    EXPECT_EQ(snapshot.mode, RequestMode::One);
    EXPECT_EQ(snapshot.getMethodName(), "GET");
    const HttpApiRequest preset = requestOf(type, arPtzGotoPreset);
    EXPECT_EQ(preset.body, "preset={1}");
    EXPECT_EQ(preset.getMethodName(), "POST");
    // The same header name occurs twice and both entries survive in order, so headers must stay a
    // list; a map would lose one of them.
    EXPECT_EQ(preset.headers, (std::vector<HttpHeader>{{"X-Fixture", "{2}"}, {"X-Fixture", "second"}}));

    EXPECT_TRUE(hasParser(type, 0));
    EXPECT_TRUE(hasParser(type, 1));
    // Starts out null to show that a request without a parser answers -1 and leaves the caller's
    // pointer alone.
    std::shared_ptr<Network::Parser::IInitRequestParser> untouched;
    EXPECT_EQ(type.getInitRequestParser(arGetJpeg, untouched), -1);
    EXPECT_EQ(untouched, nullptr);

    // The count and the presence of each code together prove that the type has exactly these
    // capabilities; either check alone would let an extra or a missing one pass.
    const std::set<int> codes = {Name, Address, Port, Protocol, UserName, Password, InputChannel};
    EXPECT_EQ(type.getCapabilities()->size(), static_cast<int>(codes.size()));
    for (int code : codes) EXPECT_NE(capabilityOf(type, static_cast<ParamName>(code)), nullptr) << code;
    // The default login is kept in two places, the type's own getters and the defaults of the
    // capabilities, and both have to agree with the definition.
    EXPECT_EQ(capabilityOf(type, UserName)->getDefaultString(), "fixture-user");
    EXPECT_EQ(capabilityOf(type, Password)->getDefaultString(), "fixture-pass");
    EXPECT_EQ(capabilityOf(type, Protocol)->getDefaultString(), "http");
    const Capability* channel = capabilityOf(type, InputChannel);
    EXPECT_EQ(channel->getKind(), Capability::Kind::Int);
    EXPECT_EQ(channel->getDefaultInt(), 1);
    EXPECT_TRUE(channel->isOptional());

    EXPECT_EQ(sizesOf(type), (std::vector<std::pair<int, int>>{{640, 480}, {1280, 720}}));
    // The container runs from the smallest area to the largest, so begin() is 640x480 and rbegin()
    // is 1280x720. The first carries a name made from its width and height, the second a word of
    // its own.
    EXPECT_EQ(type.getResolutions()->begin()->name, "640x480");
    EXPECT_EQ(type.getResolutions()->rbegin()->name, "hd");
    EXPECT_EQ(type.getPtzCapabilities(), 8 | 64);
    // A preset without a name shows its id instead, hence the pair p2, p2.
    EXPECT_EQ(type.getPtzPresets(), (std::vector<PtzPreset>{{"p1", "Door"}, {"p2", "p2"}}));
    // The count stands for presets known only by number. This type lists its presets, so the count
    // stays 0 although there are two of them.
    EXPECT_EQ(type.getPtzPresetCount(), 0);
}

// The two-argument constructor begins with what the base holds and then applies the derived text.
// The parts do not combine alike: requests and capabilities are replaced by id or code, presets
// are added to the list, and a few values come from the base alone.
TEST(DynamicJsonCamera, DerivedDefinitionStartsFromItsBase) {
    const DynamicJsonCamera base(fixture("fixture-base.json"));
    const DynamicJsonCamera derived(base, fixture("fixture-derived.json"));
    EXPECT_EQ(derived.getDeviceType(), "Fixture.Derived");
    EXPECT_EQ(derived.getFriendlyName(), "Fixture | Derived Camera");
    EXPECT_EQ(derived.getModelName(), "Base Camera");
    // The base is not hidden, so this flag belongs to the derived definition.
    EXPECT_TRUE(derived.isHidden());
    // Defaults and Bonjour prefixes come from the base alone.
    EXPECT_EQ(derived.getDefaultUserName(), "fixture-user");
    EXPECT_EQ(derived.getDefaultPassword(), "fixture-pass");
    EXPECT_EQ(capabilityOf(derived, Password)->getDefaultString(), "fixture-pass");
    EXPECT_EQ(derived.getBonjourPrefixes(), base.getBonjourPrefixes());

    // Restated requests replace those of the same id, so the set of ids does not grow.
    EXPECT_EQ(requestIds(derived), requestIds(base));
    // URL and mode both change, from a single reply over HTTP to an RTP stream, so nothing of the
    // base's snapshot request shows through.
    const HttpApiRequest stream = requestOf(derived, arGetJpeg);
    EXPECT_EQ(stream.url, "rtsp://{3}:{86}/fixture/stream");
    EXPECT_EQ(stream.mode, RequestMode::Rtp);
    EXPECT_EQ(requestOf(derived, 0).url, "{15}://{3}:{9}/fixture/derived-init0");
    // Restating init0 without "response" keeps the base's parser.
    EXPECT_TRUE(hasParser(derived, 0));
    EXPECT_TRUE(hasParser(derived, 1));

    EXPECT_NE(capabilityOf(derived, RtspDriver), nullptr);
    const Capability* rtspPort = capabilityOf(derived, PortRTSP);
    ASSERT_NE(rtspPort, nullptr);
    EXPECT_EQ(rtspPort->getKind(), Capability::Kind::Int);
    EXPECT_EQ(rtspPort->getDefaultInt(), 554);
    const Capability* channel = capabilityOf(derived, InputChannel);
    // The base had 1 here and marked the capability optional.
    EXPECT_EQ(channel->getDefaultInt(), 4);
    EXPECT_FALSE(channel->isOptional());  // replaced, not merged
    EXPECT_NE(capabilityOf(derived, StreamUri), nullptr);

    // 480 x 640 has the area of 640 x 480, which stays.
    EXPECT_EQ(sizesOf(derived), (std::vector<std::pair<int, int>>{{320, 240}, {640, 480}, {1280, 720}}));
    // PTZ flags that the derived type does not change are those of the base, while the preset p3
    // is appended behind the inherited two.
    EXPECT_EQ(derived.getPtzCapabilities(), base.getPtzCapabilities());
    EXPECT_EQ(derived.getPtzPresets(),
              (std::vector<PtzPreset>{{"p1", "Door"}, {"p2", "p2"}, {"p3", "Yard"}}));

    // The base is a separate object and keeps what it had.
    EXPECT_EQ(requestOf(base, arGetJpeg).url, "{15}://{3}:{9}/fixture/snapshot.jpg");
    EXPECT_EQ(capabilityOf(base, RtspDriver), nullptr);
    EXPECT_EQ(base.getResolutions()->size(), 2u);
    EXPECT_EQ(base.getPtzPresets().size(), 2u);
}

// A minimal base definition around the given request array and extra keys.
std::string definition(const std::string& requests, const std::string& extra = "") {
    // The requests are given without the array's brackets, and the comma before the extra keys is
    // written only if there are some, since JSON allows none before a closing brace. With
    // kSnapshot and "hidden": 0 the text ends in ...}], "hidden": 0}.
    return R"({"name": "Fixture.Case", "friendlyName": "Fixture | Case", "requests": [)" + requests + "]" +
           (extra.empty() ? "" : ", " + extra) + "}";
}

// One row of the parameterised test: a complete definition and the expectations to run on the type
// built from it.
struct FormatCase {
    // Becomes the last part of the test's name, so it has to be unique within the table and made
    // of letters and digits, as GoogleTest demands.
    const char* name;
    std::string definition;
    std::function<void(const DynamicJsonCamera&)> check;
};

// Needs no set-up of its own; it only ties the parameter type to the test.
class DefinitionFormat : public testing::TestWithParam<FormatCase> {};

// The constructor runs outside any expectation, so a definition that throws fails its own case and
// leaves the others running.
TEST_P(DefinitionFormat, ReadsTheKey) {
    const DynamicJsonCamera type(GetParam().definition);
    GetParam().check(type);
}

// The smallest usable request, for cases about keys other than "requests".
const std::string kSnapshot = R"({"name": "getJpeg", "url": "/s.jpg"})";

// Each row runs as a test of its own, for example Cases/DefinitionFormat.ReadsTheKey/HiddenOne,
// and can be selected by that name.
INSTANTIATE_TEST_SUITE_P(
    Cases, DefinitionFormat,
    testing::Values(
        FormatCase{"ModeAbsentIsOne", definition(kSnapshot),
                   [](const auto& t) { EXPECT_EQ(requestOf(t, arGetJpeg).mode, RequestMode::One); }},
        FormatCase{"UnknownModeIsOne", definition(R"({"name": "getJpeg", "url": "/s", "mode": "MJPEG"})"),
                   [](const auto& t) { EXPECT_EQ(requestOf(t, arGetJpeg).mode, RequestMode::One); }},
        FormatCase{"ModeWords", definition(R"({"name": "getJpeg", "url": "/s", "mode": "stream"},
                                 {"name": "getAudio", "url": "/a", "mode": "tcp"},
                                 {"name": "RTSP", "url": "/r", "mode": "rtp"})"),
                   [](const auto& t) {
                       // These words are lower case and are matched exactly, so "MJPEG" in the
                       // case above falls back to One. Contrast requestModeFromWord, which answers
                       // -1 for a word it does not know.
                       EXPECT_EQ(requestOf(t, arGetJpeg).mode, RequestMode::Stream);
                       EXPECT_EQ(requestOf(t, arGetAudio).mode, RequestMode::Tcp);
                       EXPECT_EQ(requestOf(t, arRtsp).mode, RequestMode::Rtp);
                   }},
        FormatCase{
            "LaterRequestOfOneNameWins",
            definition(R"({"name": "getJpeg", "url": "/first"}, {"name": "getJpeg", "url": "/second"})"),
            [](const auto& t) { EXPECT_EQ(requestOf(t, arGetJpeg).url, "{15}://{3}:{9}/second"); }},
        FormatCase{"AbsoluteRtspUrlAddsRtspCapabilities",
                   definition(R"({"name": "RTSP", "absurl": "rtsp://{3}:{86}/live"})"),
                   [](const auto& t) {
                       // An "absurl" is taken as it stands, without the prefix that "url" gets.
                       EXPECT_EQ(requestOf(t, arRtsp).url, "rtsp://{3}:{86}/live");
                       EXPECT_NE(capabilityOf(t, RtspDriver), nullptr);
                       EXPECT_NE(capabilityOf(t, PortRTSP), nullptr);
                   }},
        FormatCase{"CapitalSchemeOrHttpAddsNone", definition(R"({"name": "RTSP", "absurl": "RTSP://{3}/live"},
                                 {"name": "getJpeg", "absurl": "http://{3}/s.jpg"})"),
                   [](const auto& t) {
                       EXPECT_EQ(requestOf(t, arGetJpeg).url, "http://{3}/s.jpg");
                       EXPECT_EQ(capabilityOf(t, RtspDriver), nullptr);
                       EXPECT_EQ(capabilityOf(t, PortRTSP), nullptr);
                   }},
        FormatCase{"HiddenOne", definition(kSnapshot, R"("hidden": 1)"),
                   [](const auto& t) { EXPECT_TRUE(t.isHidden()); }},
        FormatCase{"HiddenTextOne", definition(kSnapshot, R"("hidden": " 1 ")"),
                   [](const auto& t) { EXPECT_TRUE(t.isHidden()); }},
        FormatCase{"HiddenTrueIsNoInteger", definition(kSnapshot, R"("hidden": true)"),
                   [](const auto& t) { EXPECT_FALSE(t.isHidden()); }},
        FormatCase{"HiddenZero", definition(kSnapshot, R"("hidden": 0)"),
                   [](const auto& t) { EXPECT_FALSE(t.isHidden()); }},
        FormatCase{
            "PtzCapsAndNumberedPresets",
            definition(kSnapshot, R"("ptz": {"caps": "Continuous8|ContinuousZoom|Presets", "presets": "9"})"),
            [](const auto& t) {
                // Continuous8 gives 3 and the other two words together 68, which makes 71. The
                // preset count arrives as the text "9" and is still read as a number.
                EXPECT_EQ(t.getPtzCapabilities(), 71);
                EXPECT_EQ(t.getPtzPresetCount(), 9);
                EXPECT_TRUE(t.getPtzPresets().empty());
            }},
        FormatCase{"PresetListIgnoresTheCount",
                   definition(kSnapshot, R"("ptz": {"presets": 5, "presetsEnum": [{"id": "1"}, {"id": "2"},
                     {"id": "3"}, {"id": "4"}, {"id": "5"}, {"id": "6"}, {"id": "7"}, {"id": "8", "name": "Gate"}]})"),
                   [](const auto& t) {
                       // As soon as single presets are listed, the list wins: the stated 5 is
                       // dropped, and all eight entries are kept rather than the first five.
                       EXPECT_EQ(t.getPtzPresetCount(), 0);
                       ASSERT_EQ(t.getPtzPresets().size(), 8u);
                       EXPECT_EQ(t.getPtzPresets()[0], PtzPreset("1", "1"));
                       EXPECT_EQ(t.getPtzPresets()[7], PtzPreset("8", "Gate"));
                   }},
        FormatCase{"PresetCountNotAnInteger", definition(kSnapshot, R"("ptz": {"presets": "many"})"),
                   [](const auto& t) { EXPECT_EQ(t.getPtzPresetCount(), 0); }},
        FormatCase{"EqualAreaKeepsTheFirstSize",
                   definition(kSnapshot,
                              R"("resolutions": [{"w": 320, "h": 240}, {"w": 240, "h": 320, "cmd": "p"}])"),
                   [](const auto& t) {
                       // Both sizes cover 76,800 pixels and sizes are told apart by area, so the
                       // second is dropped together with its "cmd". The fatal check guards the
                       // begin() below, which must not be read on an empty container.
                       ASSERT_EQ(t.getResolutions()->size(), 1u);
                       EXPECT_EQ(t.getResolutions()->begin()->width, 320);
                       EXPECT_EQ(t.getResolutions()->begin()->name, "320x240");
                   }},
        FormatCase{"OptionalPartsAbsent", definition(kSnapshot),
                   [](const auto& t) {
                       // A type without resolutions hands out an empty container, not null, so
                       // callers such as sizesOf may iterate without asking.
                       ASSERT_NE(t.getResolutions(), nullptr);
                       EXPECT_TRUE(t.getResolutions()->empty());
                       EXPECT_EQ(t.getModelName(), "");
                       EXPECT_EQ(t.getDefaultUserName(), "");
                       EXPECT_TRUE(t.getBonjourPrefixes().empty());
                       EXPECT_FALSE(hasParser(t, arGetJpeg));
                       EXPECT_EQ(t.getPtzCapabilities(), 0);
                       // The user name capability exists even if the definition gives no default
                       // login; its default is then empty.
                       EXPECT_EQ(capabilityOf(t, UserName)->getDefaultString(), "");
                   }},
        FormatCase{
            "UnknownParamNameIsCodeZero",
            definition(kSnapshot, R"("capabilities": [{"param": "NoSuchParameter", "kind": "String"}])"),
            [](const auto& t) { EXPECT_NE(capabilityOf(t, static_cast<ParamName>(0)), nullptr); }},
        FormatCase{"NumbersAsTextOrNumber",
                   definition(kSnapshot, R"("resolutions": [{"w": "800", "h": 600}])"),
                   [](const auto& t) {
                       // The width is given as text and the height as a number, and both end up as
                       // integers.
                       EXPECT_EQ(sizesOf(t), (std::vector<std::pair<int, int>>{{800, 600}}));
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

// A definition that lacks a required part must not yield a half-filled type. The rows state one
// mistake each, so that a row which stops throwing points at the check that was lost.
TEST(DynamicJsonCamera, DefinitionsThatFailThrow) {
    // Left open inside the "rules" array: a row appends one rule and then closes the array, the
    // response and the request with ]}}. In a raw string \n stays two characters, which the JSON
    // reader turns into the line break.
    const std::string response = R"("response": {"parser": "textNameValuePairs", "lineSeparator": "\n",
                                      "pairSeparator": "=", "rules": [)";
    const std::pair<const char*, std::string> cases[] = {
        {"malformed JSON", R"({"name": "Fixture.Bad", )"},
        {"no requests", R"({"name": "Fixture.Bad", "friendlyName": "Fixture | Bad"})"},
        {"no name", R"({"friendlyName": "Fixture | Bad", "requests": []})"},
        {"no friendly name", R"({"name": "Fixture.Bad", "requests": []})"},
        {"request without name", definition(R"({"url": "/x"})")},
        {"request without url", definition(R"({"name": "getJpeg"})")},
        {"header without value",
         definition(R"({"name": "getJpeg", "url": "/x", "headers": [{"name": "A"}]})")},
        {"width not an integer", definition(kSnapshot, R"("resolutions": [{"w": "wide", "h": 480}])")},
        {"resolution without height", definition(kSnapshot, R"("resolutions": [{"w": 640}])")},
        {"preset without id", definition(kSnapshot, R"("ptz": {"presetsEnum": [{"name": "Door"}]})")},
        {"capability without kind", definition(kSnapshot, R"("capabilities": [{"param": "Name"}])")},
        {"choice without id",
         definition(kSnapshot, R"("capabilities": [{"param": "Name", "kind": "StringEnum", "enum": [{}]}])")},
        {"response without rules",
         definition(R"({"name": "init0", "url": "/i", "response": {"parser": "textNameValuePairs",
                        "lineSeparator": "\n", "pairSeparator": "="}})")},
        {"response without separators",
         definition(
             R"({"name": "init0", "url": "/i", "response": {"parser": "textNameValuePairs", "rules": []}})")},
        {"rule without value", definition(R"({"name": "init0", "url": "/i", )" + response +
                                          R"({"rule": "setParamValue", "filter": "a", "param": "Name"}]}})")},
        {"setPtz without words",
         definition(R"({"name": "init0", "url": "/i", )" + response + R"({"rule": "setPtz"}]}})")},
        {"filter that is no expression",
         definition(R"({"name": "init0", "url": "/i", )" + response +
                    R"({"rule": "setParamValue", "filter": "(", "param": "Name", "value": "_1"}]}})")},
        {"nested too deeply", std::string(500, '[') + std::string(500, ']')},
    };
    for (const auto& [what, text] : cases) {
        // The braces matter. With round brackets the statement would declare a new variable called
        // text instead of building a type from the definition.
        EXPECT_THROW(DynamicJsonCamera{text}, std::exception) << what;
    }
    const DynamicJsonCamera base(fixture("fixture-base.json"));
    // The type's own name is the one thing a base cannot supply, even if the derived text has a
    // friendly name.
    EXPECT_THROW(DynamicJsonCamera(base, R"({"friendlyName": "Fixture | No Name"})"), std::exception);
    // Looking up the base's name parses the text as well, so truncated JSON already fails here,
    // before a type is built.
    EXPECT_THROW(DynamicJsonCamera::getBaseClass("{\"baseClass\": "), std::exception);
    // A derived definition may leave out everything but its name.
    const DynamicJsonCamera bare(base, R"({"name": "Fixture.Bare"})");
    EXPECT_EQ(requestIds(bare), requestIds(base));
    EXPECT_EQ(bare.getFriendlyName(), base.getFriendlyName());
}

// A wrong word, unlike a missing key, stops a debug build with a message. Where assertions are
// compiled out, EXPECT_DEBUG_DEATH merely runs the statement, so there these definitions have to
// load without throwing.
TEST(DynamicJsonCamera, UnknownNamesAreBrokenBuiltInData) {
    EXPECT_DEBUG_DEATH(DynamicJsonCamera{definition(R"({"name": "ptzSideways", "url": "/x"})")},
                       "unknown request name");
    EXPECT_DEBUG_DEATH(DynamicJsonCamera{definition(R"({"name": "init0", "url": "/i", "response": {
                           "parser": "xml", "lineSeparator": "\n", "pairSeparator": "=", "rules": []}})")},
                       "unknown parser type");
    // Parser and separators are valid here, which leaves the rule's name as the only thing to
    // stumble over.
    EXPECT_DEBUG_DEATH(DynamicJsonCamera{definition(R"({"name": "init0", "url": "/i", "response": {
                           "parser": "textNameValuePairs", "lineSeparator": "\n", "pairSeparator": "=",
                           "rules": [{"rule": "setEverything"}]}})")},
                       "unknown rule name");
}

TEST(DynamicJsonCamera, RequestNamesMapToIds) {
    // The numbered words take a single digit: initN is N and oinitN is 20 + N, so oinit9 gives 29
    // while init10 is unknown. Case counts, as "getjpeg" and "rtsp" show, and -1 stands for no
    // such request.
    const std::pair<const char*, int> cases[] = {
        {"init0", 0},
        {"init9", 9},
        {"oinit0", 20},
        {"oinit9", 29},
        {"getJpeg", 101},
        {"getAudio", 103},
        {"getLiveId", 116},
        {"RTSP", 129},
        {"ptzUp", 200},
        {"ptzDownRight", 207},
        {"ptzZoomOut", 209},
        {"ptzZoomStop", 211},
        {"ptzGotoPreset", 222},
        {"init10", -1},
        {"getjpeg", -1},
        {"rtsp", -1},
        {"", -1},
    };
    for (const auto& [name, id] : cases) EXPECT_EQ(DynamicJsonCamera::enumOfRequest(name), id) << name;
}

// Nothing here takes the loaded types out of the factory again. The count at the end supposes that
// Fixture.Base was not registered earlier in the same process, because a known name would be
// skipped.
TEST(DynamicJsonCollection, LoadsBothStoredFormsAndSkipsWhatItCannotUse) {
    // Has to run before the loading, since the "Foscam" entry below is a duplicate only once the
    // brand table's types are registered.
    registerDeviceTypes();
    const std::string base64 = fixture("fixture-base.json.b64");
    const std::string derived = fixture("fixture-derived.json");
    const std::string malformed = fixture("fixture-malformed.json");
    const std::string orphan = fixture("fixture-unknown-base.json");
    const std::string duplicate = fixture("fixture-duplicate.json");
    // A name an earlier source registered (the brand table's hidden row) is skipped too.
    const std::string taken = R"({"name": "Foscam", "friendlyName": "Fixture | Taken", "requests": []})";
    // Derived on the base that the earlier entry failed to provide: skipped without a word.
    const std::string derivedOnMalformed = R"({"name": "Fixture.Child", "baseClass": "Fixture.Malformed"})";
    // The flag is true for text stored as base64 and false for plain JSON. The order counts: the
    // base stands before the type derived from it, and the duplicate comes after the entry whose
    // name it repeats.
    const DynamicJsonDefinition definitions[] = {
        {base64, true},     {derived, false}, {malformed, false},          {orphan, false},
        {duplicate, false}, {taken, false},   {derivedOnMalformed, false},
    };
    // Both are taken before loading: the pointer to prove that the registered type is still the
    // same object afterwards, the count to measure only what this test adds.
    const IHttpApi* foscam = DeviceApiFactory::getApi("Foscam");
    const int listedBefore = DeviceApiFactory::getApiCount(DeviceCategory::Camera);

    // Must exist before the call below, or the messages of the loading would be missed.
    QNTest::LogCapture log;
    loadDynamicJsonCameras(definitions);

    const IHttpApi* baseType = DeviceApiFactory::getApi("Fixture.Base");
    // Fatal, because the following lines read through the pointer.
    ASSERT_NE(baseType, nullptr);
    EXPECT_EQ(baseType->getFriendlyName(), "Fixture | Base Camera");  // not the duplicate's
    EXPECT_EQ(DeviceApiFactory::getApis().count("Fixture.Base"), 1u);
    const IHttpApi* derivedType = DeviceApiFactory::getApi("Fixture.Derived");
    ASSERT_NE(derivedType, nullptr);
    // A hidden type is still found by getApi(), as just seen, but it is filed apart from the
    // listed ones.
    EXPECT_EQ(DeviceApiFactory::getHiddenApis().count("Fixture.Derived"), 1u);
    EXPECT_EQ(derivedType->getBonjourPrefixes(), baseType->getBonjourPrefixes());
    EXPECT_EQ(requestOf(*derivedType, arGetJpeg).url, "rtsp://{3}:{86}/fixture/stream");
    EXPECT_EQ(DeviceApiFactory::getApi("Fixture.Orphan"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApi("Fixture.Malformed"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApi("Fixture.Child"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApi("Foscam"), foscam);
    // Two types were added, yet the count rises by one: the hidden Fixture.Derived is not part of
    // it.
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::Camera), listedBefore + 1);

    // One line for the malformed definition, with its text but not its password; nothing for the
    // definitions skipped on purpose.
    int malformedLines = 0;
    for (const std::string& line : log.lines()) {
        if (line.find("Fixture.Malformed") != std::string::npos) ++malformedLines;
        // Looks at all captured lines, not just the one about the malformed definition, so a
        // password in any other message would fail too.
        EXPECT_EQ(line.find("fixture-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find("Fixture.Orphan"), std::string::npos) << line;
        EXPECT_EQ(line.find("Fixture.Child"), std::string::npos) << line;
    }
    EXPECT_EQ(malformedLines, 1);

    // The program's own list of definitions is empty, so this test has to bring its own array to
    // exercise the loader.
    EXPECT_TRUE(builtInDynamicJsonDefinitions().empty());
}

}  // namespace
}  // namespace QNLib::Devices
