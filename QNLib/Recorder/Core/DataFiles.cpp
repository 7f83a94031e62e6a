// Private folders and files, durable copies and names aside.
#include "QNLib/Recorder/Core/DataFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <boost/filesystem.hpp>

namespace QNLib::Recorder::DataFiles {

namespace fs = boost::filesystem;

namespace {

// Has to be called directly after the failed call, before another one can overwrite errno.
boost::system::error_code lastError() {
    return {errno, boost::system::system_category()};
}

// Closes the descriptor when it goes.
struct Fd {
    // A negative value means there is nothing to close.
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// write may take less than it was given: if 60 of 100 bytes go out, the loop continues with the
// remaining 40. A size of 0 succeeds without a write.
bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Copies the rest of in to out: in the kernel when the file systems allow it, else through a
// buffer.
bool copyContents(int in, int out) {
    for (;;) {
        // The null offsets make the kernel advance both descriptors' own positions. Each call is
        // capped at 1 GiB, so larger files take several rounds, and 0 marks the end of the input.
        const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // These errors say the kernel cannot copy between this pair of files. The buffer loop
        // takes over from the current positions, so bytes already copied are not repeated.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    static constexpr size_t kBuffer = 1 << 20;
    std::vector<char> buffer(kBuffer);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!writeAll(out, buffer.data(), static_cast<size_t>(n))) return false;
    }
}

}  // namespace

// Works from the top down: "/a/b" tries "/a", then "/a/b". Folders that already exist are accepted
// and keep their mode.
boost::system::error_code makeFolders(const std::string& folder) {
    boost::system::error_code ec;
    fs::path built;
    for (const fs::path& part : fs::path(folder)) {
        built /= part;
        if (part == "/" || part == "." || part.empty()) continue;
        if (::mkdir(built.c_str(), kFolderMode) == 0) continue;
        if (errno != EEXIST) return lastError();
        // Follows symbolic links, so a link to a folder is accepted while a plain file in the way
        // is an error.
        if (!fs::is_directory(built, ec))
            return ec ? ec : make_error_code(boost::system::errc::not_a_directory);
    }
    return {};
}

// A failure does not stop the loop: the remaining paths are still tried and the first error is
// returned. Missing files are not errors.
boost::system::error_code makePrivate(const std::vector<std::string>& paths) {
    boost::system::error_code first;
    for (const std::string& path : paths)
        if (::chmod(path.c_str(), kFileMode) != 0 && errno != ENOENT && !first) first = lastError();
    return first;
}

boost::system::error_code copyDurably(const std::string& from, const std::string& to) {
    Fd in{::open(from.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return lastError();
    boost::system::error_code ec;
    {
        // The mode given to open is subject to the umask and applies only to a new file, so fchmod
        // sets it in both cases.
        Fd out{::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode)};
        if (out.fd < 0) return lastError();
        // A file that was there keeps its mode through O_CREAT.
        if (::fchmod(out.fd, kFileMode) != 0 || !copyContents(in.fd, out.fd) || ::fsync(out.fd) != 0)
            ec = lastError();
        // Closed by hand because close can still report a write error. The -1 afterwards keeps the
        // destructor from closing the descriptor again.
        if (::close(out.fd) != 0 && !ec) ec = lastError();
        out.fd = -1;
    }
    // A partly written copy is removed, so a target that exists after success is complete.
    if (ec) std::remove(to.c_str());
    return ec;
}

// The file is truncated in place: once it is open its earlier contents are gone, and a failed
// write removes it altogether.
boost::system::error_code writeDurably(const std::string& path, std::string_view bytes) {
    boost::system::error_code ec;
    {
        Fd out{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode)};
        if (out.fd < 0) return lastError();
        if (::fchmod(out.fd, kFileMode) != 0 || !writeAll(out.fd, bytes.data(), bytes.size()) ||
            ::fsync(out.fd) != 0)
            ec = lastError();
        if (::close(out.fd) != 0 && !ec) ec = lastError();
        out.fd = -1;
    }
    if (ec) std::remove(path.c_str());
    return ec;
}

// Makes renames and new names in the folder durable, which fsync on a file does not promise. An
// empty name, as parent_path gives for a bare file name, means the current folder. Errors are
// ignored.
void syncFolder(const std::string& folder) {
    Fd dir{::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd >= 0) ::fsync(dir.fd);
}

// Resolution is one second, so two calls can give the same text; moveAside adds a counter for
// that.
std::string utcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &tm);
    return text;
}

// An empty file gives 0, so -1 is left for a missing path or something other than a regular file.
long long regularFileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return st.st_size;
}

// lstat does not follow links, so a dangling link counts as present and moveAside will not rename
// over it.
bool present(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// Succeeds with an empty aside when neither path nor any suffixed name exists.
boost::system::error_code moveAside(const std::string& path, const std::vector<std::string>& suffixes,
                                    std::string& aside) {
    aside.clear();
    std::vector<std::string> names{path};
    for (const std::string& suffix : suffixes) names.push_back(path + suffix);
    bool any = false;
    for (const std::string& name : names) any = any || present(name);
    if (!any) return {};

    const std::string stamp = utcStamp();
    std::string base;
    // Looks for a base that is free for the whole set, so the moved files still belong together by
    // name. If "db.STAMP" or "db.STAMP-wal" is taken, "db.STAMP-1" is tried next.
    for (int n = 0;; ++n) {
        base = path + "." + stamp + (n ? "-" + std::to_string(n) : std::string());
        bool taken = present(base);
        for (const std::string& suffix : suffixes) taken = taken || present(base + suffix);
        if (!taken) break;
    }
    // names[0] is the path itself, so names[i] pairs with suffixes[i - 1]. When a rename fails,
    // files moved before it stay moved and aside remains empty.
    for (size_t i = 0; i < names.size(); ++i) {
        if (!present(names[i])) continue;
        const std::string target = i == 0 ? base : base + suffixes[i - 1];
        if (::rename(names[i].c_str(), target.c_str()) != 0) return lastError();
    }
    aside = base;
    syncFolder(fs::path(path).parent_path().string());
    return {};
}

}  // namespace QNLib::Recorder::DataFiles
