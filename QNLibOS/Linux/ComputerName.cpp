// The computer name: the pretty host name users set, else the host name.
#include <limits.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib {
namespace {

constexpr size_t kMaxNameBytes = 499;

// The value of PRETTY_HOSTNAME in a file of shell-style KEY=VALUE lines (machine-info(5)):
// double quotes allow backslash escapes, single quotes take the text as it stands.
std::string prettyHostName(const std::string& path) {
    std::ifstream file(path);
    std::string line;
    std::string value;
    while (std::getline(file, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, 16, "PRETTY_HOSTNAME=") != 0) continue;
        value.clear();
        char quote = 0;
        for (size_t i = start + 16; i < line.size(); ++i) {
            const char c = line[i];
            const bool escape = c == '\\' && quote != '\'' && i + 1 < line.size();
            if (escape) {
                value += line[++i];
            } else if (quote) {
                if (c == quote)
                    quote = 0;
                else
                    value += c;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == ' ' || c == '\t') {
                break;
            } else {
                value += c;
            }
        }
    }
    return value;  // the last assignment wins, as when the file is sourced
}

}  // namespace

std::string getComputerName(const std::string& machineInfo) {
    std::string name = prettyHostName(machineInfo);
    if (name.empty()) {
        char host[HOST_NAME_MAX + 1] = {};
        if (gethostname(host, sizeof host - 1) == 0) name = host;
    }
    if (name.empty() || name.size() > kMaxNameBytes) return "local";
    return name;
}

}  // namespace QNLib
