// The database's writer thread against the sqlite3 program and a second process that holds the
// database's write lock: what arrives together is one transaction, a write that fails takes no
// other with it, the loop runs on while a write waits, the marked commit keeps its order, and
// closing the database writes what is queued.
#include "QNLib/DB/Sqlite/DatabaseWriter.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <filesystem>
#include <fstream>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace QNLib::DB;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kDay0 = 130646304000000000;  // 2015-01-02 00:00:00 UTC

// Another process with the database's write lock (python's sqlite3), after running statements
// in its transaction; it commits and ends on SIGTERM.
class LockHolder {
public:
    LockHolder(const fs::path& db, const std::vector<std::string>& statements = {}) {
        std::string script =
            "import signal, sqlite3, sys\n"
            "con = sqlite3.connect(sys.argv[1], isolation_level=None, timeout=30)\n"
            "con.execute('BEGIN IMMEDIATE')\n"
            "for s in sys.argv[2:]: con.execute(s)\n"
            "def release(*_):\n"
            "    con.execute('COMMIT'); print('released', flush=True); sys.exit(0)\n"
            "signal.signal(signal.SIGTERM, release)\n"
            "print('locked', flush=True)\n"
            "while True: signal.pause()\n";
        std::vector<std::string> argv = {"/usr/bin/python3", "-c", script, db.string()};
        argv.insert(argv.end(), statements.begin(), statements.end());
        process_ = std::make_unique<QNTest::PeerProcess>(argv);
        locked_ = process_->readLine(30s) == "locked";
    }
    bool locked() const { return locked_; }
    bool release() {
        kill(process_->pid(), SIGTERM);
        return process_->readLine(30s) == "released" && process_->waitExit(30s) == 0;
    }

private:
    std::unique_ptr<QNTest::PeerProcess> process_;
    bool locked_ = false;
};

class DatabaseWriterTest : public testing::Test {
protected:
    void SetUp() override {
        db_ = dir_.path() / "qnnvr.db";
        location_ = (dir_.path() / "disk").string();
        ASSERT_EQ(Database::create(db_.string()), 0);
        ASSERT_EQ(DBLocation::insertPath(location_, pathKey_), 0);
    }
    void TearDown() override { Database::close(); }
    // The sqlite3 program's answer, without its last line end.
    std::string sql(const std::string& text) {
        std::string out =
            QNTest::commandOutput("sqlite3 -cmd '.timeout 10000' '" + db_.string() + "' \"" + text + "\"");
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    static void writeText(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

    FileRecord segment(int channel, uint64_t start) const {
        FileRecord file;
        file.channel = channel;
        file.pathKey = pathKey_;
        file.folder = QNLib::Storage::recordingFolder(location_, channel, start);
        file.start = start;
        return file;
    }
    // Runs the loop's handlers until the condition holds or the deadline passes.
    template <class Condition>
    bool runUntil(Condition condition, std::chrono::seconds deadline = 30s) {
        const auto until = std::chrono::steady_clock::now() + deadline;
        while (!condition() && std::chrono::steady_clock::now() < until) {
            loop_->restart();
            loop_->run_for(10ms);
        }
        return condition();
    }

    QNTest::TempDir dir_;
    fs::path db_;
    std::string location_;
    int pathKey_ = 0;
    std::shared_ptr<boost::asio::io_context> loop_ = std::make_shared<boost::asio::io_context>();
};

// While another process holds the write lock, the writes pile up; once it lets go they go in
// together, and the loop answers meanwhile. The shared connection reads the whole time.
TEST_F(DatabaseWriterTest, WritesThatArriveTogetherShareOneTransaction) {
    LockHolder holder(db_);
    ASSERT_TRUE(holder.locked());
    const DatabaseWriter::Counts before = DatabaseWriter::counts();
    constexpr int kEvents = 200;
    std::vector<int> ids, results(kEvents, 1);
    for (int i = 0; i < kEvents; ++i) {
        int id = 0;
        ASSERT_EQ(DatabaseWriter::insertEvent(1 + i % 4, kDay0 + i * kSecond, 3000, std::nullopt, id, loop_,
                                              [&results, i](int rc) { results[i] = rc; }),
                  0);
        ids.push_back(id);
    }
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_EQ(ids[i], ids[i - 1] + 1);

    // The loop's own work goes on while every write waits for the lock.
    bool ticked = false;
    boost::asio::steady_timer timer(*loop_, 5ms);
    timer.async_wait([&](const boost::system::error_code&) { ticked = true; });
    ASSERT_TRUE(runUntil([&] { return ticked; }));
    for (int rc : results) EXPECT_EQ(rc, 1) << "a result came before the lock was let go";
    std::vector<EventRecord> listed;
    EXPECT_EQ(DBEvent::listEventsFromId(0, 0, listed), 0);
    EXPECT_TRUE(listed.empty());

    ASSERT_TRUE(holder.release());
    ASSERT_TRUE(runUntil([&] { return results.back() != 1; }));
    for (int rc : results) EXPECT_EQ(rc, 0);
    EXPECT_EQ(sql("select count(*), min(ID), max(ID) from EVENTS"),
              std::to_string(kEvents) + "|" + std::to_string(ids.front()) + "|" + std::to_string(ids.back()));
    // The first write was taken alone, before the lock was seen; everything else came together.
    const DatabaseWriter::Counts after = DatabaseWriter::counts();
    EXPECT_EQ(after.writes - before.writes, static_cast<uint64_t>(kEvents));
    EXPECT_LE(after.transactions - before.transactions, 3u);
    EXPECT_EQ(DBEvent::getRecentEvents().size(), static_cast<size_t>(kEvents));
}

// A write that fails (another program took the event's id meanwhile) is rolled back alone; the
// others of its transaction stand.
TEST_F(DatabaseWriterTest, AFailingWriteTakesNoOtherWithIt) {
    int id = 0;
    ASSERT_EQ(DBEvent::insertEvent(1, kDay0, 3000, std::nullopt, id), 0);  // the ids are known now
    LockHolder holder(db_, {"INSERT INTO EVENTS (ID, CHANNEL_KEY, TIME, TYPE) VALUES (" +
                            std::to_string(id + 1) + ", 9, 0, 0)"});
    ASSERT_TRUE(holder.locked());
    int eventResult = 1, fileResult = 1;
    auto row = DatabaseWriter::insertMarkedFile(segment(3, kDay0), loop_, [&](int rc) { fileResult = rc; });
    ASSERT_EQ(DatabaseWriter::insertEvent(1, kDay0, 3000, std::nullopt, id, loop_,
                                          [&](int rc) { eventResult = rc; }),
              0);
    int secondFile = 1;
    auto second = DatabaseWriter::insertMarkedFile(segment(3, kDay0 + kSecond), loop_,
                                                   [&](int rc) { secondFile = rc; });
    ASSERT_TRUE(holder.release());
    ASSERT_TRUE(runUntil([&] { return eventResult != 1 && fileResult != 1 && secondFile != 1; }));
    EXPECT_LT(eventResult, 0);
    EXPECT_EQ(fileResult, 0);
    EXPECT_EQ(secondFile, 0);
    EXPECT_GT(row->id(), 0);
    EXPECT_EQ(second->id(), row->id() + 1);
    EXPECT_EQ(row->insertError(), 0);
    EXPECT_EQ(sql("select count(*) from FILES where FLAGS = 2"), "2");
    EXPECT_EQ(sql("select CHANNEL_KEY from EVENTS where ID = " + std::to_string(id)), "9");
}

// A camera's segments: each row in, committed after its file is finished, in the order given;
// the commit removes the segment's index and clears the mark, as the synchronous commit does.
TEST_F(DatabaseWriterTest, SegmentRowsAreCommittedInOrder) {
    std::vector<std::shared_ptr<DatabaseWriter::SegmentRow>> rows;
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) {
        const uint64_t start = kDay0 + i * 60 * kSecond;
        const FileRecord file = segment(2, start);
        fs::create_directories(file.folder);
        const std::string path = file.folder + "/" + QNLib::Storage::recordingFileName(start);
        writeText(path, std::string(100 + i, 'm'));
        writeText(QNLib::QuickTime::segmentIndexPath(path), "index");
        rows.push_back(DatabaseWriter::insertMarkedFile(file, loop_, {}));
        results.push_back(1);
        DatabaseWriter::commitFile(rows.back(), start, file.folder, start + 60 * kSecond, 100 + i, i % 2 == 1,
                                   loop_, [&results, i](int rc) { results[i] = rc; });
    }
    // A row whose channel went meanwhile: its commit finds no row.
    auto gone = DatabaseWriter::insertMarkedFile(segment(2, kDay0 + 3600 * kSecond), loop_, {});
    DatabaseWriter::removeFile(gone, loop_, {});
    int goneResult = 1;
    DatabaseWriter::commitFile(gone, kDay0 + 3600 * kSecond, segment(2, kDay0).folder, kDay0 + 3660 * kSecond,
                               1, false, loop_, [&](int rc) { goneResult = rc; });
    ASSERT_TRUE(runUntil([&] { return results.back() != 1 && goneResult != 1; }));
    for (int rc : results) EXPECT_EQ(rc, 0);
    EXPECT_EQ(goneResult, kErrNotFound);

    std::vector<FileRecord> listed;
    ASSERT_EQ(RecFileDB::listFiles(2, 0, UINT64_MAX, 0, listed), 0);
    ASSERT_EQ(listed.size(), 5u);
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].id, rows[i]->id());
        EXPECT_EQ(listed[i].size, static_cast<int64_t>(100 + i));
        EXPECT_EQ(listed[i].flags, i % 2 == 1 ? kFileEvent : 0);
        EXPECT_FALSE(fs::exists(QNLib::QuickTime::segmentIndexPath(listed[i].path))) << listed[i].path;
    }
    EXPECT_EQ(sql("select count(*) from FILES"), "5");
}

// Closing the database first writes what is queued, and leaves no "-wal" behind.
TEST_F(DatabaseWriterTest, CloseWritesWhatIsQueued) {
    int id = 0;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(DatabaseWriter::insertEvent(7, kDay0 + i * kSecond, 3000, std::nullopt, id, loop_, {}), 0);
    DatabaseWriter::removeEvents({id}, loop_, {});
    Database::close();
    EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
    EXPECT_EQ(sql("select count(*), max(ID) from EVENTS"), "49|" + std::to_string(id - 1));
    // The next id after a new open follows the highest the database has used, deleted or not.
    ASSERT_EQ(Database::create(db_.string()), 0);
    int next = 0;
    ASSERT_EQ(DBEvent::insertEvent(7, kDay0, 3000, std::nullopt, next), 0);
    EXPECT_EQ(next, id + 1);
}

}  // namespace
