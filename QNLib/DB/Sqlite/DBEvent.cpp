// EVENTS rows and the event pictures beside the database.
#include "QNLib/DB/Sqlite/DBEvent.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Storage/RecordingDeleter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::DB {

using detail::Connection;
using detail::Query;
using detail::Stmt;

namespace {

// Seconds since 2001 to the nearest tick; the open ends (and times beyond the ticks' range) are
// kept at 0 and at the largest integer SQLite holds. false for NaN.
bool boundToTicks(double reftime, int64_t& ticks) {
    // NaN compares false with everything, so it would pass both range checks below and reach
    // std::llround, whose result for it is unspecified.
    if (std::isnan(reftime)) return false;
    const double offset = static_cast<double>(kFiletimeOf2001);
    const double scaled = reftime * static_cast<double>(kTicksPerSecond);
    // Both limits are tested while the value is still a double, because rounding an infinite or
    // too large value to an integer has no defined result; -inf takes the first branch and +inf
    // the second. In between, the seconds are rounded before the 2001 offset is added as an
    // integer: near 1.3e17 doubles are 16 apart, so adding in floating point would lose single
    // ticks. With 100-ns ticks, 1.5 seconds becomes the offset plus 15,000,000.
    if (scaled <= -offset)
        ticks = 0;
    else if (scaled >= static_cast<double>(INT64_MAX) - offset)
        ticks = INT64_MAX;
    else
        ticks = static_cast<int64_t>(kFiletimeOf2001) + std::llround(scaled);
    return true;
}

// Reads the columns by position, so each statement passed here must select id, channel, time, type
// and overlay in that order. The rows keep the statement's order. They are gathered in a local
// vector and moved to out only after the last step, so an error part way leaves out as it was.
int readEventRows(Query& query, std::vector<EventRecord>& out) {
    std::vector<EventRecord> rows;
    int rc;
    while ((rc = query.step()) == 1) {
        EventRecord& event = rows.emplace_back();
        event.id = query.integer(0);
        event.channel = query.integer(1);
        event.time = query.ticks(2);
        event.type = query.integer(3);
        // A NULL overlay stays an empty optional, which keeps it distinct from an overlay stored
        // as empty text.
        if (!query.isNull(4)) event.overlay = query.text(4);
    }
    if (rc < 0) return rc;
    out = std::move(rows);
    return 0;
}

int badEventId(int eventId) {
    logErrorCode(__FILE__, __LINE__, "database: bad event id", eventId);
    return kErrBadArgument;
}

// Takes the lock only long enough to copy the folder's name, so loading, saving or removing a
// picture file does not hold up other threads' database work. Code that already holds the lock
// asks the connection directly, as deleteEvents does.
std::string databaseFolder() {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    return connection.databaseFolder();
}

// Checks the sample's declared type and the two bytes FF D8 that start every JPEG; the rest of the
// picture is not examined. The size test has to come before the bytes are read.
bool isJpeg(const AutoVideoSample& sample) {
    return sample && sample->sampleType() == stJPEG && sample->getSize() >= 2 &&
           sample->getData()[0] == 0xFF && sample->getData()[1] == 0xD8;
}

int writeWholeFile(const std::string& path, const uint8_t* bytes, size_t length) {
    // O_NOFOLLOW: a link planted under the picture's name is not written through.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        logErrorString(__FILE__, __LINE__,
                       std::string("cannot create event picture: ") + std::strerror(errno), path.c_str());
        return kErrFile;
    }
    size_t done = 0;
    // write may take fewer bytes than asked, so the loop goes on from what is done: of 10 bytes, 4
    // may go first and then 6. A call interrupted by a signal is repeated; other failures leave
    // done short of length, which is tested below.
    while (done < length) {
        const ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    const int error = done < length ? errno : 0;
    // close stands first in the condition so that the descriptor is released whether or not all
    // bytes were written. Its own failure counts too, since some file systems report a failed
    // write only then.
    if (::close(fd) != 0 || done < length) {
        logErrorString(__FILE__, __LINE__, std::string("cannot write event picture: ") + std::strerror(error),
                       path.c_str());
        ::unlink(path.c_str());
        return kErrFile;
    }
    return 0;
}

}  // namespace

namespace detail {

// The caller must hold the connection's lock and supply an id that is not in use. The
// recent-events cache is not updated here; insertEvent does that itself.
int insertEventLocked(Connection& connection, int id, int cameraId, uint64_t time, int type,
                      const std::optional<std::string>& overlay) {
    Query query(connection, Stmt::InsertEvent);
    query.bind(int64_t{id}).bind(int64_t{cameraId}).bindTicks(time).bind(int64_t{type}).bind(overlay);
    return query.run();
}

// The caller must hold the lock. Deletion stops at the first error and opens no transaction of its
// own, so rows already deleted come back only if the caller rolls back one it began. Pictures and
// the recent-events cache are left to the caller.
int deleteEventsLocked(Connection& connection, const std::vector<int>& ids) {
    for (int id : ids) {
        Query query(connection, Stmt::DeleteEvent);
        if (int rc = query.bind(int64_t{id}).run()) return rc;
    }
    return 0;
}

}  // namespace detail

int DBEvent::insertEvent(int cameraId, uint64_t time, int type, const std::optional<std::string>& overlay,
                         int& id) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    int newId = 0;
    // The id is reserved and used under one hold of the lock, so no other thread can insert
    // between the two steps.
    if (int rc = connection.reserveEventId(newId)) return rc;
    if (int rc = detail::insertEventLocked(connection, newId, cameraId, time, type, overlay)) return rc;
    id = newId;
    Connection::rememberEvent({id, cameraId, time, type, overlay});
    return 0;
}

int DBEvent::listEventIdsBefore(int channel, uint64_t time, int limit, std::vector<int>& out) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::EventIdsBefore);
    // SQLite reads a negative LIMIT as no limit, so a limit of 0 or less is passed as -1.
    query.bind(int64_t{channel}).bindTicks(time).bind(int64_t{limit > 0 ? limit : -1});
    std::vector<int> ids;
    int rc;
    while ((rc = query.step()) == 1) ids.push_back(query.integer(0));
    if (rc < 0) return rc;
    out = std::move(ids);
    return 0;
}

int DBEvent::listEvents(int channel, int count, std::vector<EventRecord>& out, double from, double to) {
    int64_t fromTicks = 0, toTicks = 0;
    if (!boundToTicks(from, fromTicks) || !boundToTicks(to, toTicks)) {
        logError(__FILE__, __LINE__, "database: event span is not a number", "");
        return kErrBadArgument;
    }
    // The span is half open, so equal bounds hold no event. This also covers two different times
    // that round to the same tick, and a reversed span; each gives an empty list and success
    // without touching the database.
    if (fromTicks >= toTicks) {
        out.clear();
        return 0;
    }
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, count < 0 ? Stmt::ListEventsLast : Stmt::ListEventsFirst);
    // count is widened before its sign is changed, because the negative of the smallest int does
    // not fit in an int. A count of 5 gives 5, -5 gives 5 with the other statement, and 0 gives
    // -1, no limit.
    const int64_t limit = count > 0 ? count : count < 0 ? -static_cast<int64_t>(count) : -1;
    query.bind(int64_t{channel}).bind(fromTicks).bind(toTicks).bind(limit);
    return readEventRows(query, out);
}

int DBEvent::listEventsFromId(int n, int count, std::vector<EventRecord>& out) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    if (n >= 0) {
        Query query(connection, Stmt::ListEventsFromId);
        query.bind(int64_t{n}).bind(int64_t{count > 0 ? count : -1});
        return readEventRows(query, out);
    }
    Query query(connection, Stmt::ListEventsNewest);
    // An n of -20 asks for the 20 newest events.
    query.bind(-static_cast<int64_t>(n));
    return readEventRows(query, out);
}

int DBEvent::deleteEvents(int channel, uint64_t from, uint64_t to) {
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    std::vector<int> ids;
    {
        // The ids are collected before anything is deleted, because a picture is found only
        // through its event's id and the rows are the only source of those ids here.
        Query query(connection, Stmt::SelectEventIdsInSpan);
        query.bind(int64_t{channel}).bindTicks(from).bindTicks(to);
        int rc;
        while ((rc = query.step()) == 1) ids.push_back(query.integer(0));
        if (rc < 0) return rc;
    }
    const std::string folder = connection.databaseFolder();
    Storage::RecordingDeleter deleter;  // the ids of a span mostly share their numbered folder
    for (int id : ids) deleter.removeEventImage(folder, id);
    Query query(connection, Stmt::DeleteEventsInSpan);
    const int rc = query.bind(int64_t{channel}).bindTicks(from).bindTicks(to).run();
    // The cache is emptied even when the delete failed. That costs only cached entries, since
    // queries read the table.
    Connection::forgetEvents();
    return rc;
}

int DBEvent::loadEventImage(int eventId, AutoVideoSample& out) {
    if (eventId <= 0) return badEventId(eventId);
    const std::string path = Storage::eventImagePath(databaseFolder(), eventId);
    struct stat st {};
    // A picture that has no file goes straight on to the table lookup. A file that cannot be read
    // or is not a JPEG also falls through to it rather than ending the call.
    if (::stat(path.c_str(), &st) == 0) {
        std::vector<uint8_t> bytes;
        if (readFile(path, bytes) == 0) {
            AutoVideoSample sample = createJpegSampleFromBuffer(bytes.data(), bytes.size());
            if (sample) {
                out = sample;
                return 0;
            }
            logError(__FILE__, __LINE__, "event picture is not a JPEG", path.c_str());
        }
    }
    // Older databases kept the pictures in EVENT_IMAGE.
    Connection& connection = Connection::instance();
    auto lock = connection.lock();
    Query query(connection, Stmt::SelectEventImage);
    const int rc = query.bind(int64_t{eventId}).step();
    if (rc < 0) return rc;
    if (rc == 1) {
        // SQLite keeps the blob's memory valid only until the statement is stepped, reset or
        // finalized, so the sample is made while query is still alive. The pointer is null for a
        // NULL or zero-length blob, which ends as not found.
        const void* blob = sqlite3_column_blob(query.get(), 0);
        const int size = sqlite3_column_bytes(query.get(), 0);
        AutoVideoSample sample =
            blob ? createJpegSampleFromBuffer(static_cast<const uint8_t*>(blob), static_cast<size_t>(size))
                 : AutoVideoSample();
        if (sample) {
            out = sample;
            return 0;
        }
    }
    logErrorCode(__FILE__, __LINE__, "no event picture", eventId);
    return kErrNotFound;
}

int DBEvent::saveEventImage(int eventId, const AutoVideoSample& sample) {
    if (eventId <= 0) return badEventId(eventId);
    if (!isJpeg(sample)) {
        logErrorCode(__FILE__, __LINE__, "invalid sample", eventId);
        return kErrInvalidSample;
    }
    const std::string dbFolder = databaseFolder();
    // The folder must be the one eventImagePath names, or the open that follows finds no
    // directory: event 250123 belongs in folder 2, and events 1 to 99999 in folder 0.
    const std::string folder = Storage::eventFolder(dbFolder) + "/" + std::to_string(eventId / 100000);
    if (Util::FileSystem::createDirectories(folder)) return kErrFile;
    return writeWholeFile(Storage::eventImagePath(dbFolder, eventId), sample->getData(),
                          static_cast<size_t>(sample->getSize()));
}

int DBEvent::removeEventImage(int eventId) {
    return Storage::deleteEventImage(databaseFolder(), eventId);
}

std::vector<EventRecord> DBEvent::getRecentEvents() {
    return Connection::recentEvents();
}

}  // namespace QNLib::DB
