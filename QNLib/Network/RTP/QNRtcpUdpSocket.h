// The receiver of an RTP stream's RTCP port: keeps the port bound, hands each datagram of the
// RTSP peer to a handler (which looks for the peer's BYE) and discards everything else. It never
// sends (no receiver reports).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "QNLib/Util/QNCircularBuffer.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace QNLib::Network::RTP {

// Runs on the thread of the I/O service given to open, without locks.
class RtcpSocket : public std::enable_shared_from_this<RtcpSocket> {
public:
    static constexpr size_t kReceiveBufferBytes = 16384;

    // One datagram of the peer; the socket may be closed from inside.
    using Handler = std::function<void(const uint8_t* data, size_t length)>;

    explicit RtcpSocket(Handler handler = {});
    virtual ~RtcpSocket();
    RtcpSocket(const RtcpSocket&) = delete;
    RtcpSocket& operator=(const RtcpSocket&) = delete;

    // The numeric address of the RTSP peer: only its datagrams reach the handler; until it is
    // set none does. 0, or -1 (logged) when the text is no IP address.
    int setPeerAddress(const std::string& address);
    // Binds 0.0.0.0 on port (with address reuse) and starts receiving. 0; -1 when the socket
    // cannot be made or configured; -2 when the bind fails (both logged).
    int open(boost::asio::io_context& io, int port);
    // Stops receiving and closes the socket; the destructor calls it.
    void close();

private:
    void doReceive();

    bool closed_ = false;
    Handler handler_;
    boost::asio::ip::address peer_;
    bool hasPeer_ = false;
    Util::CircularBuffer buffer_;
    boost::asio::ip::udp::endpoint sender_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
};

using RtcpSocketPtr = std::shared_ptr<RtcpSocket>;

}  // namespace QNLib::Network::RTP
