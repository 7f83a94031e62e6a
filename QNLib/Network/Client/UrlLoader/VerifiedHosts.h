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

// True when the host, lower-cased, ends with one of the (lower-cased) suffixes.
bool isVerifiedHost(const std::string& host);

}  // namespace QNLib::Network::Client
