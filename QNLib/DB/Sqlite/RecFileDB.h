// FILES: one row per recording segment (channel, location, day folder, START, END, SIZE, FLAGS),
// and the marked commit that keeps rows and files consistent across a crash:
//   1. when a segment opens, insertMarkedFile enters its row with kFileBeingWritten;
//   2. the segment is streamed to "<name>.part" and "<name>.part.idx" in the day folder;
//   3. at close the file is finished and renamed to its final name;
//   4. commitFile writes END and SIZE (and a START moved on by a tick when the name was taken),
//      removes the ".idx" and clears the mark; a segment that could not be kept is dropped with
//      removeFile after its files were removed.
// Database::create resolves the rows still marked. Every listing skips marked rows.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNLib::DB {

inline constexpr int kFileEvent = 1;         // FLAGS bit 0: recorded while an event was open
inline constexpr int kFileBeingWritten = 2;  // FLAGS bit 1: the segment is not committed yet

struct FileRecord {
    int64_t id = 0;
    int channel = 0;
    int pathKey = 0;
    std::string folder;  // the absolute day folder
    uint64_t start = 0;  // 100-ns ticks since 1601-01-01 UTC
    uint64_t end = 0;
    int64_t size = 0;  // bytes
    int flags = 0;
    std::string path;  // folder + "/" + the file name made from start
};

// Where a listing page ends: the rows after it come next (key is END or START, by the listing).
struct FilePage {
    uint64_t key = 0;
    int64_t id = 0;
};

class RecFileDB {
public:
    RecFileDB() = delete;

    // The channel's files overlapping [from, to) (start < to and end > from), by start ascending;
    // limit 0: all. out is replaced; 0 or the error.
    static int listFiles(int channel, uint64_t from, uint64_t to, int limit, std::vector<FileRecord>& out);
    // The channel's newest n files (by start), newest first. out is replaced; 0 or the error.
    static int listNewestFiles(int channel, int n, std::vector<FileRecord>& out);
    // The channel's oldest file: 0; kErrNotFound when it has none (record untouched); or the error.
    static int getFirstFile(int channel, FileRecord& out);
    // The sum of the sizes of the channel's files that end after time, or a negative error.
    static int64_t getChannelSizeSince(int channel, uint64_t time);

    // For clean-up: the channel's files with end < time, oldest first, at most limit (0: all);
    // with after, only those after it by (END, ID), in that order.
    static int listFilesEndingBefore(int channel, uint64_t time, int limit, std::vector<FileRecord>& out,
                                     const FilePage* after = nullptr);
    // The location's oldest files (every channel), at most limit (0: all); with after, only those
    // after it by (START, ID), in that order.
    static int listOldestFiles(int pathKey, int limit, std::vector<FileRecord>& out,
                               const FilePage* after = nullptr);
    // The channel's files lying wholly inside [from, to] (from <= start, end <= to), by start.
    static int listFilesWithin(int channel, uint64_t from, uint64_t to, std::vector<FileRecord>& out);
    // One row by id, marked or not: 0, kErrNotFound or the error.
    static int getFile(int64_t id, FileRecord& out);

    // Step 1: enters the row of a segment that opens: channel, pathKey, folder, start and the
    // kFileEvent bit of flags are taken; END = START, SIZE 0, FLAGS with kFileBeingWritten. 0 with
    // the new row's id, or the error.
    static int insertMarkedFile(const FileRecord& file, int64_t& id);
    // Step 4: the row gets start, folder, end, size and the event bit; the ".idx" of the segment
    // is removed (with the database lock released, so that no other thread waits on the disk);
    // then the mark is cleared, in that order, so that a crash in between leaves a marked row
    // whose file has SIZE bytes, which the next start commits. 0; kErrNotFound when
    // the row is gone (its channel was removed meanwhile: remove the file); or the error.
    static int commitFile(int64_t id, uint64_t start, const std::string& folder, uint64_t end, int64_t size,
                          bool event);
    // Deletes one row (nothing on disk). 0 (also when it is gone already) or the error.
    static int removeFile(int64_t id);
};

}  // namespace QNLib::DB
