// Servers that misbehave, settings that would inject commands, a full queue and a stop during a
// stalled upload: each ends in a clear entry or log line, and no worker outlives its time-outs.
#include <gtest/gtest.h>
#include <poll.h>

#include <future>

#include "tests/notify/FtpTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib::Network;
using namespace QNTest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct BadServerCase {
    std::string mode;
    size_t fileSize;
    std::string message;   // how the entry's text begins
    std::string lastVerb;  // the last command the server saw
};

class FtpBadServerTest : public testing::TestWithParam<BadServerCase> {};

TEST_P(FtpBadServerTest, EndsInAServerError) {
    const BadServerCase& c = GetParam();
    FtpPeer peer({"hostile", c.mode});
    ASSERT_GT(peer.port(), 0);
    TempDir local;
    writeTestFile(local.path() / "seg", c.fileSize, 1);
    FtpUploadThread thread(shortTimeouts(5s, 1s));
    thread.setSettings(ftpSettings(peer.port(), "u", "p"));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "seg", 9, "2020-05-06T07:08:09Z")));
    const FtpHistoryEntry entry = waitEntry(thread, 1);
    EXPECT_EQ(kFtpFailed, entry.result);
    EXPECT_EQ(0u, entry.errorMessage.rfind(c.message, 0)) << entry.errorMessage;
    if (!c.lastVerb.empty()) {
        EXPECT_TRUE(peer.waitLine(c.lastVerb));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, FtpBadServerTest,
    testing::Values(
        BadServerCase{"nocode", 10,
                      "FTP Server Error: The server's reply has no code: hello, this is no FTP server", ""},
        BadServerCase{"mkd550", 10,
                      "FTP Server Error: Cannot create directory rec__Lab1: 550 Permission denied", "MKD"},
        BadServerCase{"close-in-stor", 8 << 20, "FTP Server Error: ", "STOR"},
        // Far more than the socket buffers hold, so the sender waits for a reader that never comes.
        BadServerCase{"silent-data", 64 << 20,
                      "FTP Server Error: The data connection failed: no progress for 1 s", "STOR"}),
    [](const testing::TestParamInfo<BadServerCase>& info) {
        std::string name;
        for (char ch : info.param.mode)
            if (ch != '-') name += ch;
        return name;
    });

// Settings that would cut a command line, or name no usable port, fail each job before any
// connection is made.
TEST(FtpSettingsCheck, InjectionAndBadPortsFailBeforeConnecting) {
    ListeningSocket server;  // listens, never accepts: a connection would wait in its backlog
    struct Case {
        const char* what;
        FtpSettings settings;
    };
    std::vector<Case> cases;
    auto add = [&](const char* what, auto change) {
        FtpSettings s = ftpSettings(server.port(), "user", "pass", "base");
        change(s);
        cases.push_back({what, s});
    };
    add("user CR LF", [](FtpSettings& s) { s.userName = "user\r\nDELE x"; });
    add("password LF", [](FtpSettings& s) { s.password = "pa\nss"; });
    add("folder NUL", [](FtpSettings& s) { s.folder = std::string("ba\0se", 5); });
    add("server CR", [](FtpSettings& s) { s.server = "127.0.0.1\r"; });
    add("port 0", [](FtpSettings& s) { s.port = 0; });
    add("port -1", [](FtpSettings& s) { s.port = -1; });
    // 65536 + the server's port: cut to 16 bits, it would reach the listening socket.
    add("port past 65535", [&](FtpSettings& s) { s.port = 65536 + server.port(); });

    TempDir local;
    writeTestFile(local.path() / "seg", 10, 1);
    FtpUploadThread thread;
    int id = 0;
    for (const Case& c : cases) {
        thread.setSettings(c.settings);
        ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "seg", 1, "2020-05-06T07:08:09Z")));
        const FtpHistoryEntry entry = waitEntry(thread, ++id);
        EXPECT_EQ(kFtpFailed, entry.result) << c.what;
        EXPECT_EQ("Invalid FTP parameters.", entry.errorMessage) << c.what;
        pollfd p{server.fd(), POLLIN, 0};
        EXPECT_EQ(0, ::poll(&p, 1, 0)) << c.what << ": a connection was made";
    }
}

// With the worker stalled on a silent server, 20 items wait and the next is refused (it still
// takes an id); the listing shows the waiting items, the current one, then the history. A stop
// ends the stalled exchange within its reply time-out and logs every dropped path.
TEST(FtpStop, FullQueueThenStopDuringAStalledUpload) {
    FtpPeer peer({"hostile", "silent"});
    TempDir local;
    writeTestFile(local.path() / "seg", 10, 1);
    auto thread = std::make_unique<FtpUploadThread>(shortTimeouts(10s, 10s));
    thread->setSettings(ftpSettings(peer.port(), "u", "p"));
    ASSERT_EQ(0, thread->addUpload(uploadItem(local.path() / "seg", 1, "2020-05-06T07:08:09Z")));
    ASSERT_TRUE(peer.waitLine("CONNECTED"));
    for (int i = 0; i < 20; ++i) {
        const fs::path file = local.path() / ("wait" + std::to_string(i));
        ASSERT_EQ(0, thread->addUpload(uploadItem(file, 1, "2020-05-06T07:08:09Z")));
    }
    EXPECT_EQ(20u, thread->queueSize());
    EXPECT_EQ(-1, thread->addUpload(uploadItem(local.path() / "refused", 1, "2020-05-06T07:08:09Z")));

    const auto listing = thread->getHistory();
    ASSERT_EQ(22u, listing.size());
    for (int k = 0; k < 20; ++k) {
        EXPECT_EQ(21 - k, listing[k].id);
        EXPECT_EQ(kFtpWaiting, listing[k].result);
    }
    EXPECT_EQ(1, listing[20].id);
    EXPECT_EQ(kFtpSending, listing[20].result);
    EXPECT_EQ(22, listing[21].id);
    EXPECT_EQ(kFtpFailed, listing[21].result);
    EXPECT_EQ("FTP Upload Queue is Full", listing[21].errorMessage);

    LogCapture log;
    auto stopped = std::async(std::launch::async, [&] { thread->stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(120s)) << "stop did not return";
    for (int i = 0; i < 20; ++i)
        EXPECT_TRUE(log.contains("FTP upload dropped at stop: " +
                                 (local.path() / ("wait" + std::to_string(i))).string()));
    const auto after = thread->getHistory();
    ASSERT_EQ(2u, after.size());
    EXPECT_EQ(1, after[0].id);
    EXPECT_EQ("FTP Server Error: No reply from the server within 10 s", after[0].errorMessage);
    EXPECT_EQ(-1, thread->addUpload(uploadItem(local.path() / "late", 1, "2020-05-06T07:08:09Z")));
    thread.reset();
}

}  // namespace
