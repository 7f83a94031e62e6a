// The UDP search-protocol discovery against a peer that answers one search with replies from
// hundreds of spoofed senders (every one its own 127.0.x.y address), named with control bytes
// and bytes that are not UTF-8 (tests/support/hostile_peer.py).
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <set>

#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"
#include "QNLib/Util/Utf8.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using boost::asio::ip::udp;
using QNLib::FoscamUdp10000CameraDiscovery;
using namespace std::chrono_literals;

TEST(DiscoveryHostile, SpoofedSendersFillABoundedListOfCleanNames) {
    constexpr size_t kCap = 100;
    QNTest::HostilePeer peer("udp-spoof", {"--count", "400"});
    QNTest::LogCapture log;
    auto io = std::make_shared<boost::asio::io_context>();
    const auto discovery = FoscamUdp10000CameraDiscovery::create(
        io,
        udp::endpoint(boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(peer.port())),
        0, {}, kCap);
    ASSERT_EQ(discovery->search(), 0);
    // The replies are read as they come, while the peer sends.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (peer.countLines("SENT ") == 0 && std::chrono::steady_clock::now() < deadline) io->run_for(20ms);
    ASSERT_EQ(peer.countLines("SENT "), 1) << "the peer sent nothing";
    io->run_for(500ms);  // what is still queued in the socket

    const auto& found = discovery->found();
    EXPECT_EQ(found.size(), kCap) << "more spoofed senders than the list holds";
    EXPECT_EQ(log.count("discovered camera list full"), 1u);
    std::set<std::string> addresses;
    for (const auto& camera : found) {
        ASSERT_EQ(camera.addresses.size(), 1u);
        addresses.insert(camera.addresses[0]);
        EXPECT_TRUE(QNLib::Util::isValidUtf8(camera.name)) << camera.name;
        for (const char c : camera.name)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7F) << camera.name;
        EXPECT_EQ(camera.name.rfind("Foscam Cam\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(", 0), 0u) << camera.name;
    }
    EXPECT_EQ(addresses.size(), kCap) << "one record per sender";
    std::vector<QNLib::DiscoveredCamera> devices;
    discovery->getDevices(devices);
}

TEST(DiscoveryHostile, NamesAreStoredPrintable) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(QNLib::Util::toPrintableUtf8("Cam\r\n\x01\x7f\xff\xfe\xc3(\xc3\xa9 \xf0\x9f\x93\xb7"),
              "Cam" + replacement + replacement + replacement + "(\xc3\xa9 \xf0\x9f\x93\xb7");
    // A surrogate and an overlong form: every byte of them is replaced.
    std::string five;
    for (int i = 0; i < 5; ++i) five += replacement;
    EXPECT_EQ(QNLib::Util::toPrintableUtf8("\xed\xa0\x80\xc0\xaf"), five);
    EXPECT_EQ(QNLib::Util::toPrintableUtf8(""), "");
}

}  // namespace
