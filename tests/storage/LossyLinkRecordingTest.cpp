// A camera behind a link that loses 5 % of its datagrams: two network namespaces joined by a veth
// pair, with a tc filter (a small BPF program, as this kernel has no netem) that drops UDP leaving
// the camera's side. Each engine records the camera over UDP as one row, and its log stays short.
// The test program runs itself again inside the recorder's namespace for the recording.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "tests/storage/CameraRecording.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/support/LoopDriver.h"
#include "tests/util/LogCapture.h"

using namespace SegmentTest;

namespace {

using namespace std::chrono_literals;

// Recording time counted from the first media on. The log limit is scaled by it to lines a minute,
// so 120 s here would allow 60 lines instead of 30.
constexpr double kSeconds = 60.0;
// The recording runs in another process, so the address and the engine number reach it through its
// environment.
constexpr const char* kUrlVariable = "QN_LOSSY_CAMERA_URL";
constexpr const char* kEngineVariable = "QN_LOSSY_ENGINE";

// The camera's and the recorder's namespaces, the veth pair between them, and the loss filter on
// the camera's end. ok() is false (with the reason) where namespaces or the filter cannot be made.
class LossyLink {
public:
    // The id goes into system-wide namespace names and into device names, which Linux limits to 15
    // characters. Process 123456 with engine 1 gives the id 34561 and the device qnl34561c, 9
    // characters long.
    explicit LossyLink(const std::string& id) : camera_("qn_lcam_" + id), recorder_("qn_lrec_" + id) {
        const std::string device = "qnl" + id;
        const std::string program = (dir_.path() / "udp_loss.o").string();
        // Runs a shell command unless an earlier one failed, so reason_ keeps the first failure
        // and not those that follow from it. The command's output is thrown away; the reason
        // carries the command itself, to be run again by hand.
        const auto step = [&](const std::string& what, const std::string& command) {
            if (!reason_.empty()) return;
            if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
                reason_ = what + " failed: " + command;
        };
        step("the namespaces", "ip netns add " + camera_ + " && ip netns add " + recorder_);
        // Both ends are created inside their namespaces, so neither shows up among the host's own
        // devices.
        step("the veth pair", "ip link add " + device + "c netns " + camera_ + " type veth peer name " +
                                  device + "r netns " + recorder_);
        step("the camera's side", side(camera_, device + "c", kCameraAddress));
        step("the recorder's side", side(recorder_, device + "r", "10.216.0.2"));
        // BPF code has to pass the kernel's verifier, which often rejects what clang makes without
        // optimisation; hence -O2.
        step("the loss program (clang-14 -target bpf)",
             "clang-14 -O2 -target bpf -I/usr/include/x86_64-linux-gnu -DLOSS_PERCENT=5 -c '" +
                 (QNTest::sourceDir() / "tests/support/udp_loss.c").string() + "' -o '" + program + "'");
        // The clsact qdisc provides the egress hook, so it has to exist before the filter is
        // attached. With direct-action the program's return value is itself the verdict to pass or
        // drop. Sitting on the camera's egress, it leaves the recorder's own packets alone.
        step("the loss filter", "ip netns exec " + camera_ + " tc qdisc add dev " + device +
                                    "c clsact && ip netns exec " + camera_ + " tc filter add dev " + device +
                                    "c egress bpf direct-action obj '" + program + "' sec classifier");
    }
    // Also cleans up after a step that failed, since the constructor still completes. The veth
    // pair goes with the namespaces, and the semicolon lets the second deletion run when the first
    // one fails.
    ~LossyLink() {
        std::system(
            ("ip netns del " + camera_ + " 2>/dev/null; ip netns del " + recorder_ + " 2>/dev/null").c_str());
    }
    // A copy would delete the same namespaces a second time.
    LossyLink(const LossyLink&) = delete;
    LossyLink& operator=(const LossyLink&) = delete;

    bool ok() const { return reason_.empty(); }
    const std::string& reason() const { return reason_; }
    const std::string& camera() const { return camera_; }
    const std::string& recorder() const { return recorder_; }
    static constexpr const char* kCameraAddress = "10.216.0.1";

private:
    // Both addresses lie in one /24, so no route has to be added. A new namespace starts with its
    // loopback down, so that is brought up too. The && chain makes any failure fail the whole
    // step.
    static std::string side(const std::string& ns, const std::string& dev, const std::string& address) {
        return "ip -n " + ns + " addr add " + address + "/24 dev " + dev + " && ip -n " + ns + " link set " +
               dev + " up && ip -n " + ns + " link set lo up";
    }

    QNTest::TempDir dir_;
    std::string camera_;
    std::string recorder_;
    // Empty as long as no step has failed.
    std::string reason_;
};

// The parameter picks the engine: 0 is RtspInputStream, 1 is FfmpegInputStream.
class LossyLinkRecording : public testing::TestWithParam<int> {};

TEST_P(LossyLinkRecording, OneRowAndAShortLog) {
    if (geteuid() != 0) GTEST_SKIP() << "network namespaces need root";
    const int engine = GetParam();
    LossyLink link(std::to_string(getpid() % 10000) + std::to_string(engine));
    if (!link.ok()) GTEST_SKIP() << "no lossy link here: " << link.reason();
    QNTest::TempDir dir;
    int simulator = -1;
    // ip netns exec replaces itself with the command it is given, so the signal sent below reaches
    // the Python process directly.
    const int port = QNTest::startReadyProcess(
        {"/usr/bin/ip", "netns", "exec", link.camera(), "/usr/bin/python3",
         (QNTest::sourceDir() / "tests/support/rtsp_camera_sim.py").string(), "--address",
         LossyLink::kCameraAddress, "--session-timeout", "60"},
        (dir.path() / "simulator.log").string(), std::chrono::seconds(30), simulator);
    ASSERT_GT(port, 0) << "the simulator in the camera's namespace never got ready: "
                       << QNTest::readText(dir.path() / "simulator.log");
    const std::string url =
        "rtsp://" + std::string(LossyLink::kCameraAddress) + ":" + std::to_string(port) + "/h264-720p";
    // The path under /proc uses this process's number because /proc/self would mean whichever
    // program opens it, not the test. The shard variables are removed since an inherited shard
    // could leave the child's single test out.
    const std::string command = "ip netns exec " + link.recorder() +
                                " env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX " + kUrlVariable + "=" +
                                url + " " + kEngineVariable + "=" + std::to_string(engine) + " /proc/" +
                                std::to_string(getpid()) +
                                "/exe --gtest_also_run_disabled_tests "
                                "--gtest_filter=LossyLinkChild.DISABLED_RecordsTheCamera 2>&1";
    int status = -1;
    // Waits for the child to end; the simulator has to stay up until then and is stopped only
    // afterwards.
    const std::string output = QNTest::commandOutput(command, &status);
    kill(simulator, SIGTERM);
    waitpid(simulator, nullptr, 0);
    const size_t figures = output.find("lossy link:");
    if (figures != std::string::npos)
        std::cout << output.substr(figures, output.find('\n', figures) - figures) << "\n";
    // On failure only the end of the child's output is shown: of 50000 characters, those from
    // 30000 on.
    EXPECT_EQ(status, 0) << output.substr(output.size() > 20000 ? output.size() - 20000 : 0);
    // A filter that matches no test also exits with 0, so the status alone would not show that the
    // recording ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Engines, LossyLinkRecording, testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "Own" : "Ffmpeg"; });

// The recording itself, run by the test above inside the recorder's namespace.
class LossyLinkChild : public SegmentOutputTest {
protected:
    // Runs before the base class's members are destroyed, and also when an ASSERT has left the
    // test early.
    ~LossyLinkChild() override { IS::FfmpegInputStream::stopAllReaders(); }
};

// The DISABLED_ prefix keeps this out of a normal run; the parent test enables it with a flag.
TEST_F(LossyLinkChild, DISABLED_RecordsTheCamera) {
    const char* url = std::getenv(kUrlVariable);
    const char* engine = std::getenv(kEngineVariable);
    ASSERT_TRUE(url && engine) << "run by LossyLinkRecording only";
    auto out = makeStream(SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
    auto recording = std::make_shared<Recording>(*out);
    CameraStreamSetup s = cameraStreamSetup(loop_, recording, url);
    s.settings.transport = 1;  // UDP, which the link loses
    IS::IInputStreamPtr stream;
    if (std::string(engine) == "1")
        stream = std::make_shared<IS::FfmpegInputStream>(s.params, s.settings);
    else
        stream = std::make_shared<IS::RtspInputStream>(s.params, s.settings);
    ASSERT_EQ(stream->start(), 0);
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return recording->started > 0; }, 60s, "media"));
    // Created only once media flows, so what is logged while connecting does not count against the
    // limit.
    QNTest::LogCapture log;
    QNTest::runFor(*loop_, std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::duration<double>(kSeconds)));
    // Counted before the streams close, to keep shutdown messages out of the figure.
    const size_t lines = log.lines().size();
    // The source stops before the file is closed, and the rows are read only after the drain, when
    // the closed file's row can be expected.
    stream->close();
    IS::FfmpegInputStream::stopAllReaders();
    out->closeFile();
    drain();
    const std::vector<DB::FileRecord> files = rows();
    double holes = 0;
    // Converted to double before subtracting, so rows that overlap give a negative number, which
    // max turns into 0 instead of letting it offset a real hole.
    for (size_t i = 1; i < files.size(); ++i)
        holes += std::max(0.0, static_cast<double>(files[i].start) - static_cast<double>(files[i - 1].end)) /
                 kTicksPerSecond;
    std::cout << "lossy link: " << files.size() << " rows, " << holes << " s of holes between them, " << lines
              << " log lines in " << kSeconds << " s\n";
    if (lines > 30) {
        for (const std::string& line : log.lines()) std::cout << line << "\n";
    }
    EXPECT_EQ(files.size(), 1u);
    EXPECT_LE(static_cast<double>(lines) * 60.0 / kSeconds, 30.0);
}

}  // namespace
