// The configured domain suffixes whose hosts get their TLS certificate verified.
#include "QNLib/Network/Client/UrlLoader/VerifiedHosts.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace QNLib::Network::Client {
namespace {

std::mutex gMutex;  // guards gSuffixes: set from the settings, read by loaders as they connect
VerifiedHostSuffixes gSuffixes;

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// One trailing dot (a fully qualified name) is dropped.
std::string_view withoutTrailingDot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return name;
}

// The suffix matches whole labels at the host's end: the host is the suffix's domain, or a name
// under it. A suffix with a leading dot names the names under a domain only.
bool isUnderDomain(std::string_view host, std::string_view suffix) {
    host = withoutTrailingDot(host);
    suffix = withoutTrailingDot(suffix);
    if (suffix.empty() || suffix == "." || host.size() < suffix.size()) return false;
    if (host.substr(host.size() - suffix.size()) != suffix) return false;
    return suffix.front() == '.' || host.size() == suffix.size() ||
           host[host.size() - suffix.size() - 1] == '.';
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
    return isUnderDomain(lowered, suffixes.cloudService) || isUnderDomain(lowered, suffixes.cloudStorage);
}

}  // namespace QNLib::Network::Client
