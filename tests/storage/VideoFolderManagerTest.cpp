// Storage locations and clean-up against a real database, real folders and small valid movie
// files: the age and space rules, the files that must survive, removeRecordings' span, a
// location whose folder goes away and comes back, and one that another recorder holds.
#include "QNLib/Recorder/Storage/VideoFolderManager.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLibOS/Linux/MountTable.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using QNLib::Recorder::VideoFolderManager;

constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kDay = 86'400 * kSecond;
// 2024-03-10 12:00:00 UTC in ticks since 1601.
constexpr uint64_t kNow = (1710072000ULL + 11644473600ULL) * kSecond;

// A one-second H.264 movie, made once by ffmpeg; every recording of the tests is a copy.
const std::vector<uint8_t>& tinyMovie() {
    static std::vector<uint8_t> bytes = [] {
        QNTest::TempDir dir;
        const fs::path out = dir.path() / "tiny.mov";
        const auto result =
            QNTest::runCommand({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5",
                                "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", out.string()});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        return QNTest::readBytes(out);
    }();
    return bytes;
}

class VideoFolderManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tinyMovie().empty());
        db_ = root_.path() / "qndb" / "qnnvr.db";
        fs::create_directories(db_.parent_path());
        ASSERT_EQ(QNLib::DB::Database::create(db_.string()), 0);
        cameras_ = QNLib::Container::create();
        QNLib::Container* camera = cameras_->addNewChild();
        camera->setParamInt(QNLib::Id, 1);
        loop_ = std::make_shared<boost::asio::io_context>();
        manager_ = std::make_shared<VideoFolderManager>(cameras_, loop_, "Sorvane4", root_.path().string());
        manager_->setClock([] { return kNow; });
        manager_->setInUseCheck([this](const std::string& path) { return path == inUse_; });
        manager_->setCleanupDoneHook([this] { done_ = true; });
        // A volume with room to spare, whatever the machine's disk holds: only the tests of the
        // space rule make it short.
        manager_->setSpaceHook([](const std::string&, VideoFolderManager::Space& space) {
            space.capacity = 1e12;
            space.available = 5e11;
        });
    }
    void TearDown() override {
        manager_.reset();
        cameras_->releaseChildren(true);
        QNLib::DB::Database::close();
    }

    // A new enabled location in root/<disk>/Sorvane4: its key and folder.
    int addLocation(const std::string& disk, std::string* folder = nullptr) {
        int key = 0;
        EXPECT_EQ(manager_->initDefaultLocation((root_.path() / disk).string(), key), 0);
        EXPECT_FALSE(manager_->addLocation(key));
        if (folder) QNLib::DB::DBLocation::getPath(key, *folder);
        return key;
    }

    // A committed recording of channel 1 from start to end on the location: its path.
    std::string addRecording(int key, uint64_t start, uint64_t end, bool commit = true) {
        std::string folder;
        EXPECT_EQ(manager_->makeRecordingFolder(key, 1, start, folder), 0);
        const std::string path = folder + "/" + QNLib::Storage::recordingFileName(start);
        QNTest::writeBytes(path, tinyMovie());
        insertRow(key, folder, start, end, commit);
        return path;
    }
    int64_t insertRow(int key, const std::string& folder, uint64_t start, uint64_t end, bool commit = true) {
        QNLib::DB::FileRecord row;
        row.channel = 1;
        row.pathKey = key;
        row.folder = folder;
        row.start = start;
        int64_t id = 0;
        EXPECT_EQ(QNLib::DB::RecFileDB::insertMarkedFile(row, id), 0);
        if (commit)
            EXPECT_EQ(QNLib::DB::RecFileDB::commitFile(id, start, folder, end,
                                                       static_cast<int64_t>(tinyMovie().size()), false),
                      0);
        return id;
    }
    // Runs the clean-up to its end; the number of loop handlers it took.
    size_t runCleanup() {
        done_ = false;
        manager_->periodicStorageCleanup();
        size_t handlers = 0;
        while (!done_ && handlers < 100000) {
            const size_t n = loop_->run_one();
            if (n == 0) break;
            handlers += n;
        }
        loop_->restart();
        EXPECT_TRUE(done_);
        return handlers;
    }
    std::string sql(const std::string& query) { return QNTest::sqlite(db_, query); }

    QNTest::TempDir root_;
    fs::path db_;
    QNLib::AutoContainer cameras_;
    std::shared_ptr<boost::asio::io_context> loop_;
    std::shared_ptr<VideoFolderManager> manager_;
    std::string inUse_;
    bool done_ = false;
};

TEST_F(VideoFolderManagerTest, AgeRuleUsesInheritedDurationInBatches) {
    // Duration comes from the cameras' slot through the parent chain.
    cameras_->setParamInt(QNLib::Duration, 1);
    manager_->setBatchFiles(2);
    const int key = addLocation("disk");
    std::vector<std::string> old, recent;
    for (int i = 0; i < 5; ++i)
        old.push_back(
            addRecording(key, kNow - 3 * kDay + i * 60 * kSecond, kNow - 3 * kDay + (i + 1) * 60 * kSecond));
    for (int i = 0; i < 2; ++i)
        recent.push_back(addRecording(key, kNow - 3600 * kSecond + i * 60 * kSecond,
                                      kNow - 3540 * kSecond + i * 60 * kSecond));
    int oldEvent = 0, newEvent = 0;
    ASSERT_EQ(QNLib::DB::DBEvent::insertEvent(1, kNow - 2 * kDay, 3000, std::nullopt, oldEvent), 0);
    ASSERT_EQ(QNLib::DB::DBEvent::insertEvent(1, kNow - 60 * kSecond, 3000, std::nullopt, newEvent), 0);

    // Five old files in batches of two: the clean-up comes back through the loop several times.
    EXPECT_GE(runCleanup(), 3u);
    for (const auto& path : old) EXPECT_FALSE(fs::exists(path)) << path;
    for (const auto& path : recent) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM FILES"), "2");
    EXPECT_EQ(sql("SELECT ID FROM EVENTS"), std::to_string(newEvent));
    EXPECT_EQ(manager_->cleanupDeletedFiles(), 5);
    // The old day folder was emptied and removed; today's stays.
    EXPECT_FALSE(fs::exists(fs::path(old.front()).parent_path()));
    EXPECT_TRUE(fs::exists(fs::path(recent.front()).parent_path()));
}

TEST_F(VideoFolderManagerTest, SpaceRuleDeletesOldestUntilTheFloor) {
    const double size = static_cast<double>(tinyMovie().size());
    std::string folder;
    const int key = addLocation("disk", &folder);
    std::vector<std::string> files;
    for (int i = 0; i < 10; ++i)
        files.push_back(addRecording(key, kNow - 3600 * kSecond + i * 60 * kSecond,
                                     kNow - 3540 * kSecond + i * 60 * kSecond));
    // Capacity of 100 files: the floor is 5 files. Available: 2.5 files plus what was deleted, so
    // three files must go, the oldest, and no more.
    manager_->setSpaceHook([&](const std::string&, VideoFolderManager::Space& space) {
        int present = 0;
        for (const auto& f : files) present += fs::exists(f);
        space.capacity = 100 * size;
        space.available = 2.5 * size + (10 - present) * size;
    });
    manager_->setBatchFiles(1);
    runCleanup();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fs::exists(files[i]), i >= 3) << i;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM FILES"), "7");
}

TEST_F(VideoFolderManagerTest, ABatchEndsOnceItHasTakenItsTime) {
    // Every file takes at least 30 ms (the in-use check sleeps), so a batch that stops taking
    // files after its time bound holds at most the files that start before the bound (at 0, 30,
    // 60 ... ms), however slowly the machine runs; the count of files per batch (not a time) is
    // what is checked.
    constexpr auto kPerFile = std::chrono::milliseconds(30);
    constexpr size_t kMaxPerBatch = (VideoFolderManager::kBatchMicros + 29'999) / 30'000;
    cameras_->setParamInt(QNLib::Duration, 1);
    const int key = addLocation("disk");
    std::vector<std::string> old;
    for (int i = 0; i < 12; ++i)
        old.push_back(
            addRecording(key, kNow - 3 * kDay + i * 60 * kSecond, kNow - 3 * kDay + (i + 1) * 60 * kSecond));
    size_t checked = 0;
    manager_->setInUseCheck([&](const std::string& path) {
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".mov") == 0) {
            ++checked;
            std::this_thread::sleep_for(kPerFile);
        }
        return false;
    });

    // The first batch runs in the call, each further one in a handler of the loop.
    std::vector<size_t> perBatch;
    done_ = false;
    manager_->periodicStorageCleanup();
    perBatch.push_back(checked);
    while (!done_ && perBatch.size() < 1000) {
        checked = 0;
        if (loop_->run_one() == 0) break;
        perBatch.push_back(checked);
    }
    ASSERT_TRUE(done_);
    size_t total = 0;
    for (size_t n : perBatch) {
        EXPECT_LE(n, kMaxPerBatch);
        total += n;
    }
    EXPECT_EQ(total, old.size());
    for (const auto& path : old) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(sql("SELECT COUNT(*) FROM FILES"), "0");
    // The bound is per batch: the default batch of files would have taken all twelve at once.
    EXPECT_GE(manager_->longestBatchMicros(), 30'000);
}

TEST_F(VideoFolderManagerTest, RowsThatMustNotDeleteTheirFilesSurvive) {
    cameras_->setParamInt(QNLib::Duration, 1);
    std::string location;
    const int key = addLocation("disk", &location);
    const uint64_t old = kNow - 5 * kDay;
    std::vector<std::string> survivors;

    // A row whose folder lies outside the recording root.
    const fs::path outside = root_.path() / "outside";
    fs::create_directories(outside);
    const uint64_t t1 = old;
    QNTest::writeBytes(outside / QNLib::Storage::recordingFileName(t1), tinyMovie());
    insertRow(key, outside.string(), t1, t1 + 60 * kSecond);
    survivors.push_back((outside / QNLib::Storage::recordingFileName(t1)).string());

    // A row whose day folder is a link to a folder elsewhere.
    const uint64_t t2 = old - kDay;
    const fs::path linked = QNLib::Storage::recordingFolder(location, 1, t2);
    const fs::path elsewhere = root_.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(linked.parent_path());
    fs::create_directory_symlink(elsewhere, linked);
    QNTest::writeBytes(elsewhere / QNLib::Storage::recordingFileName(t2), tinyMovie());
    insertRow(key, linked.string(), t2, t2 + 60 * kSecond);
    survivors.push_back((elsewhere / QNLib::Storage::recordingFileName(t2)).string());

    // A row still being written, and a file the transcoding queue holds.
    survivors.push_back(addRecording(key, old + 120 * kSecond, old + 180 * kSecond, false));
    inUse_ = addRecording(key, old + 240 * kSecond, old + 300 * kSecond);
    survivors.push_back(inUse_);
    // And one ordinary old file, which goes.
    const std::string ordinary = addRecording(key, old + 360 * kSecond, old + 420 * kSecond);

    runCleanup();
    for (const auto& path : survivors) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_FALSE(fs::exists(ordinary));
    // The marked row and the one in use keep their rows; so does nothing else of the five.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM FILES"), "2");

    // removeRecordings goes through the same checks.
    EXPECT_EQ(manager_->removeRecordings(1, 0, kNow), 0);
    EXPECT_TRUE(fs::exists(inUse_));
    inUse_.clear();
    EXPECT_EQ(manager_->removeRecordings(1, 0, kNow), 0);
    EXPECT_FALSE(fs::exists(survivors[3]));
    for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(survivors[i])) << survivors[i];
}

TEST_F(VideoFolderManagerTest, RemoveRecordingsTakesWholeFilesAndEventsOfTheSpan) {
    const int key = addLocation("disk");
    const uint64_t t0 = kNow - kDay;
    auto at = [&](int seconds) { return t0 + static_cast<uint64_t>(seconds) * kSecond; };
    const std::string before = addRecording(key, at(10), at(20));
    const std::string inside = addRecording(key, at(25), at(35));
    const std::string partly = addRecording(key, at(38), at(45));
    int e[4];
    const int times[4] = {21, 22, 30, 40};
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(QNLib::DB::DBEvent::insertEvent(1, at(times[i]), 3000, std::nullopt, e[i]), 0);

    ASSERT_EQ(manager_->removeRecordings(1, at(22), at(40)), 0);
    EXPECT_TRUE(fs::exists(before));
    EXPECT_FALSE(fs::exists(inside));
    EXPECT_TRUE(fs::exists(partly));
    EXPECT_EQ(sql("SELECT COUNT(*) FROM FILES"), "2");
    // Both bounds are inside the span.
    EXPECT_EQ(sql("SELECT ID FROM EVENTS"), std::to_string(e[0]));
}

TEST_F(VideoFolderManagerTest, MissingLocationFolderIsReportedAndNeverRecreated) {
    QNTest::LogCapture log;
    std::string a, b;
    const int keyA = addLocation("diskA", &a);
    const int keyB = addLocation("diskB", &b);
    manager_->setSpaceHook([&](const std::string& folder, VideoFolderManager::Space& space) {
        space.capacity = 1e12;
        space.available = folder == a ? 9e11 : 5e11;
    });
    int key = 0;
    ASSERT_EQ(manager_->getNextLocationKey(key), 0);
    EXPECT_EQ(key, keyA);

    const fs::path away = root_.path() / "diskA" / "away";
    fs::rename(a, away);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(manager_->getNextLocationKey(key), 0);
        EXPECT_EQ(key, keyB);
    }
    std::string folder;
    EXPECT_EQ(manager_->makeRecordingFolder(keyA, 1, kNow, folder), VideoFolderManager::kLocationMissing);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_EQ(log.count("storage location folder is missing"), 1u);

    QNLib::AutoContainer list = QNLib::Container::create();
    manager_->listLocations(list.get());
    int seen = 0;
    for (int i = 0; i < list->getChildrenCount(); ++i) {
        const QNLib::Container* child = list->getChildAt(i);
        if (child->getParamInt(QNLib::Id, false) != keyA) continue;
        ++seen;
        EXPECT_EQ(child->getParam(QNLib::IsRecording, false), "0");
        EXPECT_EQ(child->getParam(QNLib::Capacity, false), "0.000000");
        EXPECT_EQ(child->getParam(QNLib::Available, false), "0.000000");
    }
    EXPECT_EQ(seen, 1);
    list->releaseChildren(true);

    fs::rename(away, a);
    ASSERT_EQ(manager_->getNextLocationKey(key), 0);
    EXPECT_EQ(key, keyA);
    EXPECT_EQ(manager_->makeRecordingFolder(keyA, 1, kNow, folder), 0);
    EXPECT_EQ(log.count("storage location is back"), 1u);
    EXPECT_EQ(log.count("storage location folder is missing"), 1u);
}

// Another program holding a location's lock (flock(1), as another recorder would): the database's
// recovery leaves that location's marked row alone, the manager neither records nor cleans up
// there and lists it as not recording; once the lock is free, adding the location takes it back.
TEST_F(VideoFolderManagerTest, ALocationAnotherRecorderHoldsIsLeftAlone) {
    QNTest::LogCapture log;
    std::string folder;
    const int key = addLocation("disk", &folder);
    const std::string old = addRecording(key, kNow - 40 * kDay, kNow - 40 * kDay + 60 * kSecond);
    std::string openFolder;
    ASSERT_EQ(manager_->makeRecordingFolder(key, 1, kNow - 60 * kSecond, openFolder), 0);
    const std::string open = openFolder + "/" + QNLib::Storage::recordingFileName(kNow - 60 * kSecond);
    QNTest::writeBytes(open + ".part", tinyMovie());
    QNTest::writeBytes(open.substr(0, open.size() - 4) + ".idx", {1, 2, 3});
    insertRow(key, openFolder, kNow - 60 * kSecond, 0, false);
    manager_.reset();
    const auto before = QNTest::treeSnapshot(folder);

    const std::string lockFile = folder + "/vistrel-storage.lock";
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::setpgid(0, 0);
        ::execlp("flock", "flock", "-o", lockFile.c_str(), "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    struct Reap {
        pid_t pid;
        ~Reap() {
            if (pid <= 0) return;
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reap{holder};
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (QNTest::commandOutput("flock -n " + lockFile + " true; echo $?") != "1" &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(QNTest::commandOutput("flock -n " + lockFile + " true; echo $?"), "1")
        << "flock(1) took no lock";

    QNLib::DB::Database::close();
    ASSERT_EQ(QNLib::DB::Database::create(db_.string()), 0);
    EXPECT_EQ(log.count("recording recovery: storage location used by another recorder"), 1u);
    EXPECT_EQ(QNTest::sqlite(db_, "SELECT COUNT(*) FROM FILES WHERE FLAGS & 2"), "1");

    manager_ = std::make_shared<VideoFolderManager>(cameras_, loop_, "Sorvane4", root_.path().string());
    manager_->setClock([] { return kNow; });
    manager_->setCleanupDoneHook([this] { done_ = true; });
    ASSERT_EQ(manager_->loadLocations(), 0);
    EXPECT_EQ(log.count("is used by another recorder"), 1u);
    int next = 0;
    EXPECT_EQ(manager_->getNextLocationKey(next), VideoFolderManager::kNoRecordingLocation);
    std::string made;
    EXPECT_NE(manager_->makeRecordingFolder(key, 1, kNow, made), 0);
    runCleanup();
    EXPECT_EQ(manager_->removeRecordings(1, 0, kNow), 0);
    QNLib::AutoContainer list = QNLib::Container::create();
    manager_->listLocations(list.get());
    for (int i = 0; i < list->getChildrenCount(); ++i) {
        if (list->getChildAt(i)->getParamInt(QNLib::Id, false) == key) {
            EXPECT_EQ(list->getChildAt(i)->getParam(QNLib::IsRecording, false), "0");
        }
    }
    list->releaseChildren(true);
    // Nothing of the other recorder's changed: files, and the rows of both recordings.
    EXPECT_EQ(QNTest::treeSnapshot(folder), before);
    EXPECT_EQ(QNTest::sqlite(db_, "SELECT COUNT(*) FROM FILES"), "2");
    EXPECT_EQ(log.count("is used by another recorder"), 1u);  // once, not at every look

    ::kill(-holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    reap.pid = -1;
    EXPECT_FALSE(manager_->addLocation(key));
    EXPECT_EQ(manager_->getNextLocationKey(next), 0);
    EXPECT_EQ(next, key);
    runCleanup();
    EXPECT_FALSE(fs::exists(old));
}

// The database's recovery holds each location it worked in until the storage manager has claimed
// it, or until the database is closed: another program (flock(1)) finds the location taken until
// then, and free once this process has let it go.
TEST_F(VideoFolderManagerTest, TheRecoverysClaimEndsWithTheManagersOrWithTheDatabase) {
    std::string folder;
    const int key = addLocation("disk", &folder);
    std::string openFolder;
    ASSERT_EQ(manager_->makeRecordingFolder(key, 1, kNow, openFolder), 0);
    manager_.reset();
    const std::string lockFile = folder + "/vistrel-storage.lock";
    const auto heldHere = [&] {
        return QNTest::commandOutput("flock -n " + lockFile + " true; echo $?") == "1";
    };
    ASSERT_FALSE(heldHere());
    struct Case {
        const char* name;
        std::function<void()> letGo;
    };
    const Case cases[] = {
        {"the database closed", [] { QNLib::DB::Database::close(); }},
        {"the manager's claim, then no manager",
         [&] {
             manager_ =
                 std::make_shared<VideoFolderManager>(cameras_, loop_, "Sorvane4", root_.path().string());
             ASSERT_EQ(manager_->loadLocations(), 0);
             EXPECT_TRUE(heldHere());
             manager_.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A row still marked as being written: the next open's recovery works in the location.
        ASSERT_EQ(QNLib::DB::Database::create(db_.string()), 0);
        insertRow(key, openFolder, kNow, 0, false);
        QNLib::DB::Database::close();
        ASSERT_EQ(QNLib::DB::Database::create(db_.string()), 0);
        EXPECT_TRUE(heldHere());
        c.letGo();
        EXPECT_FALSE(heldHere());
    }
}

TEST_F(VideoFolderManagerTest, LocationsListAddAndRemove) {
    // A mount table that puts one of our folders on its own volume, with an escaped blank, twice.
    const fs::path disk = root_.path() / "disk one";
    const fs::path table = root_.path() / "mounts";
    QNTest::writeText(table, "overlay / overlay rw 0 0\nproc /proc proc rw 0 0\n/dev/sdb1 " +
                                 (root_.path() / "disk\\040one").string() + " ext4 rw 0 0\n/dev/sdb1 " +
                                 (root_.path() / "disk\\040one").string() + " ext4 rw 0 0\n");
    manager_->setMountTable(table.string());
    std::string folder;
    const int key = addLocation("disk one", &folder);
    EXPECT_EQ(folder, (disk / "Sorvane4").string());

    QNLib::AutoContainer list = QNLib::Container::create();
    manager_->listLocations(list.get());
    int seen = 0;
    for (int i = 0; i < list->getChildrenCount(); ++i) {
        const QNLib::Container* child = list->getChildAt(i);
        // The volume holding the location is not offered a second time.
        if (child->getParam(QNLib::Address, false) != folder) continue;
        ++seen;
        EXPECT_EQ(child->getParamInt(QNLib::Id, false), key);
        EXPECT_EQ(child->getParam(QNLib::Name, false), "disk one");
        EXPECT_EQ(child->getParam(QNLib::IsRecording, false), "1");
        EXPECT_GT(child->getParamDouble(QNLib::Capacity, false), 0);
    }
    EXPECT_EQ(seen, 1);
    list->releaseChildren(true);
    EXPECT_EQ(sql("SELECT p.PATH, l.ENABLED FROM PATHS p JOIN LOCATIONS l ON l.PATH_KEY = p.ID"),
              folder + "|1");

    EXPECT_FALSE(manager_->removeLocation(key));
    EXPECT_EQ(sql("SELECT ENABLED FROM LOCATIONS"), "0");
    EXPECT_TRUE(fs::is_directory(folder));  // disabling deletes nothing
    int next = 0;
    EXPECT_EQ(manager_->getNextLocationKey(next), VideoFolderManager::kNoRecordingLocation);

    const auto unknown = manager_->removeLocation(key + 1000);
    EXPECT_EQ(unknown.message(), "unknown location");
    EXPECT_STREQ(unknown.category().name(), "storage");
    EXPECT_EQ(manager_->addLocation(key + 1000).message(), "unknown path key");

    // A fresh manager finds the location in the database.
    auto reloaded = std::make_shared<VideoFolderManager>(cameras_, loop_, "Sorvane4", root_.path().string());
    ASSERT_EQ(reloaded->loadLocations(), 0);
    EXPECT_TRUE(reloaded->hasLocations());
    EXPECT_FALSE(reloaded->addLocation(key));
    EXPECT_EQ(reloaded->getNextLocationKey(next), 0);
    EXPECT_EQ(next, key);
}

TEST(MountTableInput, OddEscapesAndVeryLongLines) {
    QNTest::TempDir dir;
    const fs::path table = dir.path() / "mounts";
    const std::string longName(20000, 'x');
    QNTest::writeText(table,
                      "/dev/sda1 / ext4 rw 0 0\n"
                      "/dev/sdb1 /media/a\\040b\\011c\\134d ext4 rw 0 0\n"
                      "/dev/sdc1 /media/odd\\\\x\\9 xfs rw 0 0\n"
                      "/dev/sdd1 /media/" +
                          longName +
                          " ext4 rw 0 0\n"
                          "server:/x /mnt/nfs nfs4 rw 0 0\n"
                          "tmpfs /run tmpfs rw 0 0\n");
    std::vector<QNLib::Util::MountEntry> entries;
    ASSERT_EQ(QNLib::Util::readMountTable(table.string(), entries), 0);
    const auto volumes = QNLib::Util::volumeMountPoints(entries);
    auto has = [&](const std::string& p) {
        return std::find(volumes.begin(), volumes.end(), p) != volumes.end();
    };
    EXPECT_EQ(volumes.front(), "/");
    EXPECT_TRUE(has("/media/a b\tc\\d"));
    EXPECT_TRUE(has("/mnt/nfs"));
    EXPECT_FALSE(has("/run"));
    // The over-long line is not read as a volume, nor does it hide the lines after it.
    for (const auto& v : volumes) EXPECT_LT(v.size(), 16384u) << v.substr(0, 40);
}

}  // namespace
