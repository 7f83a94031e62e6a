// The recorder program as a user starts it: vistrel-recorder on a fresh data folder with the camera
// simulator as its demo camera, its camera search aimed at the discovery tests' responder on
// 127.0.0.1. One run serves every case, in order: the camera's status and its first recorded
// segment through the API (curl with the token the program printed), the cameras found, the web
// front end in headless Chromium, and the orderly end on SIGTERM.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QNLib/Storage/RecordingTree.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& done, std::chrono::seconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(250ms);
    }
    return true;
}

std::string quoted(const std::string& text) {
    return "'" + text + "'";  // the texts quoted here hold no "'"
}

// The program's run, shared by the cases.
struct ProgramRun {
    QNTest::TempDir dir;
    QNTest::SimulatorProcess simulator;
    std::unique_ptr<QNTest::PeerProcess> responder;  // answers the camera search
    std::string responderPort;
    std::unique_ptr<QNTest::PeerProcess> program;
    std::string tokenObject = "vistrel_service_test_" + std::to_string(getpid());
    std::string output;  // the program's standard output up to "recording"
    std::string token;
    int httpPort = 0;
    int httpsPort = 0;

    fs::path dataFolder() const { return dir.path() / "data"; }
    fs::path logFolder() const { return dir.path() / "log"; }
    fs::path database() const { return dataFolder() / "qn_storage/qndb/qnnvr.db"; }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(httpPort); }

    // sqlite3's answer; empty while the database cannot be read.
    std::string query(const std::string& sql) const {
        return QNTest::commandOutput("sqlite3 " + quoted(database().string()) + " " + quoted(sql) +
                                     " 2>/dev/null");
    }
    // curl with the token: the body, then a line with the status code.
    std::string get(const std::string& path, const std::string& credentials = "-u x:TOKEN") const {
        std::string auth = credentials;
        if (const size_t at = auth.find("TOKEN"); at != std::string::npos) auth.replace(at, 5, token);
        return QNTest::commandOutput("curl -s -g " + auth + " -w '\\n%{http_code}' " + quoted(base() + path));
    }
};

ProgramRun* run = nullptr;

class RecorderServiceTest : public testing::Test {
protected:
    static void SetUpTestSuite() {
        run = new ProgramRun;
        ASSERT_TRUE(run->simulator.start());
        run->responder = std::make_unique<QNTest::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", (QNTest::sourceDir() / "tests/discovery/udp_probe_responder.py").string(),
            "--table", R"([{"from": "127.0.0.2", "id": "AB12", "name": "Porch", "port": 8080}])"});
        const std::string portLine = run->responder->readLine(20s);
        ASSERT_EQ(portLine.rfind("port ", 0), 0u) << portLine;
        run->responderPort = portLine.substr(5);
        run->program = std::make_unique<QNTest::PeerProcess>(std::vector<std::string>{
            QN_RECORDER_PROGRAM, "--data-folder", run->dataFolder().string(), "--log-folder",
            run->logFolder().string(), "--web-archive", QN_WEB_ARCHIVE, "--token-object", run->tokenObject,
            "--demo-camera", run->simulator.url("/h264-640"), "--probe-target",
            "127.0.0.1:" + run->responderPort, "--probe-listen-port", "0"});
        for (;;) {
            const std::string line = run->program->readLine(120s);
            if (line.empty()) break;
            run->output += line + "\n";
            std::sscanf(line.c_str(), "web front end: http://127.0.0.1:%d/", &run->httpPort);
            std::sscanf(line.c_str(), "web front end: https://127.0.0.1:%d/", &run->httpsPort);
            if (const size_t at = line.find("as password: "); at != std::string::npos)
                run->token = line.substr(at + 13);
            if (line == "recording") break;
        }
    }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(run->httpPort, 0) << run->output;
        ASSERT_FALSE(run->token.empty()) << run->output;
    }
};

// A fresh configuration has no HTTP port of its own: plain HTTP listens ten below HTTPS, and the
// token, published only to the recorder's user, names the HTTP port bound. It never reaches the log.
TEST_F(RecorderServiceTest, ServersListenAndTheTokenNamesTheHttpPort) {
    EXPECT_NE(run->httpsPort, 0);
    EXPECT_EQ(run->httpPort, run->httpsPort - 10);
    EXPECT_EQ(run->token.rfind(std::to_string(run->httpPort) + "_", 0), 0u) << run->token;
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm/" + run->tokenObject).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(QNTest::readText(run->logFolder() / "error.log").find(run->token), std::string::npos);

    const std::string anonymous = run->get("/qnnvr/status/camera/1", "");
    EXPECT_EQ(anonymous.substr(anonymous.rfind('\n') + 1), "401") << anonymous;
    const std::string https = QNTest::commandOutput("curl -s -k -u x:" + run->token +
                                                    " https://127.0.0.1:" + std::to_string(run->httpsPort) +
                                                    "/qnnvr/status/camera/1");
    EXPECT_NE(https.find("\"addressState\""), std::string::npos) << https;
}

// The demo camera streams H.264 640x480 from the simulator: its status says so once the first
// pictures came.
TEST_F(RecorderServiceTest, StatusShowsTheDemoCameraStreaming) {
    std::string reply;
    const bool streaming = waitUntil(
        [&] {
            reply = run->get("/qnnvr/status/camera/1");
            return reply.find("\"videoState\": \"0\"") != std::string::npos &&
                   reply.find("\"resolution\"") != std::string::npos;
        },
        120s);
    ASSERT_TRUE(streaming) << reply;
    EXPECT_NE(reply.find("\"codec\": \"H.264\""), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"resolution\": \"640x480\""), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200");
    EXPECT_NE(run->get("/qnnvr/status/camera/2").find("unexpected camera ID"), std::string::npos);
}

// The recording info lists the first segment once it closed (at its one-minute roll).
TEST_F(RecorderServiceTest, RecordingInfoListsTheFirstSegment) {
    std::string reply;
    const bool listed = waitUntil(
        [&] {
            reply = run->get("/qnnvr/video/rec/info/1?start=2000-01-01T00:00:00Z&duration=2000000000");
            return reply.find("\"start\"") != std::string::npos;
        },
        240s);
    EXPECT_TRUE(listed) << reply;
}

// The camera search goes where --probe-target says, and its replies come back to the free port
// --probe-listen-port 0 took: the responder's camera is among the cameras found.
TEST_F(RecorderServiceTest, CameraSearchProbesTheTargetGiven) {
    const std::string reply = run->get("/qnnvr/autodetect/cameras/");
    EXPECT_EQ(run->responder->readLine(30s), "answered 1");
    EXPECT_NE(reply.find("Porch (AB12)"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\"Address\": \"127.0.0.2\""), std::string::npos) << reply;
    EXPECT_EQ(reply.substr(reply.rfind('\n') + 1), "200");
}

// The web front end signs in with the token (the browser's own sign-in, given in the address) and
// shows the demo camera, by the name the devices list gives, with its status.
TEST_F(RecorderServiceTest, BrowserSignsInAndShowsTheCamera) {
    if (QNTest::commandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
    QNTest::TempDir profile;
    const std::string url = "http://x:" + run->token + "@127.0.0.1:" + std::to_string(run->httpPort) + "/qn/";
    std::string dom;
    // The page may load before the camera's first pictures; a later load sees them.
    const bool shown = waitUntil(
        [&] {
            dom = QNTest::commandOutput(
                "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run "
                "--user-data-dir=" +
                quoted(profile.path().string()) + " --virtual-time-budget=15000 --dump-dom " + quoted(url) +
                " 2>/dev/null");
            return dom.find("data-loaded=\"true\"") != std::string::npos &&
                   dom.find("640x480") != std::string::npos;
        },
        180s);
    ASSERT_TRUE(shown) << dom;
    EXPECT_NE(dom.find("<td class=\"codec\">H.264</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td class=\"video\">receiving</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("1 camera."), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>Demo camera</td>"), std::string::npos) << dom;  // from the devices list
}

// SIGTERM: exit status 0, the run's log kept as old.log, the open segment committed and readable,
// and the token withdrawn from shared memory. Last: it ends the shared run.
TEST_F(RecorderServiceTest, SigtermEndsTheRecorderInOrder) {
    std::string open;
    ASSERT_TRUE(waitUntil(
        [&] {
            open = run->query("SELECT START FROM FILES WHERE FLAGS & 2 LIMIT 1");
            return !open.empty();
        },
        120s));
    ASSERT_EQ(::kill(run->program->pid(), SIGTERM), 0);
    EXPECT_EQ(run->program->waitExit(120s), 0);
    EXPECT_TRUE(fs::exists(run->logFolder() / "old.log"));
    EXPECT_EQ(run->query("SELECT COUNT(*) FROM FILES WHERE FLAGS & 2"), "0");
    EXPECT_FALSE(fs::exists("/dev/shm/" + run->tokenObject));

    const std::string name = QNLib::Storage::recordingFileName(std::stoull(open));
    std::optional<fs::path> segment;
    for (const auto& entry : fs::recursive_directory_iterator(run->dataFolder()))
        if (entry.path().filename() == name) segment = entry.path();
    ASSERT_TRUE(segment.has_value()) << name;
    EXPECT_TRUE(QNTest::run("ffprobe -v error " + quoted(segment->string())));
    const std::string packets = QNTest::commandOutput("ffprobe -v error -show_packets " +
                                                      quoted(segment->string()) + " | grep -c PACKET]");
    EXPECT_GT(std::atoi(packets.c_str()), 0) << packets;
}

}  // namespace
