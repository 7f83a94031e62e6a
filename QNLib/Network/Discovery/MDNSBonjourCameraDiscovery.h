// The DNS Service Discovery (Bonjour) method of the camera discovery manager. While it is made it
// announces the recorder's web server as one "_http._tcp." service through the system's DNS-SD
// daemon (Avahi, by its dns_sd library); finding cameras by their own announcements is not built
// yet, so its search finds nothing.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Network/Discovery/ICameraDiscovery.h"

typedef struct _DNSServiceRef_t* DNSServiceRef;

namespace QNLib {

// The longest service name DNS-SD takes, in bytes (one DNS label).
inline constexpr size_t kMaxBonjourNameBytes = 63;

// The recorder's service name: "Qunell - " + computer name + " (" + recorder id without its "-"
// characters + ")". An empty computer name stands as "local". A computer name that would make the
// name longer than kMaxBonjourNameBytes is cut (at a character boundary), so that the id stays
// whole and the daemon still takes the name.
std::string bonjourServiceName(const std::string& computerName, const std::string& recorderId);
// The same with this machine's computer name (getComputerName, "local" when it cannot be read).
std::string bonjourServiceName(const std::string& recorderId);

// On the thread of the shared I/O event loop. The daemon's answers (the registration made, or
// failed later) come back through the loop.
class MDNSBonjourCameraDiscovery : public ICameraDiscovery,
                                   public std::enable_shared_from_this<MDNSBonjourCameraDiscovery> {
public:
    static constexpr const char* kServiceType = "_http._tcp.";
    static constexpr const char* kTxtPath = "path=/qn";

    // With a non-empty name, registers the service: every interface, the default domain, this
    // host, the port, a TXT record of the one string kTxtPath. It stays registered while the
    // object lives (the manager keeps it for the rest of the process); it is never renamed by us
    // nor withdrawn before. A failure is logged as "DNSServiceErrorType" with the code and leaves
    // the recorder without the announcement; nothing is retried. An empty name registers nothing.
    static std::shared_ptr<MDNSBonjourCameraDiscovery> create(
        std::shared_ptr<boost::asio::io_context> ioService, const std::string& serviceName, uint16_t port);

    MDNSBonjourCameraDiscovery(const MDNSBonjourCameraDiscovery&) = delete;
    MDNSBonjourCameraDiscovery& operator=(const MDNSBonjourCameraDiscovery&) = delete;
    ~MDNSBonjourCameraDiscovery() override;

    std::string getName() const override;                         // "MDNSBonjour"
    int search() override;                                        // 0; sends nothing
    int getDevices(std::vector<DiscoveredCamera>& out) override;  // 0; out emptied

    // Whether the daemon took the registration request (it may still be announcing it).
    bool registered() const { return ref_ != nullptr; }
    // The name under which the daemon reported the service established (its own renaming after a
    // conflict shows here), empty until then.
    const std::string& establishedName() const { return establishedName_; }

private:
    explicit MDNSBonjourCameraDiscovery(std::shared_ptr<boost::asio::io_context> ioService);
    void registerService(const std::string& serviceName, uint16_t port);
    void waitForDaemon();
    void onReadable(const boost::system::error_code& ec);
    // The library's reply callback, called while a reply is read on the loop.
    static void onReply(DNSServiceRef ref, uint32_t flags, int32_t errorCode, const char* name,
                        const char* type, const char* domain, void* context);

    std::shared_ptr<boost::asio::io_context> ioService_;
    DNSServiceRef ref_ = nullptr;
    // The library's socket to us, watched on the loop; the library owns the descriptor.
    std::unique_ptr<boost::asio::posix::stream_descriptor> socket_;
    std::string establishedName_;
};

}  // namespace QNLib
