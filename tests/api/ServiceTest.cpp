// The recorder program as a user starts it: vistrel-recorder on a fresh data folder with the camera
// simulator as its demo camera, its camera search aimed at the discovery tests' responder on
// 127.0.0.1. One run serves every case, in order: the camera's status and its first recorded
// segment through the API (curl with the token the program printed), the cameras found, the web
// front end in headless Chromium, and the orderly end on SIGTERM.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QNLib/Storage/RecordingTree.h"
#include "tests/api/RecorderProgram.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/LoopDriver.h"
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
    std::unique_ptr<QNTest::RecorderProgram> program;

    fs::path dataFolder() const { return program->dataFolder(); }
    fs::path logFolder() const { return program->logFolder(); }
    fs::path database() const { return program->database(); }

    // sqlite3's answer; empty while the database cannot be read.
    std::string query(const std::string& sql) const {
        return QNTest::commandOutput("sqlite3 " + quoted(database().string()) + " " + quoted(sql) +
                                     " 2>/dev/null");
    }
    // curl with the token: the body, then a line with the status code.
    std::string get(const std::string& path, const std::string& credentials = "-u x:TOKEN") const {
        const QNTest::ProgramReply reply = program->curl(credentials, path);
        return reply.body + "\n" + std::to_string(reply.status);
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
        run->program = std::make_unique<QNTest::RecorderProgram>(
            QN_RECORDER_PROGRAM, run->dir.path(),
            std::vector<std::string>{"--web-archive", QN_WEB_ARCHIVE, "--demo-camera",
                                     run->simulator.url("/h264-640"), "--probe-target",
                                     "127.0.0.1:" + portLine.substr(5), "--probe-listen-port", "0"});
        run->program->start();
    }
    static void TearDownTestSuite() {
        delete run;
        run = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(run->program->httpPort, 0) << run->program->output;
        ASSERT_FALSE(run->program->token.empty()) << run->program->output;
    }
};

// A fresh configuration has no HTTP port of its own: plain HTTP listens ten below HTTPS, and the
// token, published only to the recorder's user, names the HTTP port bound. It never reaches the log.
TEST_F(RecorderServiceTest, ServersListenAndTheTokenNamesTheHttpPort) {
    EXPECT_NE(run->program->httpsPort, 0);
    // Unless another program on this computer holds that port: then the next free one, and a
    // warning that says so.
    const int below = run->program->httpsPort - 10;
    if (run->program->httpPort != below) {
        const std::string log = run->program->output + QNTest::readText(run->logFolder() / "error.log");
        EXPECT_NE(log.find("port " + std::to_string(below) + " is taken"), std::string::npos)
            << run->program->httpPort << " " << log;
    }
    EXPECT_EQ(run->program->token.rfind(std::to_string(run->program->httpPort) + "_", 0), 0u)
        << run->program->token;
    struct stat info {};
    ASSERT_EQ(stat(("/dev/shm/" + run->program->tokenObject()).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(QNTest::readText(run->logFolder() / "error.log").find(run->program->token), std::string::npos);

    const std::string anonymous = run->get("/qnnvr/status/camera/1", "");
    EXPECT_EQ(anonymous.substr(anonymous.rfind('\n') + 1), "401") << anonymous;
    const std::string https = run->program->curl("-u x:TOKEN", "/qnnvr/status/camera/1", "https").body;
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
// shows the demo camera, by the name the devices list gives, with its status, its live picture
// scaled to 320x240 and the spans recorded in the last 24 hours, which the page asks for with its
// start time percent-encoded.
TEST_F(RecorderServiceTest, BrowserSignsInAndShowsTheCamera) {
    if (QNTest::commandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
    QNTest::TempDir profile;
    const std::string url =
        "http://x:" + run->program->token + "@127.0.0.1:" + std::to_string(run->program->httpPort) + "/qn/";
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
                   dom.find("640x480") != std::string::npos &&
                   dom.find("data-size=\"320x240\"") != std::string::npos;
        },
        180s);
    ASSERT_TRUE(shown) << dom;
    // The segment the recording info test saw is among the spans.
    const size_t spans = dom.find("class=\"spans\"");
    ASSERT_NE(spans, std::string::npos) << dom;
    const std::string cell = dom.substr(spans, dom.find("</td>", spans) - spans);
    EXPECT_EQ(cell.find("nothing recorded"), std::string::npos) << cell;
    EXPECT_NE(cell.find("Z to "), std::string::npos) << cell;
    EXPECT_NE(dom.find("<td class=\"codec\">H.264</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td class=\"video\">receiving</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("1 camera."), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td>Demo camera</td>"), std::string::npos) << dom;  // from the devices list
}

// A page of another origin on this computer, in a browser signed in to the recorder (a window the
// page opens with the token in its address: the browser then sends the credentials with every
// request under /qnnvr/, the page's own included): an image whose address asks for an update
// through "_method", a form that posts and a fetch that posts. None changes the motion areas; the
// two posts were refused as writes, which is after their credentials passed.
TEST_F(RecorderServiceTest, PagesElsewhereChangeNothing) {
    if (QNTest::commandOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed (apt-get install chromium)";
    const std::string areas = "{\"polygons\":[{\"points\":[{\"x\":0.5,\"y\":0},{\"x\":1,\"y\":0},{\"x\":1,\"y\":1}]}]}";
    const std::string path = "/qnnvr/analytics/motion/1";
    ASSERT_NE(run->program->curl("-u x:TOKEN -X PUT", path, "http", areas).body.find("The Polygons are updated."),
              std::string::npos);
    ASSERT_EQ(run->program->curl("-u x:TOKEN", path).body, areas);

    QNTest::TempDir site;
    const std::string recorder = "http://127.0.0.1:" + std::to_string(run->program->httpPort);
    std::ofstream(site.path() / "page.html")
        << "<html><body><iframe name=\"sink\" hidden></iframe>\n"
        << "<form id=\"f\" method=\"POST\" action=\"" << recorder << path << "?_method=PUT\" target=\"sink\">"
        << "<input name=\"polygons\" value=\"none\"></form>\n<script>\n"
        << "window.open(\"http://x:" << run->program->token << "@127.0.0.1:" << run->program->httpPort
        << "/qnnvr/devices\");\nsetTimeout(() => {\n"
        << "  new Image().src = \"" << recorder << path << "?_method=PUT\";\n"
        << "  document.getElementById(\"f\").submit();\n"
        << "  fetch(\"" << recorder << path << "\", {method: \"POST\", mode: \"no-cors\", credentials: "
        << "\"include\", body: \"{}\"});\n"
        << "  setTimeout(() => { document.body.dataset.done = \"true\"; }, 3000);\n}, 4000);\n</script></body></html>\n";
    const int port = QNTest::closedPort();
    QNTest::PeerProcess server({"/usr/bin/python3", "-m", "http.server", std::to_string(port), "--bind", "127.0.0.1",
                                "--directory", site.path().string()});
    ASSERT_TRUE(waitUntil(
        [&] { return QNTest::commandOutput("curl -s -o /dev/null -w '%{http_code}' http://127.0.0.1:" +
                                           std::to_string(port) + "/page.html") == "200"; },
        30s));
    const std::string logBefore = QNTest::readText(run->logFolder() / "error.log");
    QNTest::TempDir profile;
    const std::string dom = QNTest::commandOutput(
        "timeout 120 chromium --headless --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --disable-popup-blocking --user-data-dir=" +
        quoted(profile.path().string()) + " --virtual-time-budget=20000 --dump-dom " +
        quoted("http://127.0.0.1:" + std::to_string(port) + "/page.html") + " 2>/dev/null");
    EXPECT_NE(dom.find("data-done=\"true\""), std::string::npos) << dom;
    EXPECT_EQ(run->program->curl("-u x:TOKEN", path).body, areas);
    const std::string log = QNTest::readText(run->logFolder() / "error.log").substr(logBefore.size());
    size_t refused = 0;
    for (size_t at = log.find("write refused"); at != std::string::npos; at = log.find("write refused", at + 1))
        ++refused;
    EXPECT_EQ(refused, 2u) << log;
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
    EXPECT_EQ(run->program->stop(), 0);
    EXPECT_TRUE(fs::exists(run->logFolder() / "old.log"));
    EXPECT_EQ(run->query("SELECT COUNT(*) FROM FILES WHERE FLAGS & 2"), "0");
    EXPECT_FALSE(fs::exists("/dev/shm/" + run->program->tokenObject()));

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

// A port that nothing on this machine holds, with the one ten below it free as well (plain HTTP's,
// when the configuration has no HTTP port of its own); 0 when none was found.
int freePortPair() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int port = QNTest::closedPort();
        if (port <= 1034) continue;
        const int below = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port - 10));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool free = ::bind(below, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(below);
        if (free) return port;
    }
    return 0;
}

std::string systemError(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}

// The ports change through the API: the reply goes out first, then the program starts itself again
// (the same process) with HTTPS on the new port and plain HTTP ten below it. A port out of range is
// refused and the recorder keeps its ports.
TEST(RecorderProgramPorts, PortChangeRestartsOnTheNewPort) {
    QNTest::TempDir dir;
    QNTest::RecorderProgram program(QN_RECORDER_PROGRAM, dir.path());
    ASSERT_TRUE(program.start()) << program.output;
    const int pid = program.pid();
    const int oldHttps = program.httpsPort;
    const std::string body = "{\"httpsPort\": ";

    QNTest::ProgramReply refused =
        program.curl("-X PUT -u x:TOKEN", "/qnnvr/system/system", "https", body + "70000}");
    EXPECT_EQ(refused.body, systemError("could not update the system"));
    // No restart follows a refused change (its timer would fire after 2 s).
    EXPECT_EQ(program.awaitStart(6s), false) << program.output;
    QNTest::ProgramReply same = program.curl("-u x:TOKEN", "/qnnvr/system/system", "https");
    EXPECT_EQ(same.status, 200);
    EXPECT_NE(same.body.find("\"httpsPort\": \"" + std::to_string(oldHttps) + "\""), std::string::npos)
        << same.body;

    const int port = freePortPair();
    ASSERT_NE(port, 0);
    const QNTest::ProgramReply changed =
        program.curl("-X PUT -u x:TOKEN", "/qnnvr/system/system", "https", body + std::to_string(port) + "}");
    EXPECT_EQ(changed.status, 200);
    EXPECT_EQ(changed.body, "{\n    \"success\": \"true\",\n    \"message\": \"system is updated\"\n}\n");
    // The whole reply came over the old server: the restart had not begun.
    ASSERT_TRUE(program.awaitStart()) << program.output;
    EXPECT_EQ(program.pid(), pid);
    EXPECT_EQ(program.httpsPort, port) << program.output;
    EXPECT_EQ(program.httpPort, port - 10) << program.output;
    EXPECT_EQ(program.token.rfind(std::to_string(port - 10) + "_", 0), 0u) << program.token;
    const QNTest::ProgramReply moved = program.curl("-u x:TOKEN", "/qnnvr/system/system", "https");
    EXPECT_EQ(moved.status, 200);
    EXPECT_NE(moved.body.find("\"httpsPort\": \"" + std::to_string(port) + "\""), std::string::npos)
        << moved.body;
    // The first run's log, kept as old.log by the restart, ends with the change.
    EXPECT_NE(QNTest::readText(program.logFolder() / "old.log").find("changed HTTPS Port"),
              std::string::npos);
    EXPECT_EQ(program.stop(), 0);
}

}  // namespace
