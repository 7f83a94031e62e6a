// Finds one maker's cameras by their UDP search protocol: a 27-byte "MO_I" datagram broadcast to
// port 10000, answered by each camera with a reply naming its id, name and HTTP port.
#pragma once

#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "QNLib/Network/Discovery/ICameraDiscovery.h"

namespace QNLib {

// Listening: search() binds the port, arms a receive and sends one search datagram; replies are
// collected until getDevices(), which closes the socket. Found cameras are kept across searches
// and dropped an hour after they last answered; the list holds at most a set number of them (the
// senders of search replies are not checked, so anyone may send many), indexed by sender address.
// No lock: the callers and the receive handler all run on the thread of the shared I/O event
// loop.
class FoscamUdp10000CameraDiscovery : public ICameraDiscovery,
                                      public std::enable_shared_from_this<FoscamUdp10000CameraDiscovery> {
public:
    using Clock = std::function<uint64_t()>;  // filetime now

    static constexpr uint16_t kPort = 10000;
    static constexpr size_t kSearchSize = 27;
    static constexpr size_t kMinReplySize = 100;
    static constexpr size_t kReceiveBufferSize = 64512;
    static constexpr uint64_t kKeepTicks = 36'000'000'000ULL;  // one hour of 100-ns ticks
    // Far more cameras than one network segment holds.
    static constexpr size_t kDefaultMaxCameras = 1024;

    // target defaults to the limited broadcast 255.255.255.255:10000, listenPort to 10000 (0 picks
    // a free port: the replies come back to the search datagram's source port), clock to
    // QNLib::nowFiletime. Past maxCameras (at least 1) a new sender takes the place of the one
    // that answered longest ago; the first such drop of a search is logged.
    static std::shared_ptr<FoscamUdp10000CameraDiscovery> create(
        std::shared_ptr<boost::asio::io_context> ioService,
        const boost::asio::ip::udp::endpoint& target = defaultTarget(), uint16_t listenPort = kPort,
        Clock clock = {}, size_t maxCameras = kDefaultMaxCameras);

    FoscamUdp10000CameraDiscovery(const FoscamUdp10000CameraDiscovery&) = delete;
    FoscamUdp10000CameraDiscovery& operator=(const FoscamUdp10000CameraDiscovery&) = delete;
    ~FoscamUdp10000CameraDiscovery() override;

    std::string getName() const override;  // "FoscamUdp10000"
    // Drops cameras found an hour or more ago, then starts listening unless it already is. A bind
    // failure (the port held by another program) is logged and finds nothing this time.
    int search() override;
    // Copies the found cameras into out and stops listening until the next search.
    int getDevices(std::vector<DiscoveredCamera>& out) override;

    // The cameras found so far, without ending the search; on the loop's thread.
    const std::vector<DiscoveredCamera>& found() const { return found_; }
    // The port the socket is bound to while listening, else 0.
    uint16_t listeningPort() const;

    static boost::asio::ip::udp::endpoint defaultTarget();
    static const std::array<uint8_t, kSearchSize>& searchDatagram();
    // The record a reply from sender makes, or nothing for a datagram that is not a search reply
    // (shorter than kMinReplySize, or not beginning "MO_I"). Text fields are cut at their first
    // NUL and trimmed; control bytes are dropped and bytes that are not UTF-8 replaced by U+FFFD.
    static std::optional<DiscoveredCamera> parseReply(std::span<const uint8_t> datagram,
                                                      const boost::asio::ip::address& sender, uint64_t now);

private:
    FoscamUdp10000CameraDiscovery(std::shared_ptr<boost::asio::io_context> ioService,
                                  const boost::asio::ip::udp::endpoint& target, uint16_t listenPort,
                                  Clock clock, size_t maxCameras);
    void startListening();
    void doReceive();
    void onReceive(const boost::system::error_code& ec, size_t size);
    void addCamera(DiscoveredCamera camera, const std::string& sender);
    void rebuildIndex();

    std::vector<DiscoveredCamera> found_;
    std::vector<std::string> senders_;                  // the sender address of each found camera
    std::unordered_map<std::string, size_t> bySender_;  // sender address to its place in found_
    size_t maxCameras_;
    bool dropLogged_ = false;
    std::shared_ptr<boost::asio::io_context> ioService_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    boost::asio::ip::udp::endpoint sender_;
    boost::asio::ip::udp::endpoint target_;
    uint16_t listenPort_;
    Clock clock_;
    std::vector<uint8_t> buffer_;
};

}  // namespace QNLib
