// The process's recording database: one SQLite file (WAL journal, synchronous FULL), one
// connection guarded by one process-wide mutex, so every function of the DB classes may be called
// from any thread. Every statement that takes a value is prepared once, kept, and given its values
// by binding; no SQL text is ever built from a value.
//
// Results of every DB operation: 0 for success, or one of the codes below. A failure is logged
// once, where it is found (the statement's name with SQLite's message).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace QNLib::DB {

inline constexpr int kErrNotFound = -1;      // no such row (a channel, a file, a path, an event picture)
inline constexpr int kErrCannotOpen = -10;   // the file cannot be opened for writing
inline constexpr int kErrSchema = -11;       // a DB_SCHEMA version other than 1, or tables of other columns
inline constexpr int kErrBadArgument = -12;  // an event id of 0 or less, a NaN time
inline constexpr int kErrFile = -13;         // a file beside the database could not be written or read
// A failing SQLite call gives kErrSqliteBase minus SQLite's primary result code (SQLITE_BUSY is
// -105, SQLITE_CORRUPT -111, SQLITE_NOTADB -126), apart from the codes above.
inline constexpr int kErrSqliteBase = -100;

class Database {
public:
    Database() = delete;

    // Makes path the process's database, opens it (creating the file), applies the connection's
    // settings and checks the schema: without a DB_SCHEMA table the missing tables and indexes
    // are created, with VERSION 1, in one transaction that keeps every other table (an older
    // database's USERS); a DB_SCHEMA other than one row of 1 gives kErrSchema with the file left
    // as it was; then every table of ours must have our columns (kErrSchema otherwise, nothing
    // changed). Then the recordings still marked as being written are resolved: a complete file
    // is committed, a cut one finished from its index records, the rest removed (each logged).
    // Returns 0, kErrCannotOpen (also for a read-only file) or the failing statement's error; the
    // connection is closed again on failure.
    static int create(const std::string& path);
    // The recovery of create claims each recording location it works in (Storage::claimLocation;
    // a location another recorder holds is left alone, its rows marked) and holds the claims until
    // this call, which the storage manager makes once it has claimed its locations itself, or
    // until the database is closed.
    static void releaseRecoveryClaims();

    // Makes path the process's database (and its Events folder the pictures' folder) without
    // opening it: the open connection is closed (see close), and the next operation opens the new
    // path, with the same settings and schema check as create but without the recovery.
    static void setPath(const std::string& path);

    // The database path, and the folder of the event pictures ("<folder of the path>/Events").
    static std::string getPath();
    static std::string getEventFolder();

    // Closes the connection after a checkpoint, so the "-wal" file is gone (unless another
    // program has the database open), and lets go of the recovery's claims. Whoever replaces or
    // removes the database file calls it first, so that an old "-wal" is never applied to a new
    // file. The next operation reopens.
    static void close();

    // Deletes every channel whose key is not in channelKeys (channels of CHANNELS and any key
    // that FILES or EVENTS rows still carry): first its recording files with their copies (through
    // the checked delete) and its event pictures, then its FILES, EVENTS and CHANNELS rows; a file
    // that the file system refused to remove keeps its row for the next run. Then EVENT_IMAGE is
    // cleared and the database compacted ("vacuum;"). A recording that inUse answers true for
    // (its path or that of its ".mp4" copy: the transcoding queue is reading or writing it) is left
    // on disk with its row, like a refused one. 0 or the error.
    using InUseCheck = std::function<bool(const std::string& path)>;
    static int removeUnusedChannels(const std::vector<int>& channelKeys, const InUseCheck& inUse = {});
};

}  // namespace QNLib::DB
