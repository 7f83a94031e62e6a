// The headless program's log as a person reads it: every line one line with its time and level,
// the log in the data folder's own log/ (mode 0640), a camera that is down for minutes in a few
// lines, the RTSP exchanges only at the debug level and never on the terminal, and the last lines
// of a run in that run's file; its --help and --log-level options.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/DaemonTestSupport.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using QNTest::ChildProgram;
using QNTest::linesOf;

std::string modeOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return "";
    char text[8];
    std::snprintf(text, sizeof text, "%o", st.st_mode & 07777);
    return text;
}

class RecorderLog : public testing::Test {
protected:
    fs::path data() const { return dir_.path() / "data"; }
    fs::path log() const { return data() / "log"; }
    std::vector<std::string> logLines(const std::string& file = "error.log") const {
        return linesOf(ChildProgram::readTextOrEmpty(log() / file));
    }
    bool logHas(const std::string& text, const std::string& file = "error.log") const {
        return ChildProgram::readTextOrEmpty(log() / file).find(text) != std::string::npos;
    }
    // The program on the data folder, with its log in the data folder (no --log-folder and no
    // $VISTREL_LOG_DIR).
    std::unique_ptr<ChildProgram> start(const std::vector<std::string>& extra, const std::string& name) {
        std::vector<std::string> args = {QN_RECORDER_PROGRAM, "--data-folder", data().string(),
                                         "--token-object", QNTest::uniqueTokenObject("log")};
        args.insert(args.end(), extra.begin(), extra.end());
        auto program = std::make_unique<ChildProgram>(
            args, dir_.path() / (name + ".out"), std::map<std::string, std::string>{{"VISTREL_LOG_DIR", ""}});
        return program;
    }

    QNTest::TempDir dir_;
};

// A camera whose simulator is away for five minutes: the outage's first failure, a line a minute
// with the count, and one line when it is back; before it, recording says nothing after start-up.
// Every line of the log is one line with its level, and no RTSP exchange is in it.
TEST_F(RecorderLog, ACameraDownForFiveMinutesLeavesAFewLines) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    auto program = start({"--demo-camera", sim.url("/h264-640")}, "program");
    ASSERT_TRUE(program->awaitOutput("\nrecording\n", 180s)) << program->output();
    ASSERT_TRUE(QNTest::waitUntil([&] { return logHas("camera 1: RTSP stream connected"); }, 60s))
        << program->output();
    EXPECT_EQ(modeOf(log() / "error.log"), "640");

    // From the first segment's commit to the next: nothing to say while all is well.
    const fs::path database = data() / "qn_storage/qndb/qnnvr.db";
    const auto committed = [&](int rows) {
        return QNTest::waitUntil(
            [&] {
                const auto r = QNTest::runCommand(
                    {"sqlite3", database.string(), "SELECT COUNT(*) FROM FILES WHERE FLAGS & 2 = 0"});
                return r.exitCode == 0 && !r.out.empty() && std::stoi(r.out) >= rows;
            },
            180s);
    };
    ASSERT_TRUE(committed(1)) << program->output();
    const size_t afterStart = logLines().size();
    ASSERT_TRUE(committed(2)) << program->output();
    const std::vector<std::string> running = logLines();
    std::vector<std::string> said(running.begin() + static_cast<long>(afterStart), running.end());
    // The computer's disk, not the camera: the clean-up says when the volume is nearly full.
    std::erase_if(said, [](const std::string& line) {
        return line.find("below its space floor") != std::string::npos;
    });
    EXPECT_TRUE(said.empty()) << said.front();

    const size_t beforeOutage = logLines().size();
    sim.stop();
    const auto down = std::chrono::steady_clock::now();
    // The outage is what is under test: five minutes of it, whatever the log says meanwhile.
    std::this_thread::sleep_until(down + 5min);
    ASSERT_TRUE(sim.start());
    ASSERT_TRUE(QNTest::waitUntil([&] { return logHas("camera 1 reachable again"); }, 60s))
        << program->output();
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(120s), 0) << program->output();

    const std::vector<std::string> all = logLines("old.log");
    ASSERT_GE(all.size(), beforeOutage);
    std::vector<std::string> outage(all.begin() + static_cast<long>(beforeOutage), all.end());
    std::erase_if(outage, [](const std::string& line) {
        return line.find("below its space floor") != std::string::npos ||
               line.find("terminating") != std::string::npos || line.find("Stopp") != std::string::npos ||
               line.find("recorder stopped") != std::string::npos;
    });
    std::string shown;
    for (const std::string& line : outage) shown += line + "\n";
    EXPECT_LE(outage.size(), 10u) << shown;
    EXPECT_GE(outage.size(), 2u) << shown;  // its start and its end at least
    EXPECT_NE(shown.find("camera 1: RTSP stream lost"), std::string::npos) << shown;
    EXPECT_NE(shown.find("times in the last 1 min"), std::string::npos) << shown;

    for (const std::string& line : all) {
        EXPECT_TRUE(QNTest::isLogLine(line)) << line;
        EXPECT_EQ(line.find(" debug "), std::string::npos) << line;
        EXPECT_EQ(line.find("RTSP/1.0"), std::string::npos) << line;
    }
    // The terminal has the printed addresses, the token and the lines, nothing that spans lines.
    for (const std::string& line : linesOf(program->output()))
        EXPECT_EQ(line.find("CSeq"), std::string::npos) << line;
}

// At the debug level the RTSP exchanges with the camera go to the log file, and never to the
// terminal, where the addresses and the token are printed.
TEST_F(RecorderLog, DebugLevelWritesTheExchangesToTheFileOnly) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    auto program = start({"--demo-camera", sim.url("/h264-640"), "--log-level", "debug"}, "program");
    ASSERT_TRUE(program->awaitOutput("\nrecording\n", 180s)) << program->output();
    ASSERT_TRUE(QNTest::waitUntil([&] { return logHas("camera 1: RTSP stream connected"); }, 60s))
        << program->output();
    program->signal(SIGTERM);
    EXPECT_EQ(program->exitStatus(120s), 0) << program->output();

    int exchanges = 0;
    for (const std::string& line : logLines("old.log")) {
        EXPECT_TRUE(QNTest::isLogLine(line)) << line;
        if (line.find("DESCRIBE rtsp://") != std::string::npos) {
            ++exchanges;
            EXPECT_NE(line.find(" debug "), std::string::npos) << line;
        }
    }
    EXPECT_GE(exchanges, 1);
    EXPECT_EQ(program->output().find("DESCRIBE"), std::string::npos) << program->output();
    EXPECT_NE(program->output().find("camera 1: RTSP stream connected"), std::string::npos)
        << program->output();
}

// An orderly end keeps the run's log as old.log with the run's last lines in it; the next run
// begins an error.log of its own and none of the earlier run's lines land there.
TEST_F(RecorderLog, ARunsLastLinesStayInItsOwnFile) {
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        auto program = start({}, "run" + std::to_string(run));
        ASSERT_TRUE(program->awaitOutput("\nrecording\n", 180s)) << program->output();
        ASSERT_TRUE(QNTest::waitUntil([&] { return logHas("READY"); }, 30s));
        for (const std::string& line : logLines())
            EXPECT_EQ(line.find("terminating"), std::string::npos) << "a line of the earlier run: " << line;
        program->signal(SIGTERM);
        EXPECT_EQ(program->exitStatus(120s), 0) << program->output();
        EXPECT_FALSE(fs::exists(log() / "error.log"));
        // This run's lines whole, from its start to its end, and no other run's.
        const std::vector<std::string> kept = logLines("old.log");
        EXPECT_EQ(
            std::count_if(kept.begin(), kept.end(),
                          [](const std::string& line) { return line.find("READY") != std::string::npos; }),
            1);
        EXPECT_TRUE(logHas("terminating + exit", "old.log"));
        EXPECT_TRUE(logHas("recorder stopped", "old.log"));
        EXPECT_EQ(modeOf(log() / "old.log"), "640");
    }
}

// --help prints the usage on standard output and exits 0; a level the program does not know is a
// usage error.
TEST_F(RecorderLog, HelpAndLogLevelOptions) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string printed;
    };
    const Case cases[] = {
        {{"--help"}, 0, "usage: vistrel-recorder"},
        {{"--data-folder", "/nonexistent/folder", "--help"}, 0, "--log-level LEVEL"},
        {{"--log-level", "loud"},
         2,
         "vistrel-recorder: --log-level takes error, warning, info or debug, not loud"},
        {{"--log-level"}, 2, "--log-level needs a value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front());
        std::vector<std::string> args = {QN_RECORDER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const QNTest::CommandResult r = QNTest::runCommand(args);
        EXPECT_EQ(r.exitCode, c.status) << r.out << r.err;
        EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.printed), std::string::npos) << r.out << r.err;
    }
    EXPECT_FALSE(fs::exists("/nonexistent/folder"));
}

}  // namespace
