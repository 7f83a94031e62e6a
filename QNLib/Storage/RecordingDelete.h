// The checked deletes: a recording file (with its ".mp4" copy and ".part" leftovers) or an event
// picture is removed only where the names of the recording tree put it. Rows come from a database
// file that anyone with access to the disk may edit, so a row must never make the recorder delete
// a file elsewhere. Callable from any thread; they block on the file system.
#pragma once

#include <cstdint>
#include <string>

namespace QNLib::Storage {

// Results of the checked deletes. 0: everything named is gone now (or was never there).
inline constexpr int kDeletePathMismatch = -1;  // the path is not the one the tree names for the row
inline constexpr int kDeleteNoLocation = -2;    // the location is not an absolute, existing folder
inline constexpr int kDeleteLinkOnPath = -3;    // a symbolic link or a non-folder on the way, or a target
                                                // that is not a regular file: nothing there is touched
inline constexpr int kDeleteFailed = -4;        // the file system refused a removal

enum class DeleteScope {
    Recording,  // the movie, its ".mp4" copy and the ".part" leftovers of both
    Leftovers,  // only the ".part" leftovers ("<movie>.part", "<movie>.part.idx", "<copy>.part")
};

// Removes the recording of the row (location path from PATHS, channel, START) when path equals
// recordingFilePath(location, channel, startTicks). The location folder itself may lie behind
// symbolic links (a disk mounted under a linked folder): it is resolved once; below it the walk
// goes down "qn_storage", "qnvideo", "cam__<channel>" and "day__<day>" with openat and O_NOFOLLOW,
// so no link below the location is followed. Every refusal and failure is logged with the path.
int deleteRecording(const std::string& location, int channel, uint64_t startTicks, const std::string& path,
                    DeleteScope scope = DeleteScope::Recording);

// Removes eventImagePath(dbFolder, eventId) the same way: dbFolder resolved once, "Events" and the
// numbered folder walked without following links. kDeletePathMismatch for an id of 0 or less.
int deleteEventImage(const std::string& dbFolder, int eventId);

}  // namespace QNLib::Storage
