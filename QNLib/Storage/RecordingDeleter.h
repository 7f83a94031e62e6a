// The checked deletes of many recordings in a row, for the clean-up's batches: the checks of
// deleteRecording with the folders of the last walk kept open.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "QNLib/Storage/RecordingDelete.h"

namespace QNLib::Storage {

// Many checked deletes in a row (one clean-up batch), with the checks and results of
// deleteRecording. The resolved location folder and the folders walked down to the last day
// folder stay open from one call to the next, so the recordings of one day folder (a batch comes
// oldest first) cost one walk, and each file is looked at and removed relative to its folder. A
// folder used a second time has its names read once, so the leftover names that are not there
// cost no look each (leftovers are made only beside segments being written or copied, which
// the clean-up skips).
// Before a kept folder is used again, its name is checked to lead to the same folder still, so a
// link or folder put in its place is walked afresh (and refused). Make one per batch; not for use
// by two threads at once.
class RecordingDeleter {
public:
    RecordingDeleter() = default;
    ~RecordingDeleter();
    RecordingDeleter(const RecordingDeleter&) = delete;
    RecordingDeleter& operator=(const RecordingDeleter&) = delete;

    // deleteRecording and deleteEventImage, through the folders kept open.
    int remove(const std::string& location, int channel, uint64_t startTicks, const std::string& path,
               DeleteScope scope = DeleteScope::Recording);
    int removeEventImage(const std::string& dbFolder, int eventId);

private:
    // Removes the leaves (regular files only) from base/folders[0]/.../folders[n-1]; a missing
    // level means nothing is left to remove.
    int removeBelow(const std::string& base, const std::vector<std::string>& folders,
                    const std::vector<std::string>& leaves, const std::string& path);
    // Opens base/folders..., keeping the levels the last walk shares: 0 with the deepest folder in
    // dir (owned here; -1 when a level is missing) and reused true when it was open already, or a
    // delete result.
    int openFolder(const std::string& base, const std::vector<std::string>& folders, const std::string& path,
                   int& dir, bool& reused);
    struct Level {
        std::string name;
        int fd = -1;
        dev_t device = 0;  // the folder opened, to tell it from one put in its place later
        ino_t inode = 0;
        bool listed = false;                    // names holds what the folder had when read
        std::unordered_set<std::string> names;  // read once the folder is used a second time
    };
    void closeFrom(size_t level);

    std::string base_;  // the location as given; its resolved folder is levels_[0]
    std::vector<Level> levels_;
};

}  // namespace QNLib::Storage
