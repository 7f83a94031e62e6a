// Binding transactions on a hand-set clock: the retransmission schedule, which answers complete
// them, and where their transaction ids come from.
#include <gtest/gtest.h>

#include <openssl/rand.h>

#include <boost/asio/ip/address.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "QNLib/Network/STUN/QNStunBindingRequest.h"
#include "tests/cloud/CloudTestSupport.h"

namespace {

using namespace QNLib::Network::STUN;
using QNCloudTest::Bytes;
using QNCloudTest::FakeClock;
using QNCloudTest::RawMessage;
using QNCloudTest::view;

const Endpoint kPeer(boost::asio::ip::make_address_v4("127.0.0.2"), 40000);
const Endpoint kSeen(boost::asio::ip::make_address_v4("203.0.113.9"), 50000);

// The answer the other side builds for a request: its password keys it.
Bytes answerTo(const StunMessage& request, const std::string& password = {}, const Endpoint& seen = kSeen) {
    StunMessage read;
    StunMessage answer;
    EXPECT_EQ(read.initWithBindingRequest(view(request.bytes()), seen, &answer, password), 0);
    return answer.bytes();
}

struct ScheduleCase {
    const char* name;
    int attempts;
    uint64_t stepMs;                 // the owner's timer step
    std::vector<uint64_t> sentAtMs;  // when each message left
    uint64_t failedAtMs;             // the step that found the transaction failed
};

class StunSchedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(StunSchedule, SendsOnItsScheduleAndFailsAtTheStepAfterTheLast) {
    FakeClock clock;
    BindingRequest request(GetParam().attempts, kPeer, false, clock.clock());
    std::vector<uint64_t> sentAt;
    std::set<Bytes> ids;
    uint64_t failedAt = 0;
    while (clock.elapsedMs() < 20'000) {
        StunMessage message;
        const int rc = request.getNextMessage(message);
        if (rc == 0) {
            sentAt.push_back(clock.elapsedMs());
            ids.insert(QNCloudTest::transactionId(message));
            EXPECT_EQ(message.getCreated().getTicks(), QNCloudTest::kStartTicks + clock.elapsedMs() * 10'000);
        } else if (rc == 1) {
            failedAt = clock.elapsedMs();
            break;
        } else {
            EXPECT_EQ(rc, -2);
        }
        clock.advanceMs(GetParam().stepMs);
    }
    EXPECT_EQ(sentAt, GetParam().sentAtMs);
    EXPECT_EQ(failedAt, GetParam().failedAtMs);
    EXPECT_TRUE(request.isCompleted());
    EXPECT_FALSE(request.isSucceeded());
    EXPECT_EQ(request.getFoundAddress().port(), 0);
    // Every retransmission is a transaction of its own.
    EXPECT_EQ(ids.size(), GetParam().sentAtMs.size());
    EXPECT_EQ(request.getSentMessages().size(), GetParam().sentAtMs.size());
}

INSTANTIATE_TEST_SUITE_P(
    Schedules, StunSchedule,
    testing::Values(
        // At the earliest: 0, 0.25, 0.75, 1.5, 2.5, 3.75, 5.25, 7.0 and 9.0 s.
        ScheduleCase{"StunServerAtTheEarliest", 4, 10, {0, 250, 750, 1500}, 1510},
        ScheduleCase{
            "PairCheckAtTheEarliest", 9, 10, {0, 250, 750, 1500, 2500, 3750, 5250, 7000, 9000}, 9010},
        // On the channels' 0.1 s timer each gap counts from the step that sent.
        ScheduleCase{"StunServerOnTheTimer", 4, 100, {0, 300, 800, 1600}, 1700},
        ScheduleCase{"PairCheckOnTheTimer", 9, 100, {0, 300, 800, 1600, 2600, 3900, 5400, 7200, 9200}, 9300}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StunTransaction, AnAnswerToAnyAttemptCompletesIt) {
    FakeClock clock;
    BindingRequest request(9, kPeer, false, clock.clock());
    std::vector<StunMessage> sent;
    while (sent.size() < 3) {
        StunMessage message;
        if (request.getNextMessage(message) == 0) sent.push_back(message);
        clock.advanceMs(100);
    }
    // A stranger's transaction is not taken.
    StunMessage stranger;
    ASSERT_EQ(stranger.initBindingRequest("", false), 0);
    EXPECT_FALSE(request.handleResponse(view(answerTo(stranger))));
    EXPECT_FALSE(request.isCompleted());

    EXPECT_TRUE(request.handleResponse(view(answerTo(sent[0]))));
    ASSERT_TRUE(request.isSucceeded());
    EXPECT_EQ(request.getFoundAddress(), kSeen);
    EXPECT_EQ(request.getSucceessTime().getTicks(), QNCloudTest::kStartTicks + clock.elapsedMs() * 10'000);
    // Once completed nothing changes: later answers are taken and ignored, nothing more is sent.
    const Endpoint other(boost::asio::ip::make_address_v4("198.51.100.1"), 1);
    EXPECT_TRUE(request.handleResponse(view(answerTo(sent[2], {}, other))));
    EXPECT_EQ(request.getFoundAddress(), kSeen);
    StunMessage message;
    EXPECT_EQ(request.getNextMessage(message), 1);
}

TEST(StunTransaction, ABindingErrorResponseFailsIt) {
    BindingRequest request(4, kPeer, false);
    StunMessage sent;
    ASSERT_EQ(request.getNextMessage(sent), 0);
    const Bytes error =
        RawMessage(0x0111, QNCloudTest::transactionId(sent)).attribute(0x0009, Bytes{0, 0, 4, 0}).bytes();
    EXPECT_TRUE(request.handleResponse(view(error)));
    EXPECT_TRUE(request.isCompleted());
    EXPECT_FALSE(request.isSucceeded());
}

TEST(StunTransaction, ANameNoRequestCanCarryFailsIt) {
    BindingRequest request(9, kPeer, false);
    request.setUsernames(std::string(600, 'r'), "local", "password");
    StunMessage message;
    EXPECT_EQ(request.getNextMessage(message), 1);
    EXPECT_TRUE(request.isCompleted());
    EXPECT_FALSE(request.isSucceeded());
    EXPECT_TRUE(request.getSentMessages().empty());
}

TEST(StunTransaction, ChecksWithoutIntegrityAnswersAreDiscardedAndTheTransactionGoesOn) {
    FakeClock clock;
    BindingRequest request(9, kPeer, true, clock.clock());
    request.setUsernames("remote", "local", "remotepassword");
    StunMessage sent;
    ASSERT_EQ(request.getNextMessage(sent), 0);
    // The check carries the name, USE-CANDIDATE and a MESSAGE-INTEGRITY the other side verifies.
    StunMessage read;
    StunMessage answer;
    ASSERT_EQ(read.initWithBindingRequest(view(sent.bytes()), kSeen, &answer, "remotepassword"), 0);
    EXPECT_EQ(read.getUsername(), "remote:local");
    EXPECT_TRUE(read.isUseCandidate());

    // Forged answers of the right transaction: no MESSAGE-INTEGRITY, another key, and an error
    // response without one. None ends the transaction (RFC 5389 section 10.1.3).
    const Bytes id = QNCloudTest::transactionId(sent);
    ASSERT_EQ(read.initWithBindingRequest(view(sent.bytes()), kSeen, &answer), 0);
    const Bytes forged[] = {
        answer.bytes(),
        RawMessage(0x0101, id)
            .attribute(0x0020, RawMessage::address("6.6.6.6", 666, true))
            .integrity("guessed")
            .fingerprint()
            .bytes(),
        RawMessage(0x0101, id)
            .attribute(0x0020, RawMessage::address("6.6.6.6", 666, true))
            .fingerprint()
            .bytes(),
        RawMessage(0x0111, id).attribute(0x0009, Bytes{0, 0, 4, 0}).fingerprint().bytes(),
    };
    for (const auto& datagram : forged) {
        EXPECT_FALSE(request.handleResponse(view(datagram)));
        EXPECT_FALSE(request.isCompleted());
    }
    EXPECT_TRUE(request.handleResponse(view(answerTo(sent, "remotepassword"))));
    EXPECT_TRUE(request.isSucceeded());
    EXPECT_EQ(request.getFoundAddress(), kSeen);
}

// A random method that has nothing to give, in place of OpenSSL's own for one test.
int failingBytes(unsigned char*, int) {
    return 0;
}
int failingStatus() {
    return 0;
}

TEST(StunTransactionIds, PredictableTransactionIdsNoMessageWithoutTheRandomSource) {
    FakeClock clock;
    BindingRequest request(4, kPeer, false, clock.clock());
    StunMessage message;
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
    static RAND_METHOD failing{nullptr, failingBytes, nullptr, nullptr, failingBytes, failingStatus};
    const RAND_METHOD* original = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&failing), 1);
    const int withoutRandom = request.getNextMessage(message);
    StunMessage direct;
    const int directResult = direct.initBindingRequest("", false);
    RAND_set_rand_method(original);
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
    EXPECT_EQ(withoutRandom, -3);
    EXPECT_EQ(directResult, kStunNoTransactionId);
    EXPECT_TRUE(direct.bytes().empty());
    EXPECT_TRUE(request.getSentMessages().empty());
    // Nothing was counted: the first attempt goes at the next step.
    EXPECT_EQ(request.getNextMessage(message), 0);
    EXPECT_EQ(request.getSentMessages().size(), 1u);
}

TEST(StunTransactionIds, PredictableTransactionIdsTwoProcessesStartedTogetherDrawDifferentIds) {
    QNTest::TempDir dir;
    std::vector<std::unique_ptr<QNCloudTest::Child>> children;
    for (int i = 0; i < 2; ++i) {
        children.push_back(std::make_unique<QNCloudTest::Child>(
            std::vector<std::string>{QN_STUN_PEER, "ids", "3"}, dir.path() / ("ids" + std::to_string(i))));
    }
    std::set<std::string> ids;
    for (const auto& child : children) {
        ASSERT_TRUE(child->started());
        // Three ids of 24 hex digits and their line ends.
        ASSERT_TRUE(child->waitForOutput("\n", std::chrono::seconds(20)));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (child->running() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::istringstream lines(child->output());
        int count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            EXPECT_EQ(line.size(), 24u) << line;
            ids.insert(line);
        }
        EXPECT_EQ(count, 3);
    }
    EXPECT_EQ(ids.size(), 6u);
}

}  // namespace
