// Batch deletion of FILES rows in one transaction.
#include "QNLib/DB/Sqlite/RecFileRemoval.h"

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

int RecFileRemoval::removeFiles(const std::vector<int64_t>& ids) {
    if (ids.empty()) return 0;
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    if (int rc = connection.exec("BEGIN IMMEDIATE", "begin removing files")) return rc;
    auto inTransaction = [&]() -> int {
        for (int64_t id : ids) {
            // A row marked meanwhile belongs to a segment being written: it stays.
            FileRecord file;
            const int rc = detail::getFileLocked(id, file);
            if (rc == kErrNotFound) continue;
            if (rc) return rc;
            if (file.flags & kFileBeingWritten) continue;
            Query query(connection, Stmt::DeleteFile);
            if (int deleted = query.bind(id).run()) return deleted;
        }
        return connection.exec("COMMIT", "commit removing files");
    };
    if (int rc = inTransaction()) {
        connection.exec("ROLLBACK", "roll back removing files");
        return rc;
    }
    return 0;
}

}  // namespace QNLib::DB
