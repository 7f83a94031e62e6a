// Start-up recovery of the recordings whose rows are still marked as being written: the process
// died between opening a segment and committing it. What reached the disk decides: a finished
// file is committed, a cut ".part" with its index is finished from the records wholly on disk,
// and anything else is removed with its row, each case logged.
#include <sys/stat.h>

#include <cstdio>

#include "QNLib/DB/Sqlite/DBConnection.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingDelete.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/Log.h"

namespace QNLib::DB::detail {

namespace {

// A name taken by another row (a clock step gave two segments the same START) moves START on by
// a tick; more than this many steps means something else is wrong.
constexpr int kMaxStartMoves = 16;

bool regularFile(const std::string& path, int64_t* size = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    return true;
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether another row (of the same channel and location) has this START, and so this file name.
bool nameTaken(Connection& connection, const FileRecord& file, uint64_t start) {
    Query query(connection, Stmt::CountSameStart);
    query.bind(int64_t{file.channel}).bindTicks(start).bind(int64_t{file.pathKey}).bind(file.id);
    return query.step() == 1 && query.int64(0) > 0;
}

std::string seconds(uint64_t from, uint64_t to) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", to > from ? static_cast<double>(to - from) / 1e7 : 0.0);
    return text;
}

void logRecovery(const std::string& what, const std::string& path) {
    logErrorString(__FILE__, __LINE__, "recording recovery: " + what, path.c_str());
}

// Whether the folder of a finished file is flushed, so that its name survives a power loss and
// its row may be committed; if not, the row stays marked, with the file's ".idx", for a later start.
bool folderFlushed(const std::string& path, const std::string& what) {
    if (QuickTime::syncSegmentFolder(path) == 0) return true;
    logRecovery(what + ", but its folder could not be flushed: row left marked", path);
    return false;
}

// Commits the finished file at start (its name) and logs how much of it was kept.
void commit(Connection& connection, const FileRecord& file, uint64_t start, const std::string& folder,
            const QuickTime::SegmentSummary& summary, const std::string& what) {
    const std::string path = folder + "/" + Storage::recordingFileName(start);
    if (!folderFlushed(path, what)) return;
    const int rc = commitFileLocked(connection, file.id, start, folder, summary.endTicks,
                                    static_cast<int64_t>(summary.fileSize), (file.flags & kFileEvent) != 0);
    if (rc != 0) return;  // logged; the row stays marked for the next start
    logRecovery(what + ", seconds kept " + seconds(summary.startTicks, summary.endTicks), path);
}

void drop(Connection& connection, const FileRecord& file, const std::string& location,
          Storage::DeleteScope scope, const std::string& why) {
    Storage::deleteRecording(location, file.channel, file.start, file.path, scope);
    if (removeFileLocked(connection, file.id) == 0) logRecovery("segment dropped (" + why + ")", file.path);
}

void recover(Connection& connection, const FileRecord& file) {
    std::string location;
    const int rc = getPathLocked(connection, file.pathKey, location);
    if (rc == kErrNotFound) {
        if (removeFileLocked(connection, file.id) == 0)
            logRecovery("row of an unknown storage path dropped", file.path);
        return;
    }
    if (rc < 0) return;
    if (Storage::recordingFilePath(location, file.channel, file.start) != file.path) {
        // An edited row: nothing on disk is touched for it.
        if (removeFileLocked(connection, file.id) == 0)
            logRecovery("row outside its place in the tree dropped", file.path);
        return;
    }
    if (!isFolder(Storage::videoFolder(location))) {
        // A disk that is not mounted now: its segment may still be finished at a later start.
        logRecovery("storage location missing, row left marked", file.path);
        return;
    }

    const bool shared = nameTaken(connection, file, file.start);
    int64_t size = 0;
    if (!shared && regularFile(file.path, &size)) {
        if (!folderFlushed(file.path, "finished segment")) return;
        Storage::deleteRecording(location, file.channel, file.start, file.path,
                                 Storage::DeleteScope::Leftovers);
        QuickTime::SegmentSummary summary;
        summary.startTicks = file.start;
        if (file.size > 0 && size == file.size) {
            // The commit wrote END and SIZE but died before clearing the mark.
            summary.endTicks = file.end;
            summary.fileSize = static_cast<uint64_t>(size);
            commit(connection, file, file.start, file.folder, summary, "commit completed");
            return;
        }
        // Renamed before its row was committed.
        if (QuickTime::describeSegmentFile(file.path, file.start, summary) == 0) {
            commit(connection, file, file.start, file.folder, summary, "finished segment committed");
            return;
        }
        drop(connection, file, location, Storage::DeleteScope::Recording, "unreadable file");
        return;
    }

    const std::string part = QuickTime::segmentPartPath(file.path);
    if (regularFile(part) && regularFile(QuickTime::segmentIndexPath(file.path))) {
        QuickTime::SegmentSummary summary;
        int result = QuickTime::kSegmentNameTaken;
        uint64_t start = file.start;
        std::string folder = file.folder;
        for (int moves = 0; moves <= kMaxStartMoves; ++moves, ++start) {
            if (moves > 0 ? nameTaken(connection, file, start) : shared) continue;
            folder = Storage::recordingFolder(location, file.channel, start);
            if (folder != file.folder && Util::FileSystem::createDirectories(folder)) break;
            result = QuickTime::finishCutSegment(file.path, folder + "/" + Storage::recordingFileName(start),
                                                 summary);
            if (result != QuickTime::kSegmentNameTaken) break;
        }
        if (result == 0) {
            commit(connection, file, start, folder, summary, "cut segment finished");
            return;
        }
        if (result == QuickTime::kSegmentNotDurable) {
            // Renamed, its ".idx" kept: a later start commits it once its folder is flushed.
            logRecovery("cut segment finished, but its folder could not be flushed: row left marked",
                        folder + "/" + Storage::recordingFileName(start));
            return;
        }
        drop(connection, file, location, Storage::DeleteScope::Leftovers,
             "cut segment could not be finished: " + std::to_string(result));
        return;
    }

    if (shared) {
        // Renamed to a START moved on by a tick or more, but died before the row followed it.
        for (uint64_t start = file.start + 1; start <= file.start + kMaxStartMoves; ++start) {
            const std::string folder = Storage::recordingFolder(location, file.channel, start);
            const std::string path = folder + "/" + Storage::recordingFileName(start);
            QuickTime::SegmentSummary summary;
            if (regularFile(path) && !nameTaken(connection, file, start) &&
                QuickTime::describeSegmentFile(path, start, summary) == 0) {
                commit(connection, file, start, folder, summary, "finished segment committed");
                return;
            }
        }
    }
    drop(connection, file, location,
         shared ? Storage::DeleteScope::Leftovers : Storage::DeleteScope::Recording,
         regularFile(part) ? "no index file" : "no file");
}

}  // namespace

int recoverMarkedFiles(Connection& connection) {
    std::vector<FileRecord> marked;
    {
        Query query(connection, Stmt::MarkedFiles);
        if (int rc = readFileRows(query, marked)) return rc;
    }
    for (const FileRecord& file : marked) recover(connection, file);
    return 0;
}

}  // namespace QNLib::DB::detail
