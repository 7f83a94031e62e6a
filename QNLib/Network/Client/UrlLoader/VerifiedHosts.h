// Which HTTPS peers get their certificate verified: hosts under the cloud service's or the cloud
// storage's domain. Cameras and recorders use self-signed certificates and are not verified.
#pragma once

#include <string>

namespace QNLib::Network::Client {

// Both empty until configured; an empty suffix matches no host. Any thread; loaders read the
// suffixes when they connect.
struct VerifiedHostSuffixes {
    std::string cloudService;
    std::string cloudStorage;
};
void setVerifiedHostSuffixes(const VerifiedHostSuffixes& suffixes);
VerifiedHostSuffixes getVerifiedHostSuffixes();

// True when the host, lower-cased, is one of the (lower-cased) suffix domains or a name under
// it: the suffix matches whole labels at the host's end, so "evilcloud.com" is not under
// "cloud.com"; a suffix with a leading dot takes only the names under its domain. One trailing
// dot of the host or the suffix is ignored.
bool isVerifiedHost(const std::string& host);

}  // namespace QNLib::Network::Client
