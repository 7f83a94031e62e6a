// The lock file of a folder: flock, and the holder's process id written into it.
#include "QNLib/Util/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace QNLib::Util {

namespace {

// The process id the lock file names; 0 when it names none (a holder between its lock and its
// write, or a file of another kind).
pid_t readHolder(int fd) {
    char text[24] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(text, &end, 10);
    return end != text && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

}  // namespace

FolderLock::~FolderLock() {
    // Closing the descriptor releases the lock; the file stays, so that the next holder locks the
    // same inode (removing it would let two processes hold two files of one name).
    if (fd_ >= 0) ::close(fd_);
}

FolderLock::Result FolderLock::tryLock(const std::string& folder, const std::string& fileName,
                                       std::unique_ptr<FolderLock>& lock, pid_t& holder, std::string& error) {
    lock.reset();
    holder = 0;
    const std::string path = (folder.empty() || folder.back() == '/' ? folder : folder + "/") + fileName;
    // Never through a link: the lock file is the folder's own.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return Result::Failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        if (reason == EWOULDBLOCK) holder = readHolder(fd);
        ::close(fd);
        if (reason == EWOULDBLOCK) return Result::HeldElsewhere;
        error = "cannot lock " + path + ": " + std::strerror(reason);
        return Result::Failed;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // A failed write leaves the lock held all the same: only a second recorder's message then
    // lacks the holder's process id.
    if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid.data(), pid.size(), 0);
    lock.reset(new FolderLock(fd, path));
    return Result::Taken;
}

}  // namespace QNLib::Util
