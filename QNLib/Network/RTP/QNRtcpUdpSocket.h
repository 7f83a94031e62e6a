// The receiver of an RTP stream's RTCP port: keeps the port bound and discards whatever arrives.
// It never sends (no receiver reports).
#pragma once

#include <memory>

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

    RtcpSocket();
    virtual ~RtcpSocket();
    RtcpSocket(const RtcpSocket&) = delete;
    RtcpSocket& operator=(const RtcpSocket&) = delete;

    // Binds 0.0.0.0 on port (with address reuse) and starts discarding. 0; -1 when the socket
    // cannot be made or configured; -2 when the bind fails (both logged).
    int open(boost::asio::io_context& io, int port);
    // Stops receiving and closes the socket; the destructor calls it.
    void close();

private:
    void doReceive();

    bool closed_ = false;
    Util::CircularBuffer buffer_;
    boost::asio::ip::udp::endpoint sender_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
};

using RtcpSocketPtr = std::shared_ptr<RtcpSocket>;

}  // namespace QNLib::Network::RTP
