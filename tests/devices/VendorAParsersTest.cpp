// The recorder's parsers of the Axis, CNB and Panasonic replies: the fixture tables of their Parts'
// edge cases (tests/devices/VendorATestSupport.h, shared with the viewer's twins), hostile
// replies, the cameras' motion lines and the faults mended in them.
#include <gtest/gtest.h>

#include <random>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/Axis/AxisCameraMdParser.h"
#include "QNLib/Devices/Axis/AxisCppParser.h"
#include "QNLib/Devices/CNB/CnbCameraMdParser.h"
#include "QNLib/Devices/CameraMdEventReader.h"
#include "QNLib/Devices/Panasonic/PanasonicCppParser.h"
#include "tests/devices/VendorATestSupport.h"

namespace VendorA {
namespace {

using Network::Parser::IInitRequestParser;
using namespace std::string_literals;

// The camera's type hands out the parser, as the camera client asks it; a camera without a type
// gets the Axis parser.
template <class Fallback>
int parseWithType(Container* camera, int request, const std::string& reply, std::string& error) {
    std::shared_ptr<IInitRequestParser> parser;
    if (!camera->getApi() || camera->getApi()->getInitRequestParser(request, parser) != 0)
        parser = std::make_shared<Fallback>();
    return parser->parseReply(request, reply.data(), reply.data() + reply.size(), camera, error);
}

class AxisRecorderCases : public testing::TestWithParam<ParserCase> {};

TEST_P(AxisRecorderCases, ReadAsThePartSays) {
    const ParserCase& c = GetParam();
    Camera camera(c.type);
    const std::string body = replyText(c.reply);
    std::string error;
    const int result = parseWithType<Devices::AxisInitRequestParser>(camera.get(), c.request,
                                                                     c.head ? withHead(body) : body, error);
    expectOutcome(c.recorder, result, error, c.type, camera.get());
}

INSTANTIATE_TEST_SUITE_P(Axis, AxisRecorderCases, testing::ValuesIn(axisCases()), caseName);

class PanasonicRecorderCases : public testing::TestWithParam<ParserCase> {};

TEST_P(PanasonicRecorderCases, ReadAsThePartSays) {
    const ParserCase& c = GetParam();
    Camera camera(c.type);
    std::string error;
    const int result = parseWithType<Devices::PanasonicInitRequestParser>(
        camera.get(), c.request, withHead(replyText(c.reply)), error);
    expectOutcome(c.recorder, result, error, c.type, camera.get());
}

INSTANTIATE_TEST_SUITE_P(Panasonic, PanasonicRecorderCases, testing::ValuesIn(panasonicCases()), caseName);

// A reply whose header block never ends, or has a NUL before its end, changes nothing.
TEST(PanasonicRecorder, NoHeaderEndChangesNothing) {
    const std::string replies[] = {
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nModelName: BB-HCM705\r\nFunction: 1f00\r\n",
        "HTTP/1.0 200 OK\r\nX: \0\r\n\r\nModelName: BB-HCM705\nFunction: 1f00\n"s,
        "",
    };
    for (const std::string& reply : replies) {
        for (const char* type : {kPanasonic, kPanasonicV1}) {
            Camera camera(type);
            const int before = camera->getParamsCount();
            std::string error;
            EXPECT_EQ(parseWithType<Devices::PanasonicInitRequestParser>(camera.get(), 0, reply, error), -1);
            EXPECT_EQ(camera->getParamsCount(), before);
            EXPECT_EQ(camera->getChildrenCount(), 0);
            EXPECT_EQ(idOf(camera->getApi()), type);
        }
    }
}

TEST(PanasonicRecorder, LiveIdReplies) {
    struct Case {
        const char* name;
        std::string reply;
        int result;
        const char* id;  // the Session value, or null for none
    };
    const std::string megabyte(1 << 20, 'A');
    const Case cases[] = {
        {"Fixture", withHead(replyText("@panasonic/getuid.txt")), 0, "{uid}"},
        {"AmongTokens", withHead("FILE=2\r\nUID=0C1D2E\tSYNTHETIC=1"), 0, "0C1D2E"},
        {"FirstOfTwo", withHead("UID=one UID=two"), 0, "one"},
        {"NoUid", withHead("FILE=2 uid=lower SYNTHETIC=1"), -2, nullptr},
        {"EmptyUid", withHead("UID= UID=later"), -2, nullptr},
        {"MegabyteUid", withHead("UID=" + megabyte), -2, nullptr},
        {"NoHeaderEnd", "HTTP/1.0 200 OK\r\nUID=0C1D2E\r\n", -1, nullptr},
        {"NulBeforeTheHeaderEnd", "HTTP/1.0 200 OK\r\n\0\r\n\r\nUID=1"s, -1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parser = PanasonicOldIpCamera::instance()->createInitVideoParser();
        ASSERT_TRUE(parser);
        std::vector<std::pair<ParamName, std::string>> values;
        EXPECT_EQ(parser->parseReply(c.reply.data(), c.reply.data() + c.reply.size(), values), c.result);
        if (c.id) {
            EXPECT_EQ(values, (std::vector<std::pair<ParamName, std::string>>{{Session, c.id}}));
        } else {
            EXPECT_TRUE(values.empty());
        }
    }
}

// "Nine presets" appended again for each reading: a v1 pan-tilt-zoom model with a Function line
// got nine from the Function and nine more from the v1 step, and a camera read again nine more.
TEST(VendorAFaults, PresetsAddedTwice) {
    Camera camera(kPanasonic);
    const std::string reply = withHead("ModelName: WV-NS202A\nFunction: 1f\nFunction: 1f\n");
    std::string error;
    ASSERT_EQ(parseWithType<Devices::PanasonicInitRequestParser>(camera.get(), 0, reply, error), 0);
    EXPECT_EQ(presetsOf(camera.get()), numbered(9));
    EXPECT_EQ(camera->getParam(PtzCapabilities, false), "71");
    // Read again (the v1 type's own init reply now): still one of each, and a preset the camera
    // had beforehand stays.
    camera->getChildAt(8)->setParam(Name, "Gate");
    const std::string info = withHead("NAME=WV-NS202A");
    ASSERT_EQ(parseWithType<Devices::PanasonicInitRequestParser>(camera.get(), 0, info, error), 0);
    auto presets = numbered(9);
    presets[8].second = "Gate";
    EXPECT_EQ(presetsOf(camera.get()), presets);
}

// The generation 1 four-input type never initialised: its picture reply went to the list reader
// and always ended "Unexpected number of inputs". Both generation 1 types fetch a picture.
TEST(VendorAFaults, Generation1FourInputTypeNeverInitialises) {
    for (const char* type : {kGen1, kGen1x4}) {
        SCOPED_TRACE(type);
        Camera camera(type);
        camera->setParamInt(InputChannel, 2);
        const std::string picture = withHead(pictureBytes(400, "\xFF\xD8\xFF\xE0"));
        std::string error;
        EXPECT_EQ(parseWithType<Devices::AxisInitRequestParser>(camera.get(), 0, picture, error), 0);
        EXPECT_EQ(error, "");
        EXPECT_EQ(camera->getParam(IsCamera, false), "1");
        EXPECT_EQ(idOf(camera->getApi()), type);
    }
}

// Replies no camera should send: a result and no crash.
TEST(VendorAHostile, RepliesGiveAResult) {
    std::mt19937 random(38);
    std::string noise(64 * 1024, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    const std::string megabyteLine =
        "root.Brand.ProdShortName=" + std::string(1 << 20, 'M') + "\n" + kSources1;
    std::string manySizes = std::string(kSources1) + "root.Properties.Image.Resolution=";
    for (int n = 1; n <= 10000; ++n) manySizes += std::to_string(n) + "x" + std::to_string(n) + ",";
    struct Case {
        const char* name;
        const char* type;
        std::string reply;
        int axis;  // the Axis parser's result
    };
    const Case cases[] = {
        {"Noise", kGen3x4, noise, -1},
        {"NulBytes", kGen3x4, "root.ImageSource.NbrOfSources=1\0root.X=\0\n"s, 0},
        {"MegabyteLine", kGen3x4, megabyteLine, 0},
        // Split at LF only: a CR-only reply is one line, whose value begins with the count.
        {"CrOnlyEnds", kGen3x4, "root.ImageSource.NbrOfSources=1\rroot.Brand.ProdShortName=Z\r", 0},
        {"NoSeparatorAndKeyAlone", kGen3x4, "root.ImageSource.NbrOfSources\n=\n==\nroot.Motion.M0.\n", -1},
        {"NegativeSources", kGen3x4, "root.ImageSource.NbrOfSources=-4\n", -1},
        {"SourcesPast32Bits", kGen3x4, "root.ImageSource.NbrOfSources=4294967297\n", -1},
        {"TenThousandSizes", kGen3, manySizes, 0},
        {"EmptyReply", kGen3x4, "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const bool head : {false, true}) {
            Camera camera(c.type);
            std::string error;
            EXPECT_EQ(parseWithType<Devices::AxisInitRequestParser>(
                          camera.get(), 0, head ? withHead(c.reply) : c.reply, error),
                      c.axis);
            if (std::string(c.name) == "TenThousandSizes") {
                EXPECT_EQ(camera->getResolutionsCount(), 10000);
            }
            if (std::string(c.name) == "SourcesPast32Bits") {
                EXPECT_FALSE(camera->hasParam(CapsNumberOfInputs, false));
            }
            // The same bytes as a Panasonic reply of either type.
            for (const char* type : {kPanasonic, kPanasonicV1}) {
                Camera other(type);
                std::string otherError;
                const int result = parseWithType<Devices::PanasonicInitRequestParser>(
                    other.get(), 0, withHead(c.reply), otherError);
                EXPECT_TRUE(result == 0 || result == -2) << result;
            }
        }
    }
}

// memSearch, which the generation 1 picture test uses, by its rules.
TEST(VendorATables, MemSearchRules) {
    const char buffer[] = "abc\xFF\xD8\xFF";
    const char marker[] = "\xFF\xD8\xFF";
    EXPECT_EQ(memSearch(buffer, 6, marker, 3), buffer + 3);
    EXPECT_EQ(memSearch(buffer, 5, marker, 3), nullptr);   // cut before its end
    EXPECT_EQ(memSearch(buffer, -1, marker, 3), nullptr);  // negative length
    EXPECT_EQ(memSearch(buffer, 6, marker, 0), nullptr);   // empty pattern
    EXPECT_EQ(memSearch(buffer, 6, marker, -3), nullptr);
    EXPECT_EQ(memSearch(buffer, 2, "abc", 3), nullptr);  // pattern longer than the buffer
    EXPECT_EQ(memSearch(nullptr, 6, marker, 3), nullptr);
    EXPECT_EQ(memSearch(buffer, 6, nullptr, 3), nullptr);
    EXPECT_EQ(memSearch(buffer, 3, "abc", 3), buffer);  // the whole buffer
}

// ---- motion lines

struct MotionCase {
    const char* name;
    bool cnb;
    std::string data;
    int result;
    bool reported;
    bool motion;
    size_t consumed;
};

class MotionCases : public testing::TestWithParam<MotionCase> {};

TEST_P(MotionCases, OneCallReadsAsThePartSays) {
    const MotionCase& c = GetParam();
    AxisCameraMdParser axis;
    CnbCameraMdParser cnb;
    ICameraMdParser& parser = c.cnb ? static_cast<ICameraMdParser&>(cnb) : axis;
    bool reported = true, motion = true;
    size_t consumed = 99;
    EXPECT_EQ(parser.parseEvents(c.data.data(), c.data.size(), reported, motion, consumed), c.result);
    EXPECT_EQ(reported, c.reported);
    EXPECT_EQ(motion, c.motion);
    EXPECT_EQ(consumed, c.consumed);
}

const MotionCase kMotionCases[] = {
    {"AxisOneLineAboveItsThreshold", false, "level=12;threshold=20;\nlevel=30;threshold=20;\n", 0, true, true,
     46},
    {"AxisLineWithoutLevel", false, "group=0;synthetic\r\n", 0, true, false, 18},
    {"AxisPartialLine", false, "level=30;threshold=", 1, false, false, 0},
    {"AxisWhiteSpaceOnly", false, " \t\r\n ", 1, false, false, 0},
    {"AxisLevelEndsTheLine", false, "group=0;level=\n", 0, true, false, 15},
    {"AxisThresholdBeforeLevel", false, "threshold=1;level=30;\n", 0, true, false, 22},
    {"AxisNoSemicolonAfterThreshold", false, "level=30;threshold=1\r", 0, true, false, 21},
    {"AxisCrOnlyEnds", false, "level=30;threshold=1;\rlevel=1;threshold=2;\r", 0, true, true, 43},
    {"AxisNulInTheLine", false, "lev\0el=9;level=30;threshold=1;\n"s, 0, true, true, 31},
    {"AxisLeadingWhiteSpaceSkipped", false, "\r\n\r\n  level=30;threshold=1;\n", 0, true, true, 28},
    {"CnbStopsAtTheFirstEvent", true, "action=event&motion=1&on=0\r\naction=event&motion=1&on=1\r\n", 0, true,
     false, 27},
    {"CnbPassesOverOtherLines", true, "synthetic\naction=event&on=1\n&on=1 action=event&motion=1\n", 0, false,
     false, 56},
    {"CnbMotionOn", true, "synthetic\r\naction=event&motion=3&on=7\n", 0, true, true, 38},
    {"CnbPartialLine", true, "action=event&motion=1&on=1", 1, false, false, 0},
    {"CnbWhiteSpaceOnly", true, "\r\n\r\n", 1, false, false, 0},
};

INSTANTIATE_TEST_SUITE_P(Parsers, MotionCases, testing::ValuesIn(kMotionCases),
                         [](const testing::TestParamInfo<MotionCase>& info) {
                             return std::string(info.param.name);
                         });

// A CNB call reports one event and leaves the lines behind it: a start and an end read together
// left the end waiting for more data, which a quiet camera never sends, so motion stayed on. The
// reader calls again until every complete line is read and reports the last state.
TEST(VendorAFaults, CnbEventsLeftWaiting) {
    const std::string data = "action=event&motion=1&on=1\r\naction=event&motion=1&on=0\r\n";
    bool reported = false, motion = false;
    size_t consumed = 0;
    CnbCameraMdParser parser;
    ASSERT_EQ(Devices::readCameraMdEvents(parser, data.data(), data.size(), reported, motion, consumed), 0);
    EXPECT_TRUE(reported);
    EXPECT_FALSE(motion);
    EXPECT_EQ(consumed, data.size() - 1);  // the last LF is white space before a line to come

    Devices::CameraMdEventReader reader(std::make_shared<CnbCameraMdParser>());
    ASSERT_EQ(reader.feed(data.data(), data.size(), reported, motion), 0);
    EXPECT_TRUE(reported);
    EXPECT_FALSE(motion);
    EXPECT_EQ(reader.pendingBytes(), 1u);
}

TEST(CameraMdEventReader, KeepsPartialLinesAndBoundsThem) {
    Devices::CameraMdEventReader reader(std::make_shared<AxisCameraMdParser>(), 64);
    bool reported = false, motion = false;
    ASSERT_EQ(reader.feed("level=30;thre", 13, reported, motion), 0);
    EXPECT_FALSE(reported);
    EXPECT_EQ(reader.pendingBytes(), 13u);
    ASSERT_EQ(reader.feed("shold=20;\r\n", 11, reported, motion), 0);
    EXPECT_TRUE(reported && motion);
    // A line that never ends is dropped at the bound, and so is its rest when it ends.
    const std::string endless(100, 'x');
    EXPECT_EQ(reader.feed(endless.data(), endless.size(), reported, motion), -1);
    EXPECT_EQ(reader.pendingBytes(), 0u);
    ASSERT_EQ(reader.feed("level=30;threshold=1;\nlevel=1;threshold=5;\n", 44, reported, motion), 0);
    EXPECT_TRUE(reported);
    EXPECT_FALSE(motion);  // the first line was the dropped line's rest
    ASSERT_EQ(reader.feed("level=31;threshold=1;\n", 22, reported, motion), 0);
    EXPECT_TRUE(reported && motion);
}

// A parser that claims more than it was given is stopped there.
TEST(CameraMdEventReader, RefusesAParserThatConsumesPastTheData) {
    class Greedy : public ICameraMdParser {
    public:
        int parseEvents(const char*, size_t length, bool& reported, bool& motion, size_t& consumed) override {
            reported = motion = true;
            consumed = length + 1;
            return 0;
        }
    };
    Greedy parser;
    bool reported = false, motion = false;
    size_t consumed = 0;
    EXPECT_EQ(Devices::readCameraMdEvents(parser, "ab\n", 3, reported, motion, consumed), -1);
    EXPECT_LE(consumed, 3u);
}

}  // namespace
}  // namespace VendorA
