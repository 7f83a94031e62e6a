// The UDP search-protocol discovery against a responder on 127.0.0.x that answers from many
// loopback addresses, and the reply reader on crafted datagrams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"
#include "tests/support/TestSupport.h"

namespace asio = boost::asio;
using asio::ip::udp;
using QNLib::DiscoveredCamera;
using QNLib::FoscamUdp10000CameraDiscovery;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMinute = 600'000'000ULL;  // 100-ns ticks
constexpr uint64_t kStart = 133'000'000'000'000'000ULL;

// The responder script as a child process; its stdout lines are read with deadlines.
class Responder {
public:
    // prefix runs it elsewhere ("ip netns exec NAME").
    explicit Responder(const std::string& table, const std::vector<std::string>& extra = {},
                       const std::vector<std::string>& prefix = {}) {
        int out[2];
        if (pipe(out) != 0) return;
        const std::string script = (QNTest::sourceDir() / "tests/discovery/udp_probe_responder.py").string();
        std::vector<std::string> args = prefix;
        for (const auto& a : {std::string("/usr/bin/python3"), script, std::string("--table"), table})
            args.push_back(a);
        args.insert(args.end(), extra.begin(), extra.end());
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        out_ = out[0];
        fcntl(out_, F_SETFL, O_NONBLOCK);
    }
    ~Responder() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The next complete line, waiting up to the deadline while step() runs (the test's loop).
    std::optional<std::string> nextLine(const std::function<void()>& step,
                                        std::chrono::seconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (auto newline = pending_.find('\n'); newline != std::string::npos) {
                std::string line = pending_.substr(0, newline);
                pending_.erase(0, newline + 1);
                return line;
            }
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, step ? 0 : 50) > 0) {
                char buffer[256];
                const ssize_t n = read(out_, buffer, sizeof buffer);
                if (n <= 0) return std::nullopt;
                pending_.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (step) step();
        }
        return std::nullopt;
    }

    uint16_t port() {
        if (!port_) {
            const auto line = nextLine(nullptr);
            if (line && line->rfind("port ", 0) == 0)
                port_ = static_cast<uint16_t>(std::stoi(line->substr(5)));
        }
        return port_;
    }

    // Ends it with a STOP datagram; the probe count it reports, or -1.
    int stop(const std::function<void()>& step) {
        asio::io_context io;
        udp::socket s(io, udp::endpoint(udp::v4(), 0));
        s.send_to(asio::buffer(std::string("STOP")),
                  udp::endpoint(asio::ip::make_address("127.0.0.1"), port()));
        int probes = -1;
        while (auto line = nextLine(step))
            if (line->rfind("probes ", 0) == 0) {
                probes = std::stoi(line->substr(7));
                break;
            }
        int status = 0;
        waitpid(pid_, &status, 0);
        exited_ = true;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? probes : -1;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool exited_ = false;
    uint16_t port_ = 0;
    std::string pending_;
};

class DiscoveryTest : public testing::Test {
protected:
    std::shared_ptr<FoscamUdp10000CameraDiscovery> makeDiscovery(uint16_t responderPort) {
        return FoscamUdp10000CameraDiscovery::create(
            io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), responderPort), 0,
            [this] { return now_; });
    }
    void step() {
        io_->restart();
        io_->run_for(10ms);
    }
    // Runs the loop until the sentinel camera (the table's last entry) has answered at now_:
    // datagrams on loopback arrive in the order sent, so every earlier reply was handled.
    bool untilSentinel(const FoscamUdp10000CameraDiscovery& d, std::chrono::seconds timeout = 20s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            for (const auto& c : d.found())
                if (c.addresses[0] == "http://127.0.0.254" && c.timeFound == now_) return true;
            step();
        }
        return false;
    }
    std::function<void()> stepper() {
        return [this] { step(); };
    }

    std::shared_ptr<asio::io_context> io_ = std::make_shared<asio::io_context>();
    uint64_t now_ = kStart;
};

const std::string kSentinel = R"({"from": "127.0.0.254", "name": "end"})";

TEST(FoscamUdpDiscovery, SearchDatagramAndDefaults) {
    const std::vector<uint8_t> expected{0x4D, 0x4F, 0x5F, 0x49, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                        0,    4,    0,    0,    0, 4, 0, 0, 0, 0, 0, 0, 1};
    const auto& datagram = FoscamUdp10000CameraDiscovery::searchDatagram();
    EXPECT_EQ(std::vector<uint8_t>(datagram.begin(), datagram.end()), expected);
    EXPECT_EQ(FoscamUdp10000CameraDiscovery::defaultTarget(),
              udp::endpoint(asio::ip::make_address("255.255.255.255"), 10000));
    auto d = FoscamUdp10000CameraDiscovery::create(std::make_shared<asio::io_context>());
    EXPECT_EQ(d->getName(), "FoscamUdp10000");
}

TEST_F(DiscoveryTest, RecordsEachCameraOnceInArrivalOrder) {
    Responder responder(R"([
        {"from": "127.0.0.2", "id": "00626E4A1B2C", "name": "Porch\u0000\u0000\u0000", "port": 80},
        {"from": "127.0.0.3", "id": "  AB12\u0000\u0000", "name": "  Garage   ", "port": 88},
        {"from": "127.0.0.4", "id": "\u0000\u0000\u0000\u0000", "name": "Yard", "port": 0},
        {"from": "127.0.0.5", "name": "short", "size": 99},
        {"from": "127.0.0.6", "name": "no magic", "magic": "MO_X"},
        {"from": "127.0.0.2", "name": "Porch again", "port": 81},
        {"from": "127.0.0.7", "id": "            ", "name": "\u0000\u0000", "port": 8080},
        )" + kSentinel + "]");
    ASSERT_NE(responder.port(), 0);
    auto d = makeDiscovery(responder.port());
    EXPECT_EQ(d->search(), 0);
    ASSERT_TRUE(untilSentinel(*d));

    std::vector<DiscoveredCamera> cameras{DiscoveredCamera{"stale", "", {}, nullptr, 0}};
    EXPECT_EQ(d->getDevices(cameras), 0);
    EXPECT_EQ(d->listeningPort(), 0);
    struct Expected {
        const char* name;
        const char* address;
    };
    const Expected expected[] = {{"Foscam Porch (00626E4A1B2C)", "http://127.0.0.2"},
                                 {"Foscam Garage (AB12)", "http://127.0.0.3:88"},
                                 {"Foscam Yard", "http://127.0.0.4"},
                                 {"Foscam ", "http://127.0.0.7:8080"},
                                 {"Foscam end", "http://127.0.0.254"}};
    ASSERT_EQ(cameras.size(), std::size(expected));
    for (size_t i = 0; i < cameras.size(); ++i) {
        EXPECT_EQ(cameras[i].name, expected[i].name);
        EXPECT_EQ(cameras[i].addresses, std::vector<std::string>{expected[i].address});
        EXPECT_EQ(cameras[i].manufacturer, "Foscam");
        EXPECT_EQ(cameras[i].deviceType, nullptr);
        EXPECT_EQ(cameras[i].timeFound, kStart);
    }
    EXPECT_EQ(responder.stop(stepper()), 1);
}

TEST_F(DiscoveryTest, RepliesRefreshAndSilentCamerasAgeOutAfterAnHour) {
    // Probe 1: A and B answer; probe 2: A again; later probes: nobody.
    Responder responder(
        "", {"--rounds", R"([[{"from": "127.0.0.2", "name": "A"}, {"from": "127.0.0.3", "name": "B"},
        )" + kSentinel + R"(], [{"from": "127.0.0.2", "name": "A renamed"}, )" +
                             kSentinel + "], []]"});
    ASSERT_NE(responder.port(), 0);
    auto d = makeDiscovery(responder.port());
    std::vector<DiscoveredCamera> cameras;
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& c : cameras) out.push_back(c.name);
        return out;
    };
    using Names = std::vector<std::string>;

    d->search();
    ASSERT_TRUE(untilSentinel(*d));
    d->getDevices(cameras);
    EXPECT_EQ(names(), (Names{"Foscam A", "Foscam B", "Foscam end"}));

    now_ = kStart + 30 * kMinute;
    d->search();
    ASSERT_TRUE(untilSentinel(*d));
    d->getDevices(cameras);
    EXPECT_EQ(names(), (Names{"Foscam A", "Foscam B", "Foscam end"}));  // refreshed, not renamed or added
    EXPECT_EQ(cameras[0].timeFound, now_);
    EXPECT_EQ(cameras[1].timeFound, kStart);

    struct Step {
        uint64_t minutes;
        Names left;
    };
    // B last answered at 0, A and the sentinel at 30.
    for (const Step& s :
         {Step{61, {"Foscam A", "Foscam end"}}, Step{89, {"Foscam A", "Foscam end"}}, Step{90, {}}}) {
        now_ = kStart + s.minutes * kMinute;
        d->search();
        d->getDevices(cameras);
        EXPECT_EQ(names(), s.left) << s.minutes;
    }
    EXPECT_EQ(responder.stop(stepper()), 5);
}

TEST_F(DiscoveryTest, SearchWhileListeningSendsNoSecondProbe) {
    Responder responder("[" + kSentinel + "]");
    ASSERT_NE(responder.port(), 0);
    auto d = makeDiscovery(responder.port());
    d->search();
    const uint16_t port = d->listeningPort();
    EXPECT_NE(port, 0);
    d->search();
    EXPECT_EQ(d->listeningPort(), port);
    ASSERT_TRUE(untilSentinel(*d));
    EXPECT_EQ(responder.stop(stepper()), 1);
    std::vector<DiscoveredCamera> cameras;
    d->getDevices(cameras);
    EXPECT_EQ(cameras.size(), 1u);
}

TEST_F(DiscoveryTest, StrayAndHugeDatagramsAndManySendersKeepTheLoopGoing) {
    // Round 1: odd datagrams; rounds 2 to 5: 50 cameras each (in rounds, so that a burst never
    // fills the socket's receive queue).
    std::string rounds = R"([[
        {"from": "127.0.0.10", "size": 65507, "name": "huge"},
        {"from": "127.0.0.11", "size": 100, "fill": 255, "port": 65535},
        {"from": "127.0.0.12", "size": 1, "magic": "M"},
        {"from": "127.0.0.13", "size": 27, "name": ""},
        {"from": "127.0.0.14", "size": 100, "fill": 32, "port": 80},
        )" + kSentinel + "]";
    for (int start = 0; start < 200; start += 50)
        rounds += R"(, [{"many": 50, "start": )" + std::to_string(start) + "}, " + kSentinel + "]";
    Responder responder("", {"--rounds", rounds + "]"});
    ASSERT_NE(responder.port(), 0);
    auto d = makeDiscovery(responder.port());
    std::vector<DiscoveredCamera> cameras;
    for (int round = 0; round < 5; ++round) {
        now_ = kStart + static_cast<uint64_t>(round);
        d->search();
        ASSERT_TRUE(untilSentinel(*d)) << round;
        d->getDevices(cameras);
    }
    ASSERT_EQ(cameras.size(), 204u);
    EXPECT_EQ(cameras[0].name, "Foscam huge");
    EXPECT_EQ(cameras[1].addresses[0], "http://127.0.0.11:65535");
    // Bytes that are not UTF-8 are stored as U+FFFD.
    const auto replaced = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += "\xEF\xBF\xBD";
        return text;
    };
    EXPECT_EQ(cameras[1].name, "Foscam " + replaced(20) + " (" + replaced(12) + ")");
    EXPECT_EQ(cameras[2].name, "Foscam ");  // all blank
    EXPECT_EQ(cameras[4].name, "Foscam cam0 (ID0)");
    EXPECT_EQ(cameras[203].addresses[0], "http://127.0.1.200");
    EXPECT_EQ(responder.stop(stepper()), 5);
}

TEST_F(DiscoveryTest, PortHeldByAnotherProgramFindsNothing) {
    // Bound without address reuse, so ours cannot share it.
    asio::io_context other;
    udp::socket holder(other, udp::endpoint(udp::v4(), 0));
    const uint16_t held = holder.local_endpoint().port();
    auto d = FoscamUdp10000CameraDiscovery::create(
        io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), held), held, [this] { return now_; });
    EXPECT_EQ(d->search(), 0);
    EXPECT_EQ(d->listeningPort(), 0);
    std::vector<DiscoveredCamera> cameras;
    EXPECT_EQ(d->getDevices(cameras), 0);
    EXPECT_TRUE(cameras.empty());
}

TEST_F(DiscoveryTest, MethodDroppedWhileListeningLetsGo) {
    Responder responder("[" + kSentinel + "]");
    ASSERT_NE(responder.port(), 0);
    auto d = makeDiscovery(responder.port());
    std::weak_ptr<FoscamUdp10000CameraDiscovery> weak = d;
    d->search();
    d.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(responder.stop(stepper()), 1);  // the reply meets a closed socket
}

// Two network namespaces joined by a veth pair, each with a default route on its end, so that
// the limited broadcast leaves by it. Removed again on destruction.
class NamespacePair {
public:
    NamespacePair() {
        const std::string id = std::to_string(getpid());
        camera_ = "qn_cam_" + id;
        recorder_ = "qn_rec_" + id;
        const std::string setup =
            "ip netns add " + camera_ + " && ip netns add " + recorder_ + " && ip link add qnc" + id +
            " netns " + camera_ + " type veth peer name qnr" + id + " netns " + recorder_ + " && " +
            side(camera_, "qnc" + id, "10.213.0.1") + " && " + side(recorder_, "qnr" + id, "10.213.0.2");
        ok_ = std::system((setup + " 2>&1").c_str()) == 0;
    }
    ~NamespacePair() {
        std::system(
            ("ip netns del " + camera_ + " 2>/dev/null; ip netns del " + recorder_ + " 2>/dev/null").c_str());
    }
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;
    bool ok() const { return ok_; }
    const std::string& camera() const { return camera_; }
    const std::string& recorder() const { return recorder_; }

private:
    static std::string side(const std::string& ns, const std::string& dev, const std::string& address) {
        return "ip -n " + ns + " addr add " + address + "/24 dev " + dev + " && ip -n " + ns + " link set " +
               dev + " up && ip -n " + ns + " link set lo up && ip -n " + ns + " route add default dev " +
               dev;
    }
    std::string camera_;
    std::string recorder_;
    bool ok_ = false;
};

constexpr const char* kNamespaceChildVariable = "QN_DISCOVERY_NAMESPACE_CHILD";

// Run by the next test inside the recorder's namespace, with the default target and port
// (disabled, so that the program's own run leaves it out).
TEST(FoscamUdpBroadcast, DISABLED_FindsCameraWithDefaults) {
    if (!std::getenv(kNamespaceChildVariable)) GTEST_SKIP() << "only run inside the test's network namespace";
    auto io = std::make_shared<asio::io_context>();
    auto d = FoscamUdp10000CameraDiscovery::create(io);
    d->search();
    ASSERT_NE(d->listeningPort(), 0);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (d->found().empty() && std::chrono::steady_clock::now() < deadline) {
        io->restart();
        io->run_for(10ms);
    }
    std::vector<DiscoveredCamera> cameras;
    d->getDevices(cameras);
    ASSERT_EQ(cameras.size(), 1u);  // our own probe came back too, and was ignored
    EXPECT_EQ(cameras[0].name, "Foscam Lobby (NS1)");
    EXPECT_EQ(cameras[0].addresses, std::vector<std::string>{"http://10.213.0.1:88"});
}

TEST(FoscamUdpBroadcast, FindsCameraAcrossVethPair) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    NamespacePair namespaces;
    if (!namespaces.ok()) GTEST_SKIP() << "cannot make network namespaces here";
    Responder camera(R"([{"id": "NS1", "name": "Lobby", "port": 88}])",
                     {"--bind", "0.0.0.0", "--port", "10000", "--broadcast"},
                     {"ip", "netns", "exec", namespaces.camera()});
    ASSERT_EQ(camera.port(), 10000);
    const std::string command = "ip netns exec " + namespaces.recorder() + " env " + kNamespaceChildVariable +
                                "=1 /proc/" + std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=FoscamUdpBroadcast.DISABLED_FindsCameraWithDefaults 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[1024];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
}

struct ReplyCase {
    const char* name;
    std::string datagram;
    const char* sender;
    std::optional<std::string> cameraName;
    std::string address;
};

std::string replyBytes(const std::string& id, const std::string& name, uint8_t portLow, uint8_t portHigh,
                       size_t size = 100, char fill = 0) {
    std::string d(std::max<size_t>(size, 77), fill);
    d.replace(0, 4, "MO_I");
    d.replace(23, id.size(), id);
    d.replace(36, name.size(), name);
    d[75] = static_cast<char>(portLow);
    d[76] = static_cast<char>(portHigh);
    return d.substr(0, size);
}

class ReplyCases : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCases, TurnsReplyIntoRecord) {
    const auto& c = GetParam();
    const auto camera = FoscamUdp10000CameraDiscovery::parseReply(
        std::span(reinterpret_cast<const uint8_t*>(c.datagram.data()), c.datagram.size()),
        asio::ip::make_address(c.sender), 42);
    ASSERT_EQ(camera.has_value(), c.cameraName.has_value());
    if (!camera) return;
    EXPECT_EQ(camera->name, *c.cameraName);
    EXPECT_EQ(camera->addresses, std::vector<std::string>{c.address});
    EXPECT_EQ(camera->manufacturer, "Foscam");
    EXPECT_EQ(camera->timeFound, 42u);
}

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ReplyCases,
    testing::Values(
        ReplyCase{"Port80", replyBytes("ID1", "Cam", 0x50, 0x00), "192.168.1.20", "Foscam Cam (ID1)",
                  "http://192.168.1.20"},
        ReplyCase{"Port88", replyBytes("ID1", "Cam", 0x58, 0x00), "192.168.1.20", "Foscam Cam (ID1)",
                  "http://192.168.1.20:88"},
        ReplyCase{"Port0", replyBytes("ID1", "Cam", 0, 0), "10.0.0.1", "Foscam Cam (ID1)", "http://10.0.0.1"},
        ReplyCase{"HighByteFirst", replyBytes("", "Cam", 0x90, 0x1F), "10.0.0.1", "Foscam Cam",
                  "http://10.0.0.1:8080"},
        ReplyCase{"BlankIdHasNoParentheses", replyBytes(std::string(12, ' '), "Cam", 80, 0), "10.0.0.1",
                  "Foscam Cam", "http://10.0.0.1"},
        ReplyCase{"NulPaddingIsCut", replyBytes("AB\0\0CD", std::string("Hall\0junk", 9), 80, 0), "10.0.0.1",
                  "Foscam Hall (AB)", "http://10.0.0.1"},
        ReplyCase{"BlanksThenNulsTrimmed", replyBytes(" X1 \0", "\t Hall \0\0", 80, 0, 100, ' '), "10.0.0.1",
                  "Foscam Hall (X1)", "http://10.0.0.1"},
        ReplyCase{"FullWidthFields", replyBytes("ABCDEFGHIJKL", "ABCDEFGHIJKLMNOPQRST", 80, 0), "10.0.0.1",
                  "Foscam ABCDEFGHIJKLMNOPQRST (ABCDEFGHIJKL)", "http://10.0.0.1"},
        ReplyCase{"IPv6SenderWithScope", replyBytes("", "Cam", 88, 0), "fe80::1%1", "Foscam Cam",
                  "http://fe80::1%lo:88"},
        ReplyCase{"Only99Bytes", replyBytes("ID", "Cam", 80, 0, 99), "10.0.0.1", std::nullopt, ""},
        ReplyCase{"NoMagic", "MO_X" + replyBytes("ID", "Cam", 80, 0).substr(4), "10.0.0.1", std::nullopt, ""},
        ReplyCase{"Empty", "", "10.0.0.1", std::nullopt, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
