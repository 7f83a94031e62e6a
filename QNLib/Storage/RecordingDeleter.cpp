// The checked deletes with their folders kept open: the path must be the tree's own name for the
// row, and the walk below the location's resolved folder opens each level with O_NOFOLLOW, so
// neither an edited row nor a symbolic link planted in the tree can turn a clean-up into the
// removal of another file.
#include "QNLib/Storage/RecordingDeleter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Storage {

namespace {

int fail(int code, const std::string& what, const std::string& path, int error = 0) {
    std::string message = what;
    if (error != 0) message += std::string(" (") + std::strerror(error) + ")";
    logErrorString(__FILE__, __LINE__, message, path.c_str());
    return code;
}

// The names in the folder: true when the whole folder was read. A duplicate of dir is read,
// since closedir closes the descriptor it was given.
bool readNames(int dir, std::unordered_set<std::string>& names) {
    names.clear();
    const int copy = ::dup(dir);
    if (copy < 0) return false;
    DIR* stream = ::fdopendir(copy);
    if (stream == nullptr) {
        ::close(copy);
        return false;
    }
    ::rewinddir(stream);
    errno = 0;
    while (const dirent* entry = ::readdir(stream)) names.emplace(entry->d_name);
    const bool complete = errno == 0;
    ::closedir(stream);
    if (!complete) names.clear();
    return complete;
}

}  // namespace

RecordingDeleter::~RecordingDeleter() {
    closeFrom(0);
}

void RecordingDeleter::closeFrom(size_t level) {
    for (size_t i = level; i < levels_.size(); ++i)
        if (levels_[i].fd >= 0) ::close(levels_[i].fd);
    levels_.resize(std::min(level, levels_.size()));
}

int RecordingDeleter::openFolder(const std::string& base, const std::vector<std::string>& folders,
                                 const std::string& path, int& dir, bool& reused) {
    dir = -1;
    reused = false;
    // levels_[0] is the resolved base, levels_[1 + i] is folders[i].
    if (levels_.empty() || base != base_) {
        closeFrom(0);
        if (base.empty() || base.front() != '/')
            return fail(kDeleteNoLocation, "folder is not absolute", base);
        char resolved[PATH_MAX];
        if (::realpath(base.c_str(), resolved) == nullptr)
            return fail(kDeleteNoLocation, "cannot resolve folder", base, errno);
        const int fd = ::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return fail(kDeleteNoLocation, "cannot open folder", resolved, errno);
        base_ = base;
        levels_.push_back({resolved, fd});
    }
    // A kept level is used again only while its name still leads to the very folder opened (no
    // link or other folder put in its place since): one look per level, far cheaper than a walk.
    size_t shared = 0;
    while (shared < folders.size() && shared + 1 < levels_.size() &&
           levels_[shared + 1].name == folders[shared]) {
        const Level& level = levels_[shared + 1];
        struct stat st {};
        if (::fstatat(levels_[shared].fd, level.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode) || st.st_dev != level.device || st.st_ino != level.inode)
            break;
        ++shared;
    }
    closeFrom(shared + 1);
    reused = shared == folders.size();
    for (size_t i = shared; i < folders.size(); ++i) {
        const std::string& folder = folders[i];
        const int next =
            ::openat(levels_.back().fd, folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            if (error == ENOENT) return 0;
            if (error == ELOOP || error == ENOTDIR)
                return fail(kDeleteLinkOnPath, "not deleted: a link or a file in place of folder " + folder,
                            path);
            return fail(kDeleteFailed, "cannot open folder " + folder, path, error);
        }
        struct stat st {};
        if (::fstat(next, &st) != 0) {
            const int error = errno;
            ::close(next);
            return fail(kDeleteFailed, "cannot look at folder " + folder, path, error);
        }
        levels_.push_back({folder, next, st.st_dev, st.st_ino});
    }
    dir = levels_.back().fd;
    return 0;
}

int RecordingDeleter::removeBelow(const std::string& base, const std::vector<std::string>& folders,
                                  const std::vector<std::string>& leaves, const std::string& path) {
    int dir = -1;
    bool reused = false;
    if (int rc = openFolder(base, folders, path, dir, reused); rc || dir < 0) return rc;
    Level& folder = levels_.back();
    if (reused && !folder.listed) folder.listed = readNames(dir, folder.names);

    // Each leaf is looked at before it is removed: a link or a folder in its place stays. A
    // leftover missing from the names read costs nothing; the first leaf (the movie) is looked
    // at anyway, so that no file of the row is left behind on a stale list.
    int result = 0;
    for (const std::string& leaf : leaves) {
        if (folder.listed && &leaf != &leaves.front() && !folder.names.count(leaf)) continue;
        struct stat st {};
        if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) result = fail(kDeleteFailed, "cannot look at " + leaf, path, errno);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            result = fail(kDeleteLinkOnPath, "not deleted: not a regular file: " + leaf, path);
            continue;
        }
        if (::unlinkat(dir, leaf.c_str(), 0) != 0 && errno != ENOENT)
            result = fail(kDeleteFailed, "cannot delete " + leaf, path, errno);
    }
    return result;
}

int RecordingDeleter::remove(const std::string& location, int channel, uint64_t startTicks,
                             const std::string& path, DeleteScope scope) {
    const std::string expected = recordingFilePath(location, channel, startTicks);
    if (expected.empty() || path != expected)
        return fail(kDeletePathMismatch, "not deleted: not the recording path of its row", path);

    const std::string name = recordingFileName(startTicks);
    const std::string copy = mp4CopyPath(name);
    std::vector<std::string> leaves;
    leaves.reserve(5);
    if (scope == DeleteScope::Recording) leaves = {name, copy};
    leaves.push_back(QuickTime::segmentPartPath(name));
    leaves.push_back(QuickTime::segmentIndexPath(name));
    leaves.push_back(copy + ".part");  // the transcoder's unfinished copy

    const std::string day = "day__" + Util::Time(startTicks).toDayString();
    return removeBelow(location, {"qn_storage", "qnvideo", "cam__" + std::to_string(channel), day}, leaves,
                       path);
}

int RecordingDeleter::removeEventImage(const std::string& dbFolder, int eventId) {
    const std::string path = eventImagePath(dbFolder, eventId);
    if (path.empty()) return fail(kDeletePathMismatch, "not deleted: bad event id", std::to_string(eventId));
    return removeBelow(dbFolder, {"Events", std::to_string(eventId / 100000)},
                       {std::to_string(eventId) + ".jpg"}, path);
}

}  // namespace QNLib::Storage
