// The checked deletes: the path must be the tree's own name for the row, and the walk below the
// location's resolved folder opens each level with O_NOFOLLOW, so neither an edited row nor a
// symbolic link planted in the tree can turn a clean-up into the removal of another file.
#include "QNLib/Storage/RecordingDelete.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "QNLib/QuickTime/SegmentFileWriter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileDescriptor.h"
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

// Removes the leaves from base/folders[0]/.../folders[n-1]. base is resolved once (it may lie
// behind links); every level below it is opened with O_NOFOLLOW. A level that is missing means
// nothing is left to remove.
int removeBelow(const std::string& base, const std::vector<std::string>& folders,
                const std::vector<std::string>& leaves, const std::string& path) {
    if (base.empty() || base.front() != '/') return fail(kDeleteNoLocation, "folder is not absolute", base);
    char resolved[PATH_MAX];
    if (::realpath(base.c_str(), resolved) == nullptr)
        return fail(kDeleteNoLocation, "cannot resolve folder", base, errno);
    Util::FileDescriptor dir(::open(resolved, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return fail(kDeleteNoLocation, "cannot open folder", resolved, errno);

    for (const std::string& folder : folders) {
        const int next = ::openat(dir.get(), folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            if (error == ENOENT) return 0;
            if (error == ELOOP || error == ENOTDIR)
                return fail(kDeleteLinkOnPath, "not deleted: a link or a file in place of folder " + folder,
                            path);
            return fail(kDeleteFailed, "cannot open folder " + folder, path, error);
        }
        dir.reset(next);
    }

    int result = 0;
    for (const std::string& leaf : leaves) {
        struct stat st {};
        if (::fstatat(dir.get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) result = fail(kDeleteFailed, "cannot look at " + leaf, path, errno);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            result = fail(kDeleteLinkOnPath, "not deleted: not a regular file: " + leaf, path);
            continue;
        }
        if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
            result = fail(kDeleteFailed, "cannot delete " + leaf, path, errno);
    }
    return result;
}

}  // namespace

int deleteRecording(const std::string& location, int channel, uint64_t startTicks, const std::string& path,
                    DeleteScope scope) {
    const std::string expected = recordingFilePath(location, channel, startTicks);
    if (expected.empty() || path != expected)
        return fail(kDeletePathMismatch, "not deleted: not the recording path of its row", path);

    const std::string name = recordingFileName(startTicks);
    const std::string copy = mp4CopyPath(name);
    std::vector<std::string> leaves;
    if (scope == DeleteScope::Recording) leaves = {name, copy};
    leaves.push_back(QuickTime::segmentPartPath(name));
    leaves.push_back(QuickTime::segmentIndexPath(name));
    leaves.push_back(copy + ".part");  // the transcoder's unfinished copy

    const std::string day = "day__" + Util::Time(startTicks).toDayString();
    return removeBelow(location, {"qn_storage", "qnvideo", "cam__" + std::to_string(channel), day}, leaves,
                       path);
}

int deleteEventImage(const std::string& dbFolder, int eventId) {
    const std::string path = eventImagePath(dbFolder, eventId);
    if (path.empty()) return fail(kDeletePathMismatch, "not deleted: bad event id", std::to_string(eventId));
    return removeBelow(dbFolder, {"Events", std::to_string(eventId / 100000)},
                       {std::to_string(eventId) + ".jpg"}, path);
}

}  // namespace QNLib::Storage
