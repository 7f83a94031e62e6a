// CHANNELS lookups and inserts.
#include "QNLib/DB/Sqlite/DBChannel.h"

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

int DBChannel::getChannelKey(const std::string& guid, int& key) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::SelectChannelKey);
    const int rc = query.bind(guid).step();
    if (rc < 0) return rc;
    if (rc == 0) return kErrNotFound;
    key = query.integer(0);
    return 0;
}

int DBChannel::insertChannel(const std::string& guid) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::InsertChannel);
    return query.bind(guid).run();
}

}  // namespace QNLib::DB
