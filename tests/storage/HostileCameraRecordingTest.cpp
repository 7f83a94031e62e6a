// Hostile cameras beside a good one on the recorder's loop: a multipart stream whose boundary is
// 1 MiB long, and an RTSP camera whose first picture is FU-A fragments that never end, read by
// the libavformat engine. Each is refused or dropped with a clear error, the heap stays within
// 100 MB of where it was, and the good camera records on into one file without a hole.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/storage/CameraRecording.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/util/LogCapture.h"

// The sanitizer's count of bytes allocated and not freed; absent without it.
extern "C" size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

using namespace SegmentTest;

namespace {

using namespace std::chrono_literals;

// Bytes of heap in use: what the program holds, without what the sanitizer keeps back after a
// free.
double heapMegabytes() {
    if (__sanitizer_get_current_allocated_bytes)
        return static_cast<double>(__sanitizer_get_current_allocated_bytes()) / (1024.0 * 1024.0);
    return static_cast<double>(mallinfo2().uordblks) / (1024.0 * 1024.0);
}

// hostile_peer.py in a mode, ended with the test.
class HostilePeer {
public:
    explicit HostilePeer(const std::vector<std::string>& args) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      (QNTest::sourceDir() / "tests/support/hostile_peer.py").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        port_ = QNTest::startReadyProcess(argv, (dir_.path() / "peer.log").string(), std::chrono::seconds(30),
                                          pid_);
    }
    ~HostilePeer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    int port() const { return port_; }

private:
    QNTest::TempDir dir_;
    int pid_ = -1;
    int port_ = 0;
};

class HostileCameraRecording : public SegmentOutputTest {
protected:
    ~HostileCameraRecording() override { IS::FfmpegInputStream::stopAllReaders(); }

    // The good camera recorded while hostile runs for `seconds`; the heap's peak above where it
    // was before hostile started, and the longest the loop went without a turn.
    struct Outcome {
        double heapPeak = 0;
        double longestTurn = 0;
        std::vector<DB::FileRecord> files;
    };
    // beforeClose runs when the time is up, before the streams close.
    Outcome recordBeside(const std::function<IS::IInputStreamPtr()>& hostile, double seconds,
                         const std::function<void()>& beforeClose = {}) {
        QNTest::SimulatorProcess sim({"--session-timeout", "60"});
        EXPECT_TRUE(sim.start());
        auto out = makeStream(SegmentRules{600.0, 1200.0, 1u << 30, 10.0, 1.0});
        auto recording = std::make_shared<Recording>(*out);
        const CameraStreamSetup s = cameraStreamSetup(loop_, recording, sim.url("/h264-640"));
        auto good = std::make_shared<IS::RtspInputStream>(s.params, s.settings);
        EXPECT_EQ(good->start(), 0);
        EXPECT_TRUE(QNTest::runUntil(
            *loop_, [&] { return recording->samples > 50; }, 60s, "the good camera"));
        Outcome outcome;
        const double before = heapMegabytes();
        IS::IInputStreamPtr other = hostile();
        EXPECT_EQ(other->start(), 0);
        const auto begun = std::chrono::steady_clock::now();
        auto last = begun;
        while (std::chrono::steady_clock::now() - begun < std::chrono::duration<double>(seconds)) {
            QNTest::runFor(*loop_, 100ms);
            const auto now = std::chrono::steady_clock::now();
            outcome.longestTurn =
                std::max(outcome.longestTurn, std::chrono::duration<double>(now - last).count());
            last = now;
            outcome.heapPeak = std::max(outcome.heapPeak, heapMegabytes() - before);
        }
        if (beforeClose) beforeClose();
        other->close();
        good->close();
        IS::FfmpegInputStream::stopAllReaders();
        out->closeFile();
        drain();
        std::cout << "heap peak " << outcome.heapPeak << " MB above the start, longest turn of the loop "
                  << outcome.longestTurn << " s\n";
        outcome.files = rows();
        return outcome;
    }

    // One file, decoding clean, whose pictures follow one another without a hole.
    void checkOneRun(const std::vector<DB::FileRecord>& files) {
        ASSERT_EQ(files.size(), 1u);
        const QtTest::Probe p = QtTest::probe(files[0].path);
        ASSERT_EQ(p.exitCode, 0);
        double previous = -1, hole = 0;
        for (const QtTest::ProbePacket& packet : p.packets) {
            if (packet.stream != 0) continue;
            if (previous >= 0) hole = std::max(hole, packet.dtsTime - previous);
            previous = packet.dtsTime;
        }
        EXPECT_LT(hole, 0.5);
        int status = -1;
        EXPECT_EQ(QtTest::decodeErrors(files[0].path, &status), "");
    }
};

TEST_F(HostileCameraRecording, AMultipartBoundaryOfAMegabyteIsRefused) {
    HostilePeer peer({"huge-boundary", "--interval", "0.2"});
    ASSERT_GT(peer.port(), 0);
    QNTest::LogCapture log;
    auto delegate = std::make_shared<QNTest::RtspStreamDelegate>();
    const Outcome outcome = recordBeside(
        [&] {
            IS::InitStreamParams params;
            params.delegate = delegate;
            params.camera = Container::create();
            params.camera->setParam(Address, "127.0.0.1");
            params.camera->setParamInt(Port, peer.port());
            params.request.url = "http://{3}:{9}/video.mjpg";
            params.request.mode = RequestMode::Stream;
            params.ioService = loop_;
            return IS::InputStreamFactory::createInputStream(params);
        },
        15.0);
    EXPECT_TRUE(log.contains("multipart boundary longer than the 70 characters RFC 2046 allows"));
    EXPECT_EQ(delegate->sampleCount, 0);
    EXPECT_LT(outcome.heapPeak, 100.0);
    EXPECT_LT(outcome.longestTurn, 5.0);
    checkOneRun(outcome.files);
}

TEST_F(HostileCameraRecording, APictureThatNeverEndsDropsTheConnection) {
    HostilePeer peer({"rtsp-endless-fua"});
    ASSERT_GT(peer.port(), 0);
    QNTest::LogCapture log;
    auto delegate = std::make_shared<QNTest::RtspStreamDelegate>();
    std::shared_ptr<IS::FfmpegInputStream> engine;
    uint64_t connections = 0;
    const Outcome outcome = recordBeside(
        [&] {
            IS::InitStreamParams params;
            params.delegate = delegate;
            IS::RtspStreamSettings settings;
            settings.url = "rtsp://127.0.0.1:" + std::to_string(peer.port()) + "/";
            settings.transport = 2;
            settings.ioService = loop_;
            engine = std::make_shared<IS::FfmpegInputStream>(params, settings);
            IS::FfmpegInputStream::Timing timing;
            timing.reconnectDelay = 1000ms;
            engine->setTiming(timing);
            return engine;
        },
        15.0, [&] { connections = engine->connectionCount(); });
    EXPECT_TRUE(log.contains("RTSP picture larger than the bound without an end: connection dropped"));
    EXPECT_GE(connections, 2u);
    EXPECT_LT(outcome.heapPeak, 100.0);
    checkOneRun(outcome.files);
}

}  // namespace
