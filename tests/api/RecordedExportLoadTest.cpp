// Recording goes on during a long export: a simulator camera records on the recorder while a
// client that reads slowly takes a two-hour export of another camera (one small GOP repeated
// with advancing times). The export is the buffer form's size and starts with the file's head;
// every segment the simulator's camera recorded meanwhile holds as many frames as its duration
// at 25 frames a second, within one, and no camera was taken for lost (event 100).
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/storage/SegmentTestFixture.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace QNLib;

constexpr int kLongCamera = 9;
constexpr double kSeconds = 7200;

class RecordedExportLoadTest : public QNTest::ApiFixture {
protected:
    // Two hours of a 64 x 64 GOP of 25 pictures, 25 pictures a second, from kT0.
    void recordLongWindow() {
        using namespace QNLib::Network::OutputStreams;
        RecordingContext context = SegmentTest::plainContext(loop_, dataFolder() + "/loc");
        fs::create_directories(dir_.path() / "media");
        const QtTest::H264Stream gop = QtTest::makeH264(dir_.path() / "media", 25, "", false, 64, 64);
        {
            auto out = QuickTimeFileOutputStream::create(kLongCamera, 0, 0, 0, context);
            for (int second = 0; second < static_cast<int>(kSeconds); ++second) {
                SegmentTest::feedStream(*out, gop, kT0 + second, false);
                // The writer thread's queue is bounded: let it drain now and then.
                if (second % 10 == 9) SegmentTest::drainWrites(context);
            }
        }
        SegmentTest::drainWrites(context);
    }

    const double kT0 = Util::parse3339("2026-12-05T06:00:00Z");
};

TEST_F(RecordedExportLoadTest, RecordingGoesOnDuringATwoHourExportToASlowClient) {
    recordLongWindow();
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    const uint64_t before = nowFiletime();
    const int id = addRtspCamera("Yard", sim.port(), "/h264-640");
    startApi();
    const auto deadline = std::chrono::steady_clock::now() + 150s;
    while (
        curl("-u x:TOKEN", "/qnnvr/status/camera/" + std::to_string(id)).body.find("\"videoState\": \"0\"") ==
        std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no video";
        QNTest::runFor(*loop_, 1s);
    }

    const std::string out = (dir_.path() / "long.mp4").string();
    const std::string path =
        "/qnnvr/video/export/" + std::to_string(kLongCamera) + "?start=2026-12-05T06:00:00Z&duration=7200";
    const std::string command = "python3 " + (QNTest::sourceDir() / "tests/api/slow_reader.py").string() +
                                " " + std::to_string(httpPort_) + " '" + path + "' x:" + token() + " " + out +
                                " --chunk 65536 --pause 0.005";
    auto reading = std::async(std::launch::async, [command] { return QNTest::commandOutput(command); });
    // The window is read and laid out before the first byte: generous under the sanitizers.
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return reading.wait_for(0s) == std::future_status::ready; }, 1200s, "the export"));
    const std::string reply = reading.get();
    EXPECT_EQ(reply.rfind("HEAD HTTP/1.1 200 OK\nBODY ", 0), 0u) << reply;
    const QtTest::Probe p = QtTest::probe(out);
    ASSERT_EQ(p.exitCode, 0);
    long frames = 0;
    for (const QtTest::ProbePacket& packet : p.packets) frames += packet.stream == 0;
    EXPECT_EQ(frames, static_cast<long>(kSeconds * 25));
    fs::remove(out);

    // A rename rebuilds the graph, which closes the segment being written.
    AutoContainer rename = Container::create();
    rename->setParamInt(Id, id);
    rename->setParam(Name, "Gate");
    ASSERT_EQ(recorder_->updateCamera(rename.get()), 0);
    std::vector<DB::FileRecord> rows;
    ASSERT_TRUE(QNTest::runUntil(
        *loop_,
        [&] { return DB::RecFileDB::listFiles(id, before, UINT64_MAX, 0, rows) == 0 && !rows.empty(); }, 60s,
        "a segment of the simulator's camera"));
    QNTest::runFor(*loop_, 2s);
    ASSERT_EQ(DB::RecFileDB::listFiles(id, before, UINT64_MAX, 0, rows), 0);
    for (const DB::FileRecord& row : rows) {
        SCOPED_TRACE(row.path);
        const QtTest::Probe segment = QtTest::probe(row.path);
        ASSERT_EQ(segment.exitCode, 0);
        long n = 0;
        for (const QtTest::ProbePacket& packet : segment.packets) n += packet.stream == 0;
        const double seconds = static_cast<double>(row.end - row.start) / kTicksPerSecond;
        EXPECT_NEAR(static_cast<double>(n), seconds * 25, 1.0);
    }
    EXPECT_EQ(QNTest::sqlite(databasePath(), "select count(*) from EVENTS where TYPE=100"), "0");
}

}  // namespace
