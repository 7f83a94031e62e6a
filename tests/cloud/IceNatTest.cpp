// The viewer and the recorder behind two NAT routers (tests/support/natlab: network namespaces,
// veth pairs, nftables masquerading), coturn on the "public" network between them: the path is
// found through the routers, the requests pass, also with one packet in ten dropped by each
// router; behind two symmetric NATs no path is found and both ends stay sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "tests/cloud/CloudTestSupport.h"
#include "tests/cloud/IcePeers.h"

namespace {

using namespace std::chrono_literals;
using QNCloudTest::resultField;

class IceNat : public testing::Test {
protected:
    // Empty when the lab is up; else why the test skips.
    std::string up(const std::string& options) {
        if (geteuid() != 0) return "needs root to make network namespaces";
        if (!QNCloudTest::Coturn::missingReason().empty()) return QNCloudTest::Coturn::missingReason();
        if (!QNTest::run("command -v nft >/dev/null && command -v ip >/dev/null"))
            return "needs nft (nftables) and ip (iproute2)";
        id_ = "qn" + std::to_string(getpid() % 100000) + name_;
        const std::string output = QNTest::commandOutput(natlab() + " up " + id_ + " " + options + " 2>&1");
        if (output.find("UP") == std::string::npos) return "cannot make network namespaces here: " + output;
        made_ = true;
        stun_ = std::make_unique<QNCloudTest::Child>(
            std::vector<std::string>{"/usr/bin/env", "ip", "netns", "exec", id_ + "-pub",
                                     "/usr/bin/turnserver", "-n", "--stun-only", "--no-cli",
                                     "--log-file=stdout", "--listening-ip=203.0.113.1",
                                     "--listening-port=3478", "--no-tls", "--no-dtls", "--relay-threads=1",
                                     "--pidfile=" + (dir_.path() / "turn.pid").string(),
                                     "--db=" + (dir_.path() / "turndb").string()},
            dir_.path() / "turnserver.log");
        // Ready once it answers a binding from the public network.
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!QNTest::run("ip netns exec " + id_ +
                            "-pub timeout 2 turnutils_stunclient -p 3478 203.0.113.1 >/dev/null 2>&1")) {
            if (std::chrono::steady_clock::now() > until)
                return "coturn did not answer in the namespace: " + stun_->output();
            std::this_thread::sleep_for(200ms);
        }
        places_.recorder = {"ip", "netns", "exec", id_ + "-rec"};
        places_.viewer = {"ip", "netns", "exec", id_ + "-view"};
        places_.stun = "203.0.113.1:3478";
        return "";
    }
    void TearDown() override {
        peers_.reset();
        stun_.reset();
        if (made_) QNTest::run(natlab() + " down " + id_);
    }
    static std::string natlab() { return (QNTest::sourceDir() / "tests/support/natlab").string(); }
    QNCloudTest::IcePeers& peers() {
        if (!peers_) peers_ = std::make_unique<QNCloudTest::IcePeers>(places_, dir_.path());
        return *peers_;
    }

    std::string name_;
    std::string id_;
    bool made_ = false;
    QNTest::TempDir dir_;
    QNCloudTest::IcePlaces places_;
    std::unique_ptr<QNCloudTest::Child> stun_;
    std::unique_ptr<QNCloudTest::IcePeers> peers_;
};

TEST_F(IceNat, PathThroughTwoNats) {
    name_ = "p";
    if (const std::string why = up(""); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(peers().prepareRecorder());
    ASSERT_TRUE(peers().connect(40s)) << peers().viewer()->output() << peers().viewer()->log()
                                      << peers().recorder()->output() << peers().recorder()->log();
    // The viewer reaches the recorder at its router's public address: a server-reflexive or
    // learned endpoint, never the private one.
    const std::string connected = peers().viewer()->output();
    EXPECT_NE(connected.find("CONNECTED 203.0.113.2:"), std::string::npos) << connected;
    const std::string best = peers().recorder()->waitFor("BEST ", 10s);
    EXPECT_EQ(best.rfind("BEST 203.0.113.3:", 0), 0u) << peers().recorder()->output();
    QNCloudTest::checkIceRequests(peers(), dir_.path());
    const auto [viewer, recorder] = peers().finish();
    EXPECT_EQ(viewer, 0) << peers().viewer()->log();
    EXPECT_EQ(recorder, 0) << peers().recorder()->log();
}

TEST_F(IceNat, OnePacketInTenDropped) {
    name_ = "d";
    if (const std::string why = up("--drop 10"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(peers().prepareRecorder());
    ASSERT_TRUE(peers().connect(60s)) << peers().viewer()->output() << peers().viewer()->log();
    const std::string status = "/qnnvr/status/camera/" + std::to_string(peers().cameraId());
    const std::string statusBody = peers().curlHttps("admin:admin-Pass-9", status);
    struct Ask {
        std::string path;
        std::string sha256;
    };
    std::vector<Ask> asks;
    for (int i = 0; i < 24; ++i) asks.push_back({status, QNCloudTest::sha256Hex(statusBody)});
    for (int i = 0; i < 4; ++i)
        asks.push_back({"/qnnvr/map/image/" + std::to_string(peers().mapId()),
                        QNCloudTest::sha256Hex(peers().mapPicture())});
    int arrived = 0;
    for (const auto& ask : asks) {
        const std::string result = peers().request(ask.path, "admin:admin-Pass-9", 40s);
        ASSERT_FALSE(result.empty()) << "no result for " << ask.path;
        if (resultField(result, "error") == "-") {
            // Complete means whole: byte for byte.
            EXPECT_EQ(resultField(result, "status"), "200") << result;
            EXPECT_EQ(resultField(result, "sha256"), ask.sha256) << result;
            ++arrived;
        } else {
            EXPECT_FALSE(resultField(result, "error").empty()) << result;
        }
    }
    EXPECT_GE(arrived * 10, static_cast<int>(asks.size()) * 9) << peers().viewer()->output();
    const auto [viewer, recorder] = peers().finish();
    EXPECT_EQ(viewer, 0) << peers().viewer()->log();
    EXPECT_EQ(recorder, 0) << peers().recorder()->log();
}

TEST_F(IceNat, SymmetricNatsFindNoPath) {
    name_ = "s";
    if (const std::string why = up("--symmetric"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(peers().prepareRecorder());
    EXPECT_FALSE(peers().connect(20s));
    // The texts went both ways and the checks ran; no endpoint was chosen on either side.
    EXPECT_TRUE(peers().viewer()->saw("PUNCHING 0")) << peers().viewer()->output();
    EXPECT_FALSE(peers().viewer()->saw("CONNECTED")) << peers().viewer()->output();
    EXPECT_TRUE(peers().recorder()->waitFor("BEST", 1s).empty()) << peers().recorder()->output();
    EXPECT_TRUE(peers().viewer()->running());
    EXPECT_TRUE(peers().recorder()->running());
    // A request finds no path and says so.
    const std::string result = peers().request("/qnnvr/system/system", "admin:admin-Pass-9", 10s);
    EXPECT_EQ(resultField(result, "error"), "no-path") << result;
    const auto [viewer, recorder] = peers().finish();
    EXPECT_EQ(viewer, 0) << peers().viewer()->log();
    EXPECT_EQ(recorder, 0) << peers().recorder()->log();
}

}  // namespace
