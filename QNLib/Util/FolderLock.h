// Exclusive ownership of a folder by one process: an flock on a lock file in the folder, held for
// as long as the lock lives and released by the kernel when the process dies, so that a killed
// recorder never leaves a stale lock. The lock file names the holder's process id.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

namespace QNLib::Util {

class FolderLock {
public:
    // What tryLock found.
    enum class Result {
        Taken,          // this lock now holds the folder
        HeldElsewhere,  // another lock holds it (another process, or another lock of this one)
        Failed,         // the lock file could not be made or locked (a missing or read-only folder)
    };

    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Locks fileName in folder (the file made when missing, mode 0644; the folder must exist). Taken: lock
    // holds it. HeldElsewhere: holder is the process id the lock file names (0 when it names none yet).
    // Failed: error is the reason. Never blocks.
    static Result tryLock(const std::string& folder, const std::string& fileName,
                          std::unique_ptr<FolderLock>& lock, pid_t& holder, std::string& error);

    const std::string& path() const { return path_; }

private:
    FolderLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_;
    std::string path_;
};

}  // namespace QNLib::Util
