// PATHS and LOCATIONS.
#include "QNLib/DB/Sqlite/DBLocation.h"

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

namespace detail {

// The caller must hold the lock; Database::removeUnusedChannels uses this inside its own hold. It
// tells a missing key (kErrNotFound) from a failing statement, and that caller relies on the
// difference: it goes on after the first and stops at the second.
int getPathLocked(Connection& connection, int key, std::string& path) {
    Query query(connection, Stmt::SelectPath);
    const int rc = query.bind(int64_t{key}).step();
    if (rc < 0) return rc;
    if (rc == 0) return kErrNotFound;
    path = query.text(0);
    return 0;
}

}  // namespace detail

namespace {

// Fetches the connection itself but does not lock it, so the caller must already hold the lock.
// key is written only when a row is found.
int getPathKeyLocked(const std::string& path, int& key) {
    Query query(Connection::instance(), Stmt::SelectPathKey);
    const int rc = query.bind(path).step();
    if (rc < 0) return rc;
    if (rc == 0) return kErrNotFound;
    key = query.integer(0);
    return 0;
}

}  // namespace

int DBLocation::getPathKey(const std::string& path, int& key) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return getPathKeyLocked(path, key);
}

int DBLocation::insertPath(const std::string& path, int& key) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    {
        Query insert(connection, Stmt::InsertPath);
        if (int rc = insert.bind(path).run()) return rc;
    }
    // The key is read back by path instead of being taken from the insert, because a path already
    // in PATHS adds no row. Both steps run under the same lock.
    return getPathKeyLocked(path, key);
}

int DBLocation::getPath(int key, std::string& path) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return detail::getPathLocked(connection, key, path);
}

int DBLocation::setLocationEnabled(int pathKey, bool enabled) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::UpsertLocation);
    return query.bind(int64_t{pathKey}).bind(int64_t{enabled ? 1 : 0}).run();
}

int DBLocation::listLocations(std::vector<LocationRecord>& out) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::ListLocations);
    // Filled apart from out, so a failure part way leaves the caller's list unchanged.
    std::vector<LocationRecord> rows;
    int rc;
    while ((rc = query.step()) == 1) rows.push_back({query.integer(0), query.text(1), query.integer(2) != 0});
    if (rc < 0) return rc;
    out = std::move(rows);
    return 0;
}

}  // namespace QNLib::DB
