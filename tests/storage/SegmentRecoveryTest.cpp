// The marked commit across crashes: hand-made files for each point where a segment can be cut,
// then the segment driver killed with SIGKILL at random steps. After every open the database is
// sound, no row is marked and no ".part" is left, every row's file has SIZE bytes and passes
// ffprobe and a full decode, a recovered segment keeps every picture whose index record reached
// the disk whole, and no file is without a row.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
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

    void SetUp() override { startIn(dir_.path()); }
    // A database and a storage location of their own below folder, the database open.
    void startIn(const fs::path& folder) {
        checked_.clear();
        fs::create_directories(folder / "qndb");
        db_ = (folder / "qndb" / "qnnvr.db").string();
        location_ = (folder / "disk").string();
        fs::create_directories(Storage::videoFolder(location_));
        ASSERT_EQ(DB::Database::create(db_), 0);
        ASSERT_EQ(DB::DBLocation::insertPath(location_, pathKey_), 0);
    }
    void TearDown() override { DB::Database::close(); }

    // The marked row of a segment starting then, its folder made; its id, and its path in path.
    int64_t insertMarkedRow(uint64_t start, std::string& path) {
        DB::FileRecord row;
        row.channel = kChannel;
        row.pathKey = pathKey_;
        row.folder = Storage::recordingFolder(location_, kChannel, start);
        row.start = start;
        fs::create_directories(row.folder);
        int64_t id = 0;
        EXPECT_EQ(DB::RecFileDB::insertMarkedFile(row, id), 0);
        path = row.folder + "/" + Storage::recordingFileName(start);
        return id;
    }
    // Opens a segment as the recorder does: the marked row first, then the files.
    int64_t openSegment(QuickTime::SegmentFileWriter& writer, uint64_t start, std::string& path) {
        const int64_t id = insertMarkedRow(start, path);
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

    // The checks that hold after every open; files already checked are only measured again. Each
    // new file plays, and holds a run of the source's pictures (or, for media of other origins,
    // otherPictures of them).
    void expectSoundTree(std::optional<size_t> otherPictures = std::nullopt) {
        QNTest::expectSoundTree(db_, Storage::videoFolder(location_), checked_, [&](const std::string& path) {
            const std::vector<Picture> pictures = QNTest::expectPlayable(path);
            if (otherPictures) {
                EXPECT_EQ(pictures.size(), *otherPictures) << path;
            } else {
                expectSourceSequence(path, pictures);
            }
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

// What a crash left of a segment, as one case of the table below makes it, and what the next
// open must make of it.
struct Cut {
    int64_t id = 0;
    std::string path;  // the segment's final path
    std::string columns = "START, END, SIZE, FLAGS";
    std::string row;                 // those columns of the row after the open; empty when it is dropped
    std::optional<size_t> pictures;  // in the file after the open, when the case knows
    bool fromSource = true;          // the file's pictures are the source stream's
    std::function<void()> more;      // checks of the case's own
};

// One point where a segment can be cut, each case in a database and location of its own: the open
// logs what it did, leaves the row as given, no ".part" and no ".idx", and a sound tree.
TEST_F(SegmentRecovery, EachCutPointIsRecoveredOnOpen) {
    // Killed with that many pictures written.
    const auto killedAfter = [&](int pictures, Cut& cut) {
        QuickTime::SegmentFileWriter writer;
        cut.id = openSegment(writer, kStart, cut.path);
        addPictures(writer, kT0, pictures);
        leaveAsKilled(writer, cut.path);
    };
    // Renamed with END and SIZE written (only the mark left), or renamed with nothing written.
    const auto finishedUncommitted = [&](bool sizeWritten, Cut& cut) {
        QuickTime::SegmentFileWriter writer;
        cut.id = openSegment(writer, kStart, cut.path);
        addPictures(writer, kT0, 50);
        QuickTime::SegmentSummary summary;
        ASSERT_EQ(writer.close(summary), 0);
        if (sizeWritten)
            QNTest::sqlite(db_, "UPDATE FILES SET END = " + std::to_string(summary.endTicks) +
                                    ", SIZE = " + std::to_string(summary.fileSize) +
                                    " WHERE ID = " + std::to_string(cut.id) + ";");
        cut.row = std::to_string(kStart) + "|" + std::to_string(summary.endTicks) + "|" +
                  std::to_string(summary.fileSize) + "|0";
        cut.pictures = 50;
    };
    struct Case {
        const char* name;
        const char* logged;  // nullptr: nothing asked of the log
        std::function<void(Cut&)> make;
    };
    const Case cases[] = {
        {"MarkedRowAlone", "segment dropped (no file)",
         [&](Cut& cut) {
             QuickTime::SegmentFileWriter writer;
             cut.id = openSegment(writer, kStart, cut.path);
             writer.abandon();  // died before anything reached the disk
         }},
        {"PartWithoutIndex", "segment dropped (no index file)",
         [&](Cut& cut) {
             killedAfter(40, cut);
             fs::remove(QuickTime::segmentIndexPath(cut.path));
         }},
        {"PartCutMidPicture", "cut segment finished, seconds kept",
         [&](Cut& cut) {
             killedAfter(60, cut);
             // Cut the ".part" in the middle of the last picture the index names: every whole
             // picture stays, 40 ms each.
             const size_t indexed = picturesOnDisk(cut.path);
             ASSERT_GT(indexed, 2u);
             const auto index = QNTest::readBytes(QuickTime::segmentIndexPath(cut.path));
             const uint8_t* last = &index[index.size() - 32];
             fs::resize_file(QuickTime::segmentPartPath(cut.path), le64(last) + le32(last + 16) / 2);
             ASSERT_EQ(picturesOnDisk(cut.path), indexed - 1);
             cut.columns = "START, END, FLAGS";
             cut.row = std::to_string(kStart) + "|" + std::to_string(kStart + (indexed - 1) * 400000) + "|0";
             cut.pictures = indexed - 1;
         }},
        {"FinishedWithEndAndSizeWritten", "commit completed",
         [&](Cut& cut) { finishedUncommitted(true, cut); }},
        {"FinishedWithNothingWritten", "finished segment committed",
         [&](Cut& cut) { finishedUncommitted(false, cut); }},
        // Cut before the samples were grouped into chunks (tests/storage/data/README.md): finished
        // as one cut now would be.
        {"CutInTheOlderLayout", "cut segment finished",
         [&](Cut& cut) {
             const uint64_t start = QuickTime::segmentStartTicks(820000000.5);
             cut.id = insertMarkedRow(start, cut.path);
             fs::copy_file(QNTest::dataFile("storage", "old_layout_cut.mov.part"),
                           QuickTime::segmentPartPath(cut.path));
             fs::copy_file(QNTest::dataFile("storage", "old_layout_cut.mov.part.idx"),
                           QuickTime::segmentIndexPath(cut.path));
             cut.columns = "START, FLAGS";
             cut.row = std::to_string(start) + "|0";
             cut.pictures = picturesOnDisk(cut.path);
             cut.fromSource = false;
         }},
        // A committed segment, then (after a clock step) a new one with the same START, cut: it
        // moves on by a tick and the first stays as it was.
        {"CutWhoseNameIsTaken", nullptr,
         [&](Cut& cut) {
             QuickTime::SegmentFileWriter first;
             std::string taken;
             const int64_t firstId = openSegment(first, kStart, taken);
             addPictures(first, kT0, 30);
             QuickTime::SegmentSummary summary;
             ASSERT_EQ(first.close(summary), 0);
             ASSERT_EQ(
                 DB::RecFileDB::commitFile(firstId, kStart, fs::path(taken).parent_path().string(),
                                           summary.endTicks, static_cast<int64_t>(summary.fileSize), false),
                 0);
             killedAfter(20, cut);
             ASSERT_EQ(cut.path, taken);
             cut.columns = "START, FLAGS";
             cut.row = std::to_string(kStart + 1) + "|0";
             cut.more = [this, taken, takenBytes = QNTest::readBytes(taken)] {
                 EXPECT_EQ(QNTest::readBytes(taken), takenBytes);
                 EXPECT_TRUE(fs::exists(Storage::recordingFilePath(location_, kChannel, kStart + 1)));
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DB::Database::close();
        startIn(dir_.path() / c.name);
        Cut cut;
        c.make(cut);
        if (HasFatalFailure()) return;
        DB::Database::close();
        QNTest::LogCapture log;
        ASSERT_EQ(DB::Database::create(db_), 0);
        if (c.logged) EXPECT_TRUE(log.contains(c.logged));
        EXPECT_EQ(row(cut.id, cut.columns.c_str()), cut.row);
        EXPECT_FALSE(fs::exists(QuickTime::segmentPartPath(cut.path)));
        EXPECT_FALSE(fs::exists(QuickTime::segmentIndexPath(cut.path)));
        if (cut.pictures) EXPECT_EQ(QNTest::readMoviePictures(cut.path).size(), *cut.pictures);
        expectSoundTree(cut.fromSource ? std::nullopt : cut.pictures);
        if (cut.more) cut.more();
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
