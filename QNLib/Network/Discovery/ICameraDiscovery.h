// The interface of one camera-discovery method; the discovery manager owns several and merges
// their results into the recorder's list of autodetected cameras.
#pragma once

#include <string>
#include <vector>

#include "QNLib/Network/Discovery/DiscoveredCamera.h"

namespace QNLib {

// Every operation runs on the thread of the shared I/O event loop.
class ICameraDiscovery {
public:
    // The method's name.
    virtual std::string getName() const = 0;
    // Starts a search; 0.
    virtual int search() = 0;
    // The cameras found so far: a method replaces out with its own, the manager appends every
    // method's to out; 0.
    virtual int getDevices(std::vector<DiscoveredCamera>& out) = 0;
    virtual ~ICameraDiscovery() = default;
};

}  // namespace QNLib
