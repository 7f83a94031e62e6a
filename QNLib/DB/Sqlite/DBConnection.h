// Inside the database layer only: the process's one connection with its statement cache, the
// query helper that binds values and maps SQLite's codes, and the functions the DB classes share
// while they hold the connection's mutex. Not for callers outside QNLib/DB/Sqlite.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"

namespace QNLib::DB::detail {

// Every statement that takes a value; the text of each is a constant in DBConnection.cpp.
enum class Stmt : int {
    SelectChannelKey,
    InsertChannel,
    InsertEvent,
    ListEventsFirst,
    ListEventsLast,
    ListEventsFromId,
    ListEventsNewest,
    SelectEventIdsInSpan,
    DeleteEventsInSpan,
    SelectEventImage,
    ListFiles,
    ListNewestFiles,
    FirstFile,
    ChannelSizeSince,
    FilesEndingBefore,
    OldestFiles,
    FilesWithin,
    SelectFile,
    InsertMarkedFile,
    UpdateFileCommit,
    ClearFileMark,
    DeleteFile,
    DeleteUnmarkedFile,
    MarkedFiles,
    CountSameStart,
    SelectPathKey,
    InsertPath,
    SelectPath,
    UpsertLocation,
    ListLocations,
    ChannelKeysInUse,
    ChannelFiles,
    ChannelEventIds,
    DeleteChannelEvents,
    DeleteChannel,
    Count
};

class Connection {
public:
    static Connection& instance();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mutex_); }

    // The functions below need the lock held.

    // Opens the path when no connection is open: 0 or the error (logged; nothing left open).
    int open();
    // Closes after a checkpoint; the statements are finalized first.
    void close();
    void setPath(const std::string& path);
    const std::string& path() const { return path_; }
    std::string databaseFolder() const;
    std::string eventFolder() const;

    // The open connection (opening it when needed), or null with the error in rc; for the few
    // constant statements that are not cached.
    sqlite3* handle(int& rc) {
        rc = open();
        return rc == 0 ? db_ : nullptr;
    }
    // The cached statement, prepared on first use (opening the connection when needed): the
    // statement, or null with the error in rc (logged).
    sqlite3_stmt* statement(Stmt id, int& rc);
    static const char* statementName(Stmt id);
    // The lines of EXPLAIN QUERY PLAN for a cached statement's text ("" on failure, logged).
    std::string queryPlan(Stmt id);
    int64_t lastInsertRowid() const { return sqlite3_last_insert_rowid(db_); }
    int changes() const { return sqlite3_changes(db_); }

    // Runs a constant statement (no value in it): 0 or the error (logged with name).
    int exec(const char* sql, const char* name);
    // The error of the last failing call, logged with name and SQLite's message.
    int fail(const char* file, int line, const char* name);

    // Files last longer than this (ticks) do not exist: the listing's lower bound of START.
    int64_t maxFileDuration = 0;
    void noteFileDuration(uint64_t start, uint64_t end);

    // The recent-events cache, newest at the back.
    std::deque<EventRecord> recentEvents;

private:
    Connection() = default;
    ~Connection();
    int checkSchema();
    int applyJournalMode();

    std::mutex mutex_;
    std::string path_;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statements_[static_cast<int>(Stmt::Count)] = {};
};

// SQLite's code as ours: kErrSqliteBase minus the primary result code.
int sqliteError(int rc);

// One use of a cached statement: values bound in order, rows stepped, reset on destruction.
class Query {
public:
    Query(Connection& connection, Stmt id);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // 0, or the error of opening or preparing (then every step returns it).
    int status() const { return status_; }

    Query& bind(int64_t value);
    // Ticks are unsigned; SQLite's integers are signed 64-bit: larger values are kept at the top.
    Query& bindTicks(uint64_t ticks);
    Query& bind(const std::string& text);
    Query& bind(const std::optional<std::string>& text);

    // 1 with a row, 0 at the end, or the error (logged with the statement's name).
    int step();
    // Steps to the end: 0 or the error.
    int run();

    int64_t int64(int column) const { return sqlite3_column_int64(stmt_, column); }
    int integer(int column) const { return sqlite3_column_int(stmt_, column); }
    uint64_t ticks(int column) const;
    std::string text(int column) const;
    bool isNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    Connection& connection_;
    Stmt id_;
    sqlite3_stmt* stmt_ = nullptr;
    int status_ = 0;
    int next_ = 1;
};

// Shared by the DB classes, all with the lock held.
int readFileRows(Query& query, std::vector<FileRecord>& out);
int getFileLocked(int64_t id, FileRecord& out);
// The marked commit: writeCommitLocked writes START, folder, END, SIZE and the event bit while
// the row stays marked and names the index files to remove; once they are gone,
// clearCommitMarkLocked clears the mark. commitFileLocked does all three with the lock held
// throughout (the start-up recovery).
int writeCommitLocked(int64_t id, uint64_t start, const std::string& folder, uint64_t end, int64_t size,
                      bool event, std::vector<std::string>& indexes);
int clearCommitMarkLocked(int64_t id, uint64_t start, uint64_t end);
int commitFileLocked(int64_t id, uint64_t start, const std::string& folder, uint64_t end, int64_t size,
                     bool event);
int removeFileLocked(int64_t id);
int getPathLocked(int key, std::string& path);
// Resolves every row still marked as being written (create's recovery).
int recoverMarkedFiles(Connection& connection);

}  // namespace QNLib::DB::detail
