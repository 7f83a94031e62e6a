#include "QNLibOS/Linux/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>

#include "QNLib/Util/Log.h"

namespace QNLib::Network::ICE {

std::vector<std::string> localAddressesOf(const ifaddrs* list) {
    std::vector<std::string> out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !(entry->ifa_flags & IFF_UP))
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) continue;
        const std::string dotted = text;
        if (dotted == "127.0.0.1" || std::find(out.begin(), out.end(), dotted) != out.end()) continue;
        out.push_back(dotted);
    }
    return out;
}

int findLocalAddresses(std::vector<std::string>& out) {
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        logErrorCode(__FILE__, __LINE__, "getifaddrs failed", errno);
        return -1;
    }
    out = localAddressesOf(list);
    freeifaddrs(list);
    return 0;
}

std::vector<std::string> findLocalAddresses() {
    std::vector<std::string> out;
    findLocalAddresses(out);
    return out;
}

}  // namespace QNLib::Network::ICE
