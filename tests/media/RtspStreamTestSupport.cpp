// Peers and helpers of the RTSP input-stream tests.
#include "tests/media/RtspStreamTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"

namespace QNTest {

namespace {

std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- SimulatorProcess ----

SimulatorProcess::SimulatorProcess(std::vector<std::string> options) : options_(std::move(options)) {}

SimulatorProcess::~SimulatorProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGCONT);
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

testing::AssertionResult SimulatorProcess::start(const std::vector<std::string>& extra) {
    if (pid_ > 0) return testing::AssertionFailure() << "the simulator runs already";
    // A simulator is restarted on its port, and a peer of another test that binds port 0 could
    // take that port while it is down. So its first port lies below the kernel's ephemeral range,
    // where nothing that asks for a free port is given one; another run may hold the port picked,
    // and then the next is tried.
    const bool pickPort = port_ == 0;
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> stablePort(20000, 32000);
    std::string errPath;
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int wanted = pickPort ? stablePort(random) : port_;
        errPath = (dir_.path() / ("exchanges-" + std::to_string(runs_++) + ".log")).string();
        std::vector<std::string> args = {"/usr/bin/python3",
                                         (sourceDir() / "tests/support/rtsp_camera_sim.py").string(),
                                         "--port", std::to_string(wanted)};
        args.insert(args.end(), options_.begin(), options_.end());
        args.insert(args.end(), extra.begin(), extra.end());
        // The HTTP side too comes back on the port it had.
        for (size_t i = 0; httpPort_ != 0 && i + 1 < args.size(); ++i)
            if (args[i] == "--http-port") args[i + 1] = std::to_string(httpPort_);
        // GStreamer's start-up takes a second or two on a busy machine.
        int pid = -1;
        std::vector<int> ports;
        const int port = startReadyProcess(args, errPath, 30s, pid, ports);
        pid_ = pid;
        if (pid_ < 0) return testing::AssertionFailure() << "could not fork the simulator";
        if (port != 0) {
            port_ = port;
            if (ports.size() >= 2) httpPort_ = ports[1];
            return testing::AssertionSuccess();
        }
        stop();
        if (slurp(errPath).find("could not bind") == std::string::npos) break;
        // On a restart the port is the one it had: whatever still holds it lets go soon.
        if (!pickPort) std::this_thread::sleep_for(500ms);
    }
    return testing::AssertionFailure() << "the simulator did not start: " << slurp(errPath);
}

void SimulatorProcess::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    // A simulator that ignores SIGTERM for 10 s is killed.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        poll(nullptr, 0, 100);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void SimulatorProcess::pause() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void SimulatorProcess::resume() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string SimulatorProcess::url(const std::string& mount) const {
    return "rtsp://127.0.0.1:" + std::to_string(port_) + mount;
}

int SimulatorProcess::countLines(const std::string& prefix) const {
    int count = 0;
    for (int run = 0; run < runs_; ++run) {
        std::istringstream in(slurp(dir_.path() / ("exchanges-" + std::to_string(run) + ".log")));
        std::string line;
        while (std::getline(in, line)) {
            if (line.rfind(prefix, 0) == 0) ++count;
        }
    }
    return count;
}

int SimulatorProcess::requests(const std::string& method) const {
    return countLines("REQUEST " + method + " ");
}

int SimulatorProcess::httpRequests(const std::string& path) const {
    return countLines("HTTP GET " + path + " ");
}

// ---- VlcRtspServer ----

VlcRtspServer::VlcRtspServer(const std::filesystem::path& file) {
    const std::string script = (sourceDir() / "tests/support/vlc_rtsp_server.py").string();
    int pid = -1;
    port_ = startReadyProcess({"/usr/bin/python3", script, file.string()}, (dir_.path() / "vlc.log").string(),
                              60s, pid);
    pid_ = pid;
    if (port_ == 0) ADD_FAILURE() << "VLC's RTSP server did not start: " << log();
}

VlcRtspServer::~VlcRtspServer() {
    if (pid_ <= 0) return;
    // The script ends VLC on SIGTERM; it is killed if it has not ended within 10 s.
    kill(pid_, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        poll(nullptr, 0, 100);
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

std::string VlcRtspServer::log() const {
    return slurp(dir_.path() / "vlc.log");
}

SimulatorProcess& sharedSimulator(const std::vector<std::string>& options) {
    static std::map<std::vector<std::string>, std::unique_ptr<SimulatorProcess>> running;
    auto& sim = running[options];
    if (!sim) {
        sim = std::make_unique<SimulatorProcess>(options);
        EXPECT_TRUE(sim->start());
    }
    return *sim;
}

// ---- RtspStreamDelegate ----

void RtspStreamDelegate::inputStreamOnSample(const StreamPtr& stream, const QNLib::AutoVideoSample& sample) {
    if (onEvent) onEvent(stream, "sample");
    if (events.empty() || events.back() != "sample") events.push_back("sample");
    ++sampleCount;
    if (sample && sample->sampleType() == QNLib::stAudio) ++audioCount;
    if (samples.size() < keepSamples) samples.push_back(sample);
}

void RtspStreamDelegate::inputStreamConnectionLost(const StreamPtr& stream) {
    if (onEvent) onEvent(stream, "lost");
    events.push_back("lost");
}

void RtspStreamDelegate::inputStreamAccessDenied(const StreamPtr& stream, int status) {
    const std::string event = "denied " + std::to_string(status);
    if (onEvent) onEvent(stream, event);
    events.push_back(event);
}

void RtspStreamDelegate::inputStreamMediaStarted(const StreamPtr& stream,
                                                 const QNLib::AutoVideoSample& sample) {
    if (onEvent) onEvent(stream, "started");
    events.push_back("started");
}

void RtspStreamDelegate::inputStreamFailed(const StreamPtr& stream, const std::string& reason) {
    if (onEvent) onEvent(stream, "failed");
    failures.push_back(reason);
}

int RtspStreamDelegate::count(const std::string& event) const {
    int n = 0;
    for (const auto& e : events) n += e == event ? 1 : 0;
    return n;
}

int RtspStreamDelegate::samplesOf(int type) const {
    int n = 0;
    for (const auto& s : samples) n += s && s->sampleType() == type ? 1 : 0;
    return n;
}

std::string probeRtspSize(const std::string& url) {
    const std::string command =
        "timeout 30 ffprobe -v error -rtsp_transport tcp -select_streams v:0 "
        "-show_entries stream=width,height -of csv=p=0:s=x '" +
        url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return "";
    std::string out;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// ---- RtspStreamFixture ----

RtspStreamFixture::RtspStreamFixture()
    : io_(std::make_shared<boost::asio::io_context>()), work_(boost::asio::make_work_guard(*io_)) {
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(io_);
}

RtspStreamFixture::~RtspStreamFixture() {
    // What the streams posted last is dropped by its own handler; the factory lets go of the
    // service, so nothing queued in it outlives the test.
    io_->restart();
    io_->poll();
    work_.reset();
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(
        std::make_shared<boost::asio::io_context>());
}

}  // namespace QNTest
