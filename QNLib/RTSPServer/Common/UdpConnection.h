// The UDP channel of one RTP session: an even port P for RTP and P + 1 for RTCP, both on every
// IPv4 interface, sending only to the player's own address at the port it asked for. Sends never
// wait: a datagram the socket cannot take now is dropped. What the player sends to either port
// (its receiver reports) is read and dropped, and counts as a sign of life when it comes from the
// player's address. Held by shared pointer; runs on the recorder service thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/system/error_code.hpp>

#include "QNLib/HttpServer/Common/IConnection.h"

namespace QNLib::RtspServer {

class UdpConnection : public std::enable_shared_from_this<UdpConnection> {
public:
    using Clock = std::chrono::steady_clock;

    // Binds the pair and starts reading; throws the system error when no pair can be bound.
    static std::shared_ptr<UdpConnection> open(boost::asio::io_context& loop,
                                               const boost::asio::ip::udp::endpoint& peer);
    ~UdpConnection();
    UdpConnection(const UdpConnection&) = delete;
    UdpConnection& operator=(const UdpConnection&) = delete;

    int rtpPort() const { return rtpPort_; }
    const boost::asio::ip::udp::endpoint& peer() const { return peer_; }
    // One datagram of the ranges to the peer: 0 when sent or dropped because the socket is full;
    // the error code of any other failure (logged once).
    int send(const HttpServer::ByteRanges& datagram);
    // When the player's address last sent anything to either port; the opening time before that.
    Clock::time_point lastHeard() const { return lastHeard_; }
    // Datagrams dropped because the socket was full.
    uint64_t dropped() const { return dropped_; }
    void close();

private:
    UdpConnection(boost::asio::io_context& loop, const boost::asio::ip::udp::endpoint& peer);
    void startReceive(int index);

    std::array<boost::asio::ip::udp::socket, 2> sockets_;
    boost::asio::ip::udp::endpoint peer_;
    int rtpPort_ = 0;
    Clock::time_point lastHeard_;
    uint64_t dropped_ = 0;
    bool failureLogged_ = false;
    std::array<std::array<uint8_t, 2048>, 2> receiveBuffers_{};
    std::array<boost::asio::ip::udp::endpoint, 2> senders_;
};

}  // namespace QNLib::RtspServer
