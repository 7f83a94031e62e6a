// One camera found on the local network by a discovery method.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QNLib {
class IHttpApi;

struct DiscoveredCamera {
    std::string name;
    std::string manufacturer;            // the maker's word, for the vendor probes
    std::vector<std::string> addresses;  // URLs at which the camera answers
    IHttpApi* deviceType = nullptr;      // the camera type when the method knows it (process-wide)
    uint64_t timeFound = 0;              // filetime: 100-ns ticks since 1601-01-01 UTC
};

}  // namespace QNLib
