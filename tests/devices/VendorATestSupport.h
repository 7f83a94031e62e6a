// What the tests of the makers' types share: the eleven Axis, CNB, Mobotix and Panasonic types by
// id, the fixtures of tests/devices/data/<maker>/, a loader view over a fixture for the viewer's
// parsers, a capability list as text, and the checks of a camera container after a parser read a
// reply into it.
#pragma once

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/Axis/AxisIpCameras.h"
#include "QNLib/Devices/CNB/CNBIpCamera.h"
#include "QNLib/Devices/Mobotix/MobotixIpCameras.h"
#include "QNLib/Devices/Panasonic/PanasonicIpCameras.h"
#include "tests/support/TestSupport.h"
#include "viewer/Classes/ObjC/QNIObjCUrlLoaderView.h"

namespace VendorA {

using namespace QNLib;

// The eleven types, in the order of their Parts.
inline const std::vector<std::pair<std::string, IHttpApi*>>& types() {
    static const std::vector<std::pair<std::string, IHttpApi*>> all = {
        {"Axis.IpCamera.VAPIX3", AxisVapix3IpCamera::instance()},
        {"Axis.IpCamera.VAPIX3.4channels", AxisVapix3IpCamera4Channels::instance()},
        {"Axis.IpCamera.VAPIX2", AxisVapix2IpCamera::instance()},
        {"Axis.IpCamera.VAPIX2.4channels", AxisVapix2IpCamera4Channels::instance()},
        {"Axis.IpCamera.VAPIX1", AxisVapix1IpCamera::instance()},
        {"Axis.IpCamera.VAPIX1.4channels", AxisVapix1IpCamera4Channels::instance()},
        {"CNBIpCamera", CNBIpCamera::instance()},
        {"MobotixIpCamera", MobotixIpCamera::instance()},
        {"MobotixIpCamera.M24", MobotixIpCameraM24::instance()},
        {"Panasonic.IpCamera.New", PanasonicNewIpCamera::instance()},
        {"Panasonic.IpCamera.Old", PanasonicOldIpCamera::instance()},
    };
    return all;
}

// The type of that id in a list of types by id; null for "" (a camera without a type) and any
// other text.
inline IHttpApi* typeIn(const std::vector<std::pair<std::string, IHttpApi*>>& list, const std::string& id) {
    for (const auto& [name, api] : list)
        if (name == id) return api;
    return nullptr;
}

inline IHttpApi* typeById(const std::string& id) {
    return typeIn(types(), id);
}

inline std::string idOf(const IHttpApi* api) {
    return api ? api->getDeviceType() : std::string();
}

// A reply text: "@maker/file" is that file of tests/devices/data/, anything else itself.
inline std::string replyText(const std::string& reply) {
    if (reply.rfind('@', 0) == 0) return QNTest::readText(QNTest::dataFile("devices", reply.substr(1)));
    return reply;
}

// The whole reply as the recorder's loaders give it: a header block, then the body.
inline std::string withHead(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A camera bound to a type (none for null), letting go of its presets at the end.
struct BoundCamera {
    explicit BoundCamera(IHttpApi* api) {
        if (api) container->setApi(api);
    }
    ~BoundCamera() { container->releaseChildren(true); }
    Container* operator->() const { return container.get(); }
    Container* get() const { return container.get(); }

    AutoContainer container = Container::create();
};

// A camera of the type with that id (none for "").
struct Camera : BoundCamera {
    explicit Camera(const std::string& type) : BoundCamera(typeById(type)) {}
};

// An expansion table's row applied to a camera: the address http://10.0.0.9:8080, the row's
// "params" by name; the container a request is expanded for, a new preset child with the row's
// "preset" as Id where it has one, else the camera.
inline Container* rowTarget(Container* camera, const boost::property_tree::ptree& row) {
    camera->setParam(Protocol, "http");
    camera->setParam(Address, "10.0.0.9");
    camera->setParamInt(Port, 8080);
    if (const auto params = row.get_child_optional("params"))
        for (const auto& [name, value] : *params) camera->setParam(paramNameFromString(name), value.data());
    const auto preset = row.get_optional<std::string>("preset");
    if (!preset) return camera;
    Container* child = camera->addNewChild();
    child->setParam(Id, *preset);
    return child;
}

// What a container should hold after a parser read a reply into it.
struct Outcome {
    using Params = std::vector<std::pair<ParamName, const char*>>;
    using Presets = std::vector<std::pair<int, std::string>>;

    Outcome(int result = 0, const char* type = nullptr, const char* error = nullptr, Params params = {},
            std::optional<Presets> presets = std::nullopt, const char* sizes = nullptr,
            std::vector<ParamName> ownCapabilities = {})
        : result(result),
          type(type),
          error(error),
          params(std::move(params)),
          presets(std::move(presets)),
          sizes(sizes),
          ownCapabilities(std::move(ownCapabilities)) {}

    int result;
    // The type bound afterwards; nullptr: the type it started with.
    const char* type;
    // The error text begins with this; nullptr: not checked.
    const char* error;
    // Parameters and their values; a null value: the parameter is not set.
    Params params;
    // The preset children (Id, Name) in order; nothing: not checked.
    std::optional<Presets> presets;
    // The sizes by their commands in area order, "," between them; nullptr: not checked.
    const char* sizes;
    // Codes the container's own capability list holds.
    std::vector<ParamName> ownCapabilities;
};

inline std::string sizesOf(const Container* c) {
    std::string out;
    for (const Resolution& r : c->getResolutions()) out += (out.empty() ? "" : ",") + r.name;
    return out;
}

inline std::vector<std::pair<int, std::string>> presetsOf(const Container* c) {
    std::vector<std::pair<int, std::string>> out;
    for (int i = 0; i < c->getChildrenCount(); ++i)
        out.emplace_back(c->getChildAt(i)->getParamInt(Id, false), c->getChildAt(i)->getParam(Name, false));
    return out;
}

inline void expectOutcome(const Outcome& want, int result, const std::string& error,
                          const std::string& startType, const Container* camera) {
    EXPECT_EQ(result, want.result);
    EXPECT_EQ(idOf(camera->getApi()), want.type ? want.type : startType);
    if (want.error) {
        EXPECT_EQ(error.substr(0, std::string(want.error).size()), want.error) << error;
    }
    for (const auto& [code, value] : want.params) {
        if (value) {
            EXPECT_EQ(camera->getParam(code, false), value) << paramNameToString(code);
        } else {
            EXPECT_FALSE(camera->hasParam(code, false))
                << paramNameToString(code) << " = " << camera->getParam(code, false);
        }
    }
    if (want.presets) {
        EXPECT_EQ(presetsOf(camera), *want.presets);
    }
    if (want.sizes) {
        EXPECT_EQ(sizesOf(camera), want.sizes);
    }
    for (const ParamName code : want.ownCapabilities)
        EXPECT_TRUE(camera->getOwnCapabilities().contains(code)) << paramNameToString(code);
}

// One reply to an init parser of both sides. The viewer's parser gets the body; the recorder's
// the body after a header block when head is set, else the bytes alone (a picture).
struct ParserCase {
    const char* name;
    const char* type;  // the camera's type at the start ("": none)
    int request;
    std::string reply;
    bool head;
    Outcome recorder;
    // Where the viewer's parser answers otherwise (as its Part lists), how.
    std::optional<Outcome> viewer;
};

inline std::string caseName(const testing::TestParamInfo<ParserCase>& info) {
    return info.param.name;
}

inline std::string joined(std::initializer_list<const char*> lines) {
    std::string out;
    for (const char* line : lines) out += std::string(line) + "\n";
    return out;
}

// A picture of size bytes that begins with the given bytes, the rest filler.
inline std::string pictureBytes(size_t size, std::string start) {
    start.resize(size, 'j');
    return start;
}

inline std::vector<std::pair<int, std::string>> numbered(int count) {
    std::vector<std::pair<int, std::string>> out;
    for (int n = 1; n <= count; ++n) out.emplace_back(n, std::to_string(n));
    return out;
}

constexpr const char* kGen3 = "Axis.IpCamera.VAPIX3";
constexpr const char* kGen3x4 = "Axis.IpCamera.VAPIX3.4channels";
constexpr const char* kGen2 = "Axis.IpCamera.VAPIX2";
constexpr const char* kGen2x4 = "Axis.IpCamera.VAPIX2.4channels";
constexpr const char* kGen1 = "Axis.IpCamera.VAPIX1";
constexpr const char* kGen1x4 = "Axis.IpCamera.VAPIX1.4channels";
constexpr const char* kPanasonic = "Panasonic.IpCamera.New";
constexpr const char* kPanasonicV1 = "Panasonic.IpCamera.Old";
constexpr const char* kNoSources = "Unexpected number of inputs";
constexpr const char* kNoJpeg = "Could not get JPEG image from the camera";
constexpr const char* kViewerNoSources = "Unexpected response from the server\n";
constexpr const char* kSources1 = "root.ImageSource.NbrOfSources=1\n";

// A capability list as text: "Code Kind 'default' [label=value,...]", " optional" when it is.
inline std::string describe(const CapabilityList& list) {
    std::string out;
    for (int i = 0; i < list.size(); ++i) {
        ParamName code;
        const Capability* c = nullptr;
        list.getAt(i, code, c);
        out += (out.empty() ? "" : "; ") + paramNameToString(code) + " " +
               Capability::kindToString(c->getKind());
        const bool number = c->getKind() == Capability::Kind::Int || c->getKind() == Capability::Kind::Bool;
        out += number ? " " + std::to_string(c->getDefaultInt()) : " '" + c->getDefaultString() + "'";
        if (c->getValuesCount() > 0) {
            out += " [";
            for (int v = 0; v < c->getValuesCount(); ++v)
                out += (v ? "," : "") + c->getLabel(v) + "=" + c->getValue(v);
            out += "]";
        }
        if (c->isOptional()) out += " optional";
    }
    return out;
}

inline std::string choicesUpTo(int last) {
    std::string out;
    for (int n = 1; n <= last; ++n) out += (n > 1 ? "," : "") + std::to_string(n) + "=" + std::to_string(n);
    return out;
}

// A finished loader as the viewer's parsers see it: the reply body and its header fields.
class FixtureLoader : public QNIObjCUrlLoaderView {
public:
    explicit FixtureLoader(const std::string& body, QNHeaderFields headers = {})
        : data_(body.begin(), body.end()), headers_(std::move(headers)) {}
    const std::vector<uint8_t>& totalData() const override { return data_; }
    const QNHeaderFields& allResponseHeaderFields() const override { return headers_; }

private:
    std::vector<uint8_t> data_;
    QNHeaderFields headers_;
};

// The replies of Axis cameras to init request 0, with the edge cases of both parsers' Parts.
inline const std::vector<ParserCase>& axisCases() {
    static const std::vector<ParserCase> cases = [] {
        std::vector<ParserCase> c;
        // Sizes, model, motion, G.726 sound at 32000 bit/s and presets; the type's required
        // capabilities get their defaults (Quality, FramesPerSecond, no InputChannel).
        Outcome full{0,
                     nullptr,
                     nullptr,
                     {{ModelName, "Fixture Cam"},
                      {CapsNumberOfInputs, "1"},
                      {Width, "640"},
                      {Height, "480"},
                      {PtzCapabilities, "71"},
                      {NeedMonitorCameraMD, "0"},
                      {NeedAudio, "0"},
                      {AudioCodec, "1"},
                      {IsCamera, "1"},
                      {Quality, "60"},
                      {FramesPerSecond, "5"},
                      {InputChannel, nullptr}},
                     std::vector<std::pair<int, std::string>>{{3, "Gate"}, {5, "Yard"}},
                     "320x240,640x480,D1",
                     {NeedMonitorCameraMD, NeedAudio}};
        Outcome fullViewer = full;
        // Presets counted from 0: one more, and number 0 kept.
        fullViewer.presets = std::vector<std::pair<int, std::string>>{{1, "Home"}, {4, "Gate"}, {5, "Yard"}};
        c.push_back({"ParameterListOfOneSource", kGen3, 0, "@axis/param-list-1.txt", true, full, fullViewer});

        // Four sources: the four-input type, whose InputChannel default is written.
        Outcome four{0,
                     kGen3x4,
                     nullptr,
                     {{CapsNumberOfInputs, "4"},
                      {InputChannel, "0"},
                      {Width, "704"},
                      {Height, "480"},
                      {NeedAudio, "0"},
                      {AudioCodec, nullptr},
                      {IsCamera, "1"}},
                     std::vector<std::pair<int, std::string>>{},
                     "QCIF,CIF,704x480"};
        c.push_back(
            {"FourSourcesMoveToTheFourInputType", kGen3, 0, "@axis/param-list-4.txt", true, four, {}});
        four.type = kGen2x4;
        c.push_back({"FourSourcesOfGeneration2", kGen2, 0, "@axis/param-list-4.txt", true, four, {}});
        Outcome kept{0, nullptr, nullptr, {{CapsNumberOfInputs, "1"}, {InputChannel, "0"}}};
        c.push_back({"FourInputTypeKeepsItWithOneSource", kGen3x4, 0, kSources1, true, kept, {}});
        c.push_back({"FourInputTypeWithFourSources",
                     kGen2x4,
                     0,
                     "root.ImageSource.NbrOfSources=4\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{CapsNumberOfInputs, "4"}}},
                     {}});
        c.push_back({"FourSourcesWithoutAnAxisType", "", 0, "root.ImageSource.NbrOfSources=4\n", true,
                     Outcome{-1, nullptr, nullptr, {{IsCamera, nullptr}}},
                     Outcome{-1, nullptr, nullptr, {}}});
        c.push_back({"TwoSourcesAreAccepted",
                     kGen3,
                     0,
                     "root.ImageSource.NbrOfSources=2\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{CapsNumberOfInputs, "2"}, {IsCamera, "1"}}},
                     {}});
        // Zero sources are accepted; only the viewer stores the 0.
        c.push_back({"ZeroSourcesAreAccepted", kGen3, 0, "root.ImageSource.NbrOfSources=0\n", true,
                     Outcome{0, nullptr, nullptr, {{CapsNumberOfInputs, nullptr}, {IsCamera, "1"}}},
                     Outcome{0, nullptr, nullptr, {{CapsNumberOfInputs, "0"}, {IsCamera, "1"}}}});
        // A key with an empty value: 0 sources to the recorder, no pair to the viewer.
        c.push_back({"SourcesWithoutAValue", kGen3x4, 0, "root.ImageSource.NbrOfSources=\n", true,
                     Outcome{0, nullptr, nullptr, {{CapsNumberOfInputs, nullptr}}},
                     Outcome{-1, nullptr, kViewerNoSources, {}}});

        // No number of sources: generation 3 and 2 one-input cameras try the older generation.
        c.push_back({"ErrorPageMovesGeneration3To2", kGen3, 0, "@axis/not-found.html", true,
                     Outcome{1, kGen2, kNoSources, {{IsCamera, nullptr}}},
                     Outcome{1, kGen2, kViewerNoSources}});
        c.push_back({"PageMovesGeneration2To1", kGen2, 0, "@axis/view-param-page.html", true,
                     Outcome{1, kGen1, kNoSources}, Outcome{1, kGen1, kViewerNoSources}});
        c.push_back({"FourInputTypesAreNotMoved", kGen3x4, 0, "@axis/not-found.html", true,
                     Outcome{-1, nullptr, kNoSources}, Outcome{-1, nullptr, kViewerNoSources}});
        c.push_back({"OnlyRequest0Moves", kGen3, 1, "@axis/not-found.html", true,
                     Outcome{-1, nullptr, kNoSources}, Outcome{-1, nullptr, kViewerNoSources}});

        // Sizes.
        c.push_back(
            {"SizeValueAutoLeaves320x240",
             kGen2,
             0,
             "@axis/view-param-list.txt",
             true,
             Outcome{0, nullptr, nullptr, {{Width, nullptr}, {ModelName, "Fixture Cam 2"}}, {}, "320x240"},
             {}});
        c.push_back({"UnusableSizes",
                     kGen3x4,
                     0,
                     joined({"root.ImageSource.NbrOfSources=1",
                             "root.Properties.Image.Resolution=0x0,x,1x,-640x480,,,99999999999x480"}),
                     true,
                     Outcome{0, nullptr, nullptr, {{Width, nullptr}}, {}, "320x240"},
                     {}});
        c.push_back(
            {"NamedSizesSetNoWidth",
             kGen3,
             0,
             joined({"root.ImageSource.NbrOfSources=1", "root.Properties.Image.Resolution=16CIF,4CIF"}),
             true,
             Outcome{0, nullptr, nullptr, {{Width, nullptr}}, {}, "4CIF,16CIF"},
             {}});
        // Spaces around items: the viewer trims them before it splits.
        c.push_back({"SpacedNamedSize", kGen3, 0,
                     joined({"root.ImageSource.NbrOfSources=1", "root.Properties.Image.Resolution=CIF, D1"}),
                     true, Outcome{0, nullptr, nullptr, {}, {}, "CIF"},
                     Outcome{0, nullptr, nullptr, {}, {}, "CIF,D1"}});

        // Sound.
        const auto sound = [&c](const char* name, const char* enabled, const char* encoding, const char* rate,
                                Outcome outcome) {
            const std::string reply = std::string(kSources1) + "root.Audio.A0.Enabled=" + enabled +
                                      "\nroot.AudioSource.A0.AudioEncoding=" + encoding +
                                      "\nroot.AudioSource.A0.BitRate=" + rate + "\n";
            c.push_back({name, kGen3, 0, reply, true, outcome, {}});
        };
        sound("G726At16000HasNoCodec", "yes", "g726", "16000",
              Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, nullptr}}});
        sound("G726At24000", "true", "g726", "24000",
              Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, "2"}}, {}, nullptr, {NeedAudio}});
        sound("G711", "1", "g711", "64000",
              Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, "0"}}, {}, nullptr, {NeedAudio}});
        sound("SoundOff", "no", "g711", "64000",
              Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, nullptr}}});
        sound("AnotherEncoding", "yes", "aac", "32000",
              Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, nullptr}}});

        // Presets.
        c.push_back(
            {"PresetNumberZero", kGen3, 0, std::string(kSources1) + "root.PTZ.PresetPos.P0.Label=Home\n",
             true,
             Outcome{
                 0, nullptr, nullptr, {{PtzCapabilities, "71"}}, std::vector<std::pair<int, std::string>>{}},
             Outcome{0,
                     nullptr,
                     nullptr,
                     {{PtzCapabilities, "71"}},
                     std::vector<std::pair<int, std::string>>{{1, "Home"}}}});
        c.push_back(
            {"PresetNamedGate", kGen3, 0, std::string(kSources1) + "root.PTZ.PresetPos.P3.Label=Gate\n", true,
             Outcome{0, nullptr, nullptr, {}, std::vector<std::pair<int, std::string>>{{3, "Gate"}}},
             Outcome{0, nullptr, nullptr, {}, std::vector<std::pair<int, std::string>>{{4, "Gate"}}}});
        c.push_back(
            {"PresetNumbersThatAreNone", kGen3, 0,
             joined({kSources1, "root.PTZ.PresetPos.Pabc.Label=Words",
                     "root.PTZ.PresetPos.P99999999999.Label=Big",
                     "root.PTZ.Preset.P0.Position.P-2.Name=Minus", "root.PTZ.Preset.P0.Position.P7=NoName"}),
             true, Outcome{0, nullptr, nullptr, {}, std::vector<std::pair<int, std::string>>{{-2, "Minus"}}},
             Outcome{0,
                     nullptr,
                     nullptr,
                     {},
                     std::vector<std::pair<int, std::string>>{{1, "Words"}, {-2, "Minus"}}}});
        // A lower-case PTZ line starts the presets too; lines without "=" never do.
        c.push_back({"PtzLinesInAnyCase",
                     kGen3,
                     0,
                     joined({"root.ptz.Fixture", "root.ptz.fixture=1", kSources1}),
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, "71"}}},
                     {}});
        c.push_back({"NoPtzLine",
                     kGen3,
                     0,
                     kSources1,
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, nullptr}}},
                     {}});

        // Generation 1 fetches a picture; both of its types test it.
        c.push_back({"Picture100Bytes",
                     kGen1,
                     0,
                     pictureBytes(100, "\xFF\xD8\xFF"),
                     false,
                     Outcome{0, nullptr, nullptr, {{IsCamera, "1"}}},
                     {}});
        c.push_back({"Picture99Bytes",
                     kGen1,
                     0,
                     pictureBytes(99, "\xFF\xD8\xFF"),
                     false,
                     Outcome{-1, nullptr, kNoJpeg},
                     {}});
        c.push_back({"PictureOfTheFourInputType",
                     kGen1x4,
                     0,
                     pictureBytes(150, "\xFF\xD8\xFF"),
                     false,
                     Outcome{0, nullptr, nullptr, {{IsCamera, "1"}}},
                     {}});
        c.push_back({"NoPicture",
                     kGen1x4,
                     0,
                     pictureBytes(200, "\xFF\xD9"),
                     false,
                     Outcome{-2, nullptr, kNoJpeg},
                     {}});
        // The recorder looks for the marker anywhere, the viewer at the start.
        c.push_back({"PictureAfterAHead", kGen1, 0, withHead(pictureBytes(120, "\xFF\xD8\xFF")), false,
                     Outcome{0, nullptr, nullptr}, Outcome{-2, nullptr, kNoJpeg}});
        c.push_back({"PictureWithoutTheThirdMarkerByte", kGen1, 0, pictureBytes(120, "\xFF\xD8"), false,
                     Outcome{-2, nullptr, kNoJpeg}, Outcome{0, nullptr, nullptr}});
        return c;
    }();
    return cases;
}

// The replies of Panasonic cameras to init request 0, with the edge cases of the Part. The viewer
// also gives models with sound the sound capability.
inline const std::vector<ParserCase>& panasonicCases() {
    static const std::vector<ParserCase> cases = [] {
        std::vector<ParserCase> c;
        Outcome family1{0,
                        nullptr,
                        nullptr,
                        {{PtzCapabilities, "69"},
                         {ModelName, "Panasonic BB-HCM705"},
                         {IsCamera, "1"},
                         {NeedAudio, nullptr}},
                        numbered(9)};
        Outcome family1Viewer = family1;
        family1Viewer.params = {{PtzCapabilities, "69"},
                                {ModelName, "Panasonic BB-HCM705"},
                                {IsCamera, "1"},
                                {NeedAudio, "0"},
                                {AudioCodec, "1"}};
        family1Viewer.ownCapabilities = {NeedAudio};
        c.push_back({"ModelAndFunctionOfFamily1", kPanasonic, 0, "@panasonic/model-bb-hcm705.txt", true,
                     family1, family1Viewer});
        c.push_back({"FamilyOneBeforeTwo",
                     kPanasonic,
                     0,
                     "ModelName: BL-C20\r\nFunction: 19\r\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, "65"}}, numbered(9)},
                     {}});
        c.push_back({"Family2",
                     kPanasonic,
                     0,
                     "ModelName: BL-C30\nFunction: 07\n",
                     true,
                     Outcome{0,
                             nullptr,
                             nullptr,
                             {{PtzCapabilities, "69"}, {ModelName, "Panasonic BL-C30"}},
                             numbered(9)},
                     {}});
        c.push_back({"Family2WithoutZoom",
                     kPanasonic,
                     0,
                     "ModelName: BB-HCM311\nFunction: 01\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, "65"}}, numbered(9)},
                     {}});
        // "BL-C1" is a prefix of family 1, which takes no code 07: nothing (the viewer hears sound).
        c.push_back(
            {"Family1TakesNo07", kPanasonic, 0, "ModelName: BL-C111\nFunction: 07\n", true,
             Outcome{0,
                     nullptr,
                     nullptr,
                     {{PtzCapabilities, nullptr}, {ModelName, "Panasonic BL-C111"}},
                     numbered(0)},
             Outcome{0, nullptr, nullptr, {{PtzCapabilities, nullptr}, {AudioCodec, "1"}}, numbered(0)}});
        c.push_back({"Family3",
                     kPanasonic,
                     0,
                     "ModelName: WV-SC384\nFunction: 1e\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, "69"}}, numbered(9)},
                     {}});
        c.push_back({"FunctionBeforeTheModel",
                     kPanasonic,
                     0,
                     "Function: 1b\nModelName: BB-HCM715\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, "69"}}, numbered(9)},
                     {}});
        c.push_back({"CodeOfNoRow",
                     kPanasonic,
                     0,
                     "ModelName: BL-C20\nFunction: 07\nFunction: 00ff\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, nullptr}}, numbered(0)},
                     {}});
        // An empty code is no line; a code of one character is not "00".
        c.push_back(
            {"ShortCodes",
             kPanasonic,
             0,
             "ModelName: X-1\nFunction:\nFunction: \nFunction: 1\n",
             true,
             Outcome{
                 0, nullptr, nullptr, {{PtzCapabilities, "69"}, {ModelName, "Panasonic X-1"}}, numbered(9)},
             {}});
        Outcome v1Ptz{0,
                      kPanasonicV1,
                      nullptr,
                      {{PtzCapabilities, "71"}, {ModelName, nullptr}, {IsCamera, nullptr}},
                      numbered(9)};
        Outcome v1PtzViewer = v1Ptz;
        v1PtzViewer.params = {{PtzCapabilities, "71"}, {ModelName, nullptr}, {IsCamera, "1"}};
        c.push_back(
            {"V1PtzModel", kPanasonic, 0, "@panasonic/model-wv-ns202a.txt", true, v1Ptz, v1PtzViewer});
        // The Function line gives 69 and presets first, the v1 step 71: each preset once.
        c.push_back({"V1PtzModelWithAFunction", kPanasonic, 0, "ModelName: WV-NS202A\nFunction: 1f\n", true,
                     v1Ptz, v1PtzViewer});
        c.push_back({"ShorterThanTheV1Entries",
                     kPanasonic,
                     0,
                     "ModelName: WV-NS20\n",
                     true,
                     Outcome{0, nullptr, nullptr, {{ModelName, "Panasonic WV-NS20"}, {IsCamera, "1"}}},
                     {}});
        c.push_back(
            {"V1ModelWithoutPtz", kPanasonicV1, 0, "NAME=WV-SP306 FILE=1\n", true,
             Outcome{0, nullptr, nullptr, {{PtzCapabilities, nullptr}, {ModelName, nullptr}}, numbered(0)},
             Outcome{0, nullptr, nullptr, {{PtzCapabilities, nullptr}, {IsCamera, "1"}}, numbered(0)}});
        c.push_back(
            {"V1InfoOfTheFixture", kPanasonicV1, 0, "@panasonic/getinfo.txt", true, v1Ptz, v1PtzViewer});
        c.push_back({"LaterNameReplacesEarlier", kPanasonicV1, 0, "NAME=BL-C20\tNAME=WV-NS954\n", true, v1Ptz,
                     v1PtzViewer});
        c.push_back({"NoModel",
                     kPanasonic,
                     0,
                     "Function: 1f\nSynthetic: line\n",
                     true,
                     Outcome{-2, nullptr, "unknown model", {{PtzCapabilities, "69"}, {IsCamera, nullptr}}},
                     {}});
        c.push_back({"EmptyBody", kPanasonic, 0, "", true,
                     Outcome{-2, nullptr, "unknown model", {{IsCamera, nullptr}}},
                     Outcome{-1, nullptr, "empty response", {{IsCamera, nullptr}}}});
        // Sound by the Function code alone: ten characters whose fifth and sixth are "01".
        c.push_back({"SoundByTheModel", kPanasonic, 0, "ModelName: BB-HCM511\n", true,
                     Outcome{0, nullptr, nullptr, {{NeedAudio, nullptr}}},
                     Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, "1"}}}});
        c.push_back({"SoundByTheCode", kPanasonic, 0, "ModelName: WV-XY1\nFunction: 0000010000\n", true,
                     Outcome{0, nullptr, nullptr, {{NeedAudio, nullptr}, {PtzCapabilities, nullptr}}},
                     Outcome{0, nullptr, nullptr, {{NeedAudio, "0"}, {AudioCodec, "1"}}}});
        for (const char* code : {"000001000", "00000100000"})
            c.push_back(
                {std::strlen(code) == 9 ? "NoSoundByANineCharacterCode" : "NoSoundByAnElevenCharacterCode",
                 kPanasonic,
                 0,
                 std::string("ModelName: WV-XY1\nFunction: ") + code + "\n",
                 true,
                 Outcome{0, nullptr, nullptr, {{NeedAudio, nullptr}, {AudioCodec, nullptr}}},
                 {}});
        return c;
    }();
    return cases;
}

}  // namespace VendorA
