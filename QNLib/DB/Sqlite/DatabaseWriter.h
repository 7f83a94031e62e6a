// The database's writer thread: the rows that recording makes as it goes (a segment's marked row,
// its commit or removal, event rows, the clean-up's removals) are written by one thread on a
// connection of its own, so that no caller on an event loop waits for the disk. What has arrived
// while the thread wrote goes into the next transaction together: one flush of the journal covers
// all of it. Writes run in the order they were queued (so a camera's rows keep theirs); each has
// its own savepoint, so one that fails takes no other with it. A result comes back posted to the
// loop its caller names, once the transaction that holds the write is durable. The shared
// connection's readers never wait for the thread (the journal is WAL).
//
// The synchronous functions of the DB classes stay, for what is rare or is not on a loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::DB {

class DatabaseWriter {
public:
    DatabaseWriter() = delete;

    // A result, on the loop it was asked for: 0 or the error (logged where it was found).
    using Done = std::function<void(int rc)>;

    // A segment's row from its insert to its commit or removal. The writer fills it in; later
    // writes of the same row find it there.
    class SegmentRow {
    public:
        // The row's id once its insert is durable (0 before, and after a failed insert).
        int64_t id() const { return id_.load(std::memory_order_acquire); }
        // 0 while the insert is queued or done; its error once it failed.
        int insertError() const { return error_.load(std::memory_order_acquire); }

    private:
        friend class DatabaseWriter;
        std::atomic<int64_t> id_{0};
        std::atomic<int> error_{0};
        int64_t pending_ = 0;  // the id inside the writer's transaction (writer thread only)
    };

    // Without a loop, done runs on the writer thread.

    // Queues RecFileDB::insertMarkedFile of the row; done (may be empty) hears its result.
    static std::shared_ptr<SegmentRow> insertMarkedFile(const FileRecord& file, const BoostIoServicePtr& loop,
                                                        Done done);
    // Queues RecFileDB::commitFile of the row (its ".idx" removed between the two writes of the
    // marked commit, on the writer thread): kErrNotFound when the row is gone or its insert
    // failed (the caller removes the file), or the error.
    static void commitFile(std::shared_ptr<SegmentRow> row, uint64_t start, std::string folder, uint64_t end,
                           int64_t size, bool event, const BoostIoServicePtr& loop, Done done);
    // Queues the removal of the row (nothing on disk); 0 also when it has none.
    static void removeFile(std::shared_ptr<SegmentRow> row, const BoostIoServicePtr& loop, Done done);

    // Gives the event the next event id at once and queues its row (DBEvent::insertEvent's row;
    // the event joins the recent-events cache once it is in). 0 with id, or the error of giving
    // out an id (nothing queued, id untouched).
    static int insertEvent(int cameraId, uint64_t time, int type, const std::optional<std::string>& overlay,
                           int& id, const BoostIoServicePtr& loop, Done done);

    // Queues RecFileRemoval::removeFiles: the rows by id, those still marked left.
    static void removeFiles(std::vector<int64_t> ids, const BoostIoServicePtr& loop, Done done);
    // Queues the removal of the EVENTS rows by id (their pictures are the caller's); the
    // recent-events cache is dropped.
    static void removeEvents(std::vector<int> ids, const BoostIoServicePtr& loop, Done done);

    // Blocks until everything queued so far, and what it queued in turn, is written and its
    // results posted (tests, shut-down, and whoever closes or replaces the database: Database's
    // close, setPath and create call it). Never on a loop in normal running.
    static void flush();

    // How many transactions and writes the thread has run (for tests and benchmarks).
    struct Counts {
        uint64_t transactions = 0;
        uint64_t writes = 0;
    };
    static Counts counts();
};

}  // namespace QNLib::DB
