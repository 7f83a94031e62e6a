// The recorder's start on broken files: configurations that do not load (the ".2" copy, then the
// defaults), databases that do not open (the backup, then a new database), files where folders
// are expected. Every case gives a running recorder, a log line, keeps the broken files aside
// and loses no recording file; while a good copy is there, no FILES row either.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/QNTime.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace QNLib;
namespace fs = std::filesystem;

class RecorderFallbackTest : public QNTest::RecorderGraphFixture {
protected:
    std::string sql(const std::string& query) { return QNTest::sqlite(databasePath(), query); }
    std::string videoRoot() const { return storageFolder() + "/Vistrel"; }
    // The recordings below the location (beside them lies the location's lock file).
    std::vector<std::pair<std::string, std::string>> recordingFiles() const {
        return QNTest::treeSnapshot(Storage::videoFolder(videoRoot()));
    }
    std::string rows() {
        return sql("SELECT ID, CHANNEL_KEY, PATH_KEY, START, END, SIZE, FLAGS FROM FILES ORDER BY ID");
    }

    // A recorder that saved twice (Name "before" in the ".2" copy, "after" in the file) and
    // whose database and backup index three recording files on disk.
    void seed() {
        ASSERT_EQ(0, startRecorder());
        recorder_->getConfiguration()->setParam(Name, "before");
        ASSERT_EQ(0, recorder_->save());
        recorder_->getConfiguration()->setParam(Name, "after");
        ASSERT_EQ(0, recorder_->save());
        stopRecorder();
        const std::string location =
            sql("SELECT PATH FROM PATHS JOIN LOCATIONS ON PATH_KEY = PATHS.ID ORDER BY PATHS.ID LIMIT 1");
        const std::string key =
            sql("SELECT PATHS.ID FROM PATHS JOIN LOCATIONS ON PATH_KEY = PATHS.ID ORDER BY PATHS.ID LIMIT 1");
        ASSERT_FALSE(location.empty());
        const uint64_t now = Util::Time::now().getTicks();
        std::string inserts;
        for (int i = 0; i < 3; ++i) {
            const uint64_t start = now - (3 - i) * 60 * kTicksPerSecond;
            const std::string folder = Storage::recordingFolder(location, 1, start);
            const std::string bytes = "recording " + std::to_string(i);
            QNTest::writeText(folder + "/" + Storage::recordingFileName(start), bytes);
            inserts +=
                "INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS) VALUES (1, " +
                key + ", '" + folder + "', " + std::to_string(start) + ", " +
                std::to_string(start + 59 * kTicksPerSecond) + ", " + std::to_string(bytes.size()) + ", 0);";
        }
        sql(inserts);
        // The next start refreshes the backup with the rows.
        ASSERT_EQ(0, startRecorder());
        stopRecorder();
        rows_ = rows();
        files_ = recordingFiles();
        ASSERT_EQ(files_.size(), 3u);
    }
    void expectNoFileLost() { EXPECT_EQ(recordingFiles(), files_); }

    static void truncate(const std::string& path) { fs::resize_file(path, fs::file_size(path) / 2); }
    static void overwrite(const std::string& path) { QNTest::writeText(path, std::string(4096, 'x')); }

    std::string rows_;
    std::vector<std::pair<std::string, std::string>> files_;
};

TEST_F(RecorderFallbackTest, ConfigurationThatDoesNotLoad) {
    struct Case {
        const char* what;
        std::function<void(const std::string& file)> breakIt;
        bool copyLoads;  // else the defaults
        size_t kept;     // broken files kept aside
    };
    const Case cases[] = {
        {"empty, good copy", [](const std::string& f) { QNTest::writeText(f, ""); }, true, 1},
        {"truncated, good copy", [](const std::string& f) { truncate(f); }, true, 1},
        {"foreign, good copy", [](const std::string& f) { QNTest::writeText(f, "<html>no archive</html>"); },
         true, 1},
        {"truncated, copy truncated",
         [](const std::string& f) {
             truncate(f);
             truncate(f + ".2");
         },
         false, 2},
        {"foreign, no copy",
         [](const std::string& f) {
             overwrite(f);
             fs::remove(f + ".2");
         },
         false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataFolder() + "/qn_storage");
        seed();
        c.breakIt(configFile());
        QNTest::LogCapture log;
        ASSERT_EQ(0, startRecorder());
        const Container* root = recorder_->getConfiguration();
        if (c.copyLoads) {
            EXPECT_TRUE(log.contains("loading the previous configuration"));
            EXPECT_EQ(root->getParam(Name, false), "before");
        } else {
            EXPECT_TRUE(log.contains("the defaults are saved"));
            EXPECT_NE(root->getParam(Name, false), "before");
            EXPECT_NE(root->getParam(Name, false), "after");
            EXPECT_EQ(root->getNamedChild(ctSchedules)->getChildrenCount(), 5);
        }
        EXPECT_EQ(keptAside(configFile()).size(), c.kept);
        EXPECT_TRUE(log.contains("configuration that did not load kept as"));
        EXPECT_EQ(mode(configFile()), "600");
        stopRecorder();
        EXPECT_EQ(rows(), rows_);
        expectNoFileLost();
    }
}

TEST_F(RecorderFallbackTest, DatabaseThatDoesNotOpen) {
    // Another process holds the main file under an exclusive lock while the recorder starts.
    int locker = -1;
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        bool backupOpens;
        size_t keptMain, keptBackup;
    };
    const Case cases[] = {
        {"truncated, good backup", [this] { truncate(databasePath()); }, true, 1, 0},
        {"not a database, good backup", [this] { overwrite(databasePath()); }, true, 1, 0},
        {"locked, good backup",
         [this, &locker] {
             const std::string script =
                 "import sqlite3, sys, time\n"
                 "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                 "c.execute('BEGIN EXCLUSIVE')\n"
                 "c.execute('DELETE FROM FILES')\n"
                 "print('READY 1', flush=True)\n"
                 "time.sleep(600)\n";
             ASSERT_NE(0, QNTest::startReadyProcess({"/usr/bin/python3", "-c", script, databasePath()},
                                                    dataFolder() + "/locker.err", std::chrono::seconds(60),
                                                    locker));
         },
         true, 1, 0},
        {"truncated, backup not a database",
         [this] {
             truncate(databasePath());
             overwrite(backupPath());
         },
         false, 1, 1},
        {"a folder in its place, no backup",
         [this] {
             fs::remove(databasePath());
             fs::create_directory(databasePath());
             fs::remove(backupPath());
         },
         false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dataFolder() + "/qn_storage");
        seed();
        c.breakIt();
        QNTest::LogCapture log;
        const int started = startRecorder();
        if (locker > 0) {
            ::kill(locker, SIGTERM);
            ::waitpid(locker, nullptr, 0);
            locker = -1;
        }
        ASSERT_EQ(0, started);
        ASSERT_NE(recorder_->getConfiguration(), nullptr);
        EXPECT_EQ(recorder_->getConfiguration()->getParam(Name, false), "after");
        EXPECT_EQ(keptAside(databasePath()).size(), c.keptMain);
        EXPECT_EQ(keptAside(backupPath()).size(), c.keptBackup);
        stopRecorder();
        if (c.backupOpens) {
            EXPECT_TRUE(log.contains("falling back to the backup database"));
            EXPECT_TRUE(log.contains("database that did not open kept as"));
            EXPECT_EQ(rows(), rows_);
        } else {
            EXPECT_TRUE(log.contains("database moved aside as"));
            EXPECT_EQ(rows(), "");
        }
        EXPECT_EQ(mode(databasePath()), "600");
        expectNoFileLost();
    }
}

// As root no permission stops the recorder: files where folders are expected do.
TEST_F(RecorderFallbackTest, FileWhereAFolderIsExpected) {
    {
        // The recording location: the recorder runs and says it records nothing.
        QNTest::writeText(videoRoot(), "not a folder");
        QNTest::LogCapture log;
        ASSERT_EQ(0, startRecorder());
        EXPECT_TRUE(log.contains("no recording location could be registered"));
        EXPECT_EQ(recorder_->getConfiguration()->getNamedChild(ctSchedules)->getChildrenCount(), 5);
        stopRecorder();
        EXPECT_EQ(QNTest::readText(videoRoot()), "not a folder");
    }
    fs::remove_all(storageFolder());
    {
        // The database folder: nothing can be opened or moved, and the recorder does not start.
        QNTest::writeText(databaseFolder(), "not a folder");
        QNTest::LogCapture log;
        EXPECT_LT(startRecorder(), 0);
        EXPECT_TRUE(log.contains("database cannot be created"));
        stopRecorder();
        EXPECT_EQ(QNTest::readText(databaseFolder()), "not a folder");
    }
}

}  // namespace
