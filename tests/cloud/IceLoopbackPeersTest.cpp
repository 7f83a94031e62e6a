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
    QNCloudTest::checkIceRequests(peers, dir.path());
    const auto [viewer, recorder] = peers.finish();
    EXPECT_EQ(viewer, 0) << peers.viewer()->log();
    EXPECT_EQ(recorder, 0) << peers.recorder()->log();
}

}  // namespace
