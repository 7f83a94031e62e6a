// The viewer and the recorder behind two NAT routers (tests/support/natlab: network namespaces,
// veth pairs, nftables masquerading), coturn on the "public" network between them: the path is
// found through the routers, the requests pass, also with one packet in ten dropped by each
// router; behind two symmetric NATs no path is found and both ends stay sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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
    QNCloudTest::checkAdmission(peers());
    QNCloudTest::checkIceRequests(peers(), dir_.path());
    const auto [viewer, recorder] = peers().finish();
    EXPECT_EQ(viewer, 0) << peers().viewer()->log();
    EXPECT_EQ(recorder, 0) << peers().recorder()->log();
}

TEST_F(IceNat, OnePacketInTenDropped) {
    name_ = "d";
    if (const std::string why = up("--drop 10"); !why.empty()) GTEST_SKIP() << why;
    ASSERT_NO_FATAL_FAILURE(peers().prepareRecorder());
    // One packet in five lost on the way: the STUN binding of four attempts may fail too, and a
    // viewer without its public address finds no path. A second viewer tries again.
    const bool connected = peers().connect(40s) || peers().connect(40s);
    ASSERT_TRUE(connected) << peers().viewer()->output() << peers().viewer()->log();
    const std::string status = "/qnnvr/status/camera/" + std::to_string(peers().cameraId());
    const std::string statusBody = peers().curlHttps("admin:admin-Pass-9", status);
    const std::string mapPath = "/qnnvr/map/image/" + std::to_string(peers().mapId());
    // Every result is byte for byte or a failure with its reason; counts how many arrived.
    int asked = 0;
    int arrived = 0;
    auto check = [&](const std::string& result, const std::string& expected) {
        ++asked;
        ASSERT_FALSE(result.empty()) << "a request gave no result";
        if (resultField(result, "error") == "-") {
            EXPECT_EQ(resultField(result, "status"), "200") << result;
            EXPECT_EQ(resultField(result, "sha256"), expected) << result;
            ++arrived;
        } else {
            EXPECT_FALSE(resultField(result, "error").empty()) << result;
            std::printf("failed: %s\n", result.c_str());
        }
    };
    // 128 small replies, 16 under way at a time (they, and the finished ones whose last
    // confirmation was lost, stay below the channel's 64 connections), then the map picture of 31
    // parts, one at a time. A request is sent at most twice, so about one small exchange in 27
    // fails by design: the sample is large enough for the share that arrives to say something.
    const std::string statusHash = QNCloudTest::sha256Hex(statusBody);
    for (int started = 0, open = 0; started < 128 || open > 0;) {
        if (started < 128 && open < 16) {
            peers().startRequest(status, "admin:admin-Pass-9");
            ++started;
            ++open;
            continue;
        }
        ASSERT_NO_FATAL_FAILURE(check(peers().viewer()->waitFor("RESULT ", 40s), statusHash));
        --open;
    }
    const std::string mapHash = QNCloudTest::sha256Hex(peers().mapPicture());
    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(check(peers().request(mapPath, "admin:admin-Pass-9", 40s), mapHash));
    EXPECT_GE(arrived * 10, asked * 9) << peers().viewer()->output();
    std::printf("%d of %d replies arrived whole\n", arrived, asked);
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
