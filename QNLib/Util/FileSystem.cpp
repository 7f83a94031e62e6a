// The home folder and folder creation; the volume list is the platform layer's.
#include "QNLib/Util/FileSystem.h"

#include <pwd.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <vector>

#include "QNLib/Util/Log.h"

namespace QNLib::Util::FileSystem {

std::string getHomeDirectory() {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc == 0 && found && found->pw_dir && *found->pw_dir) return found->pw_dir;
    // A user id without an account entry (containers often run so): the environment's word.
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    logErrorCode(__FILE__, __LINE__, "no home directory for user", static_cast<int>(getuid()));
    return {};
}

boost::system::error_code createDirectories(const std::string& path) {
    boost::system::error_code ec;
    if (boost::filesystem::is_directory(path, ec)) return {};
    ec.clear();
    boost::filesystem::create_directories(path, ec);
    if (ec) logErrorStringCode(__FILE__, __LINE__, ec.message() + "_" + path, ec.value());
    return ec;
}

}  // namespace QNLib::Util::FileSystem
