// The database's side of segment files: opening the database runs the recovery of cut segments,
// and a commit removes the segment's index once its row is written. These know how segment files
// are written, so they stand in a library above the QuickTime writer, apart from the rows.
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/DatabaseWriter.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"

namespace QNLib::DB {

using detail::Connection;

int Database::create(const std::string& path) {
    detail::resetWriter(&path);
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    connection.setPath(path);
    if (int rc = connection.open()) return rc;
    // A failure here leaves the rows marked for the next start; failing the open instead would
    // make the recorder replace this database by its older backup.
    detail::recoverMarkedFiles(connection);
    return 0;
}

namespace detail {

int commitFileLocked(Connection& connection, int64_t id, uint64_t start, const std::string& folder,
                     uint64_t end, int64_t size, bool event) {
    std::vector<std::string> indexes;
    if (int rc = writeCommitLocked(connection, id, start, folder, end, size, event, indexes)) return rc;
    for (const std::string& path : indexes) QuickTime::removeSegmentIndex(path);
    return clearCommitMarkLocked(connection, id, start, end);
}

}  // namespace detail

int RecFileDB::commitFile(int64_t id, uint64_t start, const std::string& folder, uint64_t end, int64_t size,
                          bool event) {
    Connection& connection = Connection::instance();
    std::vector<std::string> indexes;
    {
        auto lock = connection.lock();
        if (int rc = detail::writeCommitLocked(connection, id, start, folder, end, size, event, indexes))
            return rc;
    }
    // The index files go while the lock is free: every other thread's database work would wait
    // on the disk. The row stays marked until they are gone.
    for (const std::string& path : indexes) QuickTime::removeSegmentIndex(path);
    auto lock = connection.lock();
    return detail::clearCommitMarkLocked(connection, id, start, end);
}

void DatabaseWriter::commitFile(std::shared_ptr<SegmentRow> row, uint64_t start, std::string folder,
                                uint64_t end, int64_t size, bool event, const BoostIoServicePtr& loop,
                                Done done) {
    auto indexes = std::make_shared<std::vector<std::string>>();
    auto answer = detail::replyOn(loop, std::move(done));
    // The first write of the marked commit; once it is durable the index files go, and the
    // second write clears the mark.
    detail::queueWrite(
        {[row, start, folder = std::move(folder), end, size, event, indexes](Connection& connection) {
             if (row->pending_ == 0) return kErrNotFound;  // its insert failed: there is no row
             return detail::writeCommitLocked(connection, row->pending_, start, folder, end, size, event,
                                              *indexes);
         },
         [row, start, end, indexes, answer = std::move(answer)](int rc) mutable {
             if (rc != 0) {
                 if (answer) answer(rc);
                 return;
             }
             for (const std::string& path : *indexes) QuickTime::removeSegmentIndex(path);
             detail::queueWrite({[row, start, end](Connection& connection) {
                                     return detail::clearCommitMarkLocked(connection, row->pending_, start,
                                                                          end);
                                 },
                                 std::move(answer)});
         }});
}

}  // namespace QNLib::DB
