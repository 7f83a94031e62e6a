// The database's side of segment files: opening the database runs the recovery of cut segments,
// and a commit removes the segment's index once its row is written. These know how segment files
// are written, so they stand in a library above the QuickTime writer, apart from the rows.
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"

namespace QNLib::DB {

using detail::Connection;

int Database::create(const std::string& path) {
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

int commitFileLocked(int64_t id, uint64_t start, const std::string& folder, uint64_t end, int64_t size,
                     bool event) {
    std::vector<std::string> indexes;
    if (int rc = writeCommitLocked(id, start, folder, end, size, event, indexes)) return rc;
    for (const std::string& path : indexes) QuickTime::removeSegmentIndex(path);
    return clearCommitMarkLocked(id, start, end);
}

}  // namespace detail

int RecFileDB::commitFile(int64_t id, uint64_t start, const std::string& folder, uint64_t end, int64_t size,
                          bool event) {
    Connection& connection = Connection::instance();
    std::vector<std::string> indexes;
    {
        auto lock = connection.lock();
        if (int rc = detail::writeCommitLocked(id, start, folder, end, size, event, indexes)) return rc;
    }
    // The index files go while the lock is free: every other thread's database work would wait
    // on the disk. The row stays marked until they are gone.
    for (const std::string& path : indexes) QuickTime::removeSegmentIndex(path);
    auto lock = connection.lock();
    return detail::clearCommitMarkLocked(id, start, end);
}

}  // namespace QNLib::DB
