// The process-wide camera discovery manager: it owns the discovery methods, starts the search of
// every one and merges what they found into the recorder's list of autodetected cameras. Its
// Bonjour method also announces the recorder's web server.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Network/Discovery/FoscamUdp10000CameraDiscovery.h"
#include "QNLib/Network/Discovery/ICameraDiscovery.h"

namespace QNLib {

class MDNSBonjourCameraDiscovery;

// Where the UDP search protocol's probe goes and the port its replies come back to: settings of
// the program (tests aim them at 127.0.0.1, never at the network).
struct DiscoverySettings {
    boost::asio::ip::udp::endpoint probeTarget = FoscamUdp10000CameraDiscovery::defaultTarget();
    uint16_t listenPort = FoscamUdp10000CameraDiscovery::kPort;  // 0 picks a free port
};

// "ADDRESS:PORT", the address IPv4 dotted or IPv6 in brackets, the port 1..65535 in decimal digits;
// false (out unchanged) for any other text.
bool parseProbeTarget(std::string_view text, boost::asio::ip::udp::endpoint& out);
// A port 0..65535 in decimal digits; false (out unchanged) for any other text.
bool parseListenPort(std::string_view text, uint16_t& out);

// On the thread of the shared I/O event loop, as its methods are.
class CameraDiscoveryManager : public ICameraDiscovery {
public:
    using Methods = std::vector<std::shared_ptr<ICameraDiscovery>>;

    // Makes the process-wide manager and keeps it (a manager made before is dropped, and its
    // announcement with it). Its methods: the Bonjour one, which registers serviceName at port
    // when the name is not empty (MDNSBonjourCameraDiscovery::create), then the UDP
    // search-protocol one on its broadcast.
    static std::shared_ptr<CameraDiscoveryManager> create(std::shared_ptr<boost::asio::io_context> ioService,
                                                          const std::string& serviceName, uint16_t port);
    // The same with the UDP method's probe target and listening port taken from settings.
    static std::shared_ptr<CameraDiscoveryManager> createWithSettings(
        std::shared_ptr<boost::asio::io_context> ioService, const std::string& serviceName, uint16_t port,
        const DiscoverySettings& settings);
    // The same with searchMethods in place of the UDP one (after the Bonjour method).
    static std::shared_ptr<CameraDiscoveryManager> create(std::shared_ptr<boost::asio::io_context> ioService,
                                                          const std::string& serviceName, uint16_t port,
                                                          Methods searchMethods);
    // The process-wide manager; empty before create.
    static std::shared_ptr<CameraDiscoveryManager> instance();

    CameraDiscoveryManager(const CameraDiscoveryManager&) = delete;
    CameraDiscoveryManager& operator=(const CameraDiscoveryManager&) = delete;
    ~CameraDiscoveryManager() override;

    std::string getName() const override;  // "CameraDiscoveryManager"
    // Starts the search of every method, each logged and timed by name; 0.
    int search() override;
    // Appends to out the cameras every method found so far, method by method; 0.
    int getDevices(std::vector<DiscoveredCamera>& out) override;

    const MDNSBonjourCameraDiscovery& bonjour() const { return *bonjour_; }

private:
    CameraDiscoveryManager(std::shared_ptr<MDNSBonjourCameraDiscovery> bonjour, Methods searchMethods);

    std::shared_ptr<MDNSBonjourCameraDiscovery> bonjour_;
    Methods methods_;  // the Bonjour method first
};

}  // namespace QNLib
