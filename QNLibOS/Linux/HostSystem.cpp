// The shell-style settings files of the system and what they and the kernel tell of the
// operating system.
#include <sys/utsname.h>

#include <cctype>
#include <fstream>
#include <string>
#include <string_view>

#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib {

std::string readShellVariable(const std::string& path, std::string_view name) {
    const std::string prefix = std::string(name) + "=";
    std::ifstream file(path);
    std::string line;
    std::string value;
    while (std::getline(file, line)) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line.compare(start, prefix.size(), prefix) != 0) continue;
        value.clear();
        char quote = 0;
        for (size_t i = start + prefix.size(); i < line.size(); ++i) {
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

std::string getFriendlyOsName(const std::string& osRelease) {
    std::string name = readShellVariable(osRelease, "PRETTY_NAME");
    return name.empty() ? "Linux" : name;
}

std::string osVersionFromRelease(std::string_view release) {
    auto digits = [&release](size_t from) {
        size_t end = from;
        while (end < release.size() && std::isdigit(static_cast<unsigned char>(release[end]))) ++end;
        return end;
    };
    const size_t majorEnd = digits(0);
    if (majorEnd == 0 || majorEnd >= release.size() || release[majorEnd] != '.') return "";
    const size_t minorEnd = digits(majorEnd + 1);
    if (minorEnd == majorEnd + 1) return "";
    return std::string(release.substr(0, minorEnd));
}

std::string getOsVersion() {
    struct utsname names {};
    if (::uname(&names) != 0) return "";
    return osVersionFromRelease(names.release);
}

}  // namespace QNLib
