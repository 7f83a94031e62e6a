// Our STUN against implementations we did not write: coturn answers our binding, and coturn's
// turnutils_stunclient reads the answer of a responder built on initWithBindingRequest.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <regex>

#include "QNLib/Network/STUN/QNStunBindingRequest.h"
#include "QNLib/Util/ByteOrder.h"
#include "tests/cloud/CloudTestSupport.h"

namespace {

namespace asio = boost::asio;
using asio::ip::udp;
using namespace QNLib::Network::STUN;
using namespace std::chrono_literals;
using QNCloudTest::Bytes;
using QNCloudTest::view;

// The attribute types of a message and where each value begins.
std::vector<std::pair<uint16_t, size_t>> attributes(const Bytes& bytes) {
    std::vector<std::pair<uint16_t, size_t>> found;
    for (size_t at = 20; at + 4 <= bytes.size();) {
        found.emplace_back(QNLib::Util::readBe16(&bytes[at]), at + 4);
        at += 4 + ((QNLib::Util::readBe16(&bytes[at + 2]) + 3u) & ~3u);
    }
    return found;
}

class CoturnPeer : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QNCloudTest::Coturn::missingReason().empty()) server_ = new QNCloudTest::Coturn;
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << QNCloudTest::Coturn::missingReason();
        ASSERT_TRUE(server_->ready()) << "turnserver never answered:\n" << server_->log();
    }
    static QNCloudTest::Coturn* server_;
};

QNCloudTest::Coturn* CoturnPeer::server_ = nullptr;

TEST_F(CoturnPeer, BindingOfFourAttemptsGivesTheSocketsOwnAddress) {
    asio::io_context io;
    udp::socket socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
    BindingRequest request(4, server_->endpoint(), false);
    std::vector<Bytes> received;
    ASSERT_TRUE(QNCloudTest::runTransaction(socket, request, 10s, &received));
    ASSERT_TRUE(request.isSucceeded());
    EXPECT_EQ(request.getFoundAddress(), socket.local_endpoint());

    // coturn adds SOFTWARE, which is skipped, and FINGERPRINT, since our request has one.
    const Bytes& answer = received.back();
    const auto found = attributes(answer);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(found.back().first, 0x8028);
    const auto software =
        std::find_if(found.begin(), found.end(), [](const auto& a) { return a.first == 0x8022; });
    ASSERT_NE(software, found.end());

    StunMessage message;
    Endpoint mapped;
    EXPECT_EQ(message.parseBindingResponse(view(answer), &mapped), 0);
    EXPECT_EQ(mapped, socket.local_endpoint());
    Bytes changed = answer;
    changed[software->second] ^= 0x20;  // one letter of the server's name
    EXPECT_EQ(message.parseBindingResponse(view(changed), &mapped), kStunBadFingerprint);
}

TEST_F(CoturnPeer, SeveralSocketsEachLearnTheirOwnAddress) {
    asio::io_context io;
    for (int i = 0; i < 3; ++i) {
        udp::socket socket(io, udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 0));
        BindingRequest request(4, server_->endpoint(), false);
        ASSERT_TRUE(QNCloudTest::runTransaction(socket, request, 10s));
        EXPECT_TRUE(request.isSucceeded());
        EXPECT_EQ(request.getFoundAddress(), socket.local_endpoint());
    }
}

TEST(StunClientPeer, TurnutilsStunclientReadsOurAnswerAsItsReflexiveAddress) {
    if (access("/usr/bin/turnutils_stunclient", X_OK) != 0) {
        GTEST_SKIP() << "coturn's /usr/bin/turnutils_stunclient is not installed";
    }
    QNTest::TempDir dir;
    QNCloudTest::Child responder({QN_STUN_PEER, "respond"}, dir.path() / "responder.log");
    ASSERT_TRUE(responder.waitForOutput("\n", 20s)) << responder.output();
    std::smatch ready;
    const std::string first = responder.output();
    ASSERT_TRUE(std::regex_search(first, ready, std::regex("READY ([0-9]+)\n"))) << first;

    const std::string out = QNTest::commandOutput("timeout 20 /usr/bin/turnutils_stunclient -p " +
                                                  ready[1].str() + " 127.0.0.1 2>&1");
    std::smatch reflexive;
    ASSERT_TRUE(std::regex_search(out, reflexive, std::regex("UDP reflexive addr: (127\\.0\\.0\\.1:[0-9]+)")))
        << out;
    // What it printed is the source our responder saw and wrote into XOR-MAPPED-ADDRESS.
    EXPECT_TRUE(responder.waitForOutput("ANSWERED " + reflexive[1].str() + "\n", 10s))
        << "client: " << out << "\nresponder: " << responder.output();
}

}  // namespace
