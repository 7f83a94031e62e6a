// Opening the process's database and removing the channels of cameras that are gone.
#include "QNLib/DB/Sqlite/Database.h"

#include <map>
#include <set>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/Storage/RecordingDeleter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/Log.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

void Database::setPath(const std::string& path) {
    detail::resetWriter(&path);
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    connection.setPath(path);
}

std::string Database::getPath() {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return connection.path();
}

std::string Database::getEventFolder() {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return connection.eventFolder();
}

void Database::close() {
    detail::resetWriter(nullptr);
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    connection.close();
}

int Database::removeUnusedChannels(const std::vector<int>& channelKeys, const InUseCheck& inUse) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    const std::set<int> keep(channelKeys.begin(), channelKeys.end());

    std::vector<int> unused;
    {
        Query keys(connection, Stmt::ChannelKeysInUse);
        int rc;
        while ((rc = keys.step()) == 1)
            if (!keep.count(keys.integer(0))) unused.push_back(keys.integer(0));
        if (rc < 0) return rc;
    }

    // Files and pictures go first: once the rows are gone nothing would ever find them again. A
    // file the file system would not remove, one on a location that is not mounted now, one
    // being written, or one the transcoding queue is using keeps its row so that the next run tries again; a
    // row that names a path outside its place in the tree is dropped without touching the disk.
    const std::string dbFolder = connection.databaseFolder();
    std::map<int, std::string> locations;
    std::vector<int64_t> removableFiles;
    Storage::RecordingDeleter deleter;  // keeps the folders shared by consecutive files open
    for (int channel : unused) {
        std::vector<FileRecord> files;
        {
            Query query(connection, Stmt::ChannelFiles);
            query.bind(channel);
            if (int rc = detail::readFileRows(query, files)) return rc;
        }
        for (const FileRecord& file : files) {
            // A segment still being written is left to its writer and to the recovery at the next
            // start; its row keeps the channel key, so a later run takes it.
            if (file.flags & kFileBeingWritten) continue;
            if (inUse && (inUse(file.path) || inUse(Storage::mp4CopyPath(file.path)))) continue;
            auto known = locations.find(file.pathKey);
            if (known == locations.end()) {
                std::string location;
                const int rc = detail::getPathLocked(connection, file.pathKey, location);
                if (rc < 0 && rc != kErrNotFound) return rc;
                known = locations.emplace(file.pathKey, location).first;
            }
            if (known->second.empty()) {
                logErrorString(__FILE__, __LINE__,
                               "database: recording of an unknown storage path, row dropped",
                               file.path.c_str());
                removableFiles.push_back(file.id);
                continue;
            }
            const int rc = deleter.remove(known->second, file.channel, file.start, file.path);
            if (rc == 0 || rc == Storage::kDeletePathMismatch || rc == Storage::kDeleteLinkOnPath)
                removableFiles.push_back(file.id);
        }
        std::vector<int> events;
        {
            Query query(connection, Stmt::ChannelEventIds);
            query.bind(channel);
            int rc;
            while ((rc = query.step()) == 1) events.push_back(query.integer(0));
            if (rc < 0) return rc;
        }
        for (int event : events) deleter.removeEventImage(dbFolder, event);
    }

    if (int rc = connection.exec("BEGIN IMMEDIATE", "begin removing channels")) return rc;
    auto inTransaction = [&]() -> int {
        for (int64_t id : removableFiles) {
            Query query(connection, Stmt::DeleteFile);
            if (int rc = query.bind(id).run()) return rc;
        }
        for (int channel : unused) {
            Query events(connection, Stmt::DeleteChannelEvents);
            if (int rc = events.bind(channel).run()) return rc;
            Query row(connection, Stmt::DeleteChannel);
            if (int rc = row.bind(channel).run()) return rc;
        }
        if (int rc = connection.exec("DELETE FROM EVENT_IMAGE", "clear event images")) return rc;
        return connection.exec("COMMIT", "commit removing channels");
    };
    if (int rc = inTransaction()) {
        connection.exec("ROLLBACK", "roll back removing channels");
        return rc;
    }
    Connection::forgetEvents();
    return connection.exec("vacuum;", "vacuum");
}

}  // namespace QNLib::DB
