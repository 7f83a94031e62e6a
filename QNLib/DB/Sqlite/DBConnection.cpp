// The process's SQLite connections (the shared one and the writer thread's): each opened lazily
// with the same settings every time (busy timeout, WAL journal, synchronous FULL), the schema
// checked before anything is written, and every statement that takes a value prepared once and
// kept until the connection closes.
#include "QNLib/DB/Sqlite/DBConnection.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <memory>
#include <set>
#include <utility>

#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/Log.h"

namespace QNLib::DB::detail {

namespace {

// A writer that holds the database (the sqlite3 program, a backup copy being taken) is waited
// for this long before an operation gives up with SQLITE_BUSY.
constexpr int kBusyTimeoutMilliseconds = 10000;

#define QN_FILE_COLUMNS "ID, CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS"
#define QN_EVENT_COLUMNS "ID, CHANNEL_KEY, TIME, TYPE, OVERLAY"

struct StatementText {
    Stmt id;
    const char* name;
    const char* sql;
};

// Bit 1 of FLAGS (2) marks a segment still being written: no listing shows it.
constexpr StatementText kStatements[] = {
    {Stmt::SelectChannelKey, "select channel key", "SELECT ID FROM CHANNELS WHERE GUID = ?1"},
    {Stmt::InsertChannel, "insert channel", "INSERT INTO CHANNELS (GUID) VALUES (?1)"},
    // The id is given out beforehand (reserveEventId); AUTOINCREMENT still keeps it in
    // sqlite_sequence, so that no id is ever used twice.
    {Stmt::InsertEvent, "insert event",
     "INSERT INTO EVENTS (ID, CHANNEL_KEY, TIME, TYPE, OVERLAY) VALUES (?1, ?2, ?3, ?4, ?5)"},
    {Stmt::EventIdsInUse, "highest event id",
     "SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'EVENTS'), 0),"
     " COALESCE((SELECT MAX(ID) FROM EVENTS), 0))"},
    {Stmt::ListEventsFirst, "list events",
     "SELECT " QN_EVENT_COLUMNS " FROM EVENTS WHERE CHANNEL_KEY = ?1 AND TIME >= ?2 AND TIME < ?3"
     " ORDER BY TIME, ID LIMIT ?4"},
    {Stmt::ListEventsLast, "list last events",
     "SELECT * FROM (SELECT " QN_EVENT_COLUMNS " FROM EVENTS WHERE CHANNEL_KEY = ?1 AND TIME >= ?2"
     " AND TIME < ?3 ORDER BY TIME DESC, ID DESC LIMIT ?4) ORDER BY TIME, ID"},
    {Stmt::ListEventsFromId, "list events from id",
     "SELECT " QN_EVENT_COLUMNS " FROM EVENTS WHERE ID >= ?1 ORDER BY ID LIMIT ?2"},
    {Stmt::ListEventsNewest, "list newest events",
     "SELECT * FROM (SELECT " QN_EVENT_COLUMNS " FROM EVENTS ORDER BY ID DESC LIMIT ?1) ORDER BY ID"},
    {Stmt::SelectEventIdsInSpan, "select event ids",
     "SELECT ID FROM EVENTS WHERE CHANNEL_KEY = ?1 AND TIME >= ?2 AND TIME <= ?3"},
    {Stmt::DeleteEventsInSpan, "delete events",
     "DELETE FROM EVENTS WHERE CHANNEL_KEY = ?1 AND TIME >= ?2 AND TIME <= ?3"},
    {Stmt::SelectEventImage, "select event image", "SELECT IMAGE FROM EVENT_IMAGE WHERE EVENT_KEY = ?1"},
    // START is bounded from below by "from" minus the longest file, so the overlap is a range
    // of the (CHANNEL_KEY, START) index rather than a scan of the channel.
    {Stmt::ListFiles, "list files",
     "SELECT " QN_FILE_COLUMNS " FROM FILES INDEXED BY FILES_CHANNEL_START WHERE CHANNEL_KEY = ?1"
     " AND START >= ?2 AND START < ?3 AND END > ?4 AND (FLAGS & 2) = 0 ORDER BY START LIMIT ?5"},
    {Stmt::ListNewestFiles, "list newest files",
     "SELECT " QN_FILE_COLUMNS " FROM FILES WHERE CHANNEL_KEY = ?1 AND (FLAGS & 2) = 0"
     " ORDER BY START DESC LIMIT ?2"},
    {Stmt::FirstFile, "first file",
     "SELECT " QN_FILE_COLUMNS
     " FROM FILES WHERE CHANNEL_KEY = ?1 AND (FLAGS & 2) = 0 ORDER BY START LIMIT 1"},
    // Answered from the covering index (CHANNEL_KEY, END, SIZE, FLAGS) alone.
    {Stmt::ChannelSizeSince, "channel size since",
     "SELECT COALESCE(SUM(SIZE), 0) FROM FILES INDEXED BY FILES_CHANNEL_END WHERE CHANNEL_KEY = ?1"
     " AND END > ?2 AND (FLAGS & 2) = 0"},
    {Stmt::FilesEndingBefore, "files ending before",
     "SELECT " QN_FILE_COLUMNS " FROM FILES INDEXED BY FILES_CHANNEL_END WHERE CHANNEL_KEY = ?1"
     " AND END < ?2 AND (FLAGS & 2) = 0 ORDER BY END, ID LIMIT ?3"},
    // The clean-up's pages: the rows after the last one a batch came to, in a fixed order.
    {Stmt::FilesEndingBeforeAfter, "files ending before, next page",
     "SELECT " QN_FILE_COLUMNS " FROM FILES INDEXED BY FILES_CHANNEL_END WHERE CHANNEL_KEY = ?1"
     " AND END < ?2 AND (END, ID) > (?3, ?4) AND (FLAGS & 2) = 0 ORDER BY END, ID LIMIT ?5"},
    {Stmt::OldestFiles, "oldest files",
     "SELECT " QN_FILE_COLUMNS
     " FROM FILES WHERE PATH_KEY = ?1 AND (FLAGS & 2) = 0 ORDER BY START, ID LIMIT ?2"},
    {Stmt::OldestFilesAfter, "oldest files, next page",
     "SELECT " QN_FILE_COLUMNS " FROM FILES INDEXED BY FILES_PATH_START WHERE PATH_KEY = ?1"
     " AND (START, ID) > (?2, ?3) AND (FLAGS & 2) = 0 ORDER BY START, ID LIMIT ?4"},
    {Stmt::EventIdsBefore, "event ids before",
     "SELECT ID FROM EVENTS WHERE CHANNEL_KEY = ?1 AND TIME < ?2 ORDER BY TIME, ID LIMIT ?3"},
    {Stmt::DeleteEvent, "delete event", "DELETE FROM EVENTS WHERE ID = ?1"},
    {Stmt::FilesWithin, "files within",
     "SELECT " QN_FILE_COLUMNS " FROM FILES INDEXED BY FILES_CHANNEL_START WHERE CHANNEL_KEY = ?1"
     " AND START >= ?2 AND START <= ?3 AND END <= ?3 AND (FLAGS & 2) = 0 ORDER BY START"},
    {Stmt::SelectFile, "select file", "SELECT " QN_FILE_COLUMNS " FROM FILES WHERE ID = ?1"},
    {Stmt::InsertMarkedFile, "insert marked file",
     "INSERT INTO FILES (CHANNEL_KEY, PATH_KEY, FOLDER, START, END, SIZE, FLAGS)"
     " VALUES (?1, ?2, ?3, ?4, ?4, 0, ?5)"},
    {Stmt::UpdateFileCommit, "commit file",
     "UPDATE FILES SET START = ?2, FOLDER = ?3, END = ?4, SIZE = ?5, FLAGS = ?6 WHERE ID = ?1"},
    {Stmt::ClearFileMark, "clear file mark", "UPDATE FILES SET FLAGS = FLAGS & ~2 WHERE ID = ?1"},
    {Stmt::DeleteFile, "delete file", "DELETE FROM FILES WHERE ID = ?1"},
    // The clean-up's delete: a row marked meanwhile belongs to a segment being written and stays.
    {Stmt::DeleteUnmarkedFile, "delete unmarked file", "DELETE FROM FILES WHERE ID = ?1 AND (FLAGS & 2) = 0"},
    {Stmt::MarkedFiles, "marked files",
     "SELECT " QN_FILE_COLUMNS " FROM FILES WHERE (FLAGS & 2) <> 0 ORDER BY ID"},
    {Stmt::CountSameStart, "files of the same name",
     "SELECT COUNT(*) FROM FILES WHERE CHANNEL_KEY = ?1 AND START = ?2 AND PATH_KEY = ?3 AND ID <> ?4"},
    {Stmt::SelectPathKey, "select path key", "SELECT ID FROM PATHS WHERE PATH = ?1"},
    {Stmt::InsertPath, "insert path", "INSERT OR IGNORE INTO PATHS (PATH) VALUES (?1)"},
    {Stmt::SelectPath, "select path", "SELECT PATH FROM PATHS WHERE ID = ?1"},
    {Stmt::UpsertLocation, "set location",
     "INSERT INTO LOCATIONS (PATH_KEY, ENABLED) VALUES (?1, ?2)"
     " ON CONFLICT (PATH_KEY) DO UPDATE SET ENABLED = excluded.ENABLED"},
    {Stmt::ListLocations, "list locations",
     "SELECT L.PATH_KEY, P.PATH, L.ENABLED FROM LOCATIONS L JOIN PATHS P ON P.ID = L.PATH_KEY ORDER BY "
     "L.PATH_KEY"},
    {Stmt::ChannelKeysInUse, "channel keys",
     "SELECT ID FROM CHANNELS UNION SELECT CHANNEL_KEY FROM FILES UNION SELECT CHANNEL_KEY FROM EVENTS"},
    {Stmt::ChannelFiles, "channel files", "SELECT " QN_FILE_COLUMNS " FROM FILES WHERE CHANNEL_KEY = ?1"},
    {Stmt::ChannelEventIds, "channel event ids", "SELECT ID FROM EVENTS WHERE CHANNEL_KEY = ?1"},
    {Stmt::DeleteChannelEvents, "delete channel events", "DELETE FROM EVENTS WHERE CHANNEL_KEY = ?1"},
    {Stmt::DeleteChannel, "delete channel", "DELETE FROM CHANNELS WHERE ID = ?1"},
};
static_assert(std::size(kStatements) == static_cast<size_t>(Stmt::Count), "one text per statement");

struct Column {
    const char* name;
    const char* type;
};
struct TableSchema {
    const char* name;
    const char* create;
    std::vector<Column> columns;
};

// The schema of version 1. USERS is not ours: older databases bring it, and it is only read.
const std::vector<TableSchema>& tables() {
    static const std::vector<TableSchema> kTables = {
        {"DB_SCHEMA",
         "CREATE TABLE IF NOT EXISTS DB_SCHEMA (VERSION INTEGER NOT NULL)",
         {{"VERSION", "INTEGER"}}},
        {"PATHS",
         "CREATE TABLE IF NOT EXISTS PATHS (ID INTEGER PRIMARY KEY AUTOINCREMENT, PATH TEXT NOT NULL UNIQUE)",
         {{"ID", "INTEGER"}, {"PATH", "TEXT"}}},
        {"LOCATIONS",
         "CREATE TABLE IF NOT EXISTS LOCATIONS (PATH_KEY INTEGER PRIMARY KEY, ENABLED INTEGER NOT NULL "
         "DEFAULT 1)",
         {{"PATH_KEY", "INTEGER"}, {"ENABLED", "INTEGER"}}},
        {"CHANNELS",
         "CREATE TABLE IF NOT EXISTS CHANNELS (ID INTEGER PRIMARY KEY AUTOINCREMENT, GUID TEXT NOT NULL "
         "UNIQUE)",
         {{"ID", "INTEGER"}, {"GUID", "TEXT"}}},
        {"FILES",
         "CREATE TABLE IF NOT EXISTS FILES (ID INTEGER PRIMARY KEY AUTOINCREMENT, CHANNEL_KEY INTEGER NOT "
         "NULL,"
         " PATH_KEY INTEGER NOT NULL, FOLDER TEXT NOT NULL, START INTEGER NOT NULL, END INTEGER NOT NULL,"
         " SIZE INTEGER NOT NULL, FLAGS INTEGER NOT NULL DEFAULT 0)",
         {{"ID", "INTEGER"},
          {"CHANNEL_KEY", "INTEGER"},
          {"PATH_KEY", "INTEGER"},
          {"FOLDER", "TEXT"},
          {"START", "INTEGER"},
          {"END", "INTEGER"},
          {"SIZE", "INTEGER"},
          {"FLAGS", "INTEGER"}}},
        {"EVENTS",
         "CREATE TABLE IF NOT EXISTS EVENTS (ID INTEGER PRIMARY KEY AUTOINCREMENT, CHANNEL_KEY INTEGER NOT "
         "NULL,"
         " TIME INTEGER NOT NULL, TYPE INTEGER NOT NULL, OVERLAY TEXT)",
         {{"ID", "INTEGER"},
          {"CHANNEL_KEY", "INTEGER"},
          {"TIME", "INTEGER"},
          {"TYPE", "INTEGER"},
          {"OVERLAY", "TEXT"}}},
        {"EVENT_IMAGE",
         "CREATE TABLE IF NOT EXISTS EVENT_IMAGE (EVENT_KEY INTEGER PRIMARY KEY, IMAGE BLOB)",
         {{"EVENT_KEY", "INTEGER"}, {"IMAGE", "BLOB"}}},
    };
    return kTables;
}

// FILES_CHANNEL_END holds END, SIZE and FLAGS so that the size of a channel's recent files is
// read from the index alone; FILES_MARKED holds only the rows being written, which start-up reads.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS FILES_CHANNEL_START ON FILES (CHANNEL_KEY, START)",
    "CREATE INDEX IF NOT EXISTS FILES_CHANNEL_END ON FILES (CHANNEL_KEY, END, SIZE, FLAGS)",
    "CREATE INDEX IF NOT EXISTS FILES_PATH_START ON FILES (PATH_KEY, START)",
    "CREATE INDEX IF NOT EXISTS FILES_MARKED ON FILES (ID) WHERE (FLAGS & 2) <> 0",
    "CREATE INDEX IF NOT EXISTS EVENTS_CHANNEL_TIME ON EVENTS (CHANNEL_KEY, TIME)",
};

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

struct FinalizeStatement {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using StatementPtr = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;

}  // namespace

int sqliteError(int rc) {
    return kErrSqliteBase - (rc & 0xff);
}

namespace {

// What both connections share.
struct Shared {
    std::atomic<int64_t> maxFileDuration{0};
    std::mutex eventsMutex;
    std::deque<EventRecord> recentEvents;
    std::mutex idMutex;
    int nextEventId = 0;  // 0: read the database's highest first
};

// Never destroyed: the connections are statics too, made before it, and a connection still
// clears the remembered events when it closes at the process's exit.
Shared& shared() {
    static Shared* const state = new Shared;
    return *state;
}

constexpr size_t kRecentEvents = 1000;

}  // namespace

Connection& Connection::instance() {
    static Connection connection;
    return connection;
}

Connection& Connection::writer() {
    static Connection connection;
    return connection;
}

int64_t Connection::maxFileDuration() {
    return shared().maxFileDuration.load(std::memory_order_relaxed);
}

void Connection::rememberEvent(const EventRecord& event) {
    Shared& state = shared();
    std::lock_guard lock(state.eventsMutex);
    state.recentEvents.push_back(event);
    if (state.recentEvents.size() > kRecentEvents) state.recentEvents.pop_front();
}

void Connection::forgetEvents() {
    Shared& state = shared();
    std::lock_guard lock(state.eventsMutex);
    state.recentEvents.clear();
}

std::vector<EventRecord> Connection::recentEvents() {
    Shared& state = shared();
    std::lock_guard lock(state.eventsMutex);
    return std::vector<EventRecord>(state.recentEvents.begin(), state.recentEvents.end());
}

int Connection::reserveEventId(int& id) {
    Shared& state = shared();
    std::lock_guard lock(state.idMutex);
    if (state.nextEventId == 0) {
        Query query(*this, Stmt::EventIdsInUse);
        const int rc = query.step();
        if (rc < 0) return rc;
        if (rc == 0) return kErrNotFound;
        const int64_t highest = query.int64(0);
        if (highest >= INT_MAX) {
            logErrorString(__FILE__, __LINE__, "database: no event id left", path_.c_str());
            return kErrBadArgument;
        }
        state.nextEventId = static_cast<int>(highest) + 1;
    }
    if (state.nextEventId == INT_MAX) {
        logErrorString(__FILE__, __LINE__, "database: no event id left", path_.c_str());
        return kErrBadArgument;
    }
    id = state.nextEventId++;
    return 0;
}

Connection::~Connection() {
    close();
}

void Connection::setPath(const std::string& path) {
    close();
    path_ = path;
}

std::string Connection::databaseFolder() const {
    const size_t slash = path_.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path_.substr(0, slash);
}

std::string Connection::eventFolder() const {
    return Storage::eventFolder(databaseFolder());
}

const char* Connection::statementName(Stmt id) {
    return kStatements[static_cast<int>(id)].name;
}

int Connection::fail(const char* file, int line, const char* name) {
    if (!db_) return kErrCannotOpen;
    const int code = sqliteError(sqlite3_errcode(db_));
    logErrorString(file, line, std::string("database: ") + name,
                   (std::string(sqlite3_errmsg(db_)) + ": " + path_).c_str());
    return code;
}

int Connection::exec(const char* sql, const char* name) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return fail(__FILE__, __LINE__, name);
    return 0;
}

void Connection::noteFileDuration(uint64_t start, uint64_t end) {
    if (end <= start) return;
    const auto duration = static_cast<int64_t>(std::min<uint64_t>(end - start, INT64_MAX));
    std::atomic<int64_t>& longest = shared().maxFileDuration;
    int64_t known = longest.load(std::memory_order_relaxed);
    while (duration > known && !longest.compare_exchange_weak(known, duration, std::memory_order_relaxed)) {
    }
}

int Connection::open() {
    if (db_) return 0;
    if (path_.empty()) {
        logError(__FILE__, __LINE__, "database: no database path set", "");
        return kErrCannotOpen;
    }
    sqlite3* db = nullptr;
    // No mutex of SQLite's own: the connection is only used under mutex_.
    const int rc = sqlite3_open_v2(path_.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        logErrorString(__FILE__, __LINE__, "database: cannot open " + path_,
                       db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return kErrCannotOpen;
    }
    db_ = db;
    // SQLite falls back to reading only when the file is write-protected; a recorder that could
    // not write its rows would lose every recording's index, so that counts as not opened.
    if (sqlite3_db_readonly(db_, "main") == 1) {
        logError(__FILE__, __LINE__, "database: file is read-only", path_.c_str());
        close();
        return kErrCannotOpen;
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMilliseconds);
    int result = checkSchema();
    if (result == 0) result = applyJournalMode();
    if (result == 0) result = exec("PRAGMA synchronous=FULL", "set synchronous");
    if (result == 0) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, "SELECT COALESCE(MAX(END - START), 0) FROM FILES", -1, &raw, nullptr) !=
            SQLITE_OK)
            result = fail(__FILE__, __LINE__, "longest file");
        StatementPtr longest(raw);
        if (result == 0) {
            const int step = sqlite3_step(longest.get());
            if (step == SQLITE_ROW)
                noteFileDuration(
                    0, static_cast<uint64_t>(std::max<int64_t>(0, sqlite3_column_int64(longest.get(), 0))));
            else
                result = fail(__FILE__, __LINE__, "longest file");
        }
    }
    if (result != 0) {
        sqlite3_close(db_);
        db_ = nullptr;
    }
    return result;
}

int Connection::checkSchema() {
    // One write transaction: the check and what it creates are one step, and on a refusal the
    // rollback leaves the file exactly as it was.
    if (int rc = exec("BEGIN IMMEDIATE", "begin schema check")) return rc;
    auto rollback = [this](int code) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        return code;
    };
    auto prepare = [this](const char* sql, const char* name, StatementPtr& out) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &raw, nullptr) != SQLITE_OK)
            return fail(__FILE__, __LINE__, name);
        out.reset(raw);
        return 0;
    };

    std::set<std::string> present;
    {
        StatementPtr list;
        if (int rc = prepare("SELECT name FROM sqlite_master WHERE type = 'table'", "list tables", list))
            return rollback(rc);
        int step;
        while ((step = sqlite3_step(list.get())) == SQLITE_ROW)
            present.insert(upper(reinterpret_cast<const char*>(sqlite3_column_text(list.get(), 0))));
        if (step != SQLITE_DONE) return rollback(fail(__FILE__, __LINE__, "list tables"));
    }

    StatementPtr columns;
    if (int rc = prepare("SELECT name, type FROM pragma_table_info(?1)", "table columns", columns))
        return rollback(rc);
    auto checkColumns = [&](const TableSchema& table) {
        sqlite3_reset(columns.get());
        sqlite3_bind_text(columns.get(), 1, table.name, -1, SQLITE_STATIC);
        std::vector<std::pair<std::string, std::string>> found;
        int step;
        while ((step = sqlite3_step(columns.get())) == SQLITE_ROW)
            found.emplace_back(upper(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 0))),
                               upper(reinterpret_cast<const char*>(sqlite3_column_text(columns.get(), 1))));
        if (step != SQLITE_DONE) return fail(__FILE__, __LINE__, "table columns");
        bool same = found.size() == table.columns.size();
        for (size_t i = 0; same && i < found.size(); ++i)
            same = found[i].first == table.columns[i].name && found[i].second == table.columns[i].type;
        if (!same) {
            logErrorString(__FILE__, __LINE__,
                           std::string("database: table has other columns: ") + table.name, path_.c_str());
            return kErrSchema;
        }
        return 0;
    };

    for (const TableSchema& table : tables())
        if (present.count(table.name))
            if (int rc = checkColumns(table)) return rollback(rc);

    const bool hasSchemaTable = present.count("DB_SCHEMA") != 0;
    if (hasSchemaTable) {
        StatementPtr version;
        if (int rc = prepare("SELECT VERSION FROM DB_SCHEMA", "schema version", version)) return rollback(rc);
        std::vector<int64_t> versions;
        int step;
        while ((step = sqlite3_step(version.get())) == SQLITE_ROW)
            versions.push_back(sqlite3_column_int64(version.get(), 0));
        if (step != SQLITE_DONE) return rollback(fail(__FILE__, __LINE__, "schema version"));
        if (versions != std::vector<int64_t>{1}) {
            logErrorString(__FILE__, __LINE__,
                           "database: not schema version 1 (" + std::to_string(versions.size()) +
                               " rows, first " +
                               (versions.empty() ? std::string("none") : std::to_string(versions[0])) + ")",
                           path_.c_str());
            return rollback(kErrSchema);
        }
    }

    for (const TableSchema& table : tables())
        if (int rc = exec(table.create, "create table")) return rollback(rc);
    for (const char* index : kIndexes)
        if (int rc = exec(index, "create index")) return rollback(rc);
    if (!hasSchemaTable)
        if (int rc = exec("INSERT INTO DB_SCHEMA (VERSION) VALUES (1)", "set schema version"))
            return rollback(rc);
    if (int rc = exec("COMMIT", "commit schema")) return rollback(rc);
    return 0;
}

int Connection::applyJournalMode() {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA journal_mode=WAL", -1, &raw, nullptr) != SQLITE_OK)
        return fail(__FILE__, __LINE__, "set journal mode");
    StatementPtr pragma(raw);
    if (sqlite3_step(pragma.get()) != SQLITE_ROW) return fail(__FILE__, __LINE__, "set journal mode");
    const char* mode = reinterpret_cast<const char*>(sqlite3_column_text(pragma.get(), 0));
    // Some file systems (network shares) have no shared memory for the WAL index: the rollback
    // journal then stays, which is slower for readers but just as safe.
    if (!mode || std::string(mode) != "wal")
        logError(__FILE__, __LINE__, "database: WAL journal not available, journal mode",
                 mode ? mode : "(none)");
    return 0;
}

void Connection::close() {
    if (this == &instance()) {
        // Another file may take this path's place before the next open: what was read of this
        // one is read again then.
        forgetEvents();
        Shared& state = shared();
        state.maxFileDuration.store(0, std::memory_order_relaxed);
        std::lock_guard lock(state.idMutex);
        state.nextEventId = 0;
    }
    for (sqlite3_stmt*& stmt : statements_) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    if (!db_) return;
    // Copy what the "-wal" holds into the main file and empty it; closing the last connection
    // then removes the "-wal" and "-shm" files.
    sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (sqlite3_close(db_) != SQLITE_OK) {
        logError(__FILE__, __LINE__, "database: close failed", sqlite3_errmsg(db_));
        sqlite3_close_v2(db_);
    }
    db_ = nullptr;
}

sqlite3_stmt* Connection::statement(Stmt id, int& rc) {
    rc = open();
    if (rc != 0) return nullptr;
    sqlite3_stmt*& slot = statements_[static_cast<int>(id)];
    if (!slot) {
        const StatementText& text = kStatements[static_cast<int>(id)];
        if (sqlite3_prepare_v3(db_, text.sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK) {
            slot = nullptr;
            rc = fail(__FILE__, __LINE__, text.name);
            return nullptr;
        }
    }
    return slot;
}

std::string Connection::queryPlan(Stmt id) {
    if (open() != 0) return std::string();
    const std::string sql = std::string("EXPLAIN QUERY PLAN ") + kStatements[static_cast<int>(id)].sql;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
        fail(__FILE__, __LINE__, "explain query plan");
        return std::string();
    }
    StatementPtr plan(raw);
    std::string lines;
    while (sqlite3_step(plan.get()) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(plan.get(), 3);
        if (detail) lines += std::string(reinterpret_cast<const char*>(detail)) + "\n";
    }
    return lines;
}

Query::Query(Connection& connection, Stmt id) : connection_(connection), id_(id) {
    stmt_ = connection_.statement(id, status_);
}

Query::~Query() {
    if (stmt_) {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
}

Query& Query::bind(int64_t value) {
    if (status_ == 0 && sqlite3_bind_int64(stmt_, next_, value) != SQLITE_OK)
        status_ = connection_.fail(__FILE__, __LINE__, Connection::statementName(id_));
    ++next_;
    return *this;
}

Query& Query::bindTicks(uint64_t ticks) {
    return bind(static_cast<int64_t>(std::min<uint64_t>(ticks, INT64_MAX)));
}

Query& Query::bind(const std::string& text) {
    if (status_ == 0 && sqlite3_bind_text64(stmt_, next_, text.data(), text.size(), SQLITE_TRANSIENT,
                                            SQLITE_UTF8) != SQLITE_OK)
        status_ = connection_.fail(__FILE__, __LINE__, Connection::statementName(id_));
    ++next_;
    return *this;
}

Query& Query::bind(const std::optional<std::string>& text) {
    if (text) return bind(*text);
    if (status_ == 0 && sqlite3_bind_null(stmt_, next_) != SQLITE_OK)
        status_ = connection_.fail(__FILE__, __LINE__, Connection::statementName(id_));
    ++next_;
    return *this;
}

int Query::step() {
    if (status_ != 0) return status_;
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return 1;
    if (rc == SQLITE_DONE) return 0;
    status_ = connection_.fail(__FILE__, __LINE__, Connection::statementName(id_));
    return status_;
}

int Query::run() {
    int rc;
    while ((rc = step()) == 1) {
    }
    return rc;
}

uint64_t Query::ticks(int column) const {
    const int64_t value = sqlite3_column_int64(stmt_, column);
    return value < 0 ? 0 : static_cast<uint64_t>(value);
}

std::string Query::text(int column) const {
    const unsigned char* bytes = sqlite3_column_text(stmt_, column);
    if (!bytes) return std::string();
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
}

}  // namespace QNLib::DB::detail
