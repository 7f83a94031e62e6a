// Uploads to real FTP servers on 127.0.0.1: pyftpdlib with one user, and vsftpd's anonymous
// upload when the test runs as root.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <future>

#include "QNLib/Util/QNFile.h"
#include "tests/notify/FtpTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib::Network;
using namespace QNTest;
namespace fs = std::filesystem;

const char* const kUser = "camuser";
const char* const kPassword = "Pw4711-ftp-secret";

// A pyftpdlib server whose user's home is a fresh folder.
struct PyftpdServer {
    explicit PyftpdServer(int readLimit = 0) : peer(pyftpdArgs(home.path(), kUser, kPassword, readLimit)) {}
    TempDir home;
    FtpPeer peer;
};

struct TreeCase {
    std::string folder;  // F
    std::string base;    // where the tree lies below the home
};

class FtpTreeTest : public testing::TestWithParam<TreeCase> {};

// The remote tree is the base folder (or the root), the recorder, the camera and the UTC day, the
// file named by its UTC start time, whatever the local zone; each copy is byte-identical.
TEST_P(FtpTreeTest, UploadsIntoTheTreeByteIdentical) {
    setenv("TZ", "Pacific/Kiritimati", 1);  // UTC+14: another day than UTC
    tzset();
    PyftpdServer server;
    ASSERT_GT(server.peer.port(), 0);
    TempDir local;
    writeTestFile(local.path() / "a.mov", 300000, 1);
    writeTestFile(local.path() / "b.mov", 1, 2);

    FtpUploadThread thread;
    thread.setSettings(ftpSettings(server.peer.port(), kUser, kPassword, GetParam().folder));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "a.mov", 3, "2015-10-12T23:59:58.250Z")));
    // The second comes as the recording output hands files over.
    OutputStreams::IFtpUploadSink& sink = thread;
    sink.addUpload(OutputStreams::RecordingUploadItem{(local.path() / "b.mov").string(),
                                                      ticksOf("2016-02-29T00:00:07Z"), 0, 12});

    for (int id : {1, 2}) {
        const FtpHistoryEntry entry = waitEntry(thread, id);
        EXPECT_EQ(0, entry.result) << entry.errorMessage;
        EXPECT_GT(entry.uploadDuration, 0.0);
    }
    const fs::path tree = server.home.path() / GetParam().base / "rec__Lab1";
    EXPECT_TRUE(sameFile(local.path() / "a.mov", tree / "cam__3/day__2015-10-12/time__23_59_58.mov"));
    EXPECT_TRUE(sameFile(local.path() / "b.mov", tree / "cam__12/day__2016-02-29/time__00_00_07.mov"));
    EXPECT_EQ(300000u, thread.getHistory().back().bytes);
    unsetenv("TZ");
    tzset();
}

INSTANTIATE_TEST_SUITE_P(BaseFolders, FtpTreeTest,
                         testing::Values(TreeCase{"", ""},                   // the root
                                         TreeCase{"upload", "upload"},       // made where missing
                                         TreeCase{"/not/there/at/all", ""},  // refused: the login's folder
                                         TreeCase{"/", ""}));

TEST(FtpUpload, WithoutAServerNothingIsQueued) {
    FtpUploadThread thread;
    TempDir local;
    EXPECT_EQ(0, thread.addUpload(uploadItem(local.path() / "x.mov", 1, "2020-01-01T00:00:00Z")));
    EXPECT_TRUE(thread.getHistory().empty());
    EXPECT_EQ(0u, thread.queueSize());
}

// After 30 uploads the history lists the newest 21, newest first.
TEST(FtpUpload, HistoryKeepsTheNewest21) {
    PyftpdServer server;
    TempDir local;
    FtpUploadThread thread;
    thread.setSettings(ftpSettings(server.peer.port(), kUser, kPassword));
    for (int batch = 0; batch < 2; ++batch) {
        for (int i = batch * 15; i < batch * 15 + 15; ++i) {
            const fs::path file = local.path() / ("f" + std::to_string(i));
            writeTestFile(file, 1000 + i, i);
            ASSERT_EQ(
                0, thread.addUpload(uploadItem(file, 5, "2021-06-01T10:00:" + std::to_string(10 + i) + "Z")));
        }
        const int last = batch * 15 + 15;
        ASSERT_EQ(last, waitEntry(thread, last).id);
    }
    const auto history = thread.getHistory();
    ASSERT_EQ(21u, history.size());
    for (size_t k = 0; k < history.size(); ++k) {
        EXPECT_EQ(30 - static_cast<int>(k), history[k].id);
        EXPECT_EQ(0, history[k].result) << history[k].errorMessage;
        EXPECT_EQ(1000u + 29 - k, history[k].bytes);
    }
    EXPECT_TRUE(sameFile(local.path() / "f29",
                         server.home.path() / "rec__Lab1/cam__5/day__2021-06-01/time__10_00_39.mov"));
}

// While a throttled upload runs, the listing shows the waiting items, the current one with its
// size, then nothing else; afterwards all three are sent.
TEST(FtpUpload, ListingDuringAnUpload) {
    PyftpdServer server(64 * 1024);
    TempDir local;
    writeTestFile(local.path() / "big", 1 << 20, 7);
    writeTestFile(local.path() / "s1", 10, 8);
    writeTestFile(local.path() / "s2", 10, 9);
    FtpUploadThread thread;
    thread.setSettings(ftpSettings(server.peer.port(), kUser, kPassword));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "big", 1, "2022-03-04T05:06:07Z")));
    const fs::path remote = server.home.path() / "rec__Lab1/cam__1/day__2022-03-04/time__05_06_07.mov";
    ASSERT_TRUE(waitHistory(thread, [&](const auto&) { return fs::exists(remote); }));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "s1", 1, "2022-03-04T05:07:00Z")));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "s2", 1, "2022-03-04T05:08:00Z")));

    const auto listing = thread.getHistory();
    ASSERT_EQ(3u, listing.size());
    EXPECT_EQ(3, listing[0].id);
    EXPECT_EQ(kFtpWaiting, listing[0].result);
    EXPECT_EQ(2, listing[1].id);
    EXPECT_EQ(kFtpWaiting, listing[1].result);
    EXPECT_EQ(1, listing[2].id);
    EXPECT_EQ(kFtpSending, listing[2].result);
    EXPECT_EQ(1u << 20, listing[2].bytes);
    EXPECT_EQ(0u, listing[0].bytes);

    EXPECT_EQ(0, waitEntry(thread, 3).result);
    const auto done = thread.getHistory();
    ASSERT_EQ(3u, done.size());
    for (const auto& e : done) EXPECT_EQ(0, e.result) << e.errorMessage;
    EXPECT_TRUE(sameFile(local.path() / "big", remote));
}

// A stop during a transfer ends it between two blocks: it returns long before the rest of a
// throttled 16 MiB upload (over four minutes) could be sent, and the entry says why.
TEST(FtpUpload, StopEndsATransferInProgress) {
    PyftpdServer server(64 * 1024);
    TempDir local;
    writeTestFile(local.path() / "big", 16 << 20, 7);
    FtpUploadThread thread;
    thread.setSettings(ftpSettings(server.peer.port(), kUser, kPassword));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "big", 1, "2022-03-04T05:06:07Z")));
    const fs::path remote = server.home.path() / "rec__Lab1/cam__1/day__2022-03-04/time__05_06_07.mov";
    ASSERT_TRUE(waitHistory(thread, [&](const auto&) { return fs::exists(remote); }));
    auto stopped = std::async(std::launch::async, [&] { thread.stop(); });
    ASSERT_EQ(std::future_status::ready, stopped.wait_for(std::chrono::seconds(120)))
        << "stop did not return";
    const auto history = thread.getHistory();
    ASSERT_EQ(1u, history.size());
    EXPECT_EQ("FTP Server Error: Stopped before the upload ended", history[0].errorMessage);
}

// A refused login ends as a server error with the server's text; no password reaches the log or
// the entry.
TEST(FtpUpload, BadLoginIsAServerErrorWithoutThePassword) {
    const std::string wrong = "Zq7-wrong-ftp-secret";
    PyftpdServer server;
    TempDir local;
    writeTestFile(local.path() / "a", 100, 1);
    LogCapture log;
    FtpUploadThread thread;
    thread.setSettings(ftpSettings(server.peer.port(), kUser, wrong));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "a", 1, "2022-03-04T05:06:07Z")));
    const FtpHistoryEntry entry = waitEntry(thread, 1);
    EXPECT_EQ(kFtpFailed, entry.result);
    EXPECT_EQ(0u, entry.errorMessage.rfind("FTP Server Error: Login denied: 530", 0)) << entry.errorMessage;
    EXPECT_EQ(std::string::npos, entry.errorMessage.find(wrong));
    EXPECT_TRUE(log.contains("FTP upload failed"));
    for (const auto& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.find(wrong)) << line;
        EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
    }
}

// A file gone before its turn fails with the readFile code, and the server's copy of the same
// name stays as it was.
TEST(FtpUpload, MissingFileLeavesTheServersCopyAlone) {
    PyftpdServer server;
    const fs::path remote = server.home.path() / "rec__Lab1/cam__2/day__2022-03-04/time__05_06_07.mov";
    fs::create_directories(remote.parent_path());
    std::ofstream(remote) << "the good copy";
    TempDir local;
    writeTestFile(local.path() / "gone", 100, 1);
    fs::remove(local.path() / "gone");

    FtpUploadThread thread;
    thread.setSettings(ftpSettings(server.peer.port(), kUser, kPassword));
    ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "gone", 2, "2022-03-04T05:06:07Z")));
    const FtpHistoryEntry entry = waitEntry(thread, 1);
    EXPECT_EQ(QNLib::kReadFileCannotOpen, entry.result);
    EXPECT_EQ("Could not open the source file.", entry.errorMessage);
    EXPECT_EQ("the good copy", readText(remote));
}

// vsftpd's anonymous upload into a writable folder given as the base folder, with passive ports
// from its configuration.
TEST(FtpUpload, VsftpdAnonymousUpload) {
    if (geteuid() != 0) GTEST_SKIP() << "vsftpd runs only as root (it checks its user and chroots)";
    if (!fs::exists("/usr/sbin/vsftpd")) GTEST_SKIP() << "vsftpd is not installed";
    TempDir dir;
    const fs::path root = dir.path() / "anon";
    fs::create_directories(root / "incoming");
    ::chmod(root.c_str(), 0555);
    ASSERT_EQ(0, runCommand({"/bin/chown", "ftp:ftp", (root / "incoming").string()}));
    // Free ports at the time of asking: vsftpd binds its own.
    const int port = ListeningSocket().port();
    const int pasvBase = ListeningSocket().port();
    std::ofstream(dir.path() / "vsftpd.conf")
        << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port
        << "\nbackground=NO\nanonymous_enable=YES\nlocal_enable=NO\nwrite_enable=YES\n"
           "anon_upload_enable=YES\nanon_mkdir_write_enable=YES\nanon_root="
        << root.string() << "\npasv_enable=YES\npasv_min_port=" << pasvBase
        << "\npasv_max_port=" << pasvBase + 20
        << "\nseccomp_sandbox=NO\nsecure_chroot_dir=" << dir.path().string() << "/empty\nxferlog_enable=NO\n";
    fs::create_directories(dir.path() / "empty");
    PeerProcess vsftpd({"/usr/sbin/vsftpd", (dir.path() / "vsftpd.conf").string()});

    TempDir local;
    writeTestFile(local.path() / "seg.mov", 2 << 20, 3);
    FtpUploadThread thread;
    thread.setSettings(ftpSettings(port, "anonymous", "guest@localhost", "incoming"));
    // vsftpd prints nothing when it listens: the first upload may find it not yet there.
    FtpHistoryEntry entry;
    for (int attempt = 1; attempt <= 50; ++attempt) {
        ASSERT_EQ(0, thread.addUpload(uploadItem(local.path() / "seg.mov", 4, "2023-07-08T09:10:11Z")));
        entry = waitEntry(thread, attempt);
        if (entry.result == 0 || entry.errorMessage.find("Cannot connect") == std::string::npos) break;
        usleep(100000);
    }
    EXPECT_EQ(0, entry.result) << entry.errorMessage;
    EXPECT_TRUE(sameFile(local.path() / "seg.mov",
                         root / "incoming/rec__Lab1/cam__4/day__2023-07-08/time__09_10_11.mov"));
}

}  // namespace
