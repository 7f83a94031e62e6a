// The computer name: the pretty host name users set, else the host name.
#include <limits.h>
#include <unistd.h>

#include <string>

#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib {
namespace {

constexpr size_t kMaxNameBytes = 499;

}  // namespace

std::string getComputerName(const std::string& machineInfo) {
    std::string name = readShellVariable(machineInfo, "PRETTY_HOSTNAME");
    if (name.empty()) {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0) name = host;
    }
    if (name.empty() || name.size() > kMaxNameBytes) return "local";
    return name;
}

}  // namespace QNLib
