// The RTSP client against a camera that misbehaves on purpose (tests/support/hostile_peer.py): a
// reply head of 256 KiB sent 64 bytes at a time. Its end is found, as it would be whole, and the
// client goes on with DESCRIBE; the search resumes where it stopped, so the head is scanned once
// rather than once per read.
#include <gtest/gtest.h>

#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/rtsp/RtspTestOwner.h"
#include "tests/rtsp/RtspTestSupport.h"

namespace {

using namespace std::chrono_literals;

class RtspHostilePeerTest : public QNTest::RtspFixture {};

TEST_F(RtspHostilePeerTest, ATrickledReplyHeadIsReadWhole) {
    QNTest::HostilePeer peer("rtsp-trickle", {"--count", std::to_string(256 * 1024), "--piece", "64"});
    auto owner = std::make_shared<QNTest::RtspTestOwner>(*io_);
    ASSERT_EQ(owner->start("rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/live",
                           QNLib::Network::RtspParser::kTransportTcp, {}),
              0);
    ASSERT_TRUE(runUntil([&] { return peer.countLines("REQUEST DESCRIBE") > 0; }, 120s,
                         "DESCRIBE after the trickled OPTIONS reply"));
    owner->close();
}

}  // namespace
