// CHANNELS lookups and inserts.
#include "QNLib/DB/Sqlite/DBChannel.h"

#include <algorithm>
#include <utility>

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

int DBChannel::listChannelKeys(std::vector<int>& out) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::ChannelKeysInUse);
    std::vector<int> keys;
    int rc;
    while ((rc = query.step()) == 1) keys.push_back(query.integer(0));
    if (rc < 0) return rc;
    std::sort(keys.begin(), keys.end());
    out = std::move(keys);
    return 0;
}

}  // namespace QNLib::DB
