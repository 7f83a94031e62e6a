// The text that answers a request for the cameras found on the local network.
#pragma once

#include <string>
#include <vector>

#include "QNLib/Network/Discovery/DiscoveredCamera.h"

namespace QNLib::HttpServer::CRUD {

// "{\n\"cameras\":[...]" then, when there are any, ",\n\"unknown\":[...]", then "\n}". Each device
// is one pretty-printed object: with a camera type "DeviceType" and "DeviceTypeFriendlyName",
// without one "Brand" (when known); then "values" {"Name"} and "Address", one object per address
// that reads as a URL ("Address", "Protocol", "Port" (80 when it names none), "friendlyAddress").
// Devices of a camera type go to "cameras", the others to "unknown", except those whose name holds
// one of this system's own product names, which are left out. A device that cannot be written is
// logged and left out. Every text is escaped, and bytes that are not UTF-8 become U+FFFD, so the
// whole is JSON whatever the names hold.
std::string autodetectReply(const std::vector<DiscoveredCamera>& found);

}  // namespace QNLib::HttpServer::CRUD
