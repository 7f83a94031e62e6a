// EVENTS and the event pictures: one row per camera event (channel, time in ticks, type, overlay
// text), its JPEG thumbnail in "<Events>/<id / 100000>/<id>.jpg" beside the database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"

namespace QNLib::DB {

struct EventRecord {
    int id = 0;
    int channel = 0;
    uint64_t time = 0;  // 100-ns ticks since 1601-01-01 UTC
    int type = 0;
    std::optional<std::string> overlay;  // the overlay rectangles' text; none: a NULL column
};

class DBEvent {
public:
    DBEvent() = delete;

    // Inserts one row, under the next event id (see DatabaseWriter::insertEvent, which queues the
    // row instead). On success the new id goes to id and the event joins the cache of recent
    // events; on failure (logged) id is left untouched.
    static int insertEvent(int cameraId, uint64_t time, int type, const std::optional<std::string>& overlay,
                           int& id);

    // The channel's events with from <= time < to, ascending by time. The bounds are seconds since
    // 2001-01-01 UTC, both rounded to the nearest tick the same way, so that adjacent spans
    // neither overlap nor leave a gap (a double holds about a tenth of a microsecond at today's
    // times: a time given back in seconds may round to a neighbouring tick); -inf and +inf are
    // open ends, NaN gives kErrBadArgument. count > 0: the first count; 0: all; < 0: the last
    // -count (still ascending). out is replaced; 0 or the error.
    static int listEvents(int channel, int count, std::vector<EventRecord>& out, double from, double to);

    // n >= 0: the events whose id is at least n, ascending, at most count (count <= 0: no limit);
    // n < 0: the -n newest, ascending, count not used. out is replaced; 0 or the error.
    static int listEventsFromId(int n, int count, std::vector<EventRecord>& out);

    // For clean-up: the ids of the channel's events with time < before (ticks), oldest first, at
    // most limit (0: all). out is replaced; 0 or the error.
    static int listEventIdsBefore(int channel, uint64_t before, int limit, std::vector<int>& out);

    // Deletes the channel's events with from <= time <= to (ticks), their pictures first. The
    // recent-events cache is dropped. 0 or the error.
    static int deleteEvents(int channel, uint64_t from, uint64_t to);

    // The event's picture: its file, or else an EVENT_IMAGE blob of an older database. 0;
    // kErrBadArgument for an id of 0 or less; kErrNotFound when there is none (logged).
    static int loadEventImage(int eventId, AutoVideoSample& out);

    // Writes the JPEG as "<Events>/<id / 100000>/<id>.jpg", making the folder. -10 ("invalid
    // sample" logged) when the sample is missing, empty or not a JPEG; kErrBadArgument for an id
    // of 0 or less; kErrFile when the file cannot be written; else 0.
    static int saveEventImage(int eventId, const AutoVideoSample& sample);
    static constexpr int kErrInvalidSample = -10;
    // Removes the event's picture file (the checked delete); 0 also when there is none.
    static int removeEventImage(int eventId);

    // The cache of recent events (the newest 1000 inserted, oldest first; emptied when rows are
    // deleted or another database is opened). Queries never answer from it.
    static std::vector<EventRecord> getRecentEvents();
};

}  // namespace QNLib::DB
