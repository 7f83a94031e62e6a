// Inside the database layer only: the process's two connections with their statement caches (the
// shared one, which every caller's reads and synchronous writes use, and the database writer
// thread's own), the query helper that binds values and maps SQLite's codes, and the functions
// the DB classes share while they hold a connection's mutex. Not for callers outside
// QNLib/DB/Sqlite.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"

namespace boost::asio {
class io_context;
}

namespace QNLib::DB::detail {

// Every statement that takes a value; the text of each is a constant in DBConnection.cpp.
enum class Stmt : int {
    SelectChannelKey,
    InsertChannel,
    InsertEvent,
    EventIdsInUse,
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
    FilesEndingBeforeAfter,
    OldestFiles,
    OldestFilesAfter,
    EventIdsBefore,
    DeleteEvent,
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
    // The shared connection: every function of the DB classes uses it under its mutex.
    static Connection& instance();
    // The database writer thread's connection (DatabaseWriter.cpp), on the same path.
    static Connection& writer();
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
    // Shared by both connections, whichever commits a file.
    static int64_t maxFileDuration();
    static void noteFileDuration(uint64_t start, uint64_t end);

    // The recent-events cache (newest at the back), shared by both connections; each call takes
    // its own lock, so it may be used with or without a connection's.
    static void rememberEvent(const EventRecord& event);
    static void forgetEvents();
    static std::vector<EventRecord> recentEvents();

    // Event ids are given out here, not by SQLite, so that an event has its id at once while its
    // row is written by the writer thread: the next id after the highest the database has used
    // (read through this connection, the shared one, on first use after the path changed). 0
    // with the id, or the error. Needs the shared connection's lock.
    int reserveEventId(int& id);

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
int getFileLocked(Connection& connection, int64_t id, FileRecord& out);
// The marked commit: writeCommitLocked writes START, folder, END, SIZE and the event bit while
// the row stays marked and names the index files to remove; once they are gone,
// clearCommitMarkLocked clears the mark. commitFileLocked does all three with the lock held
// throughout (the start-up recovery).
int writeCommitLocked(Connection& connection, int64_t id, uint64_t start, const std::string& folder,
                      uint64_t end, int64_t size, bool event, std::vector<std::string>& indexes);
int clearCommitMarkLocked(Connection& connection, int64_t id, uint64_t start, uint64_t end);
int commitFileLocked(Connection& connection, int64_t id, uint64_t start, const std::string& folder,
                     uint64_t end, int64_t size, bool event);
int removeFileLocked(Connection& connection, int64_t id);
int insertMarkedFileLocked(Connection& connection, const FileRecord& file, int64_t& id);
int insertEventLocked(Connection& connection, int id, int cameraId, uint64_t time, int type,
                      const std::optional<std::string>& overlay);
int removeFilesLocked(Connection& connection, const std::vector<int64_t>& ids);
int deleteEventsLocked(Connection& connection, const std::vector<int>& ids);
int getPathLocked(Connection& connection, int key, std::string& path);
// Resolves every row still marked as being written (create's recovery).
int recoverMarkedFiles(Connection& connection);

// One write of the writer thread (DatabaseWriter.cpp).
struct WriteJob {
    // Inside the batch's transaction, on the writer's connection: 0, or the error (the write's
    // savepoint is rolled back then).
    std::function<int(Connection&)> write;
    // On the writer thread once the transaction ended, without its lock: the write's result, or
    // the error that ended the transaction. May queue further writes.
    std::function<void(int rc)> after;
};
void queueWrite(WriteJob job);
// A write's result for its caller: done posted to loop (run on the writer thread without one).
// From now until then the loop counts it as work, so that its run does not end meanwhile.
std::function<void(int rc)> replyOn(const std::shared_ptr<boost::asio::io_context>& loop,
                                    std::function<void(int rc)> done);
void flushWrites();
// Waits for the writer thread, then closes its connection, giving it path when one is given
// (Database's close, setPath and create).
void resetWriter(const std::string* path);

}  // namespace QNLib::DB::detail
