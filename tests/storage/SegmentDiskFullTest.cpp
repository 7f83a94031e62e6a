// A recording whose writes fail for real (a child process under a file size limit): the failing
// segment ends cleanly, the files before it stay playable, the failure is logged once with its
// end, recording resumes once there is room, and the database stays sound.
#include "tests/storage/SegmentTestFixture.h"

using namespace SegmentTest;

namespace {

TEST_F(SegmentOutputTest, WritesFailingUnderAFileSizeLimitEndTheSegmentAndRecordingResumes) {
    // About 150 kB a second: a segment passes the limit within a few seconds.
    const QtTest::H264Stream s = makeStream264("fast", 100, "qp=4");
    const fs::path input = dir_.path() / "fast.h264";
    QtTest::writeBytes(input, s.annexB);
    const QNTest::CommandResult run = QNTest::runCommand(
        {QN_DISK_FULL_DRIVER, (dir_.path() / "qnnvr.db").string(), (dir_.path() / "loc").string(),
         input.string(), "320", "240", "512000", std::to_string(kChannel), std::to_string(kBase)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // One run of failures: logged when it starts and when a whole segment is written again.
    auto count = [&](const std::string& text) {
        size_t n = 0;
        for (size_t at = run.err.find(text); at != std::string::npos; at = run.err.find(text, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("segment write failed"), 1u) << run.err;
    EXPECT_EQ(count("segments are written again"), 1u) << run.err;
    EXPECT_NE(run.out.find("cleanups "), std::string::npos);
    EXPECT_EQ(run.out.find("cleanups 0"), std::string::npos) << "no clean-up batch after the failure";

    std::vector<DB::FileRecord> before, during, after;
    for (const DB::FileRecord& f : rows()) {
        const double start = startOf(f) - kBase;
        (start < 50 ? before : start < 79 ? during : after).push_back(f);
    }
    EXPECT_EQ(before.size(), 3u);
    for (const DB::FileRecord& f : during) EXPECT_LT(f.size, 512000);  // cut at their last complete picture
    EXPECT_EQ(after.size(), 2u) << "nothing recorded once there was room";
    checkFiles(before, 0.04);
    checkFiles(during, 0.04);
    checkFiles(after, 0.04);
    EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "select count(*) from FILES where FLAGS & 2"), "0");
    EXPECT_EQ(QNTest::sqlite(dir_.path() / "qnnvr.db", "PRAGMA integrity_check"), "ok");
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path() / "loc"))
        EXPECT_EQ(entry.path().string().find(".part"), std::string::npos) << entry.path();
}

}  // namespace
