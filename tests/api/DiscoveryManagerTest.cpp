// The camera discovery manager where no DNS-SD daemon answers: the announcement fails with a
// logged error, and discovery goes on through its other methods, here the UDP search protocol
// against the responder of the discovery tests. Its own program: the dns_sd library reads the
// bus address once per process, and the announcement tests give it a working one.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/ip/udp.hpp>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"
#include "QNLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::udp;
using QNLib::CameraDiscoveryManager;
using QNLib::DiscoveredCamera;
using QNLib::FoscamUdp10000CameraDiscovery;

namespace {

class DiscoveryManagerWithoutDaemon : public testing::Test {
protected:
    static void SetUpTestSuite() {
        // A bus address where nothing listens, whatever the machine runs.
        static QNTest::TempDir dir;
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir.path() / "no-bus").string()).c_str(), 1);
    }
    std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>();
};

TEST_F(DiscoveryManagerWithoutDaemon, LogsTheErrorAndStillFindsCameras) {
    EXPECT_EQ(CameraDiscoveryManager::instance(), nullptr);

    const std::string script = (QNTest::sourceDir() / "tests/discovery/udp_probe_responder.py").string();
    QNTest::PeerProcess responder({"/usr/bin/python3", script, "--table", R"([
        {"from": "127.0.0.2", "id": "AB12", "name": "Porch", "port": 80},
        {"from": "127.0.0.3", "name": "Garage", "port": 88},
        {"from": "127.0.0.254", "name": "end"}])"});
    const std::string portLine = responder.readLine(20s);
    ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
    const auto responderPort = static_cast<uint16_t>(std::stoi(portLine.substr(5)));
    auto udpMethod = FoscamUdp10000CameraDiscovery::create(
        io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), responderPort), 0);

    QNTest::LogCapture log;
    auto manager = CameraDiscoveryManager::create(io_, QNLib::bonjourServiceName("Office Mac", "a1b2-c3d4"),
                                                  8443, {udpMethod});
    EXPECT_EQ(CameraDiscoveryManager::instance(), manager);
    EXPECT_FALSE(manager->bonjour().registered());
    // The library's answer when it cannot reach the daemon: one warning that says what it means.
    ASSERT_EQ(log.count("Bonjour advertisement is off: no Avahi daemon (avahi-daemon) answers"), 1u);
    EXPECT_EQ(log.count("DNSServiceErrorType -65537"), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(QNTest::LogCapture::levelOf(log.lines().front()), "warning");

    EXPECT_EQ(manager->search(), 0);
    ASSERT_TRUE(QNTest::runUntil(
        *io_,
        [&] {
            const auto& found = udpMethod->found();
            return !found.empty() && found.back().addresses[0] == "http://127.0.0.254";
        },
        20s, "the responder's replies"));

    std::vector<DiscoveredCamera> cameras{DiscoveredCamera{"added before", "", {}, nullptr, 0}};
    EXPECT_EQ(manager->getDevices(cameras), 0);
    ASSERT_EQ(cameras.size(), 4u);
    EXPECT_EQ(cameras[0].name, "added before");
    EXPECT_EQ(cameras[1].name, "Foscam Porch (AB12)");
    EXPECT_EQ(cameras[2].name, "Foscam Garage");
    EXPECT_EQ(cameras[2].addresses, std::vector<std::string>{"http://127.0.0.3:88"});
    EXPECT_EQ(cameras[3].name, "Foscam end");
    EXPECT_EQ(udpMethod->listeningPort(), 0);  // the method's search ended with getDevices

    // One probe went out for the one search.
    asio::io_context other;
    udp::socket stop(other, udp::endpoint(udp::v4(), 0));
    stop.send_to(asio::buffer(std::string("STOP")),
                 udp::endpoint(asio::ip::make_address("127.0.0.1"), responderPort));
    std::string line;
    do line = responder.readLine(20s);
    while (!line.empty() && line.rfind("probes ", 0) != 0);
    EXPECT_EQ(line, "probes 1");
}

TEST_F(DiscoveryManagerWithoutDaemon, EmptyNameRegistersNothingAndReplacesTheManager) {
    auto first = CameraDiscoveryManager::create(io_, "", 80, {});
    std::weak_ptr<CameraDiscoveryManager> weakFirst = first;
    first.reset();

    QNTest::LogCapture log;
    auto manager = CameraDiscoveryManager::create(io_, "", 80, {});
    EXPECT_TRUE(weakFirst.expired());
    EXPECT_EQ(CameraDiscoveryManager::instance(), manager);
    EXPECT_FALSE(manager->bonjour().registered());
    EXPECT_FALSE(log.contains("DNSServiceErrorType"));
    std::vector<DiscoveredCamera> cameras;
    EXPECT_EQ(manager->search(), 0);
    EXPECT_EQ(manager->getDevices(cameras), 0);
    EXPECT_TRUE(cameras.empty());
}

struct ProbeTargetCase {
    const char* text;
    const char* endpoint;  // as written by the endpoint's stream operator; nullptr: refused
};

TEST(DiscoverySettingsTest, ProbeTargetsAndListeningPortsRead) {
    const ProbeTargetCase cases[] = {
        {"127.0.0.1:10000", "127.0.0.1:10000"},
        {"255.255.255.255:10000", "255.255.255.255:10000"},
        {"[::1]:9", "[::1]:9"},
        {"127.0.0.1:0", nullptr},
        {"127.0.0.1:65536", nullptr},
        {"127.0.0.1:+80", nullptr},
        {"127.0.0.1:", nullptr},
        {"127.0.0.1", nullptr},
        {"::1:9", nullptr},
        {"[127.0.0.1]:9", nullptr},
        {"camera.local:80", nullptr},
        {":80", nullptr},
        {"", nullptr},
    };
    for (const ProbeTargetCase& c : cases) {
        udp::endpoint target(asio::ip::make_address("10.9.8.7"), 1);
        const bool read = QNLib::parseProbeTarget(c.text, target);
        EXPECT_EQ(read, c.endpoint != nullptr) << c.text;
        std::ostringstream text;
        text << target;
        EXPECT_EQ(text.str(), c.endpoint ? c.endpoint : "10.9.8.7:1") << c.text;
    }
    uint16_t port = 7;
    EXPECT_TRUE(QNLib::parseListenPort("0", port));
    EXPECT_EQ(port, 0);
    EXPECT_TRUE(QNLib::parseListenPort("65535", port));
    EXPECT_EQ(port, 65535);
    for (const char* bad : {"65536", "-1", "", "1e3", " 80", "0x50", "100000"}) {
        EXPECT_FALSE(QNLib::parseListenPort(bad, port)) << bad;
        EXPECT_EQ(port, 65535) << bad;
    }
    // The defaults are the method's own.
    const QNLib::DiscoverySettings defaults;
    EXPECT_EQ(defaults.probeTarget, FoscamUdp10000CameraDiscovery::defaultTarget());
    EXPECT_EQ(defaults.listenPort, FoscamUdp10000CameraDiscovery::kPort);
}

}  // namespace
