// The configured domain suffixes whose hosts get their TLS certificate verified.
#include "QNLib/Network/Client/UrlLoader/VerifiedHosts.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace QNLib::Network::Client {
namespace {

std::mutex gMutex;  // guards gSuffixes: set from the settings, read by loaders as they connect
VerifiedHostSuffixes gSuffixes;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

void setVerifiedHostSuffixes(const VerifiedHostSuffixes& suffixes) {
    VerifiedHostSuffixes lowered{lowerCase(suffixes.cloudService), lowerCase(suffixes.cloudStorage)};
    const std::lock_guard lock(gMutex);
    gSuffixes = std::move(lowered);
}

VerifiedHostSuffixes getVerifiedHostSuffixes() {
    const std::lock_guard lock(gMutex);
    return gSuffixes;
}

bool isVerifiedHost(const std::string& host) {
    const std::string lowered = lowerCase(host);
    const VerifiedHostSuffixes suffixes = getVerifiedHostSuffixes();
    return endsWith(lowered, suffixes.cloudService) || endsWith(lowered, suffixes.cloudStorage);
}

}  // namespace QNLib::Network::Client
