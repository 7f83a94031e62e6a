// The re-execution of the running program.
#include "QNLibOS/Linux/Service/ProgramRestart.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <boost/system/error_code.hpp>

#include "QNLib/Util/Log.h"

namespace QNLib {

namespace {

void closeOnExec() {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) return;
    const int own = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd <= 2 || fd == own) continue;
        const int flags = fcntl(static_cast<int>(fd), F_GETFD);
        if (flags >= 0) fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
    }
    closedir(dir);
}

}  // namespace

int restartProgram(char** argv) {
    logInfo(__FILE__, __LINE__, "restarting", argv && argv[0] ? argv[0] : "");
    std::fflush(nullptr);
    closeOnExec();
    execv("/proc/self/exe", argv);
    logErrorSystem(__FILE__, __LINE__, "the program could not start itself again",
                   boost::system::error_code(errno, boost::system::system_category()));
    return -1;
}

}  // namespace QNLib
