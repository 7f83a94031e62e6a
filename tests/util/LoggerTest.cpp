// The logger: line formats of every logging function, kept lines, error.log and threads.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/system/error_code.hpp>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iomanip>
#include <map>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/Logger.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::Logger;
using QNTest::LogCapture;

const std::regex kLinePattern(
    R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 (error|warning|info|debug) [^ /]+\(\d+\): .* \+ .*)");

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Points the error log at a scratch folder for one test and back at the default afterwards.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { Logger::setLogFolder(dir_.path()); }
    void TearDown() override { Logger::setLogFolder(Logger::defaultLogFolder()); }

    QNTest::TempDir dir_;
    LogCapture capture_;
};

struct FormatCase {
    const char* name;
    std::function<void()> log;
    const char* expected;  // the line without its date
};

TEST_F(LoggerTest, EachFunctionWritesItsLineFormat) {
    const boost::system::error_code refused(ECONNREFUSED, boost::system::system_category());
    const std::runtime_error boom("boom");
    const std::string refusedText = "open + " + refused.message();
    const std::vector<FormatCase> cases = {
        {"logError", [] { QNLib::logError("/src/QNLib/Util/Cam.cpp", 7, "no reply", "cam 3"); },
         "Cam.cpp(7): no reply + cam 3"},
        {"null comment", [] { QNLib::logError("Cam.cpp", 8, "no reply", nullptr); },
         "Cam.cpp(8): no reply + (null)"},
        {"null message", [] { QNLib::logError("Cam.cpp", 9, nullptr, "x"); }, "Cam.cpp(9): (null) + x"},
        {"not UTF-8", [] { QNLib::logError("Cam.cpp", 10, "bad \xC3\x28", "ok \xC3\xA9"); },
         "Cam.cpp(10): (null) + ok \xC3\xA9"},
        {"logErrorCode", [] { QNLib::logErrorCode("a/b/Len.cpp", 11, "bad length", -5); },
         "Len.cpp(11): bad length + -5"},
        {"logErrorString", [] { QNLib::logErrorString("Len.cpp", 12, std::string("text"), "c"); },
         "Len.cpp(12): text + c"},
        {"logErrorStringCode", [] { QNLib::logErrorStringCode("Len.cpp", 13, std::string("text"), 42); },
         "Len.cpp(13): text + 42"},
        {"logErrorNumbers", [] { QNLib::logErrorNumbers("Len.cpp", 14, -1, 2147483647); },
         "Len.cpp(14): -1 + 2147483647"},
        {"logErrorSystem", [&] { QNLib::logErrorSystem("Net.cpp", 15, "connect", refused); },
         "Net.cpp(15): connect + 111"},
        {"logException", [&] { QNLib::logException("Ex.cpp", 17, boom, "while parsing"); },
         "Ex.cpp(17): boom + while parsing"},
        {"logExceptionString", [&] { QNLib::logExceptionString("Ex.cpp", 18, boom, std::string("s")); },
         "Ex.cpp(18): boom + s"},
        {"logExceptionCode", [&] { QNLib::logExceptionCode("Ex.cpp", 19, boom, -3); },
         "Ex.cpp(19): boom + -3"},
        {"Logger::logException", [] { Logger::logException("Viewer.mm", 20, "NSRangeException", nullptr); },
         "Viewer.mm(20): ex: NSRangeException + (null)"},
        {"Logger::logErrorInt", [] { Logger::logErrorInt("Viewer.mm", 21, "status", -5); },
         "Viewer.mm(21): status + -5"},
        {"secrets redacted",
         [] {
             QNLib::logError("Url.cpp", 22, "GET /snap?user=admin&pwd=s3cret", "http://admin:s3cret@cam/");
         },
         "Url.cpp(22): GET /snap?user=admin&pwd=*** + http://admin:***@cam/"},
    };
    for (const FormatCase& c : cases) {
        const size_t before = capture_.lines().size();
        c.log();
        const auto lines = capture_.lines();
        ASSERT_EQ(lines.size(), before + 1) << c.name;
        EXPECT_TRUE(std::regex_match(lines.back(), kLinePattern)) << c.name << ": " << lines.back();
        EXPECT_EQ(LogCapture::withoutDate(lines.back()), c.expected) << c.name;
    }
    QNLib::logErrorSystemMessage("Net.cpp", 16, "open", refused);
    EXPECT_EQ(LogCapture::withoutDate(capture_.lines().back()), "Net.cpp(16): " + refusedText);
}

// Standard error redirected to a file while it lives.
class StderrCapture {
public:
    explicit StderrCapture(const std::filesystem::path& file) : file_(file) {
        std::fflush(stderr);
        saved_ = ::dup(STDERR_FILENO);
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, STDERR_FILENO);
        ::close(fd);
    }
    ~StderrCapture() { restore(); }
    std::string text() {
        restore();
        return QNTest::readText(file_);
    }

private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        saved_ = -1;
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

struct LevelCase {
    const char* name;
    std::function<void()> log;
    QNLib::LogLevel level;
};

// Each function writes its level's word; a line below the logger's level leaves no trace at all
// (not kept, not written, no listener call); debug lines reach the file but never the terminal.
TEST_F(LoggerTest, LinesCarryTheirLevelAndOnlyThoseAtTheLevelAreWritten) {
    using QNLib::LogLevel;
    const std::vector<LevelCase> cases = {
        {"logDebug", [] { QNLib::logDebug("Rtsp.cpp", 1, "DESCRIBE", "cam 1"); }, LogLevel::Debug},
        {"logDebugCode", [] { QNLib::logDebugCode("Rtsp.cpp", 2, "CSeq", 4); }, LogLevel::Debug},
        {"logInfo", [] { QNLib::logInfo("Upnp.cpp", 3, "mapping", "port 80"); }, LogLevel::Info},
        {"logInfoCode", [] { QNLib::logInfoCode("Upnp.cpp", 4, "mapping", 80); }, LogLevel::Info},
        {"logWarning", [] { QNLib::logWarning("Port.cpp", 5, "port taken", "8080"); }, LogLevel::Warning},
        {"logWarningCode", [] { QNLib::logWarningCode("Port.cpp", 6, "port taken", 8080); },
         LogLevel::Warning},
        {"logError", [] { QNLib::logError("Cam.cpp", 7, "no reply", "cam 3"); }, LogLevel::Error},
        {"logErrorNumbers", [] { QNLib::logErrorNumbers("Cam.cpp", 8, 1, 2); }, LogLevel::Error},
        {"logErrorSystemMessage",
         [] {
             QNLib::logErrorSystemMessage(
                 "Cam.cpp", 9, "connect",
                 boost::system::error_code(ECONNREFUSED, boost::system::system_category()));
         },
         LogLevel::Error},
        {"Logger::logException", [] { Logger::logException("Viewer.mm", 10, "boom", "x"); }, LogLevel::Error},
    };
    for (const LogLevel threshold : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        for (const LevelCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at level " + QNLib::logLevelName(threshold));
            Logger::setLevel(threshold);
            std::filesystem::remove(dir_.path() / "error.log");
            Logger::reopenErrorLog();
            const size_t before = capture_.lines().size();
            const std::string kept = Logger::getDiagnosticsMessages();
            StderrCapture terminal(dir_.path() / "stderr.txt");
            c.log();
            const std::string written = terminal.text();
            Logger::setLevel(Logger::kDefaultLevel);
            const bool expected = c.level >= threshold;
            ASSERT_EQ(capture_.lines().size(), before + (expected ? 1 : 0));
            if (!expected) {
                EXPECT_EQ(Logger::getDiagnosticsMessages(), kept);
                EXPECT_FALSE(std::filesystem::exists(dir_.path() / "error.log"));
                EXPECT_EQ(written, "");
                continue;
            }
            const std::string line = capture_.lines().back();
            EXPECT_TRUE(std::regex_match(line, kLinePattern)) << line;
            EXPECT_EQ(LogCapture::levelOf(line), QNLib::logLevelName(c.level));
            EXPECT_EQ(QNTest::readText(dir_.path() / "error.log"), line + "\n");
            EXPECT_EQ(written, c.level == LogLevel::Debug ? "" : line + "\n");
        }
    }
}

TEST(LoggerLevels, NamesReadBack) {
    using QNLib::LogLevel;
    for (const LogLevel level : {LogLevel::Debug, LogLevel::Info, LogLevel::Warning, LogLevel::Error}) {
        LogLevel read = LogLevel::Error;
        EXPECT_TRUE(QNLib::parseLogLevel(QNLib::logLevelName(level), read));
        EXPECT_EQ(read, level);
    }
    for (const char* bad : {"", "Debug", "verbose", "warn", "info "}) {
        LogLevel read = LogLevel::Warning;
        EXPECT_FALSE(QNLib::parseLogLevel(bad, read)) << bad;
        EXPECT_EQ(read, LogLevel::Warning) << bad;
    }
}

// A text that spans lines (a protocol dump, a camera's reply) is written on one line with its
// control characters escaped, so that no outside text can forge a line of its own.
TEST_F(LoggerTest, EveryLineIsOneLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"RTSP/1.0 200 OK\r\nCSeq: 2\r\n\r\n", "RTSP/1.0 200 OK\\r\\nCSeq: 2\\r\\n\\r\\n"},
        {"a\nb", "a\\nb"},
        {"tab\there", "tab\\there"},
        {"esc \x1b[31m red", "esc \\x1b[31m red"},
        {"del \x7f", "del \\x7f"},
        {"2024-01-01 00:00:00 +0000 error Fake.cpp(1): forged\n",
         "2024-01-01 00:00:00 +0000 error Fake.cpp(1): forged\\n"},
    };
    for (const auto& [text, shown] : cases) {
        QNLib::logError("Dump.cpp", 1, text, text);
        const std::string line = capture_.lines().back();
        EXPECT_EQ(LogCapture::withoutDate(line), std::string("Dump.cpp(1): ") + shown + " + " + shown);
    }
    for (const std::string& line : splitLines(QNTest::readText(dir_.path() / "error.log")))
        EXPECT_TRUE(std::regex_match(line, kLinePattern)) << line;
}

// The log file holds camera addresses and user names: owner and group only.
TEST_F(LoggerTest, LogFilesAreReadableByOwnerAndGroupOnly) {
    const auto file = dir_.path() / "error.log";
    { std::ofstream(file) << "an earlier run's line\n"; }
    std::filesystem::permissions(file, std::filesystem::perms::all);
    Logger::reopenErrorLog();
    QNLib::logError("Mode.cpp", 1, "line", "");
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
    std::filesystem::remove(file);
    Logger::reopenErrorLog();
    const mode_t old = ::umask(0);
    QNLib::logError("Mode.cpp", 2, "line", "");
    ::umask(old);
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                  std::filesystem::perms::group_read);
}

// Once the run's log is kept under its other name, the lines still to come (the end of the run)
// go to that file too; a new error.log is begun only by the next run.
TEST_F(LoggerTest, KeptRunLogTakesTheRunsLastLines) {
    QNLib::logError("Run.cpp", 1, "during the run", "");
    ASSERT_EQ(Logger::keepRunLogAs("old.log"), 0);
    QNLib::logInfo("Run.cpp", 2, "stopped before the upload ended", "");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "error.log"));
    auto kept = splitLines(QNTest::readText(dir_.path() / "old.log"));
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(LogCapture::withoutDate(kept[1]), "Run.cpp(2): stopped before the upload ended + ");

    // Kept before the run wrote any line: the first line still goes to the kept name.
    std::filesystem::remove(dir_.path() / "old.log");
    Logger::reopenErrorLog();
    { std::ofstream(dir_.path() / "error.log") << ""; }
    ASSERT_EQ(Logger::keepRunLogAs("old.log"), 0);
    QNLib::logError("Run.cpp", 3, "last", "");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "error.log"));
    EXPECT_EQ(splitLines(QNTest::readText(dir_.path() / "old.log")).size(), 1u);

    // The next run begins its own file.
    Logger::reopenErrorLog();
    QNLib::logError("Run.cpp", 4, "next run", "");
    EXPECT_EQ(splitLines(QNTest::readText(dir_.path() / "old.log")).size(), 1u);
    EXPECT_EQ(splitLines(QNTest::readText(dir_.path() / "error.log")).size(), 1u);

    // Nothing to keep: the rename fails and the lines go on into error.log.
    std::filesystem::remove(dir_.path() / "error.log");
    Logger::reopenErrorLog();
    EXPECT_EQ(Logger::keepRunLogAs("old.log"), ENOENT);
    QNLib::logError("Run.cpp", 5, "still here", "");
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "error.log"));
}

TEST_F(LoggerTest, DateIsCurrentUtcTime) {
    const std::time_t before = std::time(nullptr);
    QNLib::logError("Clock.cpp", 1, "now", "");
    const std::time_t after = std::time(nullptr);
    const std::string line = capture_.lines().back();
    std::tm tm{};
    std::istringstream in(line.substr(0, 19));
    in >> std::get_time(&tm, "%Y-%m-%d %H:%M:%S");
    ASSERT_FALSE(in.fail()) << line;
    const std::time_t logged = timegm(&tm);
    EXPECT_LE(before, logged);
    EXPECT_LE(logged, after);
    EXPECT_EQ(line.substr(19, 13), " +0000 error ");
}

TEST(LoggerShortFileName, LastPathComponent) {
    const std::pair<const char*, const char*> cases[] = {
        {"/home/dev/QNLib/Util/Logger.cpp", "Logger.cpp"},
        {"Logger.cpp", "Logger.cpp"},
        {"QNLib/Util/", "Util"},
        {"/", "/"},
        {"", ""},
        {nullptr, "(null)"},
    };
    for (const auto& [path, expected] : cases)
        EXPECT_EQ(Logger::shortFileName(path), expected) << (path ? path : "null");
}

TEST_F(LoggerTest, KeepsTheLastFiftyLines) {
    for (int i = 1; i <= 51; ++i) QNLib::logErrorCode("Ring.cpp", i, "line", i);
    const std::string text = Logger::getDiagnosticsMessages();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    const auto lines = splitLines(text);
    ASSERT_EQ(lines.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(LogCapture::withoutDate(lines[i]),
                  "Ring.cpp(" + std::to_string(i + 2) + "): line + " + std::to_string(i + 2));
}

TEST_F(LoggerTest, AppendsEachLineToErrorLogInTheFolderSetting) {
    const auto first = dir_.path() / "not" / "yet";
    Logger::setLogFolder(first);
    EXPECT_EQ(Logger::errorLogPath(), first / "error.log");
    QNLib::logError("File.cpp", 1, "one", "a");
    QNLib::logError("File.cpp", 2, "two", "b");
    auto lines = splitLines(QNTest::readText(first / "error.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(LogCapture::withoutDate(lines[1]), "File.cpp(2): two + b");

    // Another folder: the next line goes there and the first file stays as it was.
    const auto second = dir_.path() / "second";
    Logger::setLogFolder(second);
    QNLib::logError("File.cpp", 3, "three", "c");
    EXPECT_EQ(splitLines(QNTest::readText(first / "error.log")).size(), 2u);
    lines = splitLines(QNTest::readText(second / "error.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(LogCapture::withoutDate(lines[0]), "File.cpp(3): three + c");

    // After the file was renamed away, a reopen starts a new error.log.
    std::filesystem::rename(second / "error.log", second / "old.log");
    Logger::reopenErrorLog();
    QNLib::logError("File.cpp", 4, "four", "d");
    EXPECT_EQ(splitLines(QNTest::readText(second / "old.log")).size(), 1u);
    EXPECT_EQ(splitLines(QNTest::readText(second / "error.log")).size(), 1u);
}

TEST_F(LoggerTest, UnusableFolderDoesNotStopLogging) {
    const auto file = dir_.path() / "plain-file";
    { std::ofstream(file) << "x"; }
    Logger::setLogFolder(file / "log");  // a folder below a regular file cannot be made
    QNLib::logError("File.cpp", 1, "still logged", "x");
    EXPECT_EQ(LogCapture::withoutDate(capture_.lines().back()), "File.cpp(1): still logged + x");
    EXPECT_NE(Logger::getDiagnosticsMessages().find("still logged + x\n"), std::string::npos);
}

TEST_F(LoggerTest, ListenerThatThrowsDoesNotReachTheCaller) {
    Logger::setLineListener([](const std::string&) { throw std::runtime_error("listener"); });
    QNLib::logError("File.cpp", 1, "survives", "x");
    EXPECT_NE(Logger::getDiagnosticsMessages().find("survives + x\n"), std::string::npos);
}

TEST_F(LoggerTest, ListenerThatLogsGetsNoCallForItsOwnLines) {
    int calls = 0;
    Logger::setLineListener([&calls](const std::string&) {
        ++calls;
        QNLib::logError("Alert.cpp", 2, "from the listener", "y");
    });
    QNLib::logError("File.cpp", 1, "outer", "x");
    EXPECT_EQ(calls, 1);
    const auto kept = splitLines(Logger::getDiagnosticsMessages());
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(LogCapture::withoutDate(kept[kept.size() - 2]), "File.cpp(1): outer + x");
    EXPECT_EQ(LogCapture::withoutDate(kept.back()), "Alert.cpp(2): from the listener + y");
}

TEST(LoggerDefaultFolder, FromTheEnvironment) {
    const char* old = std::getenv("VISTREL_LOG_DIR");
    const std::string saved = old ? old : "";
    setenv("VISTREL_LOG_DIR", "/tmp/vistrel-test-logs", 1);
    EXPECT_EQ(Logger::defaultLogFolder(), "/tmp/vistrel-test-logs");
    if (old)
        setenv("VISTREL_LOG_DIR", saved.c_str(), 1);
    else
        unsetenv("VISTREL_LOG_DIR");
}

TEST_F(LoggerTest, ConcurrentLinesAreNeitherLostNorTorn) {
    constexpr int kThreads = 8;
    constexpr int kLinesEach = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            const std::string message = "thread " + std::to_string(t) + std::string(200, 'x');
            for (int n = 0; n < kLinesEach; ++n) QNLib::logErrorStringCode("Mt.cpp", t, message, n);
        });
    }
    for (auto& th : threads) th.join();

    const auto fileLines = splitLines(QNTest::readText(dir_.path() / "error.log"));
    ASSERT_EQ(fileLines.size(), size_t{kThreads * kLinesEach});
    ASSERT_EQ(capture_.lines().size(), size_t{kThreads * kLinesEach});
    const std::regex pattern(R"(.* Mt\.cpp\((\d+)\): thread (\d+)x{200} \+ (\d+))");
    std::map<int, std::vector<bool>> seen;
    for (const std::string& line : fileLines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        const int t = std::stoi(m[2]);
        ASSERT_EQ(std::stoi(m[1]), t);
        auto& flags = seen[t];
        flags.resize(kLinesEach);
        const int n = std::stoi(m[3]);
        EXPECT_FALSE(flags[n]) << line;
        flags[n] = true;
    }
    EXPECT_EQ(seen.size(), size_t{kThreads});
    const auto kept = splitLines(Logger::getDiagnosticsMessages());
    ASSERT_EQ(kept.size(), 50u);
    for (const auto& line : kept) EXPECT_TRUE(std::regex_match(line, pattern)) << line;
}

}  // namespace
