// Peers of the RTSP client tests: the camera simulator (tests/support/rtsp_camera_sim.py) as a
// child process, a scripted RTSP peer on an asio acceptor with canned replies, a fixture that
// runs its own I/O service (tests/support/LoopDriver.h), and the Annex B writing of H.264 samples.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using namespace std::chrono_literals;

// One exchange as the simulator logged it.
struct SimExchange {
    std::string method;
    std::string uri;
    std::string auth;  // "none", "basic", "digest"
    int status = 0;
};

// The camera simulator on 127.0.0.1 with the given options (--auth, --protocols, ...). A
// simulator that does not come up fails the test that made it.
class CameraSimulator {
public:
    explicit CameraSimulator(const std::vector<std::string>& options = {});
    ~CameraSimulator();
    CameraSimulator(const CameraSimulator&) = delete;
    CameraSimulator& operator=(const CameraSimulator&) = delete;

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    // "rtsp://127.0.0.1:PORT" + mount ("/h264-720p").
    std::string url(const std::string& mount) const;
    // Every exchange logged so far, in order.
    std::vector<SimExchange> exchanges() const;
    // Everything it wrote on standard error, for failure messages.
    std::string log() const;

    static constexpr const char* kUser = "admin";
    static constexpr const char* kPassword = "Cam-Secret-7";

private:
    TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// An RTSP peer on 127.0.0.1 that answers each request (a header block) from a script. It runs
// on the test's I/O service and accepts any number of connections, one after the other.
class ScriptedPeer {
public:
    struct Answer {
        std::string reply;   // written at once
        std::string later;   // written 100 ms later, as a segment of its own
        bool close = false;  // close the connection after writing
    };
    // index counts the requests of all connections from 0.
    using Script = std::function<Answer(const std::string& request, size_t index)>;

    ScriptedPeer(boost::asio::io_context& io, Script script);
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer&) = delete;
    ScriptedPeer& operator=(const ScriptedPeer&) = delete;

    int port() const;
    // The request texts received so far, and their methods.
    const std::vector<std::string>& requests() const;
    std::vector<std::string> methods() const;
    int connections() const;
    // Bytes the peer's writes have handed to the connection.
    size_t bytesWritten() const;
    // Writes bytes on the current connection (interleaved data after PLAY).
    void write(const std::string& bytes);

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The H.264 samples from the first key frame to the last slice as an Annex B stream: that key
// frame's SPS and PPS, then every unit with a start code. The number of bytes written, 0 when
// there was nothing to write.
size_t writeAnnexB(const std::vector<QNLib::AutoVideoSample>& samples, const std::filesystem::path& path);

// ffmpeg's complaints while decoding an H.264 file ("" for a clean stream), and ffprobe's size.
std::string decodeErrors(const std::filesystem::path& h264);
std::string probeSize(const std::filesystem::path& h264);

// Standard error of this process into a file while it lives (the depacketiser writes its loss
// line there).
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // What was written so far.
    std::string text() const;

private:
    TempDir dir_;
    int saved_ = -1;
};

// A fresh I/O service installed in the loader factory, kept busy by a work guard and run only on
// the test's thread.
class RtspFixture : public testing::Test {
protected:
    RtspFixture();
    ~RtspFixture() override;

    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what) {
        return QNTest::runUntil(*io_, done, timeout, what);
    }

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

}  // namespace QNTest
