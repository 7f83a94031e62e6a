// The machine identifier from the hardware addresses in /sys/class/net.
#include <algorithm>
#include <boost/filesystem.hpp>
#include <cstdio>
#include <fstream>

#include "QNLib/Util/Log.h"
#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib {
namespace {

struct Candidate {
    std::string name;
    std::vector<uint8_t> address;
    bool physical;  // has a "device" link: a card, not a bridge, veth or tunnel
};

// "aa:bb:cc:dd:ee:ff" as six bytes; anything else (tunnels have no address or a longer one) is
// not an Ethernet-style address.
bool parseAddress(const std::string& text, std::vector<uint8_t>& out) {
    unsigned b[6];
    char tail;
    if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5],
                    &tail) != 6)
        return false;
    if (text.size() != 17) return false;
    out.assign(b, b + 6);
    return std::any_of(out.begin(), out.end(), [](uint8_t v) { return v != 0; });
}

}  // namespace

int getMacAddress(std::vector<uint8_t>& out, const std::string& sysfsRoot) {
    std::vector<Candidate> candidates;
    boost::system::error_code ec;
    for (boost::filesystem::directory_iterator it(sysfsRoot, ec), end; !ec && it != end; it.increment(ec)) {
        const auto dir = it->path();
        const std::string name = dir.filename().string();
        if (name == "lo") continue;
        std::ifstream file((dir / "address").string());
        std::string text;
        if (!std::getline(file, text)) continue;
        Candidate candidate{name, {}, false};
        if (!parseAddress(text, candidate.address)) continue;
        boost::system::error_code linkEc;
        candidate.physical =
            boost::filesystem::exists(boost::filesystem::symlink_status(dir / "device", linkEc));
        candidates.push_back(std::move(candidate));
    }
    if (candidates.empty()) {
        logError(__FILE__, __LINE__, "could not find mac address",
                 ec ? ec.message().c_str() : sysfsRoot.c_str());
        return kNoMacAddress;
    }
    // Physical cards first, then by name: the same interface wins on every start.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.physical != b.physical ? a.physical : a.name < b.name;
    });
    out = candidates.front().address;
    return 0;
}

int getMacAddressId(std::string& out) {
    std::vector<uint8_t> address;
    if (int rc = getMacAddress(address); rc != 0) return rc;
    out = getMacAddressId(address);
    return 0;
}

}  // namespace QNLib
