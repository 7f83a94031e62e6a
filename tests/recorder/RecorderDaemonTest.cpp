// The headless program as Linux users run a recording service: one recorder per data folder (a
// second one, and a copy of the folder started beside its original, leave the first one's
// recordings alone; a killed recorder leaves no lock), every ending signal an orderly end (also
// through scripts/run, which passes them on), and the installed program with its systemd unit.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Storage/RecordingTree.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/DaemonTestSupport.h"
#include "tests/storage/StorageTestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using QNTest::ChildProgram;
using QNTest::linesOf;
using QNTest::waitUntil;

// One data folder of the program: its database read with sqlite3, its recordings on disk.
class DataFolder {
public:
    explicit DataFolder(fs::path folder) : folder_(std::move(folder)) {}
    const fs::path& path() const { return folder_; }
    fs::path database() const { return folder_ / "qn_storage/qndb/qnnvr.db"; }
    fs::path log(const std::string& file = "error.log") const { return folder_ / "log" / file; }

    // sqlite3's answer; empty while the database cannot be read.
    std::string query(const std::string& sql) const {
        const QNTest::CommandResult r =
            QNTest::runCommand({"sqlite3", "-readonly", database().string(), sql});
        if (r.exitCode != 0) return {};
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    int rows(const std::string& where = "1") const {
        const std::string n = query("SELECT COUNT(*) FROM FILES WHERE " + where);
        return n.empty() ? -1 : std::stoi(n);
    }
    // The paths of the committed rows' files.
    std::set<std::string> committedFiles() const {
        std::set<std::string> files;
        for (const std::string& row :
             linesOf(query("SELECT FOLDER || '|' || START FROM FILES WHERE FLAGS & 2 = 0"))) {
            const size_t bar = row.rfind('|');
            files.insert(row.substr(0, bar) + "/" +
                         QNLib::Storage::recordingFileName(std::stoull(row.substr(bar + 1))));
        }
        return files;
    }
    // Every file below root whose name ends so.
    static std::vector<fs::path> filesEnding(const fs::path& root, const std::string& suffix) {
        std::vector<fs::path> out;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(root, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (it->is_regular_file() && name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(it->path());
        }
        return out;
    }
    // A segment being written has grown past a few pictures.
    bool recording() const {
        for (const fs::path& part : filesEnding(folder_, ".part")) {
            std::error_code ec;
            if (fs::file_size(part, ec) > 64 * 1024 && !ec) return true;
        }
        return false;
    }

private:
    fs::path folder_;
};

// After an orderly end: no segment is left open, every recording on disk has its committed row
// and every row its file, and the last one decodes without an error.
void expectAllCommitted(const DataFolder& data) {
    EXPECT_EQ(data.rows("FLAGS & 2"), 0);
    EXPECT_TRUE(DataFolder::filesEnding(data.path(), ".part").empty());
    const std::set<std::string> rows = data.committedFiles();
    ASSERT_FALSE(rows.empty());
    std::set<std::string> onDisk;
    for (const fs::path& file : DataFolder::filesEnding(data.path() / "qn_storage", ".mov"))
        onDisk.insert(file.string());
    EXPECT_EQ(onDisk, rows);
    const std::string last =
        data.query("SELECT FOLDER || '/' || START FROM FILES ORDER BY START DESC LIMIT 1");
    ASSERT_FALSE(last.empty());
    const size_t slash = last.rfind('/');
    const fs::path file =
        last.substr(0, slash) + "/" + QNLib::Storage::recordingFileName(std::stoull(last.substr(slash + 1)));
    const QNTest::CommandResult decode =
        QNTest::runCommand({"ffmpeg", "-v", "error", "-xerror", "-i", file.string(), "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0) << file << decode.err;
    EXPECT_EQ(decode.err, "") << file;
}

// Ends the program as systemd stops it: status 0, no segment lost to a failed rename or an
// unfinished write, and every recording committed.
void endInOrder(ChildProgram& program, const DataFolder& data) {
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(120s), 0) << program.output();
    const std::string log = ChildProgram::readTextOrEmpty(data.log("old.log"));
    EXPECT_EQ(log.find("could not rename"), std::string::npos) << log;
    EXPECT_EQ(log.find("could not be finished"), std::string::npos) << log;
    expectAllCommitted(data);
}

class RecorderDaemon : public testing::Test {
protected:
    std::unique_ptr<ChildProgram> startProgram(const DataFolder& data, const std::string& name,
                                               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {QN_RECORDER_PROGRAM, "--data-folder", data.path().string(),
                                         "--token-object", QNTest::uniqueTokenObject("daemon")};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ChildProgram>(args, dir_.path() / (name + ".out"),
                                              std::map<std::string, std::string>{{"VISTREL_LOG_DIR", ""}});
    }
    static std::string text(const fs::path& file) { return ChildProgram::readTextOrEmpty(file); }

    QNTest::TempDir dir_;
};

// A second recorder on a folder in use exits with status 3 and one line naming the folder and the
// first one's process, and touches nothing: the first records on, every segment with its row.
TEST_F(RecorderDaemon, ASecondRecorderOnTheDataFolderExitsAndTouchesNothing) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    const DataFolder data(dir_.path() / "data");
    auto first = startProgram(data, "first", {"--demo-camera", sim.url("/h264-640")});
    ASSERT_TRUE(first->awaitOutput("\nrecording\n", 180s)) << first->output();
    ASSERT_TRUE(waitUntil([&] { return data.recording(); }, 120s)) << first->output();
    const std::string logBefore = text(data.log());

    auto second = startProgram(data, "second", {"--demo-camera", sim.url("/h264-640")});
    EXPECT_EQ(second->exitStatus(60s), 3) << second->output();
    const std::vector<std::string> said = linesOf(second->output());
    ASSERT_EQ(said.size(), 1u) << second->output();
    EXPECT_EQ(said[0], "vistrel-recorder: the data folder " + data.path().string() +
                           " is in use by another recorder (process " + std::to_string(first->pid()) + ")");
    // Its log too is the first one's alone.
    EXPECT_EQ(text(data.log()).substr(0, logBefore.size()), logBefore);

    // Through a segment's commit, then the orderly end.
    const int committed = data.rows("FLAGS & 2 = 0");
    ASSERT_TRUE(waitUntil([&] { return data.rows("FLAGS & 2 = 0") > committed && data.recording(); }, 180s));
    endInOrder(*first, data);
    EXPECT_EQ(text(data.log("old.log")).find("recording recovery"), std::string::npos);
}

// A copy of a running recorder's data folder, started beside it, names the original's storage
// location in its configuration: it leaves that location off (and the original's open segment,
// whose row it copied marked, unrecovered), so the original's recordings and rows stay as they
// are, byte for byte, and the original records on.
TEST_F(RecorderDaemon, ACopiedDataFolderLeavesItsOriginalsRecordingsAlone) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    const DataFolder original(dir_.path() / "original");
    const DataFolder copy(dir_.path() / "copy");
    auto running = startProgram(original, "original", {"--demo-camera", sim.url("/h264-640")});
    ASSERT_TRUE(running->awaitOutput("\nrecording\n", 180s)) << running->output();
    ASSERT_TRUE(waitUntil([&] { return original.rows("FLAGS & 2 = 0") >= 1 && original.recording(); }, 180s))
        << running->output();

    ASSERT_EQ(QNTest::runCommand({"cp", "-a", original.path().string(), copy.path().string()}).exitCode, 0);
    fs::remove(copy.log());
    // What the original has committed so far: files and rows.
    const std::set<std::string> committed = original.committedFiles();
    std::map<std::string, std::string> bytes;
    for (const std::string& file : committed) bytes[file] = text(file);
    const std::string rows = original.query("SELECT * FROM FILES WHERE FLAGS & 2 = 0 ORDER BY ID");

    auto copied = startProgram(copy, "copy");
    ASSERT_TRUE(copied->awaitOutput("\nrecording\n", 180s)) << copied->output();
    ASSERT_TRUE(waitUntil(
        [&] { return text(copy.log()).find("is used by another recorder") != std::string::npos; }, 60s))
        << text(copy.log());
    // The copy's camera comes and goes on the simulator meanwhile, with nowhere to record.
    ASSERT_TRUE(waitUntil(
        [&] { return text(copy.log()).find("camera 1: RTSP stream connected") != std::string::npos; }, 60s))
        << text(copy.log());
    copied->signal(SIGTERM);
    EXPECT_EQ(copied->exitStatus(120s), 0) << copied->output();
    const std::string copyLog = text(copy.log("old.log"));
    EXPECT_NE(copyLog.find("recording recovery: storage location used by another recorder"),
              std::string::npos)
        << copyLog;

    for (const auto& [file, content] : bytes) EXPECT_TRUE(text(file) == content) << file << " changed";
    // Rows committed since come after them.
    EXPECT_EQ(original.query("SELECT * FROM FILES WHERE FLAGS & 2 = 0 ORDER BY ID").substr(0, rows.size()),
              rows);
    ASSERT_TRUE(waitUntil([&] { return original.recording(); }, 60s));
    endInOrder(*running, original);
}

// kill -9 leaves no lock behind: the next start takes the folder and recovers the cut segment.
TEST_F(RecorderDaemon, AKilledRecorderLeavesNoLock) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    const DataFolder data(dir_.path() / "data");
    auto killed = startProgram(data, "killed", {"--demo-camera", sim.url("/h264-640")});
    ASSERT_TRUE(killed->awaitOutput("\nrecording\n", 180s)) << killed->output();
    ASSERT_TRUE(waitUntil([&] { return data.recording(); }, 120s)) << killed->output();
    killed->signal(SIGKILL);
    EXPECT_EQ(killed->exitStatus(30s), 128 + SIGKILL);
    ASSERT_EQ(data.rows("FLAGS & 2"), 1);

    auto next = startProgram(data, "next");
    ASSERT_TRUE(next->awaitOutput("\nrecording\n", 180s)) << next->output();
    next->signal(SIGTERM);
    EXPECT_EQ(next->exitStatus(120s), 0) << next->output();
    EXPECT_NE(text(data.log("old.log")).find("recording recovery: cut segment finished"), std::string::npos)
        << text(data.log("old.log"));
    expectAllCommitted(data);
}

// Whether any process of the group is left.
bool groupAlive(int group) {
    return ::kill(-group, 0) == 0 || errno != ESRCH;
}

// Every ending signal ends in order with status 0: sent to the program, and sent to scripts/run,
// which passes it on, waits for the recorder and then ends the simulator; sent to the script's
// whole process group, as Ctrl-C and a terminal that closes do, it reaches every process of it at
// once. Nothing of the script's process group is left, and the last segment is committed and
// decodes.
TEST_F(RecorderDaemon, EveryEndingSignalEndsInOrder) {
    // Whom the signal is sent to: the program, scripts/run, or the script's process group.
    enum class To { Program, Script, ScriptGroup };
    struct Case {
        const char* name;
        To to;
        int signal;
    };
    const Case cases[] = {
        {"program SIGHUP", To::Program, SIGHUP},
        {"scripts/run SIGINT", To::Script, SIGINT},
        {"scripts/run SIGTERM", To::Script, SIGTERM},
        {"scripts/run SIGHUP", To::Script, SIGHUP},
        {"scripts/run group SIGINT", To::ScriptGroup, SIGINT},  // Ctrl-C
        {"scripts/run group SIGHUP", To::ScriptGroup, SIGHUP},  // the terminal closes
    };
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool throughScript = c.to != To::Program;
        const DataFolder data(dir_.path() /
                              (std::string(c.name).substr(0, 7) + (c.to == To::ScriptGroup ? "group" : "") +
                               std::to_string(c.signal)));
        std::unique_ptr<ChildProgram> program;
        if (throughScript) {
            const std::vector<std::string> args = {"/bin/bash",
                                                   (QNTest::sourceDir() / "scripts/run").string(),
                                                   "--token-object", QNTest::uniqueTokenObject("run")};
            program = std::make_unique<ChildProgram>(
                args, dir_.path() / (data.path().filename().string() + ".out"),
                std::map<std::string, std::string>{{"VISTREL_PROGRAM", QN_RECORDER_PROGRAM},
                                                   {"VISTREL_DATA", data.path().string()},
                                                   {"VISTREL_SIM_PORT", "0"},
                                                   {"VISTREL_LOG_DIR", ""}},
                true);
        } else {
            program =
                startProgram(data, data.path().filename().string(), {"--demo-camera", sim.url("/h264-640")});
        }
        ASSERT_TRUE(program->started());
        const int group = program->pid();
        ASSERT_TRUE(program->awaitOutput("\nrecording\n", 180s)) << program->output();
        ASSERT_TRUE(waitUntil([&] { return data.recording(); }, 120s)) << program->output();
        if (c.to == To::ScriptGroup) {
            ASSERT_EQ(::kill(-group, c.signal), 0);
        } else {
            program->signal(c.signal);
        }
        EXPECT_EQ(program->exitStatus(150s), 0) << program->output();
        if (throughScript) {
            EXPECT_TRUE(waitUntil([&] { return !groupAlive(group); }, 30s))
                << "a process of scripts/run is left";
            EXPECT_NE(program->output().find("camera simulator on rtsp://127.0.0.1:"), std::string::npos);
        }
        EXPECT_NE(text(data.log("old.log")).find("terminating on signal + " + std::to_string(c.signal)),
                  std::string::npos)
            << text(data.log("old.log"));
        expectAllCommitted(data);
    }
}

// The installed program and unit: cmake --install into a temporary DESTDIR puts the program, its
// web archive and the unit in place; systemd-analyze verify passes on the unit; the unit's
// ExecStart line, run on a temporary data folder, records the simulator.
TEST_F(RecorderDaemon, TheInstalledUnitRunsTheInstalledProgram) {
    if (QNTest::runCommand({"systemd-analyze", "--version"}).exitCode != 0)
        GTEST_SKIP() << "systemd-analyze is not installed (the package systemd, see scripts/install-deps)";
    const fs::path destdir = dir_.path() / "destdir";
    const QNTest::CommandResult install =
        QNTest::runCommand({"env", "DESTDIR=" + destdir.string(), "cmake", "--install", QN_BINARY_DIR,
                            "--prefix", "/usr/local"});
    ASSERT_EQ(install.exitCode, 0) << install.out << install.err;
    const fs::path unit = destdir / "usr/local/lib/systemd/system/vistrel-recorder.service";
    for (const fs::path& file :
         {destdir / "usr/local/bin/vistrel-recorder", destdir / "usr/local/share/vistrel/web.zip", unit,
          destdir / "usr/local/lib/sysusers.d/vistrel.conf"})
        EXPECT_TRUE(fs::exists(file)) << file;

    std::string execStart;
    for (const std::string& line : linesOf(text(unit)))
        if (line.rfind("ExecStart=", 0) == 0) execStart = line.substr(10);
    ASSERT_EQ(execStart, "/usr/local/bin/vistrel-recorder --data-folder /var/lib/vistrel");

    // systemd checks that the program exists: the unit as it would stand with DESTDIR as root.
    const fs::path checked = dir_.path() / "verify" / "vistrel-recorder.service";
    fs::create_directories(checked.parent_path());
    std::string unitText = text(unit);
    unitText.replace(unitText.find("ExecStart=") + 10, 0, destdir.string());
    QNTest::writeText(checked, unitText);
    const QNTest::CommandResult verify = QNTest::runCommand({"systemd-analyze", "verify", checked.string()});
    EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "") << "systemd-analyze has something to say about the unit";

    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    std::vector<std::string> args;
    std::istringstream words(execStart);
    for (std::string word; words >> word;) args.push_back(word);
    args[0] = (destdir / args[0].substr(1)).string();
    const DataFolder data(dir_.path() / "var-lib-vistrel");
    ASSERT_EQ(args[2], "/var/lib/vistrel");
    args[2] = data.path().string();
    for (const std::string& extra : {std::string("--token-object"), QNTest::uniqueTokenObject("unit"),
                                     std::string("--demo-camera"), sim.url("/h264-640")})
        args.push_back(extra);
    ChildProgram program(args, dir_.path() / "installed.out", {{"VISTREL_LOG_DIR", ""}});
    ASSERT_TRUE(program.awaitOutput("\nrecording\n", 180s)) << program.output();
    int port = 0;
    std::string token;
    for (const std::string& line : linesOf(program.output())) {
        std::sscanf(line.c_str(), "web front end: http://127.0.0.1:%d/", &port);
        if (const size_t at = line.find("as password: "); at != std::string::npos)
            token = line.substr(at + 13);
    }
    // The installed program found its web archive in share/vistrel.
    const QNTest::CommandResult page =
        QNTest::runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-u", "x:" + token,
                            "http://127.0.0.1:" + std::to_string(port) + "/qn/"});
    EXPECT_EQ(page.out, "200");
    ASSERT_TRUE(waitUntil([&] { return data.recording(); }, 120s)) << program.output();
    // Ten seconds of the camera (the recording under test), then the stop systemd sends.
    std::this_thread::sleep_for(10s);
    program.signal(SIGTERM);
    EXPECT_EQ(program.exitStatus(150s), 0) << program.output();
    const std::string seconds = data.query("SELECT (MAX(END) - MIN(START)) / 10000000.0 FROM FILES");
    ASSERT_FALSE(seconds.empty());
    EXPECT_GE(std::stod(seconds), 10.0);
    EXPECT_TRUE(fs::exists(data.path() / "log/old.log"));
    expectAllCommitted(data);
}

}  // namespace
