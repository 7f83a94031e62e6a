// The recorder as a whole under "/qnnvr/system": which recorder this is, its version, ports,
// cloud link and the caller's own role; the port change, the cloud registration renewal and the
// diagnostics report in the log.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Recorder::CRUD {
class IRecorderSystemInfo;
}

namespace QNLib::HttpServer::CRUD {

// What the system object tells of the host.
struct HostInfo {
    std::string friendlyOs;  // PRETTY_NAME of os-release, "Linux" without one
    std::string osVersion;   // "6.1" from the kernel release; "" leaves it out
};

// A port member of an update body. Absent: not given. An integer text (an optional sign and
// decimal digits, nothing else) is given as its value, beyond 32 bits as the nearest 32-bit value,
// which no port is; any other value (a fraction, an exponent, a word, an object) as INT_MIN, so
// that the update is refused rather than the value passed over.
std::optional<int> readPort(const boost::property_tree::ptree& body, const std::string& key);

class SystemInfo : public BaseCrud {
public:
    // host: the running machine's by default.
    explicit SystemInfo(Recorder::CRUD::IRecorderSystemInfo* system,
                        std::optional<HostInfo> host = std::nullopt);

    // "system": the system object; "error": the diagnostics go to the log.
    void get(const Request& request, const std::shared_ptr<Responder>& responder,
             const std::string& id) override;
    // "system": {"httpPort": n, "httpsPort": n}, both optional; "cloud": the registration again.
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    Recorder::CRUD::IRecorderSystemInfo* system_;
    HostInfo host_;
};

}  // namespace QNLib::HttpServer::CRUD
