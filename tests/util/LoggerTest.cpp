// The logger: line formats of every logging function, kept lines, error.log and threads.
#include <gtest/gtest.h>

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

const std::regex kLinePattern(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \+0000 [^ /]+\(\d+\): .* \+ .*)");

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

TEST_F(LoggerTest, InformationalLinesLeaveNoTrace) {
    const std::string kept = Logger::getDiagnosticsMessages();
    QNLib::logInfo("Upnp.cpp", 1, "mapping", "port 80");
    QNLib::logInfoCode("Upnp.cpp", 2, "mapping", 80);
    EXPECT_TRUE(capture_.lines().empty());
    EXPECT_EQ(Logger::getDiagnosticsMessages(), kept);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "error.log"));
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
    EXPECT_EQ(line.substr(19, 7), " +0000 ");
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
