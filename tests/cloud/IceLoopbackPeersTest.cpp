// The viewer and the recorder as programs on one machine, speaking over ICE on the loopback
// interface with coturn as their STUN server: the recorder's whole API as the viewer reaches it,
// checked against the same resources over HTTPS (curl), ffmpeg decoding the live video.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/cloud/CloudTestSupport.h"
#include "tests/cloud/IcePeers.h"

namespace {

using namespace std::chrono_literals;
using QNCloudTest::resultField;

// The requests every run makes, and what they give.
void checkRequests(QNCloudTest::IcePeers& peers, const std::filesystem::path& folder) {
    const std::string status = "/qnnvr/status/camera/" + std::to_string(peers.cameraId());
    const std::string overHttps = peers.curlHttps("admin:admin-Pass-9", status);
    const std::string withUser = peers.request(status, "admin:admin-Pass-9", 30s);
    EXPECT_EQ(resultField(withUser, "status"), "200") << withUser;
    EXPECT_EQ(resultField(withUser, "sha256"), QNCloudTest::sha256Hex(overHttps)) << withUser << "\n" << overHttps;

    // No credentials: 401, reported as a failed head with the status kept.
    const std::string anonymous = peers.request(status, "-", 30s);
    EXPECT_EQ(resultField(anonymous, "status"), "401") << anonymous;
    EXPECT_EQ(resultField(anonymous, "error"), "Error") << anonymous;  // "Error in header"
    EXPECT_NE(anonymous.find("error=Error in header"), std::string::npos) << anonymous;

    // A read-only user reads, and may not write.
    const std::string read = peers.request("/qnnvr/map/info", "viewer:viewer-Pass-9", 30s);
    EXPECT_EQ(resultField(read, "status"), "200") << read;
    const std::string write = peers.request("/qnnvr/map/info", "viewer:viewer-Pass-9", 30s, "{\"Name\": \"no\"}");
    EXPECT_EQ(resultField(write, "status"), "401") << write;

    // The map picture uploaded over HTTPS, byte for byte.
    const std::string picture = peers.request("/qnnvr/map/image/" + std::to_string(peers.mapId()), "admin:admin-Pass-9", 60s);
    EXPECT_EQ(resultField(picture, "status"), "200") << picture;
    EXPECT_EQ(resultField(picture, "length"), std::to_string(peers.mapPicture().size())) << picture;
    EXPECT_EQ(resultField(picture, "sha256"), QNCloudTest::sha256Hex(peers.mapPicture())) << picture;

    // 10 s of live video whose H.264 units decode without an error line.
    const std::filesystem::path dump = folder / "live.h264";
    const std::string live =
        peers.stream("/qnnvr/video/live/video/" + std::to_string(peers.cameraId()), "admin:admin-Pass-9", 10, dump);
    EXPECT_EQ(resultField(live, "status"), "200") << live;
    EXPECT_GT(std::stoi("0" + resultField(live, "samples")), 100) << live;
    const std::string decoded = QNTest::commandOutput("ffmpeg -nostdin -v error -f h264 -i " + dump.string() +
                                                      " -f null - 2>&1; echo exit=$?");
    EXPECT_EQ(decoded, "exit=0") << decoded;
}

TEST(IceLoopbackPeers, ViewerReachesTheApiOverIce) {
    if (const std::string why = QNCloudTest::Coturn::missingReason(); !why.empty()) GTEST_SKIP() << why;
    QNCloudTest::Coturn stun;
    ASSERT_TRUE(stun.ready()) << stun.log();
    QNTest::TempDir dir;
    QNCloudTest::IcePlaces places;
    places.stun = "127.0.0.1:" + std::to_string(stun.port());
    QNCloudTest::IcePeers peers(places, dir.path());
    ASSERT_NO_FATAL_FAILURE(peers.prepareRecorder());
    ASSERT_TRUE(peers.connect(30s)) << peers.viewer()->output() << peers.viewer()->log();
    checkRequests(peers, dir.path());
    const auto [viewer, recorder] = peers.finish();
    EXPECT_EQ(viewer, 0) << peers.viewer()->log();
    EXPECT_EQ(recorder, 0) << peers.recorder()->log();
}

}  // namespace
