// Batch deletion of FILES rows in one transaction.
#include "QNLib/DB/Sqlite/RecFileRemoval.h"

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

namespace detail {

int removeFilesLocked(Connection& connection, const std::vector<int64_t>& ids) {
    // One cached statement for the whole batch; the marked test is in its WHERE, so no row is
    // read back first.
    for (int64_t id : ids) {
        Query query(connection, Stmt::DeleteUnmarkedFile);
        if (int deleted = query.bind(id).run()) return deleted;
    }
    return 0;
}

}  // namespace detail

int RecFileRemoval::removeFiles(const std::vector<int64_t>& ids) {
    if (ids.empty()) return 0;
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    if (int rc = connection.exec("BEGIN IMMEDIATE", "begin removing files")) return rc;
    auto inTransaction = [&]() -> int {
        if (int rc = detail::removeFilesLocked(connection, ids)) return rc;
        return connection.exec("COMMIT", "commit removing files");
    };
    if (int rc = inTransaction()) {
        connection.exec("ROLLBACK", "roll back removing files");
        return rc;
    }
    return 0;
}

}  // namespace QNLib::DB
