// Candidate pairs on a hand-set clock, the other side answering in the test: when the checks have
// a result, which endpoint is best, what incoming checks teach, and the bounds on both.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "QNLib/Network/ICE/QNCandidatePairs.h"
#include "tests/cloud/CloudTestSupport.h"

namespace {

using namespace QNLib::Network::ICE;
using QNCloudTest::Bytes;
using QNCloudTest::FakeClock;
using QNCloudTest::view;
using QNLib::Network::STUN::StunMessage;

const std::string kOurFragment = "ourfrg";
const std::string kTheirFragment = "thrfrg";
const std::string kTheirPassword = "theirPassword0123456789a";

Endpoint at(const char* ip, uint16_t port) {
    return Endpoint(boost::asio::ip::make_address(ip), port);
}

Candidate candidate(const std::string& address, uint32_t port, uint32_t priority, int type = kCandidateHost) {
    Candidate c;
    c.address = address;
    c.port = port;
    c.priority = priority;
    c.type = type;
    return c;
}

// The other side: reads our check with its own fragment and password and answers it.
Bytes answer(const SendPacket& check, const Endpoint& seenAs = at("192.0.2.50", 7000)) {
    StunMessage request;
    StunMessage response;
    EXPECT_EQ(
        readConnectivityCheck(view(check.bytes), seenAs, kTheirFragment, kTheirPassword, request, response),
        0);
    EXPECT_EQ(request.getUsername(), kTheirFragment + ":" + kOurFragment);
    return response.bytes();
}

class IcePairs : public testing::Test {
protected:
    // One timer step: the checks that are due, in order.
    std::vector<SendPacket> step() {
        clock_.advanceMs(100);
        std::vector<SendPacket> packets;
        pairs_.getPacketsToSend(packets);
        return packets;
    }
    void set(const std::vector<Candidate>& candidates) {
        pairs_.setCandidates(candidates, kTheirFragment, kOurFragment, kTheirPassword);
    }
    // Steps until finished, answering the checks sent to the endpoints in answered; the time.
    uint64_t runPass(const std::vector<Endpoint>& answered, uint64_t limitMs = 20'000) {
        std::vector<SendPacket> packets;
        pairs_.getPacketsToSend(packets);
        while (clock_.elapsedMs() < limitMs) {
            for (const auto& packet : packets) {
                if (std::find(answered.begin(), answered.end(), packet.endpoint) != answered.end()) {
                    EXPECT_TRUE(pairs_.handleResponse(view(answer(packet))));
                }
            }
            if (pairs_.isFinished()) break;
            packets = step();
        }
        return clock_.elapsedMs();
    }

    FakeClock clock_;
    CandidatePairs pairs_{clock_.clock()};
};

TEST_F(IcePairs, ASinglePairAnsweredAt300msFinishesThenEveryPairHavingCompleted) {
    set({candidate("10.0.0.1", 5000, 2130706175)});
    // Unanswered at 0 ms; the second check leaves at 300 ms and is answered.
    std::vector<SendPacket> packets;
    pairs_.getPacketsToSend(packets);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].endpoint, at("10.0.0.1", 5000));
    EXPECT_TRUE(step().empty());
    EXPECT_FALSE(pairs_.isFinished());
    EXPECT_TRUE(step().empty());
    packets = step();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_FALSE(pairs_.isFinished());
    EXPECT_TRUE(pairs_.handleResponse(view(answer(packets[0]))));
    EXPECT_TRUE(pairs_.isFinished());
    EXPECT_EQ(pairs_.getBestEndpoint(), at("10.0.0.1", 5000));
    EXPECT_TRUE(step().empty());
}

TEST_F(IcePairs, APendingPairBeforeASuccessKeepsThePassOpenUntilItCompletes) {
    set({candidate("10.0.0.1", 5000, 2130706175), candidate("10.0.0.2", 5000, 2130705918)});
    // B answers at once; A never: 9 checks on the 0.1 s timer, failed at 9.3 s.
    EXPECT_EQ(runPass({at("10.0.0.2", 5000)}), 9300u);
    EXPECT_EQ(pairs_.getPairs()[0]->getRequest().getSentMessages().size(), 9u);
    EXPECT_FALSE(pairs_.getPairs()[0]->getRequest().isSucceeded());
    EXPECT_EQ(pairs_.getBestEndpoint(), at("10.0.0.2", 5000));
}

TEST_F(IcePairs, AnEarlySuccessWaitsOneSecondForBetterPairsOnly) {
    set({candidate("10.0.0.1", 5000, 100), candidate("10.0.0.2", 5000, 2130706175)});
    // The first pair answers at once: after 1 s the walk ends there, the second still pending.
    EXPECT_EQ(runPass({at("10.0.0.1", 5000)}), 1100u);
    EXPECT_EQ(pairs_.getBestEndpoint(), at("10.0.0.1", 5000));
}

TEST_F(IcePairs, APassWithoutAnswersEndsWithoutABestEndpoint) {
    set({candidate("10.0.0.1", 5000, 2130706175),
         candidate("203.0.113.9", 6000, 1694498815, kCandidateServerReflexive)});
    EXPECT_EQ(runPass({}), 9300u);
    EXPECT_EQ(pairs_.getBestEndpoint(), at("0.0.0.0", 0));
    for (const auto& pair : pairs_.getPairs()) EXPECT_EQ(pair->getRequest().getSentMessages().size(), 9u);
}

TEST_F(IcePairs, WithoutPairsNothingFinishesUntilALearnedPairCompletes) {
    set({});
    EXPECT_FALSE(pairs_.isFinished());
    EXPECT_TRUE(step().empty());
    EXPECT_FALSE(pairs_.isFinished());
    pairs_.addRemoteEndpoint(at("198.51.100.7", 3478));
    ASSERT_EQ(pairs_.getPairs().size(), 1u);
    EXPECT_EQ(runPass({at("198.51.100.7", 3478)}), 100u);
    EXPECT_EQ(pairs_.getBestEndpoint(), at("198.51.100.7", 3478));
}

TEST_F(IcePairs, PicksTheGreatestPriorityAsUnsignedTheEarlierOnATieAndNeverZero) {
    struct Case {
        std::vector<uint32_t> priorities;
        int best;  // index, -1 for none
    };
    for (const Case& c :
         {Case{{5, 7, 7, 6}, 1}, Case{{1, 4294967295u}, 1}, Case{{0, 0}, -1}, Case{{0, 3}, 1}}) {
        std::vector<Candidate> candidates;
        std::vector<Endpoint> all;
        for (size_t i = 0; i < c.priorities.size(); ++i) {
            candidates.push_back(candidate("10.0.0." + std::to_string(i + 1), 5000, c.priorities[i]));
            all.push_back(at(("10.0.0." + std::to_string(i + 1)).c_str(), 5000));
        }
        set(candidates);
        runPass(all);
        EXPECT_EQ(pairs_.getBestEndpoint(), c.best < 0 ? at("0.0.0.0", 0) : all[c.best]);
    }
}

TEST_F(IcePairs, LearnsANewEndpointOnceWithFallingPriority) {
    set({candidate("10.0.0.1", 5000, 2130706175), candidate("10.0.0.2", 5000, 2130705918)});
    std::vector<SendPacket> first;
    pairs_.getPacketsToSend(first);
    EXPECT_EQ(first.size(), 2u);
    pairs_.addRemoteEndpoint(at("10.0.0.1", 5000));  // a candidate's own: nothing new
    EXPECT_EQ(pairs_.getPairs().size(), 2u);
    pairs_.addRemoteEndpoint(at("192.0.2.9", 4000));
    pairs_.addRemoteEndpoint(at("192.0.2.9", 4001));
    pairs_.addRemoteEndpoint(at("192.0.2.9", 4000));
    ASSERT_EQ(pairs_.getPairs().size(), 4u);
    EXPECT_EQ(pairs_.getPairs()[2]->getCandidate().priority, 1862270719u - 2 * 257);
    EXPECT_EQ(pairs_.getPairs()[3]->getCandidate().priority, 1862270719u - 3 * 257);
    EXPECT_EQ(pairs_.getPairs()[2]->getCandidate().type, kCandidateLearned);
    EXPECT_EQ(pairs_.getPairs()[3]->getCandidate().address, "192.0.2.9");

    // Learned pairs check too, with the same name and key, from the next step on.
    const auto packets = step();
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].endpoint, at("192.0.2.9", 4000));
    EXPECT_FALSE(answer(packets[0]).empty());
    EXPECT_FALSE(answer(packets[1]).empty());
}

TEST_F(IcePairs, ChecksOnlyNumericIPv4CandidatesOfAUsablePort) {
    // The reader keeps such candidates; only no pair is made of them.
    set({candidate("camera.example", 5000, 9), candidate("2001:db8::1", 5000, 9),
         candidate("fe80::1%1", 5000, 9), candidate("0.0.0.0", 5000, 9), candidate("10.0.0.1", 0, 9),
         candidate("10.0.0.1", 65536, 9), candidate("10.0.0.1", 70000, 9), candidate("10.0.0.1 ", 5000, 9),
         candidate("10.0.0.1", 65535, 9)});
    ASSERT_EQ(pairs_.getPairs().size(), 1u);
    EXPECT_EQ(pairs_.getPairs()[0]->getEndpoint(), at("10.0.0.1", 65535));
    pairs_.addRemoteEndpoint(at("2001:db8::2", 5000));
    pairs_.addRemoteEndpoint(at("0.0.0.0", 5000));
    EXPECT_EQ(pairs_.getPairs().size(), 1u);
}

TEST_F(IcePairs, UnboundedStateAtMost100PairsFromCandidatesAndLearnedEndpoints) {
    std::vector<Candidate> many;
    for (int i = 0; i < 150; ++i)
        many.push_back(candidate("10.1.0." + std::to_string(i % 250 + 1), 5000 + i, 100));
    set(many);
    EXPECT_EQ(pairs_.getPairs().size(), CandidatePairs::kMaxPairs);
    pairs_.addRemoteEndpoint(at("192.0.2.1", 1));
    EXPECT_EQ(pairs_.getPairs().size(), CandidatePairs::kMaxPairs);

    // Checks from ever-changing ports fill the list to 100 and no further: no reflector.
    set({candidate("10.0.0.1", 5000, 100)});
    for (uint16_t port = 1; port <= 1000; ++port) pairs_.addRemoteEndpoint(at("192.0.2.1", port));
    EXPECT_EQ(pairs_.getPairs().size(), CandidatePairs::kMaxPairs);
    std::vector<SendPacket> packets;
    pairs_.getPacketsToSend(packets);
    EXPECT_EQ(packets.size(), CandidatePairs::kMaxPairs);
    // A new pass starts afresh.
    set({});
    EXPECT_TRUE(pairs_.getPairs().empty());
}

struct CheckCase {
    const char* name;
    std::string username;
    std::string key;  // empty: no MESSAGE-INTEGRITY
    int result;
};

class IceIncomingChecks : public testing::TestWithParam<CheckCase> {};

TEST_P(IceIncomingChecks, AreAnsweredOnlyWithOurFragmentAndPassword) {
    StunMessage check;
    ASSERT_EQ(check.initBindingRequest(GetParam().username, false, GetParam().key), 0);
    StunMessage request;
    StunMessage response;
    const Endpoint source = at("192.0.2.77", 9999);
    const int rc =
        readConnectivityCheck(view(check.bytes()), source, kOurFragment, "ourPassword", request, response);
    EXPECT_EQ(rc, GetParam().result);
    if (rc != 0) return;
    Endpoint mapped;
    EXPECT_EQ(StunMessage().parseBindingResponse(view(response.bytes()), &mapped, "ourPassword"), 0);
    EXPECT_EQ(mapped, source);
}

INSTANTIATE_TEST_SUITE_P(
    Checks, IceIncomingChecks,
    testing::Values(CheckCase{"Ours", kOurFragment + ":" + kTheirFragment, "ourPassword", 0},
                    CheckCase{"ChecksWithoutIntegrity", kOurFragment + ":" + kTheirFragment, "", -6},
                    CheckCase{"ChecksWithIntegrityOfAnotherKey", kOurFragment + ":" + kTheirFragment, "guess",
                              -6},
                    CheckCase{"AnotherFragment", "otherf:" + kTheirFragment, "ourPassword", kOtherFragment},
                    CheckCase{"FragmentAsSuffix", "x" + kOurFragment + ":a", "ourPassword", kOtherFragment},
                    CheckCase{"NoUsername", "", "ourPassword", kOtherFragment}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
