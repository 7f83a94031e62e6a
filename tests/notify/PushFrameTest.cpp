// The push frame and payload byte for byte, the camera access rule applied to users, and the
// users' device tokens (set, removed, saved), without a gateway.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Server/APNS/APNSFrame.h"
#include "QNLib/Server/APNS/APNSServer.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "QNLib/Util/QNISave.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
using namespace QNLib::Server;

using QNTest::hexOf;

// Feeds tokens, payloads, user trees and gateway settings to the push code and compares the
// results with written-out expectations. Frames and payloads are checked as whole byte strings or
// texts, access rights against small container trees, and the token calls through a manager whose
// server has default settings. Variants of one rule are rows of a table, and the row's name
// becomes the test's suffix. The subscription tests share one user tree and one counting saver
// through their fixture, so within a test the expected numbers of saves are running totals.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

TEST(PushFrame, SixtyFourHexCharactersAndThreeHundredBytes) {
    const std::string payload(300, 'p');
    std::vector<uint8_t> frame;
    ASSERT_EQ(buildFrame(kToken, payload, frame), FrameError::None);
    // One leading byte, two length bytes, 32 token bytes (64 characters halved), two length bytes
    // and the payload: 337 in all.
    ASSERT_EQ(frame.size(), 1u + 2 + 32 + 2 + 300);
    // Both lengths are big-endian: 0020 is 32, and 012c is 1 * 256 + 44 = 300. The token can be
    // pasted in as it is because hexOf writes lower case too.
    EXPECT_EQ(hexOf(frame), "000020" + kToken + "012c" + hexOf(payload));
}

struct TokenCase {
    const char* name;
    std::string token;
    FrameError error;
    std::string tokenHex;  // the frame's length and token bytes
};

class PushTokens : public testing::TestWithParam<TokenCase> {};

TEST_P(PushTokens, BecomeTheFrameBytesOrNoFrame) {
    // Three stale bytes: the error rows show that a refusal clears the vector, the others that a
    // frame replaces the contents instead of being appended.
    std::vector<uint8_t> frame{1, 2, 3};
    ASSERT_EQ(buildFrame(GetParam().token, "{}", frame), GetParam().error);
    if (GetParam().error != FrameError::None) {
        EXPECT_TRUE(frame.empty());
        return;
    }
    EXPECT_EQ(hexOf(frame), "00" + GetParam().tokenHex + "0002" + hexOf(std::string("{}")));
}

// Characters are taken in pairs, and a pair keeps its digits up to the first bad one: 4g, zz, 0A,
// -1 give 04, 00, 0a, 00. A lone character makes no byte and counts as no token. 131,070
// characters are 65,535 bytes, the most that the length field holds; one character more is
// refused, although dropping it would fit.
INSTANTIATE_TEST_SUITE_P(
    Tokens, PushTokens,
    testing::Values(
        TokenCase{"UpperCase", "ABCDEF01", FrameError::None, "0004abcdef01"},
        TokenCase{"OddLengthDropsTheLastCharacter", "abc", FrameError::None, "0001ab"},
        TokenCase{"NotHexadecimalKeepsLeadingDigits", "4gzz0A-1", FrameError::None, "000404000a00"},
        TokenCase{"Empty", "", FrameError::NoToken, ""},
        TokenCase{"OneCharacter", "a", FrameError::NoToken, ""},
        TokenCase{"Longest", std::string(131'070, 'f'), FrameError::None, "ffff" + std::string(131'070, 'f')},
        TokenCase{"OneCharacterTooLong", std::string(131'071, 'f'), FrameError::TokenTooLong, ""},
        TokenCase{"HundredFortyThousand", std::string(140'000, 'a'), FrameError::TokenTooLong, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PushFrame, PayloadLengthIsSixteenBits) {
    std::vector<uint8_t> frame;
    ASSERT_EQ(buildFrame("ab", std::string(65'535, 'x'), frame), FrameError::None);
    // With a one-byte token the payload length sits at offsets 4 and 5, after the leading byte,
    // two length bytes and the token byte.
    EXPECT_EQ(frame[4], 0xff);
    EXPECT_EQ(frame[5], 0xff);
    EXPECT_EQ(frame.size(), 6u + 65'535);
    // The vector still holds the previous frame here, so finding it empty afterwards shows that
    // the refusal cleared it.
    EXPECT_EQ(buildFrame("ab", std::string(65'536, 'x'), frame), FrameError::PayloadTooLong);
    EXPECT_TRUE(frame.empty());
}

// Lets a test give an event's time in the same RFC 3339 form in which the payload shows it.
uint64_t ticksOf(const char* text) {
    return absoluteTimeToFiletime(Util::parse3339(text));
}

AutoContainer makeCamera(int id, const std::string& name, const std::string& uuid) {
    AutoContainer camera = Container::create();
    camera->setParamInt(Id, id);
    camera->setParam(Name, name);
    camera->setParam(UUID, uuid);
    return camera;
}

struct NameCase {
    const char* name;
    std::string cameraName;
    // Already escaped for JSON, since the test puts it between the quotes unchanged.
    std::string alert;  // as it stands in the payload
};

class PushPayloadNames : public testing::TestWithParam<NameCase> {};

TEST_P(PushPayloadNames, MotionPayloadInTheFixedOrder) {
    const AutoContainer camera = makeCamera(5, GetParam().cameraName, "2f1c3d4e-0000-4000-8000-00000000000a");
    // Comparing the whole text fixes the order of the keys and the absence of spaces. 42 is the
    // event's id; the camera's own id, 5, appears nowhere. The .500 shows that milliseconds
    // survive the conversion to ticks and back.
    EXPECT_EQ(makePayload(*camera, 3000, 42, ticksOf("2015-01-02T03:04:05.500Z")),
              "{\"aps\":{\"alert\":\"Motion Detected: " + GetParam().alert +
                  "\",\"badge\":1,\"sound\":\"default\"},\"gu\":\"2f1c3d4e-0000-4000-8000-00000000000a\","
                  "\"ty\":3000,\"id\":42,\"ti\":\"2015-01-02T03:04:05.500Z\"}");
}

INSTANTIATE_TEST_SUITE_P(Names, PushPayloadNames,
                         testing::Values(NameCase{"Ordinary", "Front door", "Front door"},
                                         NameCase{"Utf8KeepsItsBytes", "Caf\xc3\xa9 \xd0\x9e\xd1\x81\xd1\x82",
                                                  "Caf\xc3\xa9 \xd0\x9e\xd1\x81\xd1\x82"},
                                         NameCase{"QuoteAndLineBreak", "Gate \"B\"\r\n\",\"x\":\"",
                                                  "Gate \\\"B\\\"\\r\\n\\\",\\\"x\\\":\\\""},
                                         NameCase{"BackslashAndSlash", "C:\\cams/1", "C:\\\\cams\\/1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PushPayload, OnlyMotionEventsMakeOne) {
    const AutoContainer camera = makeCamera(5, "Front door", "u");
    // No payload is an empty string. 3001 is the direct neighbour of the accepted 3000.
    EXPECT_EQ(makePayload(*camera, 3001, 42, ticksOf("2015-01-02T03:04:05Z")), "");
    EXPECT_EQ(makePayload(*camera, 0, 42, ticksOf("2015-01-02T03:04:05Z")), "");
}

struct RuleCase {
    const char* name;
    const char* role;            // nullptr: none of its own
    const char* inheritedRole;   // on the users container; nullptr: none
    std::vector<int> cameraIds;  // the user's children
    // Asking about two cameras tells a list that names one of them from a rule that opens all.
    bool camera3;
    bool camera4;
};

class PushAccessRule : public testing::TestWithParam<RuleCase> {};

TEST_P(PushAccessRule, FollowsTheUsersCameraList) {
    const RuleCase& c = GetParam();
    AutoContainer users = Container::create();
    if (c.inheritedRole) users->setParam(Role, c.inheritedRole);
    Container* user = users->addNewChild();
    // Without a role here the lookup has to reach the users container, as in RoleThroughTheParent.
    if (c.role) user->setParam(Role, c.role);
    for (int id : c.cameraIds) user->addNewChild()->setParamInt(Id, id);
    EXPECT_EQ(userMaySeeCamera(*user, 3), c.camera3);
    EXPECT_EQ(userMaySeeCamera(*user, 4), c.camera4);
    users->releaseChildren(true);
}

// Role 0 needs no list. For roles 1 and 2 the children decide: {3} opens camera 3 only, {7}
// neither, an empty list nothing, and a child with id 0 opens both.
INSTANTIATE_TEST_SUITE_P(Users, PushAccessRule,
                         testing::Values(RuleCase{"AdministratorSeesAll", "0", nullptr, {}, true, true},
                                         RuleCase{"ListedCameraOnly", "1", nullptr, {3}, true, false},
                                         RuleCase{
                                             "ReadOnlyWithoutTheCamera", "2", nullptr, {7}, false, false},
                                         RuleCase{"IdZeroMeansEveryCamera", "2", nullptr, {0}, true, true},
                                         RuleCase{"RoleThroughTheParent", nullptr, "1", {4}, false, true},
                                         RuleCase{"NoListNoRole", "1", nullptr, {}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Counts the calls, so that a test can tell whether a change was handed on for saving.
class CountingSave : public QNISave {
public:
    int save() override {
        ++saves;
        return 0;
    }
    int saves = 0;
};

class PushSubscriptions : public testing::Test {
protected:
    PushSubscriptions() {
        users_ = Container::create();
        for (int id : {3, 4}) users_->addNewChild()->setParamInt(Id, id);
        manager_.setUsers(users_);
    }
    // Runs before any member is destroyed, so the manager that was given this tree still exists.
    ~PushSubscriptions() override { users_->releaseChildren(true); }

    Container* user(int id) { return users_->findChildByIntParam(Id, id); }

    // Members are built in this order and destroyed in reverse: the server's initializer uses io_,
    // and the manager's uses the server and the saver, so they can't be moved ahead of them.
    ServiceThreadScope serviceThread_;
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    std::shared_ptr<APNSServer> server_ = std::make_shared<APNSServer>(io_, APNSSettings{});
    std::shared_ptr<CountingSave> saver_ = std::make_shared<CountingSave>();
    ManagerAPNS manager_{server_, saver_};
    AutoContainer users_;
};

TEST_F(PushSubscriptions, TokensAreStoredRemovedAndSaved) {
    ASSERT_EQ(manager_.setDeviceToken(3, kToken), 0);
    EXPECT_EQ(user(3)->getParam(kApnsDeviceToken, false), kToken);
    // A second token replaces the first, and each of the two calls saves.
    ASSERT_EQ(manager_.setDeviceToken(3, "abcd"), 0);
    EXPECT_EQ(user(3)->getParam(kApnsDeviceToken, false), "abcd");
    EXPECT_FALSE(user(4)->hasParam(kApnsDeviceToken, false));
    EXPECT_EQ(saver_->saves, 2);

    ASSERT_EQ(manager_.removeDeviceToken(3), 0);
    EXPECT_FALSE(user(3)->hasParam(kApnsDeviceToken, false));
    // A user without a token: still saved, still 0.
    EXPECT_EQ(manager_.removeDeviceToken(4), 0);
    EXPECT_EQ(saver_->saves, 4);
}

TEST_F(PushSubscriptions, UnknownUserChangesNothing) {
    EXPECT_EQ(manager_.setDeviceToken(9, kToken), -1);
    EXPECT_EQ(manager_.removeDeviceToken(9), -1);
    EXPECT_EQ(saver_->saves, 0);
    // Neither known user may have picked up the token meant for user 9.
    for (int i = 0; i < users_->getChildrenCount(); ++i)
        EXPECT_FALSE(users_->getChildAt(i)->hasParam(kApnsDeviceToken, false));
}

TEST_F(PushSubscriptions, WithoutAGatewayNothingIsQueuedAndItIsLoggedOnce) {
    QNTest::LogCapture log;
    ASSERT_EQ(manager_.setDeviceToken(3, kToken), 0);
    const AutoContainer camera = makeCamera(5, "Front door", "u");
    // Having no gateway is no error for the caller: each call returns 0, and three events leave a
    // single log line.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(manager_.notify(camera, 3000, 42 + i, ticksOf("2015-01-02T03:04:05Z")), 0);
    EXPECT_EQ(server_->waitingFrames(), 0u);
    EXPECT_EQ(server_->connectionState(), APNSServer::csNotConnected);
    EXPECT_EQ(log.count("push notifications are off"), 1u);
    // poll() returns the number of handlers it ran, so 0 means that none was ready.
    EXPECT_EQ(io_->poll(), 0u);  // no resolve, no connection
}

TEST(PushGatewaySetting, UnreadableSettingsTurnPushOff) {
    ServiceThreadScope serviceThread;
    auto io = std::make_shared<boost::asio::io_context>();
    // The port is missing, zero, above 65,535 or followed by a letter; a bracket is left open or
    // followed by text; the host is empty or contains a space.
    for (const char* gateway :
         {"host:", "host:0", "host:70000", "host:21x", "[::1", "[::1]x", ":2195", "a b:1"}) {
        // A fresh capture for each text, so that one message can't satisfy the check of the next.
        QNTest::LogCapture log;
        APNSSettings settings;
        settings.gateway = gateway;
        APNSServer server(io, settings);
        EXPECT_FALSE(server.enabled()) << gateway;
        EXPECT_TRUE(log.contains("not host[:port]")) << gateway;
    }
    // The port may be left out. The colons of a bare ::1 belong to the address and must not be
    // read as the start of a port.
    for (const char* gateway :
         {"gateway.example", "gateway.example:2196", "127.0.0.1:1", "[::1]", "[::1]:2195", "::1"}) {
        APNSSettings settings;
        settings.gateway = gateway;
        EXPECT_TRUE(APNSServer(io, settings).enabled()) << gateway;
    }
}

}  // namespace
