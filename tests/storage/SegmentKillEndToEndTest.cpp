// A recording of the simulated camera (our RTSP client, the camera input stream, the output
// stream, the marked commit) killed with SIGKILL at chosen moments, round after round in the same
// database and tree. After each reopening (the recovery) the tree is sound and every file plays;
// the cut segment is recovered when its ".part" held whole pictures and their index, else it is
// gone with its row; files of earlier rounds stay as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/rtsp/RtspTestSupport.h"
#include "tests/storage/SegmentCrashSupport.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace QNLib;

namespace {

constexpr int kChannel = 4;

// When the kill comes: once this many segments were committed (no more), and this many samples
// of the next one were handed to the output stream.
struct KillMoment {
    const char* name;
    int commits;
    int samplesAfter;
};

// The codec of each track, as ffprobe names them.
std::set<std::string> codecs(const std::string& path) {
    const QNTest::CommandResult probe = QNTest::runCommand(
        {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path});
    EXPECT_EQ(probe.exitCode, 0) << path << probe.err;
    std::set<std::string> names;
    std::istringstream lines(probe.out);
    for (std::string line; std::getline(lines, line);) names.insert(line);
    return names;
}

TEST(SegmentKillEndToEnd, KilledRecordingKeepsEveryFinishedSegmentAndRecoversTheCutOne) {
    QNTest::CameraSimulator sim;
    ASSERT_TRUE(sim.started());
    QNTest::TempDir dir;
    const std::string db = (dir.path() / "qnnvr.db").string();
    const std::string location = (dir.path() / "disk").string();
    const fs::path videoRoot = Storage::videoFolder(location);

    // A key frame every second and a roll after 2 s: about 25 samples a second, a segment every 2 s.
    const KillMoment moments[] = {
        {"in the first segment, before any commit", 0, 40},
        {"mid-segment after two commits", 2, 25},
        {"right after a commit", 1, 0},
        {"at the first sample", 0, 1},
    };
    std::set<std::string> checked;
    std::map<std::string, std::vector<unsigned char>> kept;  // every file as it was first checked
    size_t recovered = 0;
    for (const KillMoment& moment : moments) {
        SCOPED_TRACE(moment.name);
        const std::string errPath = (dir.path() / "driver.err").string();
        QNTest::StepChild driver(
            {QN_RECORDING_DRIVER, db, location, sim.url("/h264-slices1"), std::to_string(kChannel)}, errPath);
        ASSERT_TRUE(driver.started());
        int commits = 0, samples = 0;
        const bool reached = driver.readUntil(
            [&](char step) {
                if (step == 'c') {
                    ++commits;
                    samples = 0;
                } else if (step == 's') {
                    ++samples;
                }
                return commits > moment.commits ||
                       (commits == moment.commits && samples >= moment.samplesAfter);
            },
            std::chrono::seconds(60));
        const bool killed = driver.kill();
        ASSERT_TRUE(reached) << "the driver stopped early: " << QNTest::readText(errPath) << sim.log();
        ASSERT_EQ(commits, moment.commits) << "the moment passed";
        ASSERT_TRUE(killed);

        const std::map<std::string, size_t> cut = QNTest::cutSegments(videoRoot);
        ASSERT_EQ(DB::Database::create(db), 0);
        QNTest::expectSoundTree(db, videoRoot, checked, [&](const std::string& path) {
            SCOPED_TRACE(path);
            QNTest::expectPlayable(path);
            const std::set<std::string> tracks = codecs(path);
            EXPECT_TRUE(tracks.count("h264"));
            // The texts are not in the index: a segment rebuilt from it has none.
            if (!cut.count(path)) {
                EXPECT_TRUE(tracks.count("mov_text"));
            }
            kept[path] = QNTest::readBytes(path);
        });
        for (const auto& [path, pictures] : cut) {
            if (pictures == 0) {
                EXPECT_FALSE(fs::exists(path)) << path;
                continue;
            }
            ++recovered;
            ASSERT_TRUE(fs::exists(path)) << "a cut segment with " << pictures << " pictures was dropped";
            EXPECT_GE(QNTest::readMoviePictures(path).size(), pictures) << path;
        }
        for (const auto& [path, bytes] : kept) {
            if (cut.count(path)) continue;  // checked just now
            EXPECT_TRUE(QNTest::readBytes(path) == bytes) << "changed by a later round: " << path;
        }
        DB::Database::close();
        if (HasFatalFailure()) return;
    }
    EXPECT_GT(recovered, 0u) << "no round cut a segment with pictures on disk";
}

}  // namespace
