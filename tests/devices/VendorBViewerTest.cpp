// The viewer's parsers of the Sanyo, Trendnet, Sony, ABUS and iCanTek replies, fed the fixtures of
// tests/devices/data/<maker>/ and hostile replies through a loader view, with the edge cases of
// their Parts and the faults mended in them.
#include <gtest/gtest.h>

#include <random>

#include "tests/devices/VendorBTestSupport.h"
#include "viewer/Classes/DeviceAPI/Abus/AbusParser.h"
#include "viewer/Classes/DeviceAPI/Sanyo/SanyoParser.h"
#include "viewer/Classes/DeviceAPI/Sony/SonyParser.h"
#include "viewer/Classes/DeviceAPI/Trendnet/TrendnetParser.h"
#include "viewer/Classes/DeviceAPI/iCanTek/iCanTekParser.h"

namespace VendorB {
namespace {

using VendorA::caseName;
using VendorA::expectOutcome;
using VendorA::FixtureLoader;
using VendorA::joined;
using VendorA::numbered;
using VendorA::presetsOf;
using VendorA::replyText;
using Presets = Outcome::Presets;

class SonyViewerCases : public testing::TestWithParam<ParserCase> {};

// Takes each case of sonyCases() through the viewer's parser on a fresh camera, so presets left by
// one case cannot reach the next.
TEST_P(SonyViewerCases, AgreeWithTheRecorderButWhereListed) {
    const ParserCase& c = GetParam();
    Camera camera(c.type);
    std::string error;
    SonyParser parser;
    const int result =
        parser.parseInitRequest(c.request, FixtureLoader(replyText(c.reply)), camera.get(), error);
    // A case's viewer outcome takes precedence, and the recorder's stands in where none is given.
    // Both adders in sonyCases() list a viewer outcome, since the viewer sets IsCamera as well and
    // accepts the reply without a header end.
    expectOutcome(c.viewer.value_or(c.recorder), result, error, c.type, camera.get());
}

INSTANTIATE_TEST_SUITE_P(Sony, SonyViewerCases, testing::ValuesIn(sonyCases()), caseName);

// The viewer's reader appended the presets of every reply again, as the recorder's did.
TEST(VendorBFaults, SonyPresetsAddedTwiceInTheViewer) {
    // One camera and one parser take both replies, because the test is about what the second reply
    // does to presets that are already there.
    Camera camera(kSonyPtz);
    SonyParser parser;
    std::string error;
    // The second reply repeats Id 2 under a new name, brings in Id 3 and leaves out Id 1.
    for (const std::string& presets : {"1,Home,2,Door", "2,Back door,3,Gate"})
        ASSERT_EQ(parser.parseInitRequest(20, FixtureLoader(sonyReply(presets)), camera.get(), error), 0);
    // Three children, not four: Id 2 is renamed in place, 3 is added, and 1 stays although the
    // second reply does not mention it. The expected order is that of first arrival.
    EXPECT_EQ(presetsOf(camera.get()), (Presets{{1, "Home"}, {2, "Back door"}, {3, "Gate"}}));
}

// One set of response headers and the Cookie the camera should hold after the parser has seen
// them.
struct SanyoCase {
    const char* name;
    QNHeaderFields headers;
    const char* cookie;  // afterwards; nullptr: the "old" one stays
};

TEST(SanyoViewer, KeepsTheFirstCookiesName) {
    // A null cookie and an empty one differ: without the field the old value stays, while an empty
    // Set-Cookie overwrites it with "". Field names match in any case, the first of several fields
    // counts, and the value ends before its first semicolon, so "SID=abc; path=/" gives "SID=abc".
    const SanyoCase cases[] = {
        {"NoField", {{"Content-Type", "text/html"}}, nullptr},
        {"NameAndPath", {{"Set-Cookie", "SID=abc; path=/"}}, "SID=abc"},
        {"NameInAnotherCase", {{"set-COOKIE", "SID=low; path=/"}}, "SID=low"},
        {"EmptyField", {{"Set-Cookie", ""}}, ""},
        {"ValueWithoutSemicolon", {{"Set-Cookie", "SID=whole"}}, "SID=whole"},
        {"SeveralFieldsTheFirstCounts", {{"SET-COOKIE", "A=1; x"}, {"Set-Cookie", "B=2"}}, "A=1"},
        {"NulInTheValue", {{"Set-Cookie", bytes("S=\0x;y")}}, nullptr},
    };
    for (const SanyoCase& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera("Sanyo.IpCamera");
        // A known value beforehand tells a cookie left alone from one that was cleared.
        camera->setParam(Cookie, "old");
        std::string error;
        SanyoParser parser;
        EXPECT_EQ(parser.parseInitRequest(arGetLiveId, FixtureLoader("body", c.headers), camera.get(), error),
                  0);
        // The expected text holds a NUL, which a const char* member would cut short, so this case
        // is compared here with a counted string: the four bytes S, =, NUL and x. Its nullptr in
        // the table therefore does not mean that the old cookie stays.
        if (std::string(c.name) == "NulInTheValue") {
            EXPECT_EQ(camera->getParam(Cookie, false), bytes("S=\0x"));
        } else {
            EXPECT_EQ(camera->getParam(Cookie, false), c.cookie ? c.cookie : "old");
        }
    }
}

// One reply for runCases(): the request number, the body or an "@" fixture name that replyText()
// resolves, and the state expected afterwards.
struct ReplyCase {
    const char* name;
    const char* type;
    int request;
    std::string reply;
    Outcome outcome;
    int startChildren = 0;  // presets the camera has before
};

// Numbers the names from 1 in the order given, so named({"Door", "Garden"}) is {1, "Door"}, {2,
// "Garden"}.
std::vector<Presets::value_type> named(std::initializer_list<const char*> names) {
    Presets out;
    int id = 0;
    for (const char* n : names) out.emplace_back(++id, n);
    return out;
}

// Shared by the Trendnet, ABUS and iCanTek tables. Every case gets its own camera, which starts
// with stale presets and a stale PtzCapabilities, so that the outcome shows what the parser
// replaced, cleared or left alone.
template <class Parser>
void runCases(const std::vector<ReplyCase>& cases) {
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        Camera camera(c.type);
        // Ids start at 100, clear of the low ones that named() gives, so a stale child that
        // survives shows up in the comparison.
        for (int n = 0; n < c.startChildren; ++n) camera->addNewChild()->setParamInt(Id, 100 + n);
        // An expected "999" means the parser did not touch the value, as in the failing cases; an
        // expected nullptr means it was removed.
        camera->setParamInt(PtzCapabilities, 999);
        std::string error;
        Parser parser;
        const int result =
            parser.parseInitRequest(c.request, FixtureLoader(replyText(c.reply)), camera.get(), error);
        expectOutcome(c.outcome, result, error, c.type, camera.get());
    }
}

constexpr const char* kTrendnet = "Trendnet.IpCamera";
constexpr const char* kUnexpected = "Unexpected response from the server";

// PtzCapabilities depends on both the model and the positions: a listed model gives 1 without
// positions and 65 with them, while TV-IP110 gets none and its Position line adds no preset.
TEST(TrendnetViewer, ModelsAndPositions) {
    std::string manyPositions = "ModelName=TV-IP410\n";
    for (int n = 0; n < 10000; ++n)
        manyPositions += "Position" + std::to_string(n) + "=P" + std::to_string(n) + "\n";
    // Keys and values are trimmed, so "ModelName = TV-IP600 " still counts, and a position with an
    // empty value is dropped. An empty model name is no model: the parse then fails with -1 and
    // leaves PtzCapabilities as it was.
    const std::vector<ReplyCase> cases = {
        {"TheFixture", kTrendnet, 0, "@trendnet/param-list.txt",
         Outcome{0,
                 nullptr,
                 nullptr,
                 {{ModelName, "TV-IP422"}, {PtzCapabilities, "65"}, {IsCamera, "1"}},
                 named({"Door", "Garden"})},
         2},
        {"PanTiltModelWithoutPositions", kTrendnet, 0, "ModelName=TV-IP422\n",
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, "1"}, {IsCamera, "1"}}, Presets{}}, 3},
        {"ModelOutsideTheList", kTrendnet, 0, "ModelName=TV-IP110\nPosition1=Door\n",
         Outcome{0,
                 nullptr,
                 nullptr,
                 {{ModelName, "TV-IP110"}, {PtzCapabilities, nullptr}, {IsCamera, "1"}},
                 Presets{}},
         2},
        {"NoModel", kTrendnet, 0, "Position1=Door\nModelName\n=TV-IP422\nModelName=\n",
         Outcome{
             -1, nullptr, kUnexpected, {{ModelName, nullptr}, {PtzCapabilities, "999"}, {IsCamera, nullptr}}},
         2},
        {"LinesWithoutOrAtTheEdgesOfTheirEquals", kTrendnet, 0,
         joined({"garbage", "=Position9", "Position8=", "ModelName = TV-IP600 ", "Position 1 = Hall "}),
         Outcome{0, nullptr, nullptr, {{ModelName, "TV-IP600"}, {PtzCapabilities, "65"}}, named({"Hall"})}},
        {"RepeatedModelTheLastCounts", kTrendnet, 0,
         "ModelName=TV-IP110\r\nModelName=TV-IP612P\r\nPositionA=x\r\n",
         Outcome{0, nullptr, nullptr, {{ModelName, "TV-IP612P"}, {PtzCapabilities, "65"}}, named({"x"})}},
        {"TenThousandPositions", kTrendnet, 0, manyPositions,
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, "65"}}}},
        {"TVIP400IgnoresTheReply", "Trendnet.IpCamera.TV-IP400", 0, "nothing of use",
         Outcome{0,
                 nullptr,
                 nullptr,
                 {{PtzCapabilities, "65"}, {IsCamera, "1"}, {ModelName, nullptr}},
                 numbered(9)},
         4},
        {"ArbitraryBytes", kTrendnet, 0, bytes("\0ModelName\0=\xff\n\0=\0"),
         Outcome{-1, nullptr, kUnexpected}},
    };
    runCases<TrendnetParser>(cases);
    // The table entry for this reply lists no presets, so their number is checked here, on a
    // camera that starts with none.
    Camera camera(kTrendnet);
    std::string error;
    ASSERT_EQ(TrendnetParser().parseInitRequest(0, FixtureLoader(manyPositions), camera.get(), error), 0);
    EXPECT_EQ(camera->getChildrenCount(), 10000);
}

constexpr const char* kAbus = "Abus.IpCamera";
constexpr const char* kNoModel = "Could not detect device model";

TEST(AbusViewer, ModelPtzAndLabels) {
    // Labels raise PtzCapabilities from 3 to 67, but "None" and empty ones do not count. Of
    // root.PTZ.Enabled and root.Properties.PTZ.PTZ the later line wins: "on" then "no" clears the
    // value and drops the presets, the reverse order gives 3. Without a brand line nothing is
    // stored, even if PTZ was enabled before.
    const std::vector<ReplyCase> cases = {
        {"TheFixture", kAbus, 0, "@abus/param-list.txt",
         Outcome{
             0, nullptr, nullptr, {{ModelName, "Abus TVIP21550"}, {PtzCapabilities, "67"}, {IsCamera, "1"}}},
         2},
        {"EnabledWithoutLabels", kAbus, 0, "root.General.Brand.ProdNbr=TVIP21550\nroot.PTZ.Enabled=on\n",
         Outcome{0, nullptr, nullptr, {{ModelName, "Abus TVIP21550"}, {PtzCapabilities, "3"}}, Presets{}}, 2},
        {"NoneAndEmptyLabelsAreNoPresets", kAbus, 0,
         joined({"root.General.Brand.ProdNbr=X", "root.PTZ.Enabled=on", "root.PTZ.PresetPos.P1.Label=None",
                 "root.PTZ.PresetPos.P2.Label=", "root.PTZ.PresetPos.P3.Label=Gate",
                 "root.PTZ.PresetPos.P4.Label=Yard"}),
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, "67"}}}},
        {"EnabledThenPropertyNotYes", kAbus, 0,
         joined({"root.PTZ.Enabled=on", "root.General.Brand.ProdShortName=S",
                 "root.PTZ.PresetPos.P1.Label=Gate", "root.Properties.PTZ.PTZ=no"}),
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, nullptr}, {ModelName, "Abus S"}}, Presets{}}, 3},
        {"PropertyThenEnabled", kAbus, 0,
         joined({"root.Properties.PTZ.PTZ=no", "root.PTZ.Enabled=on", "root.General.Brand.ProdShortName=S"}),
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, "3"}}, Presets{}}},
        {"RepeatedBrandLinesTheLaterWins", kAbus, 0,
         joined({"root.General.Brand.ProdShortName=First", "root.General.Brand.ProdNbr=Second"}),
         Outcome{0, nullptr, nullptr, {{ModelName, "Abus Second"}, {PtzCapabilities, nullptr}}}},
        {"NoBrandLine", kAbus, 0, joined({"root.PTZ.Enabled=on", "root.PTZ.PresetPos.P1.Label=Gate"}),
         Outcome{-1, nullptr, kNoModel, {{PtzCapabilities, "999"}, {IsCamera, nullptr}}}, 2},
        {"ArbitraryBytes", kAbus, 0, bytes("\0root.General\0=\xfe\n=\n\0"), Outcome{-1, nullptr, kNoModel}},
    };
    runCases<AbusParser>(cases);
    // The labels are the presets' Ids as well as their names.
    Camera camera(kAbus);
    std::string error;
    ASSERT_EQ(AbusParser().parseInitRequest(0, FixtureLoader(replyText("@abus/param-list.txt")), camera.get(),
                                            error),
              0);
    // Stops the test on a wrong count, before the lines below index the children.
    ASSERT_EQ(camera->getChildrenCount(), 2);
    EXPECT_EQ(camera->getChildAt(0)->getParam(Id, false), "Gate");
    EXPECT_EQ(camera->getChildAt(1)->getParam(Id, false), "Yard");
    EXPECT_EQ(camera->getChildAt(1)->getParam(Name, false), "Yard");
}

constexpr const char* kMpeg4 = "iCanTek.IpCamera.MPEG4";
constexpr const char* kH264 = "iCanTek.IpCamera.H264";

TEST(ICanTekViewer, TheFirstEncoderLineDecides) {
    const Outcome::Params all = {{PtzCapabilities, "71"}, {IsCamera, "1"}};
    // Result 2 goes with the H264 type id, and 0 means the type stays. An empty reply still
    // succeeds, and its twelve stale presets give way to the numbered(9) set. Request 1 changes
    // nothing: 999 and the child with Id 100 remain.
    const std::vector<ReplyCase> cases = {
        {"VideoTypeH264InLowerCase", kMpeg4, 0, "@icantek/config.txt",
         Outcome{
             2, kH264, nullptr, {{PtzCapabilities, "71"}, {IsCamera, "1"}, {InputChannel, "1"}}, numbered(9)},
         3},
        {"MpegFirstThenH264", kMpeg4, 0, "@icantek/config-mpeg4.txt",
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, "71"}, {InputChannel, nullptr}}, numbered(9)}},
        {"BothKeysOnOneLine", kMpeg4, 0, "videoenctype=mpeg4 videotype=H264\n",
         Outcome{2, kH264, nullptr, all, numbered(9)}},
        {"NoLines", kMpeg4, 0, "", Outcome{0, nullptr, nullptr, all, numbered(9)}, 12},
        {"NoKey", kMpeg4, 0, "Model=IC\nH264=yes\n", Outcome{0, nullptr, nullptr, all, numbered(9)}},
        {"ArbitraryBytes", kMpeg4, 0, bytes("\0VIDEOtype\0h2\0"), Outcome{0, nullptr, nullptr, all}},
        {"TheFormsReply", kH264, 1, "@icantek/config.txt",
         Outcome{0, nullptr, nullptr, {{PtzCapabilities, "999"}, {IsCamera, nullptr}}, Presets{{100, ""}}},
         1},
    };
    runCases<iCanTekParser>(cases);
}

// Bytes of every kind, NULs among them, give each parser a result and never crash it.
TEST(VendorBHostile, ViewerParsersTakeAnyBytes) {
    // Key names and separators are mixed in so that the noise sometimes resembles real lines. The
    // NUL inside the literal is part of the alphabet; the "- 1" below leaves out only the
    // terminating one.
    constexpr char kAlphabet[] = "=&,\n\r\0PresetNameModelNameVideoTypeH264root.PTZ.Enabled=on\xff";
    // The fixed seed gives the same noise on every run, so a failing round can be repeated.
    std::mt19937 random(39);
    for (int round = 0; round < 200; ++round) {
        // Lengths run from 0 to 299, so an empty reply can occur too.
        std::string noise(random() % 300, '\0');
        for (char& c : noise) c = kAlphabet[random() % (sizeof kAlphabet - 1)];
        std::string error;
        // Odd rounds use the Trendnet type that needs a model, even ones the TV-IP400, which
        // ignores the reply.
        Camera sony(kSonyPtz), trendnet(round % 2 ? kTrendnet : "Trendnet.IpCamera.TV-IP400"), abus(kAbus),
            icantek(kMpeg4), sanyo("Sanyo.IpCamera");
        // Any body counts as success for the viewer's Sony parser, so only 0 is accepted, whereas
        // the parsers that look for a model may also return -1.
        EXPECT_EQ(SonyParser().parseInitRequest(20, FixtureLoader(noise), sony.get(), error), 0);
        const int t = TrendnetParser().parseInitRequest(0, FixtureLoader(noise), trendnet.get(), error);
        EXPECT_TRUE(t == 0 || t == -1);
        const int a = AbusParser().parseInitRequest(0, FixtureLoader(noise), abus.get(), error);
        EXPECT_TRUE(a == 0 || a == -1);
        const int i = iCanTekParser().parseInitRequest(0, FixtureLoader(noise), icantek.get(), error);
        EXPECT_TRUE(i == 0 || i == 2);
        EXPECT_EQ(SanyoParser().parseInitRequest(116, FixtureLoader(noise, {{"Set-Cookie", noise}}),
                                                 sanyo.get(), error),
                  0);
    }
}

}  // namespace
}  // namespace VendorB
