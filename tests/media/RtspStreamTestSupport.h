// Peers and helpers of the RTSP input-stream tests: the camera simulator
// (tests/support/rtsp_camera_sim.py) as a child process that can be stopped, paused and started
// again on its port, a delegate that records what a stream tells it, and a fixture that runs its
// own I/O service (tests/support/LoopDriver.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using namespace std::chrono_literals;

// The camera simulator on 127.0.0.1. start() binds a free port the first time and the same port
// on every later start.
class SimulatorProcess {
public:
    static constexpr const char* kUser = "admin";

    explicit SimulatorProcess(std::vector<std::string> options = {});
    ~SimulatorProcess();
    SimulatorProcess(const SimulatorProcess&) = delete;
    SimulatorProcess& operator=(const SimulatorProcess&) = delete;

    // Starts it (with extra options for this run only, such as another --ssrc): failure when it
    // does not say READY within 30 s.
    testing::AssertionResult start(const std::vector<std::string>& extra = {});
    // SIGTERM, and waits for it to end.
    void stop();
    // SIGSTOP and SIGCONT: the process keeps its sockets but answers nothing.
    void pause();
    void resume();

    int port() const { return port_; }
    // With the option "--http-port": the HTTP port of the first start, kept by every later one.
    int httpPort() const { return httpPort_; }
    std::string url(const std::string& mount) const;
    // How many requests of a method it answered (every run counted).
    int requests(const std::string& method) const;
    // How many HTTP requests of a path it answered (every run counted).
    int httpRequests(const std::string& path) const;

private:
    // Lines of the exchange logs that begin with prefix.
    int countLines(const std::string& prefix) const;

    TempDir dir_;
    std::vector<std::string> options_;
    pid_t pid_ = -1;
    int port_ = 0;
    int httpPort_ = 0;
    int runs_ = 0;
};

// VLC's RTSP server (tests/support/vlc_rtsp_server.py) playing one file once, in real time, at
// rtsp://127.0.0.1:PORT/s. It offers UDP only and keeps a session 60 s after its last request.
class VlcRtspServer {
public:
    explicit VlcRtspServer(const std::filesystem::path& file);
    ~VlcRtspServer();
    VlcRtspServer(const VlcRtspServer&) = delete;
    VlcRtspServer& operator=(const VlcRtspServer&) = delete;

    bool started() const { return port_ > 0; }
    std::string url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/s"; }
    // What the server and VLC wrote, for failure messages.
    std::string log() const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// One simulator per set of options for the whole test program, started on first use.
SimulatorProcess& sharedSimulator(const std::vector<std::string>& options);

// What a stream told its delegate, in order: "started", "sample", "lost", "denied 401".
class RtspStreamDelegate : public QNLib::Network::InputStreams::IInputStreamDelegate {
public:
    using StreamPtr = QNLib::Network::InputStreams::IInputStreamPtr;

    void inputStreamOnSample(const StreamPtr& stream, const QNLib::AutoVideoSample& sample) override;
    void inputStreamConnectionLost(const StreamPtr& stream) override;
    void inputStreamAccessDenied(const StreamPtr& stream, int status) override;
    void inputStreamMediaStarted(const StreamPtr& stream, const QNLib::AutoVideoSample& sample) override;
    void inputStreamFailed(const StreamPtr& stream, const std::string& reason) override;

    int count(const std::string& event) const;
    // Samples of a type (QNLib::stJPEG, stH264, stAudio).
    int samplesOf(int type) const;

    std::vector<std::string> events;    // "sample" entries collapsed: at most one in a row
    std::vector<std::string> failures;  // the reasons of inputStreamFailed, apart from events
    std::vector<QNLib::AutoVideoSample> samples;
    size_t keepSamples = 400;  // samples beyond this are counted, not kept
    int sampleCount = 0;
    int audioCount = 0;
    // Called at the start of every delegate operation with its event name.
    std::function<void(const StreamPtr& stream, const std::string& event)> onEvent;
};

// ffprobe's "WIDTHxHEIGHT" of the first video stream at an RTSP URL, over TCP.
std::string probeRtspSize(const std::string& url);

// A fresh I/O service installed in the loader factory (the RTSP socket makes its loader there),
// kept busy by a work guard and run only on the test's thread.
class RtspStreamFixture : public testing::Test {
protected:
    RtspStreamFixture();
    ~RtspStreamFixture() override;

    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what) {
        return QNTest::runUntil(*io_, done, timeout, what);
    }
    void runFor(std::chrono::milliseconds duration) { QNTest::runFor(*io_, duration); }

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace QNTest
