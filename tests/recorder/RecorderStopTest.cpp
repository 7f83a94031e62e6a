// The recorder's stop: the open segment of a simulator camera is written out and committed, a
// conversion in progress is killed with its recording kept, and a second stop does nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <thread>

#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

using namespace QNLib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecorderStopTest : public QNTest::RecorderGraphFixture {
protected:
    // The answer comes back as text, so counts are compared with "0" and "1" and not with numbers.
    std::string sql(const std::string& query) { return QNTest::sqlite(databasePath(), query); }
};

TEST_F(RecorderStopTest, StopCommitsTheOpenSegment) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(0, startRecorder());
    Container* camera = recorder_->getConfiguration()->obtainNamedChild(ctCameras)->addNewChild();
    camera->setApi(RtspIpCamera::instance());
    camera->setParamInt(Id, 1);
    camera->setParam(Name, "Yard");
    camera->setParam(StreamUri, sim.url("/h264-640"));
    camera->setParamInt(Schedule, 1);
    // The recorder is already running, so a camera added to the tree gets its graph only by this
    // call. Its settings are complete before it.
    recorder_->createGraphWithCamera(camera);
    ASSERT_TRUE(recorder_->getGraph(1));

    // A segment is being written, and holds a few seconds.
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return sql("SELECT COUNT(*) FROM FILES WHERE FLAGS & 2") == "1"; }, 60s,
        "open segment"));
    // The extra seconds give the file enough material for the check on more than 25 frames below.
    QNTest::runFor(*loop_, 3s);

    // Called twice on purpose. The checks below look at the state after the second call, so it
    // must not disturb what the first one committed.
    recorder_->stop();
    recorder_->stop();
    // Bit 2 of FLAGS marks a file still being written, as the wait above relies on; after the stop
    // no row may carry it.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM FILES WHERE FLAGS & 2"), "0");
    const std::string row =
        sql("SELECT FOLDER || '|' || START || '|' || SIZE FROM FILES ORDER BY START DESC LIMIT 1");
    // The row reads folder|start|size, so the first and last bar enclose the start time. With no
    // row at all both searches return npos, the two are equal, and the assertion below stops the
    // test before any substr.
    const size_t first = row.find('|'), second = row.rfind('|');
    ASSERT_NE(first, second) << row;
    const std::string path =
        row.substr(0, first) + "/" +
        Storage::recordingFileName(std::stoull(row.substr(first + 1, second - first - 1)));
    ASSERT_TRUE(fs::exists(path)) << path;
    // The size in the row must be that of the finished file, including what the stop itself wrote
    // to it.
    EXPECT_EQ(std::to_string(fs::file_size(path)), row.substr(second + 1));
    const QtTest::Probe probe = QtTest::probe(path);
    EXPECT_EQ(probe.exitCode, 0);
    long frames = 0;
    for (const QtTest::ProbeStream& s : probe.streams)
        if (s.type == "video") frames = s.frames;
    EXPECT_GT(frames, 25);
    // Starts at -1 so that the 0 below has to come from decodeErrors.
    int status = -1;
    EXPECT_EQ(QtTest::decodeErrors(path, &status), "");
    EXPECT_EQ(status, 0);
}

TEST_F(RecorderStopTest, StopKillsARunningConversionAndKeepsTheRecording) {
    // A stand-in encoder that writes its pid and then hangs.
    const std::string pidFile = dataFolder() + "/pid";
    const std::string program = dataFolder() + "/hang.sh";
    // exec puts sleep in the place of the shell under the same pid, so the pid in the file is that
    // of the process that has to be killed.
    QNTest::writeText(program, "#!/bin/sh\necho $$ > '" + pidFile + "'\nexec sleep 600\n");
    fs::permissions(program, fs::perms::owner_all);
    transcoder_.setProgram(program);
    const std::string movie = dataFolder() + "/time__00_00_00_000000000.mov";
    QNTest::writeText(movie, "movie");

    ASSERT_EQ(0, startRecorder());
    bool handedBack = false;
    ASSERT_EQ(transcoder_.enqueue(movie, [&](const std::string&) { handedBack = true; }),
              QNLib::Recorder::X264FileTranscoderQueue::kQueued);
    int pid = 0;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (pid == 0 && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(pidFile);
        // The shell creates the file before echo fills it, so it can be missing or still empty.
        // Either way the read fails, pid stays 0 and the loop tries again.
        if (!(in >> pid)) pid = 0;
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(pid, 0);

    recorder_->stop();
    errno = 0;
    // Signal 0 sends nothing and only tests whether the process exists. A killed child nobody has
    // waited for would still be found, so ESRCH shows that it was reaped as well.
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(errno, ESRCH);
    EXPECT_FALSE(transcoder_.isInUse(movie));
    EXPECT_EQ(QNTest::readText(movie), "movie");
    EXPECT_FALSE(fs::exists(dataFolder() + "/time__00_00_00_000000000.mp4.part"));
    // The loop is given one more turn, so that a callback posted during the stop would run now and
    // be noticed.
    loop_->restart();
    loop_->poll();
    EXPECT_FALSE(handedBack);

    // The next recorder runs the queue again: a failing encoder hands the original back.
    QNTest::writeText(program, "#!/bin/sh\nexit 1\n");
    ASSERT_EQ(0, startRecorder());
    std::string result;
    ASSERT_EQ(transcoder_.enqueue(movie, [&](const std::string& path) { result = path; }),
              QNLib::Recorder::X264FileTranscoderQueue::kQueued);
    EXPECT_TRUE(QNTest::runUntil(
        *loop_, [&] { return !result.empty(); }, 60s, "handed back"));
    // With the encoder exiting with 1, the callback gets the path of the original .mov and not
    // that of an .mp4.
    EXPECT_EQ(result, movie);
}

}  // namespace
