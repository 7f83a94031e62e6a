// SIGTERM to the headless program while an upload is stalled and a mail is queued: the program
// ends with status 0 once the exchanges in progress have ended within their time-outs, and its
// error log names every job it dropped.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Recorder/Event.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/notify/FtpTestSupport.h"
#include "tests/notify/NotifyTestSupport.h"
#include "tests/notify/SmtpPeer.h"
#include "tests/recorder/RecorderFixture.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;
using testing::HasSubstr;
namespace fs = std::filesystem;

const std::string kMailUser = "alarm@vistrel.test";
const std::string kMailPassword = "Sd-6Hn2Rx9Vq";
const std::string kFtpUser = "rec";
const std::string kFtpPassword = "Ftp-3Wk8Pz1Gc";
// The program's time-outs for the mail reply and the stalled data connection.
const std::string kTimeoutSeconds = "20";

class NotifyShutdownTest : public QNTest::RecorderFixture {
protected:
    // The run's log, kept as old.log by the orderly end with the lines of that end.
    fs::path logFile() const { return dir_.path() / "log" / "old.log"; }
    // sqlite3's number, or -1 while the database cannot be read.
    int count(const std::string& sql) const {
        FILE* out = ::popen(("sqlite3 '" + databasePath() + "' '" + sql + "' 2>/dev/null").c_str(), "r");
        if (!out) return -1;
        char text[32] = {};
        const bool read = std::fgets(text, sizeof text, out) != nullptr;
        const int status = ::pclose(out);
        return read && status == 0 ? std::atoi(text) : -1;
    }
    static bool waitFor(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + 300s;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
};

// Two cameras of one simulator: their first segments close together (the first upload stalls in
// its data, the second waits), and their motion starts together (the first mail waits for a
// greeting that never comes, the second waits behind it).
TEST_F(NotifyShutdownTest, SigtermDuringAStalledUploadWithAMailQueuedExitsZeroAndLogsTheDropped) {
    QNTest::SmtpPeer smtp({"silence"}, kMailUser, kMailPassword);
    QNTest::FtpPeer ftp({"hostile", "silent-data"});
    QNTest::SimulatorProcess sim({"--http-port", "0", "--still"});
    ASSERT_TRUE(sim.start());
    ASSERT_GT(smtp.port(), 0);
    ASSERT_GT(ftp.port(), 0);

    // The configuration, saved by a recorder of the test's own.
    ASSERT_EQ(startRecorder(), 0);
    ASSERT_NO_FATAL_FAILURE(QNTest::setNotifyAccounts(*recorder_, {smtp.port(), kMailUser, kMailPassword},
                                                      {ftp.port(), kFtpUser, kFtpPassword}));
    Container* cameras = recorder_->getConfiguration()->obtainNamedChild(ctCameras);
    for (int id : {1, 2}) {
        Container* camera = cameras->addNewChild();
        camera->setApi(RtspIpCamera::instance());
        camera->setParamInt(Id, id);
        camera->setParam(Name, "Yard" + std::to_string(id));
        camera->setParam(StreamUri, sim.url("/h264-640"));
        camera->setParamInt(Schedule, 1);  // "Always"
        camera->setParam(ServerMotionDetection, "1");
        camera->setParam(ServerMotionDetectionThreshold, "1");
        camera->setParamInt(ScheduleMailOnMotion, 1);  // "Always"
        camera->setParamInt(FtpUpload, 3);             // every file
    }
    ASSERT_EQ(recorder_->save(), 0);
    stopRecorder();

    QNTest::PeerProcess program({QN_RECORDER_PROGRAM, "--data-folder", dataFolder(), "--log-folder",
                                 (dir_.path() / "log").string(), "--mail-reply-timeout", kTimeoutSeconds,
                                 "--ftp-reply-timeout", kTimeoutSeconds, "--ftp-data-timeout",
                                 kTimeoutSeconds});
    std::string line;
    for (line = program.readLine(120s); !line.empty() && line != "recording"; line = program.readLine(120s)) {
    }
    ASSERT_EQ(line, "recording");

    // The segments roll after a minute; the first one's data stalls, the second one waits.
    ASSERT_TRUE(waitFor([&] { return count("SELECT COUNT(*) FROM FILES WHERE (FLAGS & 2) = 0") >= 2; }));
    ASSERT_TRUE(ftp.waitLine("STOR", 120s));
    QNTest::setSimulatorMotion(sim.httpPort(), true);
    ASSERT_TRUE(waitFor([&] {
        return count("SELECT COUNT(DISTINCT CHANNEL_KEY) FROM EVENTS WHERE TYPE = " +
                     std::to_string(Recorder::kEventMotion)) == 2;
    }));
    ASSERT_FALSE(smtp.waitLine("CONNECTION", 120s).empty());

    // The FTP server's lines so far (one connection, its upload stalled), then the signal.
    ftp.waitLine("-", 500ms);
    const int connections = ftp.seen("CONNECTED");
    kill(program.pid(), SIGTERM);
    EXPECT_EQ(program.waitExit(300s), 0);
    // No upload began after the signal, though the stalled one ended while the mail thread was
    // still waiting for its server.
    ftp.waitLine("-", 2s);
    EXPECT_EQ(ftp.seen("CONNECTED"), connections);

    const std::string log = QNTest::readText(logFile());
    // The stalled upload ended by a time-out (its data's, or the final reply's when the socket
    // buffers took the whole file), the one behind it was dropped with its path.
    EXPECT_THAT(log, HasSubstr("FTP upload failed"));
    EXPECT_THAT(log, testing::AnyOf(HasSubstr("no progress for " + kTimeoutSeconds + " s"),
                                    HasSubstr("No reply from the server within " + kTimeoutSeconds + " s")));
    const size_t dropped = log.find("FTP upload dropped at stop: ");
    ASSERT_NE(dropped, std::string::npos) << log;
    const std::string rest = log.substr(dropped + std::strlen("FTP upload dropped at stop: "));
    const fs::path path = rest.substr(0, rest.find_first_of(" \n"));
    EXPECT_TRUE(fs::exists(path)) << path;
    // The mail in progress ended by its reply time-out, the queued one was dropped.
    EXPECT_THAT(log, HasSubstr("The mail server did not answer within " + kTimeoutSeconds + " s"));
    EXPECT_THAT(log, HasSubstr("A waiting mail was dropped at stop: Motion Detected: Yard"));
    for (const std::string& secret : {kMailPassword, kFtpPassword})
        EXPECT_THAT(log, testing::Not(HasSubstr(secret)));
}

}  // namespace
