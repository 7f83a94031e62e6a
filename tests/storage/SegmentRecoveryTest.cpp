// The marked commit across crashes: hand-made files for each point where a segment can be cut,
// then the segment driver killed with SIGKILL at random steps. After every open the database is
// sound, no row is marked and no ".part" is left, every row's file has SIZE bytes and passes
// ffprobe and a full decode, a recovered segment keeps every picture whose index record reached
// the disk whole, and no file is without a row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>

#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/SegmentCrashSupport.h"
#include "tests/storage/SegmentStream.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace fs = std::filesystem;
using namespace QNLib;
using QNTest::Picture;
using QNTest::picturesOnDisk;

namespace {

constexpr int kWidth = 320, kHeight = 240;
constexpr int kSourcePictures = 250;  // a key frame every 25
constexpr int kChannel = 2;

uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) {
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}

class SegmentRecovery : public testing::Test {
protected:
    static void SetUpTestSuite() {
        source_ = new QNTest::TempDir;
        streamPath_ = (source_->path() / "source.h264").string();
        const QNTest::CommandResult made = QNTest::runCommand(
            {"ffmpeg",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=25",
             "-frames:v",
             std::to_string(kSourcePictures),
             "-c:v",
             "libx264",
             "-bf",
             "0",
             "-g",
             "25",
             "-b:v",
             "3M",
             "-pix_fmt",
             "yuv420p",
             "-x264-params",
             "aud=1",
             "-f",
             "h264",
             streamPath_});
        ASSERT_EQ(made.exitCode, 0) << made.err;
        stream_ = new QNTest::PictureStream(QNTest::loadPictureStream(streamPath_, kWidth, kHeight));
        ASSERT_EQ(stream_->pictures.size(), static_cast<size_t>(kSourcePictures));
        for (const Picture& p : stream_->pictures) comparable_.push_back(QNTest::withoutParameterSets(p));
    }
    static void TearDownTestSuite() {
        delete stream_;
        delete source_;
        comparable_.clear();
    }

    void SetUp() override {
        fs::create_directories(dir_.path() / "qndb");
        db_ = (dir_.path() / "qndb" / "qnnvr.db").string();
        location_ = (dir_.path() / "disk").string();
        fs::create_directories(Storage::videoFolder(location_));
        ASSERT_EQ(DB::Database::create(db_), 0);
        ASSERT_EQ(DB::DBLocation::insertPath(location_, pathKey_), 0);
    }
    void TearDown() override { DB::Database::close(); }

    // Opens a segment as the recorder does: the marked row first, then the files.
    int64_t openSegment(QuickTime::SegmentFileWriter& writer, uint64_t start, std::string& path) {
        DB::FileRecord row;
        row.channel = kChannel;
        row.pathKey = pathKey_;
        row.folder = Storage::recordingFolder(location_, kChannel, start);
        row.start = start;
        fs::create_directories(row.folder);
        int64_t id = 0;
        EXPECT_EQ(DB::RecFileDB::insertMarkedFile(row, id), 0);
        path = row.folder + "/" + Storage::recordingFileName(start);
        EXPECT_EQ(writer.open(path, start), 0);
        return id;
    }
    static void addPictures(QuickTime::SegmentFileWriter& writer, double t0, int count) {
        for (int k = 0; k < count; ++k)
            for (const QNTest::Bytes& unit : stream_->pictures[k % kSourcePictures]) {
                AutoVideoSample sample = createH264Sample(unit.data(), unit.size(), stream_->mediaType);
                sample->setTime(t0 + k * 0.04);
                ASSERT_EQ(writer.addSample(sample), 0);
            }
    }
    // What a kill leaves of an open segment: its ".part" and ".idx" as they are now.
    static void leaveAsKilled(QuickTime::SegmentFileWriter& writer, const std::string& path) {
        const auto part = QNTest::readBytes(QuickTime::segmentPartPath(path));
        const auto index = QNTest::readBytes(QuickTime::segmentIndexPath(path));
        writer.abandon();
        QNTest::writeBytes(QuickTime::segmentPartPath(path), part);
        QNTest::writeBytes(QuickTime::segmentIndexPath(path), index);
    }

    // The source picture this file starts with, or -1.
    static int sourceOffset(const std::vector<Picture>& pictures) {
        for (int s = 0; !pictures.empty() && s < kSourcePictures; ++s)
            if (pictures[0] == comparable_[s]) return s;
        return -1;
    }
    static void expectSourceSequence(const std::string& path, const std::vector<Picture>& pictures) {
        const int s0 = sourceOffset(pictures);
        ASSERT_GE(s0, 0) << path << ": the first picture is not a source picture";
        for (size_t j = 0; j < pictures.size(); ++j)
            ASSERT_EQ(pictures[j], comparable_[(s0 + j) % kSourcePictures]) << path << " picture " << j;
    }

    // The checks that hold after every open; files already checked are only measured again.
    void expectSoundTree() {
        QNTest::expectSoundTree(db_, Storage::videoFolder(location_), checked_, [](const std::string& path) {
            expectSourceSequence(path, QNTest::expectPlayable(path));
        });
    }
    std::string row(int64_t id, const char* columns = "START, END, SIZE, FLAGS") {
        return QNTest::sqlite(
            db_, std::string("SELECT ") + columns + " FROM FILES WHERE ID = " + std::to_string(id) + ";");
    }

    static QNTest::TempDir* source_;
    static std::string streamPath_;
    static QNTest::PictureStream* stream_;
    static std::vector<Picture> comparable_;
    QNTest::TempDir dir_;
    std::string db_, location_;
    int pathKey_ = 0;
    std::set<std::string> checked_;
};

QNTest::TempDir* SegmentRecovery::source_ = nullptr;
std::string SegmentRecovery::streamPath_;
QNTest::PictureStream* SegmentRecovery::stream_ = nullptr;
std::vector<Picture> SegmentRecovery::comparable_;

const uint64_t kStart =
    QuickTime::segmentStartTicks(filetimeToAbsoluteTime(130646756960000000));  // 2015-01-02
const double kT0 = filetimeToAbsoluteTime(kStart);

TEST_F(SegmentRecovery, MarkedRowAloneIsDropped) {
    QuickTime::SegmentFileWriter writer;
    std::string path;
    const int64_t id = openSegment(writer, kStart, path);
    writer.abandon();  // died before anything reached the disk
    DB::Database::close();
    QNTest::LogCapture log;
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_EQ(row(id), "");
    EXPECT_TRUE(log.contains("segment dropped (no file)"));
    expectSoundTree();
}

TEST_F(SegmentRecovery, PartWithoutIndexIsDropped) {
    QuickTime::SegmentFileWriter writer;
    std::string path;
    const int64_t id = openSegment(writer, kStart, path);
    addPictures(writer, kT0, 40);
    leaveAsKilled(writer, path);
    fs::remove(QuickTime::segmentIndexPath(path));
    DB::Database::close();
    QNTest::LogCapture log;
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_EQ(row(id), "");
    EXPECT_FALSE(fs::exists(QuickTime::segmentPartPath(path)));
    EXPECT_TRUE(log.contains("segment dropped (no index file)"));
    expectSoundTree();
}

TEST_F(SegmentRecovery, PartCutMidPictureKeepsEveryWholePicture) {
    QuickTime::SegmentFileWriter writer;
    std::string path;
    const int64_t id = openSegment(writer, kStart, path);
    addPictures(writer, kT0, 60);
    leaveAsKilled(writer, path);
    // Cut the ".part" in the middle of the last picture the index names.
    const size_t indexed = picturesOnDisk(path);
    ASSERT_GT(indexed, 2u);
    const auto index = QNTest::readBytes(QuickTime::segmentIndexPath(path));
    const uint8_t* last = &index[index.size() - 32];
    fs::resize_file(QuickTime::segmentPartPath(path), le64(last) + le32(last + 16) / 2);
    ASSERT_EQ(picturesOnDisk(path), indexed - 1);

    DB::Database::close();
    QNTest::LogCapture log;
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_TRUE(log.contains("cut segment finished, seconds kept"));
    EXPECT_EQ(QNTest::readMoviePictures(path).size(), indexed - 1);
    EXPECT_THAT(row(id, "START, FLAGS"), std::to_string(kStart) + "|0");
    std::vector<DB::FileRecord> listed;
    ASSERT_EQ(DB::RecFileDB::listFiles(kChannel, 0, UINT64_MAX, 0, listed), 0);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].end, kStart + (indexed - 1) * 400000);  // 40 ms per picture
    expectSoundTree();
}

TEST_F(SegmentRecovery, FinishedFileWhoseCommitDiedIsCommitted) {
    // Renamed with END and SIZE written (only the mark left), and renamed with nothing written.
    for (bool sizeWritten : {true, false}) {
        SCOPED_TRACE(sizeWritten ? "END and SIZE written" : "nothing written");
        const uint64_t start = kStart + (sizeWritten ? 0 : 3600ULL * 10'000'000);
        QuickTime::SegmentFileWriter writer;
        std::string path;
        const int64_t id = openSegment(writer, start, path);
        addPictures(writer, filetimeToAbsoluteTime(start), 50);
        QuickTime::SegmentSummary summary;
        ASSERT_EQ(writer.close(summary), 0);
        if (sizeWritten)
            QNTest::sqlite(db_, "UPDATE FILES SET END = " + std::to_string(summary.endTicks) +
                                    ", SIZE = " + std::to_string(summary.fileSize) +
                                    " WHERE ID = " + std::to_string(id) + ";");
        DB::Database::close();
        QNTest::LogCapture log;
        ASSERT_EQ(DB::Database::create(db_), 0);
        EXPECT_TRUE(log.contains(sizeWritten ? "commit completed" : "finished segment committed"));
        EXPECT_EQ(row(id), std::to_string(start) + "|" + std::to_string(summary.endTicks) + "|" +
                               std::to_string(summary.fileSize) + "|0");
        EXPECT_FALSE(fs::exists(QuickTime::segmentIndexPath(path)));
        expectSoundTree();
    }
}

// A folder that cannot be flushed after the rename: the rename may not survive a power loss, so
// the close fails with the row marked and the index kept; a start that still cannot flush the
// folder leaves both; a later one commits the file, or finishes the ".part" if the rename was lost.
TEST_F(SegmentRecovery, FailedFolderFlushLeavesTheSegmentToTheRecovery) {
    struct FailingFolders {
        FailingFolders() {
            QuickTime::SegmentFileTestHooks hooks;
            hooks.folderSync = [](const std::string&) { return EIO; };
            QuickTime::setSegmentFileTestHooks(hooks);
        }
        ~FailingFolders() { QuickTime::setSegmentFileTestHooks({}); }
    };
    for (bool renameLost : {false, true}) {
        SCOPED_TRACE(renameLost ? "the rename was lost" : "the rename survived");
        const uint64_t start = kStart + (renameLost ? 3600ULL * 10'000'000 : 0);
        QuickTime::SegmentFileWriter writer;
        std::string path;
        const int64_t id = openSegment(writer, start, path);
        addPictures(writer, filetimeToAbsoluteTime(start), 50);
        QuickTime::SegmentSummary summary;
        {
            FailingFolders failing;
            ASSERT_EQ(writer.close(summary), QuickTime::kSegmentNotDurable);
            EXPECT_EQ(summary.path, path);
            EXPECT_EQ(summary.videoSamples, 50u);
            EXPECT_TRUE(fs::exists(path));
            EXPECT_TRUE(fs::exists(QuickTime::segmentIndexPath(path)));
            EXPECT_EQ(row(id, "FLAGS"), "2");
            if (renameLost) fs::rename(path, QuickTime::segmentPartPath(path));
            DB::Database::close();
            QNTest::LogCapture log;
            ASSERT_EQ(DB::Database::create(db_), 0);
            EXPECT_TRUE(log.contains("folder could not be flushed"));
            EXPECT_EQ(row(id, "FLAGS"), "2");
            EXPECT_TRUE(fs::exists(QuickTime::segmentIndexPath(path)));
            EXPECT_TRUE(fs::exists(path));  // finished again from the ".part" when it was lost
        }
        DB::Database::close();
        ASSERT_EQ(DB::Database::create(db_), 0);
        EXPECT_EQ(row(id), std::to_string(start) + "|" + std::to_string(summary.endTicks) + "|" +
                               std::to_string(fs::file_size(path)) + "|0");
        EXPECT_FALSE(fs::exists(QuickTime::segmentIndexPath(path)));
        expectSoundTree();
    }
}

// A segment cut before the samples were grouped into chunks (tests/storage/data/README.md) is
// finished by the start-up recovery as one cut now would be.
TEST_F(SegmentRecovery, CutSegmentOfTheOlderLayoutIsFinished) {
    const uint64_t start = QuickTime::segmentStartTicks(820000000.5);
    DB::FileRecord file;
    file.channel = kChannel;
    file.pathKey = pathKey_;
    file.folder = Storage::recordingFolder(location_, kChannel, start);
    file.start = start;
    fs::create_directories(file.folder);
    int64_t id = 0;
    ASSERT_EQ(DB::RecFileDB::insertMarkedFile(file, id), 0);
    const std::string path = file.folder + "/" + Storage::recordingFileName(start);
    fs::copy_file(QNTest::dataFile("storage", "old_layout_cut.mov.part"), QuickTime::segmentPartPath(path));
    fs::copy_file(QNTest::dataFile("storage", "old_layout_cut.mov.part.idx"),
                  QuickTime::segmentIndexPath(path));
    const size_t onDisk = picturesOnDisk(path);
    DB::Database::close();
    QNTest::LogCapture log;
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_TRUE(log.contains("cut segment finished"));
    EXPECT_EQ(row(id, "FLAGS, SIZE"), "0|" + std::to_string(fs::file_size(path)));
    EXPECT_FALSE(fs::exists(QuickTime::segmentPartPath(path)));
    EXPECT_FALSE(fs::exists(QuickTime::segmentIndexPath(path)));
    EXPECT_EQ(QNTest::expectPlayable(path).size(), onDisk);
}

TEST_F(SegmentRecovery, CutSegmentWhoseNameIsTakenMovesOnByATick) {
    // A committed segment, then (after a clock step) a new one with the same START, cut.
    QuickTime::SegmentFileWriter first;
    std::string taken;
    const int64_t firstId = openSegment(first, kStart, taken);
    addPictures(first, kT0, 30);
    QuickTime::SegmentSummary summary;
    ASSERT_EQ(first.close(summary), 0);
    ASSERT_EQ(DB::RecFileDB::commitFile(firstId, kStart, fs::path(taken).parent_path().string(),
                                        summary.endTicks, static_cast<int64_t>(summary.fileSize), false),
              0);
    const auto takenBytes = QNTest::readBytes(taken);

    QuickTime::SegmentFileWriter second;
    std::string path;
    const int64_t id = openSegment(second, kStart, path);
    ASSERT_EQ(path, taken);
    addPictures(second, kT0, 20);
    leaveAsKilled(second, path);
    DB::Database::close();
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_EQ(QNTest::readBytes(taken), takenBytes);
    EXPECT_EQ(row(id, "START, FLAGS"), std::to_string(kStart + 1) + "|0");
    EXPECT_TRUE(fs::exists(Storage::recordingFilePath(location_, kChannel, kStart + 1)));
    expectSoundTree();
}

TEST_F(SegmentRecovery, RowOfAnUnmountedLocationWaitsForIt) {
    QuickTime::SegmentFileWriter writer;
    std::string path;
    const int64_t id = openSegment(writer, kStart, path);
    addPictures(writer, kT0, 30);
    leaveAsKilled(writer, path);
    DB::Database::close();
    fs::rename(location_, location_ + ".unmounted");
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_EQ(row(id, "FLAGS"), "2");
    std::vector<DB::FileRecord> listed;
    ASSERT_EQ(DB::RecFileDB::listFiles(kChannel, 0, UINT64_MAX, 0, listed), 0);
    EXPECT_TRUE(listed.empty());
    DB::Database::close();
    fs::rename(location_ + ".unmounted", location_);
    ASSERT_EQ(DB::Database::create(db_), 0);
    EXPECT_EQ(row(id, "FLAGS"), "0");
    expectSoundTree();
}

TEST_F(SegmentRecovery, KillNineAtRandomMomentsLosesOnlyTheOpenSegmentsTail) {
    constexpr int kRounds = 30;
    constexpr int kPicturesPerSegment = 125;
    const unsigned seed = std::random_device{}();
    RecordProperty("seed", std::to_string(seed));
    std::mt19937 random(seed);
    // A step is a sample, or opening, closing or committing a segment: up to three segments.
    std::uniform_int_distribution<size_t> steps(1, 3 * (kPicturesPerSegment + 3));
    DB::Database::close();
    size_t recovered = 0;

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const std::string errPath = (dir_.path() / "driver.err").string();
        QNTest::StepChild driver(
            {QN_SEGMENT_DRIVER, db_, location_, streamPath_, std::to_string(kWidth), std::to_string(kHeight),
             std::to_string(kPicturesPerSegment), std::to_string(kChannel)},
            errPath);
        ASSERT_TRUE(driver.started());
        const size_t wanted = steps(random);
        size_t got = 0;
        driver.readUntil([&](char) { return ++got == wanted; }, std::chrono::seconds(120));
        const bool killed = driver.kill();
        ASSERT_EQ(got, wanted) << "the driver stopped early: " << QNTest::readText(errPath);
        ASSERT_TRUE(killed);

        // What the disk holds of the cut segment before the recovery looks at it.
        const std::map<std::string, size_t> cut = QNTest::cutSegments(Storage::videoFolder(location_));

        ASSERT_EQ(DB::Database::create(db_), 0);
        expectSoundTree();
        for (const auto& [path, pictures] : cut) {
            if (pictures == 0) {
                EXPECT_FALSE(fs::exists(path)) << path;
                continue;
            }
            ++recovered;
            EXPECT_GE(QNTest::readMoviePictures(path).size(), pictures) << path;
        }
        DB::Database::close();
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(recovered, 0u) << "no round cut a segment with pictures on disk";
}

}  // namespace
