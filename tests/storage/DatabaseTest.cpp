// The database layer against the sqlite3 program: schema and its checks, damaged files, every
// query table, the marked commit's rows, channel removal with its files, users and concurrency.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "QNLib/DB/Sqlite/DBChannel.h"
#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/DBUser.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/QNTime.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace fs = std::filesystem;
using namespace QNLib::DB;
using QNLib::AutoVideoSample;
using testing::HasSubstr;

namespace {

// Times are FILETIME ticks of 100 ns, counted from 1601, so a second is 10,000,000 of them.
constexpr uint64_t kSecond = 10'000'000;
constexpr uint64_t kDay0 = 130646304000000000;  // 2015-01-02 00:00:00 UTC

// Gives each test an open database in a temporary folder with one recording location registered.
// Database is static and shared by the whole process, so a test that leaves it open would hand its
// connection to the next one.
class DatabaseTest : public testing::Test {
protected:
    // A failed ASSERT here makes gtest skip the test body. The path is inserted last because it
    // needs the schema that create makes; its key goes into the rows that addFile writes.
    void SetUp() override {
        folder_ = dir_.path() / "qndb";
        fs::create_directories(folder_);
        db_ = folder_ / "qnnvr.db";
        location_ = (dir_.path() / "disk" / "Sorvane4").string();
        ASSERT_EQ(Database::create(db_.string()), 0);
        ASSERT_EQ(DBLocation::insertPath(location_, pathKey_), 0);
    }
    // Runs before dir_ is destroyed, so the connection is closed while its files still exist.
    void TearDown() override { Database::close(); }
    // The sqlite3 program is a process of its own and sees what was committed, not what this
    // process holds in memory.
    std::string sql(const std::string& text) { return QNTest::sqlite(db_, text); }

    // A committed file of the channel, written to disk with size bytes.
    int64_t addFile(int channel, uint64_t start, uint64_t end, int64_t size = 1000, bool onDisk = false) {
        // Takes the two steps of a real recording: a marked row first, then the commit that sets
        // the end and size and clears the mark. The size goes into the row as given and is not
        // read from the disk; tests that pass 5 match the five bytes of "movie".
        FileRecord file;
        file.channel = channel;
        file.pathKey = pathKey_;
        file.folder = QNLib::Storage::recordingFolder(location_, channel, start);
        file.start = start;
        int64_t id = 0;
        EXPECT_EQ(RecFileDB::insertMarkedFile(file, id), 0);
        if (onDisk) QNTest::writeText(file.folder + "/" + QNLib::Storage::recordingFileName(start), "movie");
        EXPECT_EQ(RecFileDB::commitFile(id, start, file.folder, end, size, false), 0);
        return id;
    }

    QNTest::TempDir dir_;
    fs::path folder_, db_;
    std::string location_;
    int pathKey_ = 0;
};

TEST_F(DatabaseTest, CreateMakesTheSchemaInWalAndCloseRemovesTheWal) {
    const std::string schema = sql(".schema");
    // The space after the name makes it match as a whole, so a longer name with the same beginning
    // does not pass.
    for (const char* table :
         {"DB_SCHEMA", "PATHS", "LOCATIONS", "CHANNELS", "FILES", "EVENTS", "EVENT_IMAGE"})
        EXPECT_THAT(schema, HasSubstr(std::string("CREATE TABLE ") + table + " ")) << table;
    for (const char* index :
         {"FILES_CHANNEL_START", "FILES_CHANNEL_END", "FILES_PATH_START", "EVENTS_CHANNEL_TIME"})
        EXPECT_THAT(schema, HasSubstr(index));
    EXPECT_EQ(sql("PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(sql("SELECT VERSION FROM DB_SCHEMA;"), "1");

    // The log file is there once something has been written. SQLite folds it into the database and
    // deletes it when the last connection closes, which is what the check after close relies on.
    ASSERT_EQ(DBChannel::insertChannel("guid"), 0);
    EXPECT_TRUE(fs::exists(db_.string() + "-wal"));
    Database::close();
    EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
    // create on the existing file keeps its rows
    ASSERT_EQ(Database::create(db_.string()), 0);
    EXPECT_EQ(sql("SELECT GUID FROM CHANNELS;"), "guid");
}

TEST_F(DatabaseTest, SetPathClosesAndTheNextOperationOpensTheNewFileTheSameWay) {
    ASSERT_EQ(DBChannel::insertChannel("on the first"), 0);
    const fs::path other = dir_.path() / "backup" / "qnnvr.db";
    // The folder is made here, because SQLite creates a database file but not the folders above
    // it.
    fs::create_directories(other.parent_path());
    Database::setPath(other.string());
    EXPECT_EQ(Database::getPath(), other.string());
    EXPECT_EQ(Database::getEventFolder(), (other.parent_path() / "Events").string());
    // The first file's log is gone, which shows that setPath closed the old connection and did not
    // just note the new path.
    EXPECT_FALSE(fs::exists(db_.string() + "-wal"));
    EXPECT_FALSE(fs::exists(other));  // not opened by setPath

    // This insert opens the new file, with its schema and journal mode made on the way, although
    // the test has not called create for it.
    ASSERT_EQ(DBChannel::insertChannel("on the second"), 0);
    EXPECT_EQ(QNTest::sqlite(other, "PRAGMA journal_mode;"), "wal");
    EXPECT_EQ(QNTest::sqlite(other, "SELECT GUID FROM CHANNELS;"), "on the second");
    EXPECT_EQ(sql("SELECT GUID FROM CHANNELS;"), "on the first");
}

// A database prepared by the sqlite3 program, then opened by create.
struct SchemaCase {
    const char* name;
    // A leading "OWN;" stands for the text of kOwnTables; what follows it is run after those
    // tables exist.
    const char* script;
    int result;  // 0, or the expected code (kErrSchema)
    // Read for accepted databases only; the refused cases leave it empty.
    const char* versionAfter;
};

// Does not derive from DatabaseTest, whose SetUp would create a valid database before the test
// could prepare its own.
class SchemaCheck : public testing::TestWithParam<SchemaCase> {
protected:
    void TearDown() override { Database::close(); }
    QNTest::TempDir dir_;
};

// Six of the seven tables that the test counts. DB_SCHEMA is left out so that a script can add it
// with the version rows it wants, or not at all.
constexpr const char* kOwnTables =
    "CREATE TABLE PATHS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PATH TEXT NOT NULL UNIQUE);"
    "CREATE TABLE LOCATIONS (PATH_KEY INTEGER PRIMARY KEY, ENABLED INTEGER NOT NULL DEFAULT 1);"
    "CREATE TABLE CHANNELS (ID INTEGER PRIMARY KEY AUTOINCREMENT, GUID TEXT NOT NULL UNIQUE);"
    "CREATE TABLE FILES (ID INTEGER PRIMARY KEY AUTOINCREMENT, CHANNEL_KEY INTEGER NOT NULL, PATH_KEY "
    "INTEGER NOT "
    "NULL, FOLDER TEXT NOT NULL, START INTEGER NOT NULL, END INTEGER NOT NULL, SIZE INTEGER NOT NULL, FLAGS "
    "INTEGER "
    "NOT NULL DEFAULT 0);"
    "CREATE TABLE EVENTS (ID INTEGER PRIMARY KEY AUTOINCREMENT, CHANNEL_KEY INTEGER NOT NULL, TIME INTEGER "
    "NOT NULL, "
    "TYPE INTEGER NOT NULL, OVERLAY TEXT);"
    "CREATE TABLE EVENT_IMAGE (EVENT_KEY INTEGER PRIMARY KEY, IMAGE BLOB);"
    "INSERT INTO CHANNELS (GUID) VALUES ('kept');";

TEST_P(SchemaCheck, CreatesWhatIsMissingOrRefusesWithTheFileUntouched) {
    const fs::path db = dir_.path() / "qnnvr.db";
    std::string script = GetParam().script;
    // find gives 0 only when the script begins with the marker; substr(4) then drops its four
    // characters. For "OWN;" alone nothing is left and the tables stand by themselves.
    if (script.find("OWN;") == 0) script = kOwnTables + script.substr(4);
    QNTest::sqlite(db, script);
    // Taken of the whole folder after the sqlite3 program is done, so what differs later comes
    // from the calls to Database.
    const auto before = QNTest::treeSnapshot(dir_.path());
    QNTest::LogCapture log;

    EXPECT_EQ(Database::create(db.string()), GetParam().result);
    // Closed before anything is compared, after a refused create as well, so the comparison shows
    // the state that a user of the file would find.
    Database::close();
    if (GetParam().result != 0) {
        EXPECT_EQ(QNTest::treeSnapshot(dir_.path()), before);
        EXPECT_TRUE(log.contains("database: ")) << "no log line";
        return;
    }
    EXPECT_EQ(QNTest::sqlite(db, "SELECT VERSION FROM DB_SCHEMA;"), GetParam().versionAfter);
    // Seven means that the missing tables were added beside the existing ones. The USERS table of
    // the older database is not in the list, so it does not raise the count.
    EXPECT_EQ(
        QNTest::sqlite(db,
                       "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name IN ('DB_SCHEMA',"
                       "'PATHS','LOCATIONS','CHANNELS','FILES','EVENTS','EVENT_IMAGE');"),
        "7");
    EXPECT_EQ(QNTest::sqlite(db, "PRAGMA integrity_check;"), "ok");
}

// Accepted are a file without these tables, one with them but no version, and version 1. Refused
// are a higher version, a version table with no row or two rows, and tables whose names match but
// whose columns do not. The names become part of the test names, so they have to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Databases, SchemaCheck,
    testing::Values(
        SchemaCase{"OlderDatabaseWithUsersOnly",
                   "CREATE TABLE USERS (A INTEGER, B INTEGER, C TEXT, D TEXT, E TEXT, F TEXT);"
                   "INSERT INTO USERS VALUES (1, 0, 'admin', '', 'hash', 'Admin');",
                   0, "1"},
        SchemaCase{"OwnTablesWithoutSchemaTable", "OWN;", 0, "1"},
        SchemaCase{"Version1",
                   "OWN;CREATE TABLE DB_SCHEMA (VERSION INTEGER NOT NULL); INSERT INTO DB_SCHEMA VALUES (1);",
                   0, "1"},
        SchemaCase{"Version2",
                   "OWN;CREATE TABLE DB_SCHEMA (VERSION INTEGER NOT NULL); INSERT INTO DB_SCHEMA VALUES (2);",
                   kErrSchema, ""},
        SchemaCase{
            "TwoVersionRows",
            "OWN;CREATE TABLE DB_SCHEMA (VERSION INTEGER NOT NULL); INSERT INTO DB_SCHEMA VALUES (1), (1);",
            kErrSchema, ""},
        SchemaCase{"EmptySchemaTable", "OWN;CREATE TABLE DB_SCHEMA (VERSION INTEGER NOT NULL);", kErrSchema,
                   ""},
        SchemaCase{
            "FilesWithOtherColumns",
            "CREATE TABLE FILES (ID INTEGER PRIMARY KEY, NAME TEXT); INSERT INTO FILES VALUES (1, 'x');",
            kErrSchema, ""},
        SchemaCase{"SchemaTableWithOtherColumns",
                   "OWN;CREATE TABLE DB_SCHEMA (V TEXT); INSERT INTO DB_SCHEMA VALUES ('1');", kErrSchema,
                   ""},
        SchemaCase{"EventsMissingAColumn",
                   "CREATE TABLE EVENTS (ID INTEGER PRIMARY KEY AUTOINCREMENT, CHANNEL_KEY INTEGER NOT NULL,"
                   " TIME INTEGER NOT NULL, TYPE INTEGER NOT NULL);",
                   kErrSchema, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, OlderUsersAreReadByColumnPosition) {
    // The column names differ from the record's fields on purpose, as the position decides: id,
    // role, name, device token, password hash, friendly name. The second row has NULL in two text
    // columns; the check below expects an empty friendly name from it.
    sql("CREATE TABLE USERS (uid INTEGER, level INTEGER, login TEXT, tok TEXT, pw TEXT, display TEXT);"
        "INSERT INTO USERS VALUES (3, 1, 'anna', 'T0', 'aGFzaA==', 'Anna B'), (4, 0, 'root', NULL, 'x', "
        "NULL);");
    std::vector<UserRecord> users;
    ASSERT_EQ(DBUser::listUsers(users), 0);
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(users[0].id, 3);
    EXPECT_EQ(users[0].role, 1);
    EXPECT_EQ(users[0].name, "anna");
    EXPECT_EQ(users[0].deviceToken, "T0");
    EXPECT_EQ(users[0].passwordHash, "aGFzaA==");
    EXPECT_EQ(users[0].friendlyName, "Anna B");
    EXPECT_EQ(users[1].name, "root");
    EXPECT_EQ(users[1].friendlyName, "");
}

TEST_F(DatabaseTest, UsersWithoutTableOrWithFewColumnsAreAnEmptyList) {
    // Starts with one element, so an empty list afterwards shows that listUsers cleared it and did
    // not just add nothing.
    std::vector<UserRecord> users(1);
    {
        QNTest::LogCapture log;
        EXPECT_EQ(DBUser::listUsers(users), 0);
        EXPECT_TRUE(users.empty());
        EXPECT_TRUE(log.contains("no USERS table"));
    }
    // Five columns are one fewer than the six that are read by position. This still counts as
    // success with an empty list, and the log tells the two cases apart.
    sql("CREATE TABLE USERS (a, b, c, d, e); INSERT INTO USERS VALUES (1, 2, 3, 4, 5);");
    QNTest::LogCapture log;
    EXPECT_EQ(DBUser::listUsers(users), 0);
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(log.contains("fewer columns"));
}

TEST(PasswordHash, MatchesTheStoredFormat) {
    // An empty password, a plain one, and one with spaces and letters that take two bytes in
    // UTF-8, so a hash over characters instead of bytes would differ.
    for (const std::string password : {"", "admin", "pässwörd with spaces"}) {
        // The expected value is computed by Python, independently of the code under test: MD5 over
        // a fixed text, the password and a second fixed text, then base64.
        const QNTest::CommandResult reference = QNTest::runCommand(
            {"/usr/bin/python3", "-c",
             "import base64, hashlib, sys; print(base64.b64encode(hashlib.md5(b'plum jar ten vows' + "
             "sys.argv[1].encode() + b'pwotregvnlx382TJBWQMLPAXZEYUHR;GDKF').digest()).decode())",
             password});
        ASSERT_EQ(reference.exitCode, 0) << reference.err;
        // print ends its output with a newline, hence the one added here.
        EXPECT_EQ(DBUser::hashPassword(password) + "\n", reference.out) << password;
        // MD5 gives 16 bytes, and base64 turns each started group of 3 into 4 characters: 6
        // groups, 24 characters.
        EXPECT_EQ(DBUser::hashPassword(password).size(), 24u);
    }
}

TEST_F(DatabaseTest, ChannelKeysAndEventIdsAreNotReusedAfterDeleteAndVacuum) {
    ASSERT_EQ(DBChannel::insertChannel("a"), 0);
    ASSERT_EQ(DBChannel::insertChannel("b"), 0);
    // GUID is UNIQUE, so the second "a" fails. SQLite's codes are reported as kErrSqliteBase minus
    // the code, here 19.
    EXPECT_EQ(DBChannel::insertChannel("a"), kErrSqliteBase - 19);  // SQLITE_CONSTRAINT
    int a = 0, b = 0, missing = 77;
    ASSERT_EQ(DBChannel::getChannelKey("a", a), 0);
    ASSERT_EQ(DBChannel::getChannelKey("b", b), 0);
    EXPECT_EQ(DBChannel::getChannelKey("none", missing), kErrNotFound);
    // A key that is not found leaves the output argument as it was.
    EXPECT_EQ(missing, 77);
    int eventA = 0, eventB = 0;
    ASSERT_EQ(DBEvent::insertEvent(a, kDay0, 3000, std::nullopt, eventA), 0);
    ASSERT_EQ(DBEvent::insertEvent(b, kDay0, 3000, std::nullopt, eventB), 0);

    // The argument lists the channels to keep, so b goes together with its event.
    ASSERT_EQ(Database::removeUnusedChannels({a}), 0);
    EXPECT_EQ(sql("SELECT GUID FROM CHANNELS;"), "a");
    EXPECT_EQ(sql("SELECT ID FROM EVENTS;"), std::to_string(eventA));

    ASSERT_EQ(DBChannel::insertChannel("c"), 0);
    int eventC = 0;
    ASSERT_EQ(DBEvent::insertEvent(a, kDay0, 3000, std::nullopt, eventC), 0);
    // b had the highest key and is gone, yet c gets the next one: with a = 1 and b = 2, c is 3.
    // AUTOINCREMENT remembers the highest key ever used; a plain rowid would hand out 2 again, and
    // rows or files left from b would then belong to c.
    EXPECT_EQ(sql("SELECT ID FROM CHANNELS WHERE GUID = 'c';"), std::to_string(b + 1));
    EXPECT_EQ(eventC, eventB + 1);
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok");
}

// Channels that only left rows behind (their CHANNELS row gone) are listed too: whoever keeps
// "every other channel" must keep those.
TEST_F(DatabaseTest, ListChannelKeysGivesChannelsAndKeysLeftInFilesAndEvents) {
    // The old content has to be replaced, not added to.
    std::vector<int> keys{42};
    ASSERT_EQ(DBChannel::listChannelKeys(keys), 0);
    EXPECT_TRUE(keys.empty());
    ASSERT_EQ(DBChannel::insertChannel("a"), 0);
    ASSERT_EQ(DBChannel::insertChannel("b"), 0);
    int a = 0, b = 0, event = 0;
    ASSERT_EQ(DBChannel::getChannelKey("a", a), 0);
    ASSERT_EQ(DBChannel::getChannelKey("b", b), 0);
    // Channel 9 has a file and channel 7 an event, and neither has a row in CHANNELS.
    addFile(9, kDay0, kDay0 + kSecond);
    ASSERT_EQ(DBEvent::insertEvent(7, kDay0, 3000, std::nullopt, event), 0);
    addFile(a, kDay0, kDay0 + kSecond);
    ASSERT_EQ(DBChannel::listChannelKeys(keys), 0);
    // The keys come in ascending order and once each, although a is found both in CHANNELS and in
    // FILES.
    EXPECT_EQ(keys, (std::vector<int>{a, b, 7, 9}));

    ASSERT_EQ(Database::removeUnusedChannels({a, 9}), 0);
    ASSERT_EQ(DBChannel::listChannelKeys(keys), 0);
    // Channel 9 was kept by its key alone. b and 7 are gone, so events without a channel row are
    // cleared as well.
    EXPECT_EQ(keys, (std::vector<int>{a, 9}));
}

// Events of channel 1 at kDay0 + k seconds, k = 0..9; the span in seconds since 2001.
struct EventSpanCase {
    const char* name;
    // 0 stands for no limit, a positive count for that many from the start of the span, a negative
    // one for that many from its end, still in ascending order.
    int count;
    double from, to;  // seconds after kDay0; infinities are open ends
    std::vector<int> expected;
};

// WithParamInterface adds just the parameter. TestWithParam would bring in testing::Test a second
// time beside the one in DatabaseTest.
class EventSpans : public DatabaseTest, public testing::WithParamInterface<EventSpanCase> {};

double reftime(uint64_t ticks) {
    return QNLib::filetimeToAbsoluteTime(ticks);
}

TEST_P(EventSpans, ListEventsCountsAndHalfOpenBounds) {
    for (int k = 0; k < 10; ++k) {
        int id = 0;
        // Two types take turns, so a listing that filtered by type would lose events. Channel 2
        // gets events at the same times, which have to stay out of channel 1's list.
        ASSERT_EQ(DBEvent::insertEvent(1, kDay0 + k * kSecond, 3000 + k % 2, std::nullopt, id), 0);
        ASSERT_EQ(DBEvent::insertEvent(2, kDay0 + k * kSecond, 3000, std::nullopt, id), 0);
    }
    const EventSpanCase& c = GetParam();
    // Infinite bounds are passed on as they are; finite ones are moved from seconds after kDay0 to
    // the scale of reftime.
    auto bound = [](double seconds) { return std::isinf(seconds) ? seconds : reftime(kDay0) + seconds; };
    std::vector<EventRecord> events;
    ASSERT_EQ(DBEvent::listEvents(1, c.count, events, bound(c.from), bound(c.to)), 0);
    std::vector<int> seconds;
    for (const EventRecord& e : events) {
        EXPECT_EQ(e.channel, 1);
        // Turns the time back into k, the event's second: 3 * kSecond after kDay0 gives 3.
        seconds.push_back(static_cast<int>((e.time - kDay0) / kSecond));
    }
    EXPECT_EQ(seconds, c.expected);
}

const double kInf = HUGE_VAL;
// The span is applied before the count: seconds 2 to 5 hold the events 2, 3 and 4, and the last
// two of those are 3 and 4. A span with equal or reversed bounds is empty and not an error.
INSTANTIATE_TEST_SUITE_P(
    Spans, EventSpans,
    testing::Values(EventSpanCase{"All", 0, 0, 10, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                    EventSpanCase{"FirstThree", 3, 0, 10, {0, 1, 2}},
                    EventSpanCase{"LastFiveAscending", -5, 0, 10, {5, 6, 7, 8, 9}},
                    EventSpanCase{"FromIncludedToExcluded", 0, 2, 5, {2, 3, 4}},
                    EventSpanCase{"LastTwoOfASpan", -2, 2, 5, {3, 4}},
                    EventSpanCase{"OpenEnds", 0, -kInf, kInf, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
                    EventSpanCase{"EmptySpan", 0, 5, 5, {}}, EventSpanCase{"ReversedSpan", 0, 6, 2, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(DatabaseTest, EventBoundsRoundToTheSameTick) {
    // 1234567 ticks are 123.4567 ms. As seconds since 2001 the time is about 441,849,600, where
    // neighbouring doubles lie about 60 ns apart. That is finer than a tick, so rounding to the
    // nearest tick finds this one again, while cutting off could land on the one before.
    const uint64_t odd = kDay0 + 1234567;  // not on a millisecond
    int id = 0;
    ASSERT_EQ(DBEvent::insertEvent(1, odd, 3000, std::string("{\"rects\":[]}"), id), 0);
    std::vector<EventRecord> events;
    ASSERT_EQ(DBEvent::listEvents(1, 0, events, reftime(odd), reftime(odd) + 1), 0);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].time, odd);
    EXPECT_EQ(events[0].overlay, std::optional<std::string>("{\"rects\":[]}"));
    // The same value as the upper bound leaves the event out. With the query above, where it is
    // the lower bound, two adjoining spans give an event exactly once.
    ASSERT_EQ(DBEvent::listEvents(1, 0, events, reftime(odd) - 1, reftime(odd)), 0);
    EXPECT_TRUE(events.empty());
    // NaN compares false with everything, so it is refused as an argument and does not pass for an
    // empty span.
    EXPECT_EQ(DBEvent::listEvents(1, 0, events, std::nan(""), 0), kErrBadArgument);
}

TEST_F(DatabaseTest, EventsFromIdAndNewest) {
    std::vector<int> ids;
    for (int k = 0; k < 25; ++k) {
        int id = 0;
        // Channels 1, 2 and 3 take turns, which gives channel 1 the nine events k = 0, 3, ..., 24.
        // An overlay goes to odd k, so the 13 even ones from 0 to 24 have NULL.
        ASSERT_EQ(DBEvent::insertEvent(1 + k % 3, kDay0 + k * kSecond, 3000,
                                       k % 2 ? std::optional<std::string>("o") : std::nullopt, id),
                  0);
        ids.push_back(id);
    }
    EXPECT_EQ(sql("SELECT count(*) FROM EVENTS WHERE OVERLAY IS NULL;"), "13");
    auto idsOf = [](const std::vector<EventRecord>& events) {
        std::vector<int> out;
        for (const EventRecord& e : events) out.push_back(e.id);
        return out;
    };
    std::vector<EventRecord> events;
    ASSERT_EQ(DBEvent::listEventsFromId(0, 0, events), 0);
    EXPECT_EQ(idsOf(events), ids);
    // A positive first argument is an id, itself included, and the count applies: ids[4], ids[5]
    // and ids[6].
    ASSERT_EQ(DBEvent::listEventsFromId(ids[4], 3, events), 0);
    EXPECT_EQ(idsOf(events), std::vector<int>(ids.begin() + 4, ids.begin() + 7));
    // A negative first argument asks for that many of the newest events: 25 - 20 = 5, so the list
    // runs from ids[5] to the end.
    ASSERT_EQ(DBEvent::listEventsFromId(-20, 3, events), 0);  // count is not used
    EXPECT_EQ(idsOf(events), std::vector<int>(ids.begin() + 5, ids.end()));
    // -INT_MIN does not fit into an int, so this value tests the negation. It asks for more events
    // than there are and gets all of them.
    ASSERT_EQ(DBEvent::listEventsFromId(INT_MIN, 0, events), 0);
    EXPECT_EQ(idsOf(events), ids);
    EXPECT_FALSE(events[0].overlay);
    EXPECT_EQ(events[1].overlay, std::optional<std::string>("o"));

    EXPECT_EQ(DBEvent::getRecentEvents().size(), 25u);
    // The remembered events are dropped as a whole, those of channels 2 and 3 too, while the table
    // loses just channel 1's nine: 25 - 9 = 16.
    ASSERT_EQ(DBEvent::deleteEvents(1, 0, UINT64_MAX), 0);
    EXPECT_TRUE(DBEvent::getRecentEvents().empty());
    EXPECT_EQ(sql("SELECT count(*) FROM EVENTS WHERE CHANNEL_KEY = 1;"), "0");
    EXPECT_EQ(sql("SELECT count(*) FROM EVENTS;"), "16");
}

TEST_F(DatabaseTest, TwoThreadsInsertEventsAtOnce) {
    constexpr int kPerThread = 600;
    // Atomic because both threads count in it. The result is checked after the joins, on the
    // test's own thread.
    std::atomic<int> failures{0};
    auto insert = [&](int channel) {
        for (int k = 0; k < kPerThread; ++k) {
            int id = 0;
            // Times one tick apart keep the rows distinct within a channel, and both threads use
            // the same times.
            if (DBEvent::insertEvent(channel, kDay0 + k, 3000, std::nullopt, id) != 0 || id <= 0) ++failures;
        }
    };
    std::thread one(insert, 1), two(insert, 2);
    one.join();
    two.join();
    EXPECT_EQ(failures.load(), 0);
    // The sqlite3 program separates columns with "|". Equal counts mean that no id was given out
    // twice.
    EXPECT_EQ(sql("SELECT count(*), count(DISTINCT ID) FROM EVENTS;"), "1200|1200");
    const auto recent = DBEvent::getRecentEvents();
    // 1200 events went in, so the oldest 200 have been dropped from memory; the table still has
    // them.
    EXPECT_EQ(recent.size(), 1000u);  // bounded, newest kept
    EXPECT_EQ(recent.back().id, 1200);
}

// A JPEG picture made by ffmpeg.
std::vector<uint8_t> smallJpeg(const fs::path& folder) {
    // The picture stays in the folder as red.jpg, which the picture test reads again from SQL.
    // Callers that compare directory snapshots have to take the first one after this call.
    const fs::path out = folder / "red.jpg";
    const auto r = QNTest::runCommand({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                       "color=c=red:s=32x24", "-frames:v", "1", out.string()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return QNTest::readBytes(out);
}

TEST_F(DatabaseTest, EventPicturesAreNamedByTheirIdAlone) {
    const std::vector<uint8_t> jpeg = smallJpeg(dir_.path());
    const AutoVideoSample picture = QNLib::createJpegSampleFromBuffer(jpeg.data(), jpeg.size());
    ASSERT_TRUE(picture);
    // The subfolder is the id divided by 100000: 7 goes to 0/7.jpg and 100000, the first id of the
    // next folder, to 1/100000.jpg.
    for (int id : {7, 100000}) {
        ASSERT_EQ(DBEvent::saveEventImage(id, picture), 0);
        const fs::path file =
            folder_ / "Events" / std::to_string(id / 100000) / (std::to_string(id) + ".jpg");
        EXPECT_EQ(QNTest::readBytes(file), jpeg);
        AutoVideoSample loaded;
        ASSERT_EQ(DBEvent::loadEventImage(id, loaded), 0);
        ASSERT_TRUE(loaded);
        // The bytes come back exactly as stored, so the picture is not encoded a second time.
        EXPECT_EQ(std::vector<uint8_t>(loaded->getData(), loaded->getData() + loaded->getSize()), jpeg);
    }
    // Taken after the valid saves; the refused ones below may leave no file and no folder behind.
    const auto before = QNTest::treeSnapshot(dir_.path());
    // Ids start at 1. INT_MIN is among the bad ones because its sign cannot be turned round in an
    // int.
    for (int id : {0, -1, -100000, INT_MIN}) {
        AutoVideoSample out;
        EXPECT_EQ(DBEvent::saveEventImage(id, picture), kErrBadArgument) << id;
        EXPECT_EQ(DBEvent::loadEventImage(id, out), kErrBadArgument) << id;
        EXPECT_FALSE(out);
    }
    QNTest::LogCapture log;
    const AutoVideoSample empty = QNLib::VideoSample::create(QNLib::stJPEG, 0, 0, {});
    // Holds valid JPEG bytes under the PNG type, so the type alone has to refuse it. The other two
    // are a null pointer and a sample without data.
    const AutoVideoSample png = QNLib::VideoSample::create(QNLib::stPNG, 32, 24, jpeg);
    for (const AutoVideoSample& bad : {AutoVideoSample(), empty, png})
        EXPECT_EQ(DBEvent::saveEventImage(8, bad), DBEvent::kErrInvalidSample);
    EXPECT_TRUE(log.contains("invalid sample"));
    EXPECT_EQ(QNTest::treeSnapshot(dir_.path()), before);

    AutoVideoSample none;
    // With neither a file nor a row for the id the result is kErrNotFound. The row inserted next
    // is enough to load a picture, with no file written.
    EXPECT_EQ(DBEvent::loadEventImage(9, none), kErrNotFound);
    // An older database's picture, kept in EVENT_IMAGE.
    sql("INSERT INTO EVENT_IMAGE VALUES (9, readfile('" + (dir_.path() / "red.jpg").string() + "'));");
    ASSERT_EQ(DBEvent::loadEventImage(9, none), 0);
    EXPECT_EQ(none->getSize(), static_cast<int>(jpeg.size()));
}

TEST_F(DatabaseTest, MarkedCommitRowsStepByStep) {
    FileRecord file;
    file.channel = 4;
    file.pathKey = pathKey_;
    file.start = kDay0 + 5 * kSecond;
    file.folder = QNLib::Storage::recordingFolder(location_, 4, file.start);
    file.flags = kFileEvent;
    int64_t id = 0;
    ASSERT_EQ(RecFileDB::insertMarkedFile(file, id), 0);
    const std::string row =
        "SELECT START, END, SIZE, FLAGS FROM FILES WHERE ID = " + std::to_string(id) + ";";
    // Until the commit the end equals the start and the size is 0. The flags 3 are the event flag,
    // 1, plus the being-written mark, 2.
    EXPECT_EQ(sql(row), std::to_string(file.start) + "|" + std::to_string(file.start) + "|0|3");
    std::vector<FileRecord> files;
    ASSERT_EQ(RecFileDB::listFiles(4, 0, UINT64_MAX, 0, files), 0);
    EXPECT_TRUE(files.empty());  // being written: not listed

    // The name was taken: START moved on by a tick, the index of the first name removed.
    const uint64_t moved = file.start + 1;
    const std::string firstName = file.folder + "/" + QNLib::Storage::recordingFileName(file.start);
    // The index lies under the name built from the row's first START. The commit has to work that
    // name out before it overwrites START, or the file would be left behind.
    QNTest::writeText(firstName + ".part.idx", "index");
    ASSERT_EQ(RecFileDB::commitFile(id, moved, file.folder, moved + 60 * kSecond, 123456, true), 0);
    // The mark 2 is gone and the event flag 1 stays.
    EXPECT_EQ(sql(row), std::to_string(moved) + "|" + std::to_string(moved + 60 * kSecond) + "|123456|1");
    EXPECT_FALSE(fs::exists(firstName + ".part.idx"));
    ASSERT_EQ(RecFileDB::listFiles(4, 0, UINT64_MAX, 0, files), 0);
    ASSERT_EQ(files.size(), 1u);
    // The path is built from the START in the row, so it follows the move to the new name.
    EXPECT_EQ(files[0].path, file.folder + "/" + QNLib::Storage::recordingFileName(moved));
    EXPECT_EQ(files[0].flags, kFileEvent);

    // An id without a row is reported, not passed over as an update of nothing.
    EXPECT_EQ(RecFileDB::commitFile(id + 100, moved, file.folder, moved, 1, false), kErrNotFound);
    ASSERT_EQ(RecFileDB::removeFile(id), 0);
    EXPECT_EQ(sql("SELECT count(*) FROM FILES;"), "0");
}

// The index file goes while the database lock is free: another thread's query, started at that
// moment, is answered before the removal is done.
TEST_F(DatabaseTest, CommitRemovesTheIndexWithoutHoldingTheDatabase) {
    // The index has to go before the row loses its mark, which the query inside the hook checks as
    // well.
    FileRecord file;
    file.channel = 4;
    file.pathKey = pathKey_;
    file.start = kDay0 + 7 * kSecond;
    file.folder = QNLib::Storage::recordingFolder(location_, 4, file.start);
    int64_t id = 0;
    ASSERT_EQ(RecFileDB::insertMarkedFile(file, id), 0);
    const std::string index = file.folder + "/" + QNLib::Storage::recordingFileName(file.start) + ".part.idx";
    QNTest::writeText(index, "index");

    int removals = 0;
    bool answered = false;
    std::future<bool> other;  // outlives the commit: a query held up by it ends after it
    QNLib::QuickTime::SegmentFileTestHooks hooks;
    hooks.removingIndex = [&](const std::string& path) {
        ++removals;
        EXPECT_EQ(path, index);
        // The query runs on a thread of its own, because a lock held by the committing thread can
        // only be noticed from another one. It expects the row with its mark still set: at this
        // moment the commit has not changed it yet.
        other = std::async(std::launch::async, [id] {
            FileRecord row;
            return RecFileDB::getFile(id, row) == 0 && (row.flags & kFileBeingWritten) != 0;
        });
        // Held under the lock, the query would wait for the commit, and so past any deadline.
        answered = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready && other.get();
    };
    QNLib::QuickTime::setSegmentFileTestHooks(hooks);
    const int rc = RecFileDB::commitFile(id, file.start, file.folder, file.start + 60 * kSecond, 1000, false);
    // The hooks are shared by the process and capture this test's locals by reference. They are
    // cleared before the first ASSERT can leave the function.
    QNLib::QuickTime::setSegmentFileTestHooks({});
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(answered) << "the database was held while the index was removed";
    EXPECT_FALSE(fs::exists(index));
    EXPECT_EQ(sql("SELECT END, SIZE, FLAGS FROM FILES WHERE ID = " + std::to_string(id) + ";"),
              std::to_string(file.start + 60 * kSecond) + "|1000|0");
}

// Files of channel 5 around the window [W, W + 100 s).
struct FileSpan {
    const char* name;
    // Both relative to kW, and negative before it.
    int64_t start, end;  // seconds from W
};
// Noon, so that the file running from three hours before to three hours after stays within one
// day.
constexpr uint64_t kW = kDay0 + 12 * 3600 * kSecond;
// One file for each way to meet the window: touching it from outside at either end, covering it,
// lying within it, and crossing one edge.
const FileSpan kSpans[] = {
    {"EndsAtFrom", -60, 0}, {"StartsAtTo", 100, 160}, {"SpansTheWindow", -3 * 3600, 3 * 3600},
    {"Inside", 10, 70},     {"EndsInside", -30, 30},  {"StartsInside", 90, 150},
};

TEST_F(DatabaseTest, ListFilesGivesTheOverlapAsAnIndexRange) {
    // Lets the checks speak of names, since the ids follow the order of insertion and the lists
    // follow the start times.
    std::map<int64_t, const FileSpan*> byId;
    int64_t size = 0;  // 100, 200, ... in table order
    // size grows inside the call, so the files get 100 to 600 in table order: EndsAtFrom has 100
    // and StartsInside 600.
    for (const FileSpan& span : kSpans)
        byId[addFile(5, kW + span.start * kSecond, kW + span.end * kSecond, size += 100)] = &span;
    addFile(6, kW, kW + 60 * kSecond);  // another channel
    // Overlaps the window but is still being written, so it has to be missing from the lists and
    // sums below.
    FileRecord marked;
    marked.channel = 5;
    marked.pathKey = pathKey_;
    marked.start = kW + 20 * kSecond;
    marked.folder = QNLib::Storage::recordingFolder(location_, 5, marked.start);
    int64_t markedId = 0;
    ASSERT_EQ(RecFileDB::insertMarkedFile(marked, markedId), 0);

    // Twice: the longest duration is kept by the layer and read again at open.
    for (int round = 0; round < 2; ++round) {
        std::vector<FileRecord> files;
        // A file that ends at W or starts at W + 100 s only touches the window and is left out.
        // The other four come by start time: -3 h, -30 s, 10 s, 90 s.
        ASSERT_EQ(RecFileDB::listFiles(5, kW, kW + 100 * kSecond, 0, files), 0);
        std::vector<std::string> names;
        for (const FileRecord& f : files) names.push_back(byId.at(f.id)->name);
        EXPECT_EQ(names,
                  (std::vector<std::string>{"SpansTheWindow", "EndsInside", "Inside", "StartsInside"}));
        // With a limit of 1 the earliest start is kept, the file that began three hours before the
        // window.
        ASSERT_EQ(RecFileDB::listFiles(5, kW, kW + 100 * kSecond, 1, files), 0);
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].path, QNLib::Storage::recordingFilePath(location_, 5, kW - 3 * 3600 * kSecond));
        // Makes the second round open the database again, so its result cannot rest on what the
        // first connection held in memory.
        Database::close();
    }

    // Ends after W: every file but the one ending at W; the marked one is not counted.
    EXPECT_EQ(RecFileDB::getChannelSizeSince(5, kW), 200 + 300 + 400 + 500 + 600);
    // The first file is the one with the earliest start, not the lowest id: the three-hour file
    // was the third to be added.
    FileRecord first;
    ASSERT_EQ(RecFileDB::getFirstFile(5, first), 0);
    EXPECT_EQ(byId.at(first.id)->name, std::string("SpansTheWindow"));
    EXPECT_EQ(RecFileDB::getFirstFile(9, first), kErrNotFound);
    std::vector<FileRecord> files;
    // Newest first by start time: 100 s, then 90 s.
    ASSERT_EQ(RecFileDB::listNewestFiles(5, 2, files), 0);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(byId.at(files[0].id)->name, std::string("StartsAtTo"));
    EXPECT_EQ(byId.at(files[1].id)->name, std::string("StartsInside"));
    // The bound is exclusive, so one tick more than W takes in the file that ends exactly at W.
    ASSERT_EQ(RecFileDB::listFilesEndingBefore(5, kW + 1, 0, files), 0);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(byId.at(files[0].id)->name, std::string("EndsAtFrom"));
    // Both bounds are inclusive here: the files starting at -60 s and ending at 160 s count, and
    // just the one from -3 h to 3 h reaches beyond them.
    ASSERT_EQ(RecFileDB::listFilesWithin(5, kW - 60 * kSecond, kW + 160 * kSecond, files), 0);
    EXPECT_EQ(files.size(), 5u);  // all but the long one
    // Goes by location and not by channel: the six files of channel 5 and the one of channel 6,
    // without the marked one.
    ASSERT_EQ(RecFileDB::listOldestFiles(pathKey_, 0, files), 0);
    EXPECT_EQ(files.size(), 7u);
}

TEST_F(DatabaseTest, FileQueriesUseTheirIndexes) {
    auto& connection = detail::Connection::instance();
    // Held to the end of the test, since the statements are used directly on the shared connection
    // and not through the functions that lock it.
    auto lock = connection.lock();
    // START is bounded on both sides, so the query reads a range of the index and not the
    // channel's whole past. The wording is SQLite's own, so a change of the library can alter the
    // text without altering the plan.
    EXPECT_THAT(
        connection.queryPlan(detail::Stmt::ListFiles),
        HasSubstr("SEARCH FILES USING INDEX FILES_CHANNEL_START (CHANNEL_KEY=? AND START>? AND START<?)"));
    // A covering index holds the columns the sum needs, so the table itself is not read.
    EXPECT_THAT(connection.queryPlan(detail::Stmt::ChannelSizeSince),
                HasSubstr("SEARCH FILES USING COVERING INDEX FILES_CHANNEL_END (CHANNEL_KEY=? AND END>?)"));
    EXPECT_THAT(connection.queryPlan(detail::Stmt::MarkedFiles), HasSubstr("FILES_MARKED"));
}

TEST_F(DatabaseTest, RemoveUnusedChannelsDeletesFilesAndPicturesBeforeRows) {
    int kept = 0, removed = 0;
    ASSERT_EQ(DBChannel::insertChannel("kept"), 0);
    ASSERT_EQ(DBChannel::insertChannel("removed"), 0);
    ASSERT_EQ(DBChannel::getChannelKey("kept", kept), 0);
    ASSERT_EQ(DBChannel::getChannelKey("removed", removed), 0);
    addFile(kept, kDay0, kDay0 + 60 * kSecond, 5, true);
    addFile(removed, kDay0, kDay0 + 60 * kSecond, 5, true);
    const std::string gone = QNLib::Storage::recordingFilePath(location_, removed, kDay0);
    // The files that can lie beside a movie: its MP4 copy, the unfinished movie and that one's
    // index. They have no rows, so they can only be found through the movie's name.
    for (const std::string& extra : {QNLib::Storage::mp4CopyPath(gone), gone + ".part", gone + ".part.idx"})
        QNTest::writeText(extra, "extra");

    // Rows someone edited: none of them may delete anything.
    const std::string outside = (dir_.path() / "outside" / "time__00_00_00_000000000.mov").string();
    // The file name has the right form, so just the folder outside the location can stop the
    // deletion.
    QNTest::writeText(outside, "not ours");
    // The folder is that of January 3 but the name carries a start on January 2, so row, folder
    // and name do not agree.
    const std::string day = QNLib::Storage::recordingFolder(location_, removed, kDay0 + 86400 * kSecond);
    QNTest::writeText(day + "/" + QNLib::Storage::recordingFileName(kDay0), "start of another day");
    const std::string video = QNLib::Storage::videoFolder(location_);
    auto editedRow = [&](int channel, const std::string& folder, uint64_t start) {
        sql("INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE) VALUES (" +
            std::to_string(channel) + ", " + std::to_string(pathKey_) + ", '" + folder + "', " +
            std::to_string(start) + ", " + std::to_string(start + kSecond) + ", 1);");
    };
    editedRow(removed, (dir_.path() / "outside").string(), kDay0);
    // As text this path begins with the video folder, but its ".." leads into the kept channel's
    // folder. Followed as it stands, it would delete the recording that has to stay.
    editedRow(removed,
              video + "/cam__" + std::to_string(kept) + "/../cam__" + std::to_string(kept) + "/day__20150102",
              kDay0);
    editedRow(removed, day, kDay0);
    // A channel whose folder is a link to a folder outside the tree.
    const int linked = 99;
    const fs::path linkTarget = dir_.path() / "elsewhere";
    QNTest::writeText(linkTarget / "day__20150102" / QNLib::Storage::recordingFileName(kDay0),
                      "behind a link");
    // The link carries the name of a real channel folder, so comparing path texts alone cannot
    // tell that the file lies elsewhere.
    fs::create_directory_symlink(linkTarget, QNLib::Storage::channelFolder(location_, linked));
    editedRow(linked, QNLib::Storage::recordingFolder(location_, linked, kDay0), kDay0);

    std::vector<uint8_t> jpeg = smallJpeg(dir_.path());
    AutoVideoSample picture = QNLib::createJpegSampleFromBuffer(jpeg.data(), jpeg.size());
    int keptEvent = 0, removedEvent = 0;
    ASSERT_EQ(DBEvent::insertEvent(kept, kDay0, 3000, std::nullopt, keptEvent), 0);
    ASSERT_EQ(DBEvent::insertEvent(removed, kDay0, 3000, std::nullopt, removedEvent), 0);
    ASSERT_EQ(DBEvent::saveEventImage(keptEvent, picture), 0);
    ASSERT_EQ(DBEvent::saveEventImage(removedEvent, picture), 0);
    sql("INSERT INTO EVENT_IMAGE VALUES (1, x'ffd8');");

    // The list holds just kept, so removed goes, and so does channel 99, which has a file row but
    // no row in CHANNELS.
    ASSERT_EQ(Database::removeUnusedChannels({kept}), 0);
    for (const std::string& p : {gone, QNLib::Storage::mp4CopyPath(gone), gone + ".part", gone + ".part.idx"})
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::exists(QNLib::Storage::recordingFilePath(location_, kept, kDay0)));
    // The files named by the edited rows are still there, while the rows themselves are gone, as
    // the query on FILES below shows. A row that points to a wrong place is dropped without
    // touching what it points to.
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::exists(day + "/" + QNLib::Storage::recordingFileName(kDay0)));
    EXPECT_TRUE(fs::exists(linkTarget / "day__20150102" / QNLib::Storage::recordingFileName(kDay0)));
    // A picture goes with its event: the removed channel's file is deleted, the kept one's stays.
    EXPECT_FALSE(fs::exists(QNLib::Storage::eventImagePath(folder_.string(), removedEvent)));
    EXPECT_TRUE(fs::exists(QNLib::Storage::eventImagePath(folder_.string(), keptEvent)));

    EXPECT_EQ(sql("SELECT DISTINCT CHANNEL_KEY FROM FILES;"), std::to_string(kept));
    EXPECT_EQ(sql("SELECT CHANNEL_KEY FROM EVENTS;"), std::to_string(kept));
    EXPECT_EQ(sql("SELECT GUID FROM CHANNELS;"), "kept");
    EXPECT_EQ(sql("SELECT count(*) FROM EVENT_IMAGE;"), "0");
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok");
}

TEST_F(DatabaseTest, RemoveUnusedChannelsLeavesFilesInUseWithTheirRowsForTheNextRun) {
    int removed = 0;
    ASSERT_EQ(DBChannel::insertChannel("removed"), 0);
    ASSERT_EQ(DBChannel::getChannelKey("removed", removed), 0);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        const uint64_t start = kDay0 + static_cast<uint64_t>(i) * 60 * kSecond;
        addFile(removed, start, start + 60 * kSecond, 5, true);
        paths.push_back(QNLib::Storage::recordingFilePath(location_, removed, start));
    }
    // The queue reads the first movie and writes the second one's copy.
    const std::string copy = QNLib::Storage::mp4CopyPath(paths[1]);
    QNTest::writeText(copy, "copy being written");
    std::vector<std::string> asked;
    // Stands in for the queue that works on the files: it notes each path it is asked about and
    // claims the first movie and the second movie's copy.
    auto inUse = [&](const std::string& path) {
        asked.push_back(path);
        return path == paths[0] || path == copy;
    };

    // An empty list keeps no channel at all.
    ASSERT_EQ(Database::removeUnusedChannels({}, inUse), 0);
    // A superset, because the paths of other companion files may be asked about too.
    EXPECT_THAT(asked, testing::IsSupersetOf({paths[0], paths[1], paths[2], copy}));
    EXPECT_TRUE(fs::exists(paths[0]));
    // Nobody uses the second movie itself, but its copy is in use, and the movie, the copy and the
    // row stay together.
    EXPECT_TRUE(fs::exists(paths[1]));
    EXPECT_TRUE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(paths[2]));
    // The rows of the two files left over remain, and the third went with its file. Without a row
    // the next run could not find a leftover file.
    EXPECT_EQ(sql("SELECT START FROM FILES ORDER BY START;"),
              std::to_string(kDay0) + "\n" + std::to_string(kDay0 + 60 * kSecond));
    // The channel's own row goes at once. Its key stays in FILES, which is enough for the next run
    // to see the channel as unused.
    EXPECT_EQ(sql("SELECT count(*) FROM CHANNELS;"), "0");

    // Once the queue is done, the next run takes them: the rows still carry the channel.
    ASSERT_EQ(Database::removeUnusedChannels({}), 0);
    for (const std::string& p : {paths[0], paths[1], copy}) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(sql("SELECT count(*) FROM FILES;"), "0");
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok");
}

TEST_F(DatabaseTest, RemoveUnusedChannelsLeavesSegmentsBeingWritten) {
    int removed = 0;
    ASSERT_EQ(DBChannel::insertChannel("removed"), 0);
    ASSERT_EQ(DBChannel::getChannelKey("removed", removed), 0);
    addFile(removed, kDay0, kDay0 + 60 * kSecond, 5, true);
    addFile(removed, kDay0 + 60 * kSecond, kDay0 + 120 * kSecond, 5, true);
    const std::string writing = QNLib::Storage::recordingFilePath(location_, removed, kDay0 + 60 * kSecond);
    // Sets the being-written mark, 2, on the second file by hand, as if a recorder still had it
    // open. The other flags are left alone.
    sql("UPDATE FILES SET FLAGS = FLAGS | 2 WHERE START = " + std::to_string(kDay0 + 60 * kSecond) + ";");

    ASSERT_EQ(Database::removeUnusedChannels({}), 0);
    EXPECT_FALSE(fs::exists(QNLib::Storage::recordingFilePath(location_, removed, kDay0)));
    // Both the file and its row stay, so that the writer can still commit them.
    EXPECT_TRUE(fs::exists(writing));
    EXPECT_EQ(sql("SELECT START FROM FILES;"), std::to_string(kDay0 + 60 * kSecond));
    EXPECT_EQ(sql("PRAGMA integrity_check;"), "ok");
}

TEST(DamagedDatabase, GarbageAndTruncatedFilesAreRefusedUntouched) {
    QNTest::TempDir dir;
    const fs::path db = dir.path() / "qnnvr.db";
    // A database of a few dozen pages, closed, then cut in half.
    ASSERT_EQ(Database::create(db.string()), 0);
    // Enough rows for the file to span many pages, so that half of it lacks pages which the rest
    // refers to.
    for (int i = 0; i < 400; ++i)
        ASSERT_EQ(DBChannel::insertChannel("channel with a long GUID " + std::to_string(i)), 0);
    // Closing folds the log into the main file. Otherwise the rows could still be in the log, and
    // cutting the main file would not damage them.
    Database::close();
    const fs::path garbage = dir.path() / "garbage.db";
    std::vector<uint8_t> noise(8192);
    // Fixed arithmetic gives the same bytes in each run. The first one is 13, so the file does not
    // begin with the text that opens an SQLite database.
    for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<uint8_t>(i * 7919 + 13);
    QNTest::writeBytes(garbage, noise);
    fs::resize_file(db, fs::file_size(db) / 2);

    for (const fs::path& bad : {garbage, db}) {
        const auto before = QNTest::treeSnapshot(dir.path());
        QNTest::LogCapture log;
        const int rc = Database::create(bad.string());
        // The exact code depends on where SQLite meets the damage. Its codes are subtracted from
        // kErrSqliteBase, so each of them gives this value or a lower one.
        EXPECT_LE(rc, kErrSqliteBase) << bad;
        EXPECT_TRUE(log.contains("database: ")) << bad;
        Database::close();
        // Compared after close, so that log files left beside the database would show up too.
        EXPECT_EQ(QNTest::treeSnapshot(dir.path()), before) << bad;
    }
    EXPECT_EQ(Database::create(garbage.string()), kErrSqliteBase - 26);  // SQLITE_NOTADB
    Database::close();
    // The folder is missing, so the file can be neither opened nor made. This has a code of its
    // own and not one derived from SQLite's.
    EXPECT_EQ(Database::create((dir.path() / "no such folder" / "qnnvr.db").string()), kErrCannotOpen);
    Database::close();
}

// A program that ends without closing the database (its statics destroyed at exit) ends
// cleanly, with events remembered: none of the connections' shared state is gone before them.
TEST_F(DatabaseTest, ExitWithTheDatabaseOpenEndsCleanly) {
    int event = 0;
    // Inserted before the fork, so the child starts with an open connection and an event in
    // memory, and adds one of its own.
    ASSERT_EQ(DBEvent::insertEvent(1, kDay0, 3000, std::nullopt, event), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int another = 0;
        DBEvent::insertEvent(1, kDay0 + kSecond, 3001, std::nullopt, another);
        // exit destroys the static objects but not the locals or the fixture. TearDown therefore
        // does not close the database in the child, and dir_ is not removed under the parent.
        std::exit(0);  // the exit handlers run; a sanitizer's report ends the process otherwise
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A crash or an abort while the statics are destroyed shows as a signal or another exit code.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(DamagedDatabase, ReadOnlyFileIsNotOpened) {
    QNTest::TempDir dir;
    const fs::path db = dir.path() / "qnnvr.db";
    ASSERT_EQ(Database::create(db.string()), 0);
    Database::close();
    // The write permission goes after the database is made and closed, so the file itself is valid
    // and nothing but the permission can refuse it.
    fs::permissions(db, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto before = QNTest::treeSnapshot(dir.path());
    // Root writes read-only files all the same: the check then runs as another user.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group is changed first, because after setuid the process no longer has the right to
        // change it. Exit code 90 means that the switch failed, 91 that create gave another result
        // or no "read-only" line.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        QNTest::LogCapture log;
        // The child ends with _exit, which runs no destructors, so it does not remove the folder
        // that the parent still compares.
        const int rc = Database::create(db.string());
        Database::close();
        ::_exit(rc == kErrCannotOpen && log.contains("read-only") ? 0 : 91);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The raw status is printed; an exit code stands in its second byte, so 91 appears as 91 * 256
    // = 23296.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(QNTest::treeSnapshot(dir.path()), before);
}

}  // namespace
