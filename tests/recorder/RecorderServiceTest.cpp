// The recorder service thread and the recorder service on temporary data folders: the service
// record, the start and its failures, the orderly end through a signal or the terminator; and the
// headless program vistrel-recorder recording the camera simulator until SIGTERM, its segments
// checked with sqlite3 and ffprobe.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/RTP/QNRtpUdpSocket.h"
#include "QNLib/Recorder/CameraClient.h"
#include "QNLib/Service/NVRService.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/Logger.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/recorder/RecorderFixture.h"
#include "tests/storage/QtTestMedia.h"
#include "tests/storage/StorageTestSupport.h"

extern char** environ;

namespace {

using namespace QNLib;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Polls done() every 100 ms until it holds or the deadline passes.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// What the service thread reported, waited for on the test's thread.
class StartLog : public IRecServiceThreadDelegate {
public:
    void onRecServiceThreadStarted(int result, const std::string& reason) override {
        const std::lock_guard lock(mutex_);
        results_.push_back(result);
        reason_ = reason;
        onServiceThread_ = std::this_thread::get_id() != testThread_;
        changed_.notify_all();
    }
    // The first result, or none within the deadline.
    std::optional<int> wait(std::chrono::seconds deadline = 120s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, deadline, [this] { return !results_.empty(); })) return std::nullopt;
        return results_.front();
    }
    std::vector<int> results() {
        const std::lock_guard lock(mutex_);
        return results_;
    }
    std::string reason() {
        const std::lock_guard lock(mutex_);
        return reason_;
    }
    bool calledOnServiceThread() {
        const std::lock_guard lock(mutex_);
        return onServiceThread_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> results_;
    std::string reason_;
    bool onServiceThread_ = false;
    const std::thread::id testThread_ = std::this_thread::get_id();
};

// The error log in a folder of the test's own while the object lives.
class ScopedLogFolder {
public:
    explicit ScopedLogFolder(const fs::path& folder) : previous_(Logger::logFolder()) {
        Logger::setLogFolder(folder);
    }
    ~ScopedLogFolder() { Logger::setLogFolder(previous_); }

private:
    fs::path previous_;
};

TEST(ServiceThreadParamsTest, FoldersAreJoinedAsTheServiceLaysThemOut) {
    struct Case {
        std::string folder, config, database, storage, ssl;
    };
    const Case cases[] = {
        {"/home/ann", "/home/ann/qn_storage/qnnvr.config", "/home/ann/qn_storage/qndb",
         "/home/ann/qn_storage", "/home/ann/ssl/"},
        {"/home/ann/", "/home/ann/qn_storage/qnnvr.config", "/home/ann/qn_storage/qndb",
         "/home/ann/qn_storage", "/home/ann//ssl/"},
        {"/", "/qn_storage/qnnvr.config", "/qn_storage/qndb", "/qn_storage", "//ssl/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        const NVRServiceParams p = QNRecServiceThread::makeParams(c.folder, {1, 2, 3});
        EXPECT_EQ(p.configFile, c.config);
        EXPECT_EQ(p.databaseFolder, c.database);
        EXPECT_EQ(p.storageFolder, c.storage);
        EXPECT_EQ(p.sslFolder, c.ssl);
        EXPECT_EQ(p.applicationName, "Sorvane4");
        EXPECT_EQ(p.webArchive, (std::vector<uint8_t>{1, 2, 3}));
    }
}

TEST(ServiceThreadTest, StopBeforeStartFails) {
    QNRecServiceThread thread;
    EXPECT_EQ(thread.stop(), -1);
    EXPECT_EQ(thread.join(), -1);
    EXPECT_EQ(thread.termination(), std::nullopt);
}

// A start with each kind of web archive: the loop runs, the recorder saved its configuration,
// a second start changes nothing, and stop ends the thread once.
TEST(ServiceThreadTest, RunsWithOrWithoutWebArchiveAndStopsOnce) {
    QNTest::TempDir dir;
    QNTest::writeText(dir.path() / "empty.zip", "");
    const std::vector<unsigned char> built = QNTest::readBytes(QN_WEB_ARCHIVE);
    ASSERT_FALSE(built.empty());
    struct Case {
        std::string name;
        fs::path archive;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {"missing", dir.path() / "none.zip", {}},
        {"empty", dir.path() / "empty.zip", {}},
        {"built", QN_WEB_ARCHIVE, std::vector<uint8_t>(built.begin(), built.end())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path data = dir.path() / c.name;
        ScopedLogFolder log(dir.path() / (c.name + "-log"));
        QNRecServiceThread thread;
        thread.setWebArchivePath(c.archive.string());
        auto started = std::make_shared<StartLog>();
        ASSERT_EQ(thread.start(started, data.string(), "/videos"), 0);
        ASSERT_EQ(started->wait(), 0) << started->reason();
        EXPECT_TRUE(started->calledOnServiceThread());
        EXPECT_EQ(thread.params().webArchive, c.expected);
        EXPECT_TRUE(fs::exists(data / "qn_storage/qnnvr.config"));

        EXPECT_EQ(thread.start(std::make_shared<StartLog>(), (dir.path() / "other").string(), ""), -1);
        EXPECT_FALSE(fs::exists(dir.path() / "other"));
        EXPECT_EQ(thread.params().configFile, (data / "qn_storage/qnnvr.config").string());

        EXPECT_EQ(thread.stop(), 0);
        EXPECT_EQ(thread.stop(), -1);
        EXPECT_EQ(thread.termination(), std::nullopt);  // stopped, not terminated
        EXPECT_EQ(started->results(), std::vector<int>{0});
        EXPECT_EQ(thread.start(std::make_shared<StartLog>(), data.string(), ""), -1);  // never again
    }
}

// A database folder that is a file: the recorder cannot start, the starter hears why, and the
// thread ends by itself.
TEST(ServiceThreadTest, FailedStartIsReportedAndEndsTheThread) {
    QNTest::TempDir dir;
    QNTest::writeText(dir.path() / "qn_storage/qndb", "not a folder");
    ScopedLogFolder log(dir.path() / "log");
    QNRecServiceThread thread;
    auto started = std::make_shared<StartLog>();
    ASSERT_EQ(thread.start(started, dir.path().string(), ""), 0);
    const std::optional<int> result = started->wait();
    ASSERT_TRUE(result.has_value());
    EXPECT_LT(*result, 0);
    EXPECT_NE(started->reason().find("qndb"), std::string::npos) << started->reason();
    EXPECT_EQ(thread.join(), 0);
    EXPECT_EQ(thread.stop(), -1);
    EXPECT_EQ(thread.termination(), std::nullopt);
    EXPECT_EQ(started->results().size(), 1u);
}

// The loop's objects called from another thread than the marked service thread: the debug
// build's check stops the program and names the caller.
TEST(ServiceThreadCheckTest, EntryPointsCalledFromAnotherThreadAbortNamingTheCaller) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is on in debug builds only";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* caller;
        std::function<void(boost::asio::io_context&)> call;
    };
    const Case cases[] = {
        {"AsioUrlLoaderFactory::createTcpLoader",
         [](boost::asio::io_context&) {
             Network::Client::AsioUrlLoaderFactory::instance().createTcpLoader(nullptr, "127.0.0.1", 9, 0, 0,
                                                                               nullptr);
         }},
        {"UdpSocket::open",
         [](boost::asio::io_context& io) {
             int port = 0;
             std::make_shared<Network::RTP::UdpSocket>(nullptr)->open(io, 0, port);
         }},
        {"CameraClient::start",
         [](boost::asio::io_context&) {
             std::make_shared<Recorder::CameraClient>(nullptr, Container::create())->start();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caller);
        EXPECT_DEATH(
            {
                const ServiceThreadScope scope;
                boost::asio::io_context io;
                std::thread([&] { c.call(io); }).join();
            },
            std::string(c.caller) + ".*called off the service thread");
    }
#endif
}

// The service on the test's thread and loop.
class NVRServiceTest : public QNTest::RecorderFixture {
protected:
    std::unique_ptr<NVRService> makeService(const std::string& name) {
        Recorder::RecorderOptions options;
        options.transcoder = &transcoder_;
        return std::make_unique<NVRService>(
            loop_, QNRecServiceThread::makeParams(dataFolder() + "/" + name, {}), std::move(options));
    }
    fs::path logFolder() const { return dir_.path() / "log"; }
    ScopedLogFolder log_{dir_.path() / "log"};
};

// Every way the service ends: the loop returns, the recorder is stopped, and the error log of the
// run is kept as old.log with the lines of its end; the next service begins a new error.log.
TEST_F(NVRServiceTest, TerminateAndSignalsEndTheLoopInOrder) {
    struct Case {
        const char* name;
        std::function<void(NVRService&)> end;
        Termination expected;
    };
    const Case cases[] = {
        {"restart", [](NVRService& s) { s.terminate(Termination::Restart); }, Termination::Restart},
        {"exit", [](NVRService& s) { s.terminate(Termination::Exit); }, Termination::Exit},
        {"SIGTERM", [](NVRService&) { ::raise(SIGTERM); }, Termination::Exit},
        {"SIGINT", [](NVRService&) { ::raise(SIGINT); }, Termination::Exit},
        {"SIGQUIT", [](NVRService&) { ::raise(SIGQUIT); }, Termination::Exit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(logFolder());
        Logger::reopenErrorLog();
        logError(__FILE__, __LINE__, "before the end", c.name);
        ASSERT_TRUE(fs::exists(logFolder() / "error.log"));
        loop_->restart();
        auto service = makeService(c.name);
        ASSERT_EQ(service->termination(), std::nullopt);
        boost::asio::post(*loop_, [&] { c.end(*service); });
        service->run();
        EXPECT_EQ(service->termination(), c.expected);
        EXPECT_EQ(service->recorder()->getConfiguration(), nullptr);  // stopped: the tree is let go
        EXPECT_NE(QNTest::readText(logFolder() / "old.log").find("before the end"), std::string::npos);
        // The service's own last line and what the run still says after the loop belong to it.
        EXPECT_NE(QNTest::readText(logFolder() / "old.log").find("terminating + "), std::string::npos);
        logError(__FILE__, __LINE__, "after the end", c.name);
        service.reset();
        EXPECT_NE(QNTest::readText(logFolder() / "old.log").find("after the end"), std::string::npos);
        EXPECT_FALSE(fs::exists(logFolder() / "error.log"));
        // The next run's lines are its own.
        loop_->restart();
        auto next = makeService(std::string(c.name) + "-next");
        logError(__FILE__, __LINE__, "next run", c.name);
        EXPECT_EQ(QNTest::readText(logFolder() / "old.log").find("next run"), std::string::npos);
        EXPECT_NE(QNTest::readText(logFolder() / "error.log").find("next run"), std::string::npos);
        next.reset();
    }
    struct sigaction pipe {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe), 0);
    EXPECT_EQ(pipe.sa_handler, SIG_IGN);
}

// A child process whose standard output and error go to one file.
class Child {
public:
    Child(const std::vector<std::string>& args, const fs::path& output) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
        pid_ = -1;
        status_ = status;
        return false;
    }
    void signal(int number) const {
        if (pid_ > 0) ::kill(pid_, number);
    }
    // The exit status once it ended by itself within the deadline; none otherwise.
    std::optional<int> exitCode(std::chrono::milliseconds deadline) {
        if (!waitFor([this] { return !running(); }, deadline)) return std::nullopt;
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// vistrel-recorder on the fixture's data folder, with a log folder of its own.
class HeadlessRecorderTest : public QNTest::RecorderFixture {
protected:
    std::vector<std::string> programArgs() const {
        return {QN_RECORDER_PROGRAM, "--data-folder", dataFolder(), "--log-folder",
                (dir_.path() / "log").string()};
    }
    fs::path database() const { return fs::path(databaseFolder()) / "qnnvr.db"; }
    // sqlite3's answer, or empty while the database cannot be read (the program may hold it).
    std::string query(const std::string& sql) const {
        const QNTest::CommandResult r = QNTest::runCommand({"sqlite3", database().string(), sql});
        if (r.exitCode != 0) return {};
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    int rowCount(const std::string& where = "1") const {
        const std::string n = query("SELECT COUNT(*) FROM FILES WHERE " + where);
        return n.empty() ? -1 : std::stoi(n);
    }
    // The first file below the data folder whose name ends so.
    std::optional<fs::path> findFile(const std::string& suffix) const {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(dir_.path(), ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (name.size() >= suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                return it->path();
        }
        return std::nullopt;
    }
    // Runs the program until its camera wrote a segment that is being recorded and has grown
    // past a few pictures, then sends SIGTERM: exit status 0.
    void recordUntilTerminated(int rowsBefore, const fs::path& output) {
        Child program(programArgs(), output);
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(waitFor(
            [&] { return rowCount("FLAGS & 2") == 1 && rowCount() > rowsBefore && program.running(); }, 180s))
            << QNTest::readText(output);
        ASSERT_TRUE(waitFor(
            [&] {
                std::error_code ec;
                const std::optional<fs::path> part = findFile(".part");
                return part && fs::file_size(*part, ec) > 64 * 1024 && !ec;
            },
            180s))
            << QNTest::readText(output);
        program.signal(SIGTERM);
        EXPECT_EQ(program.exitCode(120s), 0) << QNTest::readText(output);
    }
    // The last segment: its row is committed with the file's size and ffprobe reads it.
    void checkLastSegment() {
        EXPECT_EQ(rowCount("FLAGS & 2"), 0);
        const std::string row = query("SELECT START || ' ' || SIZE FROM FILES ORDER BY ID DESC LIMIT 1");
        ASSERT_FALSE(row.empty());
        const uint64_t start = std::stoull(row.substr(0, row.find(' ')));
        const int64_t size = std::stoll(row.substr(row.find(' ') + 1));
        const std::optional<fs::path> file = findFile(Storage::recordingFileName(start));
        ASSERT_TRUE(file.has_value()) << row;
        EXPECT_EQ(static_cast<int64_t>(fs::file_size(*file)), size);
        const QtTest::Probe probe = QtTest::probe(*file);
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_FALSE(probe.packets.empty());
        int status = -1;
        EXPECT_EQ(QtTest::decodeErrors(*file, &status), "");
        EXPECT_EQ(status, 0);
    }
};

// A configuration saved through the C++ interface with one simulator camera: the program records
// it until SIGTERM, exits with 0 and leaves a committed, readable last segment; started again it
// records the same camera again.
TEST_F(HeadlessRecorderTest, RecordsUntilSigtermAndComesBackWithItsCamera) {
    QNTest::SimulatorProcess sim;
    ASSERT_TRUE(sim.start());
    ASSERT_EQ(startRecorder(), 0);
    Container* cameras = recorder_->getConfiguration()->obtainNamedChild(ctCameras);
    Container* camera = cameras->addNewChild();
    camera->setApi(RtspIpCamera::instance());
    camera->setParamInt(Id, 1);
    camera->setParam(Name, "Yard");
    camera->setParam(StreamUri, sim.url("/h264-640"));
    camera->setParamInt(Schedule, 1);  // "Always"
    ASSERT_EQ(recorder_->save(), 0);
    stopRecorder();

    const fs::path output = dir_.path() / "program.out";
    ASSERT_NO_FATAL_FAILURE(recordUntilTerminated(0, output));
    checkLastSegment();
    const int rows = rowCount();

    ASSERT_NO_FATAL_FAILURE(recordUntilTerminated(rows, output));
    checkLastSegment();
    EXPECT_GT(rowCount(), rows);
    // Both runs recorded the one camera of the saved configuration, on one channel.
    EXPECT_EQ(query("SELECT COUNT(DISTINCT CHANNEL_KEY) FROM FILES"), "1");
}

// The program's failures, each with its own non-zero status and a one-line reason.
TEST_F(HeadlessRecorderTest, RefusesToRunWithAReason) {
    QNTest::writeText(dir_.path() / "file", "not a folder");
    QNTest::writeText(dir_.path() / "broken/qn_storage/qndb", "not a folder");
    const std::string log = (dir_.path() / "log").string();
    struct Case {
        std::string name;
        std::vector<std::string> args;
        int status;
        std::string reason;
    };
    const Case cases[] = {
        {"unknown option", {"--colour", "red"}, 2, "unknown option --colour"},
        {"missing value", {"--log-folder", log, "--data-folder"}, 2, "--data-folder needs a value"},
        {"probe target without a port",
         {"--probe-target", "127.0.0.1"},
         2,
         "--probe-target takes ADDRESS:PORT"},
        {"probe target of a name", {"--probe-target", "cameras.lan:10000"}, 2, "--probe-target takes"},
        {"IPv6 probe target without brackets", {"--probe-target", "::1:10000"}, 2, "--probe-target takes"},
        {"listening port too large", {"--probe-listen-port", "65536"}, 2, "--probe-listen-port takes a port"},
        {"listening port negative", {"--probe-listen-port", "-1"}, 2, "--probe-listen-port takes a port"},
        {"data folder is a file",
         {"--log-folder", log, "--data-folder", (dir_.path() / "file").string()},
         3,
         "is not a folder"},
        {"data folder below a file",
         {"--log-folder", log, "--data-folder", (dir_.path() / "file/data").string()},
         3,
         "cannot create the data folder"},
        {"database folder is a file",
         {"--log-folder", log, "--data-folder", (dir_.path() / "broken").string()},
         4,
         "could neither be opened nor moved aside"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{QN_RECORDER_PROGRAM};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const fs::path output = dir_.path() / (c.name + ".out");
        Child child(args, output);
        ASSERT_TRUE(child.started());
        EXPECT_EQ(child.exitCode(120s), c.status);
        const std::string text = QNTest::readText(output);
        const size_t at = text.find("vistrel-recorder: ");
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.substr(at, text.find('\n', at) - at).find(c.reason), std::string::npos) << text;
    }
}

// A port change asks the service for a restart: the same program starts again in the same
// process with the same arguments and binds the new port; the second run exits with 0.
TEST(ServiceRestartTest, PortChangeExecutesTheProgramAgain) {
    QNTest::TempDir dir;
    const fs::path marker = dir.path() / "change-ports";
    QNTest::writeText(marker, "");
    const fs::path output = dir.path() / "driver.out";
    // The driver's error log stays in the test's folder.
    const std::string logs = std::getenv("VISTREL_LOG_DIR") ? std::getenv("VISTREL_LOG_DIR") : "";
    ::setenv("VISTREL_LOG_DIR", (dir.path() / "log").c_str(), 1);
    Child driver({QN_RESTART_DRIVER, (dir.path() / "data").string(), marker.string(), "57123"}, output);
    ::setenv("VISTREL_LOG_DIR", logs.c_str(), 1);
    ASSERT_TRUE(driver.started());
    EXPECT_EQ(driver.exitCode(120s), 0);
    const std::string text = QNTest::readText(output);
    std::vector<std::pair<std::string, std::string>> runs;  // pid, HTTPS port
    for (size_t at = text.find("RUN "); at != std::string::npos; at = text.find("RUN ", at + 1)) {
        std::istringstream line(text.substr(at + 4, text.find('\n', at) - at - 4));
        std::string pid, port;
        line >> pid >> port;
        runs.emplace_back(pid, port);
    }
    ASSERT_EQ(runs.size(), 2u) << text;
    EXPECT_EQ(runs[0].first, runs[1].first);  // the same process
    EXPECT_NE(runs[0].second, "57123");       // the defaults lie below 57000
    EXPECT_EQ(runs[1].second, "57123");
    EXPECT_FALSE(fs::exists(marker));
}

}  // namespace
