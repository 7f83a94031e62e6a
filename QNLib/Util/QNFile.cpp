// readFile on POSIX descriptors: the size is known, and the range checked, before anything is
// allocated, so a bad offset or length from settings cannot make a huge allocation.
#include "QNLib/Util/QNFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "QNLib/Util/FileDescriptor.h"
#include "QNLib/Util/Log.h"

namespace QNLib {

namespace {

int fail(const std::string& path, const char* what, int code) {
    logErrorString(__FILE__, __LINE__, std::string(what) + " (" + std::to_string(code) + ")", path.c_str());
    return code;
}

}  // namespace

int readFile(const std::string& path, std::vector<uint8_t>& out, int64_t offset, int64_t length) {
    Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return fail(path, "could not open file", kReadFileCannotOpen);
    // A directory or a device has no byte size to check against.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(path, "not a regular file", kReadFileCannotOpen);
    const off_t size = ::lseek(fd.get(), 0, SEEK_END);
    if (size < 0) return fail(path, "could not find the file size", kReadFileSeekEndFailed);
    if (offset >= size) return fail(path, "nothing to read at the offset", kReadFileNothingAtOffset);
    if (offset < 0 || length < 0 || length > size - offset)
        return fail(path, "range past the end of the file", kReadFilePastEnd);
    const int64_t count = length ? length : size - offset;

    try {
        out.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc& ex) {
        out.clear();
        logExceptionString(__FILE__, __LINE__, ex, path);
        return kReadFileShortRead;
    }
    if (::lseek(fd.get(), offset, SEEK_SET) != offset) {
        out.clear();
        return fail(path, "could not seek in file", kReadFileSeekFailed);
    }
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            out.clear();
            return fail(path, "short read from file", kReadFileShortRead);
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace QNLib
