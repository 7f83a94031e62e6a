// The recorder's DNS-SD announcement as avahi-browse sees it, from a private avahi-daemon on its
// own bus in its own network namespace (tests/api/mdns_peer.sh); and the service name.
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QNLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace asio = boost::asio;
using namespace std::chrono_literals;
using QNLib::bonjourServiceName;
using QNLib::CameraDiscoveryManager;
using QNLib::MDNSBonjourCameraDiscovery;

namespace {

// The name is a fixed prefix, the computer's name and the id in brackets. Dashes leave the id, an
// empty computer name becomes local, and only the computer's part is shortened when the whole
// would be too long.
TEST(BonjourServiceName, FormsAndFitsTheName) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    struct Case {
        std::string computer;
        std::string id;
        std::string expected;
    };
    const Case cases[] = {
        {"Office Mac", "a1b2-c3d4", "Qunell - Office Mac (a1b2c3d4)"},
        {"", "ab", "Qunell - local (ab)"},
        {"Lab", "q1W2+/e3r4T5y6U7i8O9pA==", "Qunell - Lab (q1W2+/e3r4T5y6U7i8O9pA==)"},
        // 9 + 47 + 7 = 63 bytes, the most a name may have.
        {std::string(47, 'x'), "a1b2", "Qunell - " + std::string(47, 'x') + " (a1b2)"},
        {std::string(60, 'x'), "a1b2", "Qunell - " + std::string(47, 'x') + " (a1b2)"},
        // Cut between characters: 23 of them fill 46 of the 47 bytes left.
        {[&] {
             std::string s;
             for (int i = 0; i < 30; ++i) s += e;
             return s;
         }(),
         "a1b2",
         [&] {
             // Thirty characters are 60 bytes; a 24th would end at byte 48, one over the room, so
             // 23 stay and the name has 9 + 46 + 7 = 62 bytes.
             std::string s = "Qunell - ";
             for (int i = 0; i < 23; ++i) s += e;
             return s + " (a1b2)";
         }()},
    };
    for (const auto& c : cases) {
        const std::string name = bonjourServiceName(c.computer, c.id);
        EXPECT_EQ(name, c.expected) << c.computer;
        EXPECT_LE(name.size(), QNLib::kMaxBonjourNameBytes);
    }
    // This machine's name, "local" when it has none.
    const std::string own = bonjourServiceName("a1b2");
    EXPECT_EQ(own.rfind("Qunell - ", 0), 0u);
    // Longer than the frame around an empty computer name, so something stands between prefix and
    // id whatever this machine is called.
    EXPECT_GT(own.size(), std::string("Qunell -  (a1b2)").size());
}

// One resolved service of an avahi-browse -p listing.
struct Service {
    std::string name;
    std::string type;
    std::string address;
    int port = 0;
    std::string txt;
};

// avahi-browse writes a byte of a name that DNS-SD keeps as it is as "\DDD" (decimal) and a "."
// or "\" as "\." or "\\".
std::string unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The three digits are read as a decimal number in spite of a leading zero: Office\032Mac
        // gives byte 32, a space, so Office Mac. The bound on i keeps all three digits inside the
        // text, and a shorter tail falls to the next branch.
        if (text[i] == '\\' && i + 3 < text.size() && isdigit(text[i + 1]) && isdigit(text[i + 2]) &&
            isdigit(text[i + 3])) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3)));
            i += 3;
        } else if (text[i] == '\\' && i + 1 < text.size()) {
            out += text[++i];
        } else {
            out += text[i];
        }
    }
    return out;
}

std::vector<Service> browse() {
    std::vector<Service> services;
    // With -t avahi-browse ends after listing what it knows, so one call is a snapshot and the
    // caller has to repeat it. -r resolves address and port, -p gives the semicolon form, and -k
    // keeps the type as _http._tcp instead of a descriptive name.
    std::istringstream lines(QNTest::commandOutput("avahi-browse -rtpk _http._tcp 2>/dev/null"));
    for (std::string line; std::getline(lines, line);) {
        // =;interface;protocol;name;type;domain;host;address;port;txt
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');) fields.push_back(field);
        // A service that was found but not resolved is listed on a line that starts with + and
        // ends before the address. Only = lines have the ten fields used below.
        if (fields.size() < 10 || fields[0] != "=") continue;
        services.push_back({unescape(fields[3]), fields[4], fields[7], std::stoi(fields[8]), fields[9]});
    }
    return services;
}

// One private daemon serves the whole suite, since starting it is slow and its address goes into
// the process's environment. Where it cannot run, the tests are skipped with the script's reason
// instead of failing.
class BonjourAdvertisement : public testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new QNTest::TempDir;
        // Its own session, so that the daemons it starts end with it.
        peer_ = new QNTest::PeerProcess({"/usr/bin/setsid",
                                         (QNTest::sourceDir() / "tests/api/mdns_peer.sh").string(),
                                         dir_->path().string()});
        // The script's first line decides: READY and the bus address, or UNAVAILABLE and a reason.
        // Another text, or an empty line after the 60 seconds, counts as a failed start.
        const std::string line = peer_->readLine(60s);
        if (line.rfind("READY ", 0) == 0) {
            // The D-Bus library reads this variable and child processes inherit it, so the
            // registration made in this process and the avahi-browse runs meet at the same private
            // daemon.
            setenv("DBUS_SYSTEM_BUS_ADDRESS", line.substr(6).c_str(), 1);
            return;
        }
        unavailable_ =
            line.rfind("UNAVAILABLE ", 0) == 0 ? line.substr(12) : "the responder did not start: " + line;
    }
    static void TearDownTestSuite() {
        // The manager's registration goes before the daemon does.
        CameraDiscoveryManager::create(std::make_shared<asio::io_context>(), "", 0, {});
        // A negative pid signals the whole process group, which setsid made the script the head
        // of, so the daemons in it get the signal too.
        kill(-peer_->pid(), SIGTERM);
        // Reads on until nothing more comes, which gives the script time to end before its folder
        // is deleted.
        while (!peer_->readLine(20s).empty()) {
        }
        delete peer_;
        delete dir_;
    }
    void SetUp() override {
        if (!unavailable_.empty()) GTEST_SKIP() << "no DNS-SD daemon can run here: " << unavailable_;
    }

    // The named service once avahi-browse lists it resolved, while the loop takes the daemon's
    // replies.
    std::optional<Service> waitForService(const std::string& name) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // browse blocks this thread for a whole avahi-browse run, so the loop is given its
            // ready work before each one.
            io_->poll();
            for (const auto& service : browse())
                if (service.name == name) return service;
            std::this_thread::sleep_for(100ms);
        }
        return std::nullopt;
    }

    static QNTest::TempDir* dir_;
    static QNTest::PeerProcess* peer_;
    static std::string unavailable_;
    std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>();
};

QNTest::TempDir* BonjourAdvertisement::dir_ = nullptr;
QNTest::PeerProcess* BonjourAdvertisement::peer_ = nullptr;
std::string BonjourAdvertisement::unavailable_;

TEST_F(BonjourAdvertisement, CarriesTheNameTheBoundPortAndThePath) {
    // Port 0 lets the system pick a free port, and the open listener keeps it taken during the
    // test.
    asio::ip::tcp::acceptor listener(*io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = listener.local_endpoint().port();
    const std::string name = bonjourServiceName("Office Mac", "a1b2-c3d4");

    QNTest::LogCapture log;
    auto manager = CameraDiscoveryManager::create(io_, name, port);
    ASSERT_TRUE(manager->bonjour().registered());
    // The daemon's confirmation arrives through the loop.
    ASSERT_TRUE(QNTest::runUntil(
        *io_, [&] { return !manager->bonjour().establishedName().empty(); }, 60s,
        "the registration's confirmation"));
    EXPECT_EQ(manager->bonjour().establishedName(), name);

    const auto service = waitForService(name);
    ASSERT_TRUE(service) << name;
    EXPECT_EQ(service->type, "_http._tcp");
    EXPECT_EQ(service->address, "127.0.0.1");
    EXPECT_EQ(service->port, port);
    EXPECT_EQ(service->txt, "\"path=/qn\"");
    EXPECT_FALSE(log.contains("DNSServiceErrorType"));
}

TEST_F(BonjourAdvertisement, LongComputerNameIsCutSoThatTheDaemonTakesIt) {
    // The computer's name has 44 bytes, so the whole name has 9 + 44 + 35 = 88, well over the 63
    // allowed.
    const std::string computer = "Recorder in the basement office, second rack";
    const std::string id = "550e8400-e29b-41d4-a716-446655440000";
    const std::string whole = "Qunell - " + computer + " (550e8400e29b41d4a716446655440000)";

    QNTest::LogCapture log;
    // Made directly with the uncut name, past bonjourServiceName, to show what the daemon does
    // with it. The refusal comes back during create, so no loop run is needed before the check.
    auto refused = MDNSBonjourCameraDiscovery::create(io_, whole, 8080);
    EXPECT_FALSE(refused->registered());
    // A bad parameter (the name): one warning that says the advertisement is off.
    EXPECT_EQ(log.count("Bonjour advertisement is off: the Avahi daemon refused the registration + "
                        "DNSServiceErrorType -65540"),
              1u);

    const std::string name = bonjourServiceName(computer, id);
    // 63 bytes less 9 for the prefix and 35 for the bracketed id leave 19 for the computer's name,
    // which ends it after bas.
    EXPECT_EQ(name, "Qunell - Recorder in the bas (550e8400e29b41d4a716446655440000)");
    auto manager = CameraDiscoveryManager::create(io_, name, 8080, {});
    ASSERT_TRUE(manager->bonjour().registered());
    const auto service = waitForService(name);
    ASSERT_TRUE(service) << name;
    EXPECT_EQ(service->port, 8080);
    EXPECT_EQ(service->txt, "\"path=/qn\"");
}

}  // namespace
