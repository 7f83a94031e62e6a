// FILES: the listings (marked rows never shown) and the rows of the marked commit.
#include "QNLib/DB/Sqlite/RecFileDB.h"

#include <algorithm>
#include <climits>
#include <functional>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Storage/RecordingTree.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

namespace {

// Turns the callers' "0: all" into SQLite's form: 25 stays 25, 0 becomes -1. Bound as it is, LIMIT
// 0 would return no rows.
int64_t limitValue(int limit) {
    return limit > 0 ? limit : -1;
}  // SQLite: a negative LIMIT is none

// Runs one listing on the shared connection. bind is called with the lock held and must fill the
// statement's parameters in order; the rows are read out before the lock is released.
int listWith(Stmt id, std::vector<FileRecord>& out, const std::function<void(Query&)>& bind) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, id);
    bind(query);
    return detail::readFileRows(query, out);
}

}  // namespace

namespace detail {

// Each statement passed here must select its columns in this order, ID first and FLAGS last. Rows
// gather in a local vector, so that an error halfway leaves out as it was.
int readFileRows(Query& query, std::vector<FileRecord>& out) {
    std::vector<FileRecord> rows;
    int rc;
    while ((rc = query.step()) == 1) {
        FileRecord& file = rows.emplace_back();
        file.id = query.int64(0);
        file.channel = query.integer(1);
        file.pathKey = query.integer(2);
        file.folder = query.text(3);
        file.start = query.ticks(4);
        file.end = query.ticks(5);
        file.size = query.int64(6);
        file.flags = query.integer(7);
        file.path = file.folder + "/" + Storage::recordingFileName(file.start);
    }
    if (rc < 0) return rc;
    out = std::move(rows);
    return 0;
}

// The caller holds the connection's lock, as for the other functions here ending in Locked. out
// changes only when the row is found.
int getFileLocked(Connection& connection, int64_t id, FileRecord& out) {
    Query query(connection, Stmt::SelectFile);
    query.bind(id);
    std::vector<FileRecord> rows;
    if (int rc = readFileRows(query, rows)) return rc;
    if (rows.empty()) return kErrNotFound;
    out = std::move(rows.front());
    return 0;
}

// First half of the commit; clearCommitMarkLocked is the second, once the index files of the paths
// added to indexes are gone. A row that no longer exists ends it with kErrNotFound before anything
// is written.
int writeCommitLocked(Connection& connection, int64_t id, uint64_t start, const std::string& folder,
                      uint64_t end, int64_t size, bool event, std::vector<std::string>& indexes) {
    FileRecord old;
    if (int rc = getFileLocked(connection, id, old)) return rc;
    // END and SIZE go in while the row is still marked: should the process die before the mark
    // is cleared, the next start finds a file of SIZE bytes and only clears the mark.
    const int flags =
        (old.flags & ~(kFileEvent | kFileBeingWritten)) | (event ? kFileEvent : 0) | kFileBeingWritten;
    // Other flag bits survive, the event bit is replaced and the mark stays: old flags 2 with
    // event give 3, old flags 3 without event give 2.
    Query update(connection, Stmt::UpdateFileCommit);
    update.bind(id).bindTicks(start).bind(folder).bindTicks(end).bind(size).bind(int64_t{flags});
    if (int rc = update.run()) return rc;
    // The index file is named after the segment's first name; a START moved on since then gives
    // the finished file another one.
    indexes.push_back(old.path);
    const std::string path = folder + "/" + Storage::recordingFileName(start);
    if (path != old.path) indexes.push_back(path);
    return 0;
}

int clearCommitMarkLocked(Connection& connection, int64_t id, uint64_t start, uint64_t end) {
    Query clear(connection, Stmt::ClearFileMark);
    if (int rc = clear.bind(id).run()) return rc;
    // listFiles relies on the longest duration known, so a file must be noted as soon as it can be
    // listed, or a search could start too late to find it.
    Connection::noteFileDuration(start, end);
    return 0;
}

int removeFileLocked(Connection& connection, int64_t id) {
    Query query(connection, Stmt::DeleteFile);
    return query.bind(id).run();
}

// Of the given flags only the event bit is kept, and the mark is added: 0 becomes 2, 1 becomes 3.
// id is untouched on failure, which DatabaseWriter relies on to tell that a segment has no row.
int insertMarkedFileLocked(Connection& connection, const FileRecord& file, int64_t& id) {
    Query query(connection, Stmt::InsertMarkedFile);
    query.bind(int64_t{file.channel})
        .bind(int64_t{file.pathKey})
        .bind(file.folder)
        .bindTicks(file.start)
        .bind(int64_t{(file.flags & kFileEvent) | kFileBeingWritten});
    if (int rc = query.run()) return rc;
    // Read under the same lock as the insert, before another insert on this connection can change
    // it.
    id = connection.lastInsertRowid();
    return 0;
}

}  // namespace detail

int RecFileDB::listFiles(int channel, uint64_t from, uint64_t to, int limit, std::vector<FileRecord>& out) {
    if (from >= to) {
        out.clear();
        return 0;
    }
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::ListFiles);  // opens the connection, which reads the longest file
    // No file is longer than maxFileDuration, so one starting earlier than this has ended by from:
    // with from 10000 and a longest file of 3000, the search starts at 7000. The clamp keeps a
    // huge from from turning negative in the cast.
    const int64_t lowestStart =
        static_cast<int64_t>(std::min<uint64_t>(from, INT64_MAX)) - Connection::maxFileDuration();
    query.bind(int64_t{channel}).bind(lowestStart).bindTicks(to).bindTicks(from).bind(limitValue(limit));
    return detail::readFileRows(query, out);
}

int RecFileDB::listNewestFiles(int channel, int n, std::vector<FileRecord>& out) {
    // n is bound without limitValue, and a negative LIMIT would list every file.
    if (n <= 0) {
        out.clear();
        return 0;
    }
    return listWith(Stmt::ListNewestFiles, out, [&](Query& q) { q.bind(int64_t{channel}).bind(int64_t{n}); });
}

int RecFileDB::getFirstFile(int channel, FileRecord& out) {
    std::vector<FileRecord> rows;
    if (int rc = listWith(Stmt::FirstFile, rows, [&](Query& q) { q.bind(int64_t{channel}); })) return rc;
    if (rows.empty()) return kErrNotFound;
    out = std::move(rows.front());
    return 0;
}

// One return value carries both results: a negative number is the error, anything else the sum,
// with 0 when no row comes back.
int64_t RecFileDB::getChannelSizeSince(int channel, uint64_t time) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::ChannelSizeSince);
    query.bind(int64_t{channel}).bindTicks(time);
    const int rc = query.step();
    if (rc < 0) return rc;
    return rc == 1 ? query.int64(0) : 0;
}

// To page, pass the last row's END and ID as after. The ID separates equal ENDs: if a page stops
// at END 500, ID 7, a file with END 500, ID 9 still comes next.
int RecFileDB::listFilesEndingBefore(int channel, uint64_t time, int limit, std::vector<FileRecord>& out,
                                     const FilePage* after) {
    if (after)
        return listWith(Stmt::FilesEndingBeforeAfter, out, [&](Query& q) {
            q.bind(int64_t{channel})
                .bindTicks(time)
                .bindTicks(after->key)
                .bind(after->id)
                .bind(limitValue(limit));
        });
    return listWith(Stmt::FilesEndingBefore, out,
                    [&](Query& q) { q.bind(int64_t{channel}).bindTicks(time).bind(limitValue(limit)); });
}

// Pages like listFilesEndingBefore, but here the key is the last row's START.
int RecFileDB::listOldestFiles(int pathKey, int limit, std::vector<FileRecord>& out, const FilePage* after) {
    if (after)
        return listWith(Stmt::OldestFilesAfter, out, [&](Query& q) {
            q.bind(int64_t{pathKey}).bindTicks(after->key).bind(after->id).bind(limitValue(limit));
        });
    return listWith(Stmt::OldestFiles, out,
                    [&](Query& q) { q.bind(int64_t{pathKey}).bind(limitValue(limit)); });
}

// Unlike listFiles, this leaves out a file that crosses an edge: for 100 to 200, one running from
// 90 to 150 is not listed.
int RecFileDB::listFilesWithin(int channel, uint64_t from, uint64_t to, std::vector<FileRecord>& out) {
    return listWith(Stmt::FilesWithin, out,
                    [&](Query& q) { q.bind(int64_t{channel}).bindTicks(from).bindTicks(to); });
}

int RecFileDB::getFile(int64_t id, FileRecord& out) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return detail::getFileLocked(connection, id, out);
}

// Writes on the shared connection and returns when done, so the caller waits for the disk;
// DatabaseWriter queues the same insert for callers on a loop.
int RecFileDB::insertMarkedFile(const FileRecord& file, int64_t& id) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return detail::insertMarkedFileLocked(connection, file, id);
}

int RecFileDB::removeFile(int64_t id) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return detail::removeFileLocked(connection, id);
}

}  // namespace QNLib::DB
