// A recording whose writes fail for real (a child process under a file size limit, or on a full
// tmpfs): the failing segment ends cleanly, the files before it stay playable, the failure is
// logged once with its end, recording resumes once there is room, and the database stays sound.
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

class DiskFull : public SegmentOutputTest {
protected:
    static constexpr int64_t kSizeLimit = 512000;

    // About 150 kB a second: a segment passes the limit within a few seconds.
    fs::path writeInput() {
        const QtTest::H264Stream s = makeStream264("fast", 100, "qp=4");
        const fs::path input = inputs_.path() / "fast.h264";
        QtTest::writeBytes(input, s.annexB);
        return input;
    }
    std::vector<std::string> driver(const fs::path& input, const std::vector<std::string>& more = {}) {
        std::vector<std::string> args{QN_DISK_FULL_DRIVER,
                                      (dir_.path() / "qnnvr.db").string(),
                                      (dir_.path() / "loc").string(),
                                      input.string(),
                                      "320",
                                      "240",
                                      std::to_string(kSizeLimit),
                                      std::to_string(kChannel),
                                      std::to_string(kBase)};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }

    // The driver's run: three segments before the disk is full, what was cut while it was, and
    // two once there was room again. sizeLimit: the file size limit the writes ran into, if any.
    void expectRecordingSurvived(const QNTest::CommandResult& run, int64_t sizeLimit) {
        // One run of failures: logged when it starts and when a whole segment is written again.
        auto count = [&](const std::string& text) {
            size_t n = 0;
            for (size_t at = run.err.find(text); at != std::string::npos; at = run.err.find(text, at + 1))
                ++n;
            return n;
        };
        EXPECT_EQ(count("dropping samples until a segment is written"), 1u) << run.err;
        EXPECT_EQ(count("segments are written again"), 1u) << run.err;
        EXPECT_NE(run.out.find("cleanups "), std::string::npos);
        EXPECT_EQ(run.out.find("cleanups 0"), std::string::npos) << "no clean-up batch after the failure";

        std::vector<DB::FileRecord> before, during, after;
        for (const DB::FileRecord& f : rows()) {
            const double start = startOf(f) - kBase;
            (start < 50 ? before : start < 79 ? during : after).push_back(f);
        }
        EXPECT_EQ(before.size(), 3u);
        for (const DB::FileRecord& f : during)
            if (sizeLimit > 0) EXPECT_LT(f.size, sizeLimit);  // cut at their last complete picture
        EXPECT_EQ(after.size(), 2u) << "nothing recorded once there was room";
        checkFiles(before, 0.04);
        checkFiles(during, 0.04);
        checkFiles(after, 0.04);
        EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "select count(*) from FILES where FLAGS & 2"),
                  "0");
        EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "PRAGMA integrity_check"), "ok");
        for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "loc"))
            EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
    }

    QNTest::TempDir inputs_;
};

TEST_F(DiskFull, WritesFailingUnderAFileSizeLimitEndTheSegmentAndRecordingResumes) {
    const QNTest::CommandResult run = QNTest::runCommand(driver(writeInput()));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    expectRecordingSurvived(run, kSizeLimit);
}

// A disk that is full for real, the database on it too: a small tmpfs in a user and mount
// namespace over the test's folder; a file that takes every free byte, removed to free the room.
TEST_F(DiskFull, FullFileSystemEndsTheSegmentAndRecordingResumes) {
    if (QNTest::runCommand({"unshare", "-Urm", "true"}).exitCode != 0)
        GTEST_SKIP() << "skipped: this machine gives no user and mount namespace for a small tmpfs";
    const fs::path input = writeInput();
    QNTest::TempDir side;
    DB::Database::close();
    // The tmpfs is gone with the namespace: its contents are copied out before it goes.
    std::vector<std::string> args{
        "unshare",
        "-Urm",
        "/bin/sh",
        "-c",
        "dir=$1; side=$2; shift 2; mount -t tmpfs -o size=16m tmpfs \"$dir\" || exit 97; \"$@\"; rc=$?; "
        "cp -a \"$dir/.\" \"$side/\" || exit 98; exit $rc",
        "sh",
        dir_.path().string(),
        side.path().string()};
    for (const std::string& a : driver(input, {(dir_.path() / "fill").string()})) args.push_back(a);
    const QNTest::CommandResult run = QNTest::runCommand(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    for (const auto& entry : fs::directory_iterator(dir_.path())) fs::remove_all(entry.path());
    fs::copy(side.path(), dir_.path(), fs::copy_options::recursive);
    EXPECT_FALSE(fs::exists(dir_.path() / "fill"));
    // Commits the full database refused went through once it had room: none is left for the
    // start-up recovery.
    EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "select count(*) from FILES where FLAGS & 2"), "0");
    if (run.err.find("segment row not committed") != std::string::npos) {
        EXPECT_NE(run.err.find("segment row committed after all"), std::string::npos) << run.err;
    }
    ASSERT_EQ(DB::Database::create((dir_.path() / "qnnvr.db").string()), 0);
    expectRecordingSurvived(run, 0);
}

}  // namespace
