// The RTCP receiver: binds its port and hands the peer's datagrams to its handler.
#include "QNLib/Network/RTP/QNRtcpUdpSocket.h"

#include <utility>

#include <boost/asio/io_context.hpp>

#include "QNLib/Network/RTP/QNRtpUdpSocket.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::RTP {

// Receives RTCP datagrams on a UDP port and passes those from the configured peer to a handler.
// open binds the port and starts a chain in which each completed receive starts the next, until
// close or an error ends it. A waiting receive holds a shared pointer to the object, so it must be
// owned by one.
RtcpSocket::RtcpSocket(Handler handler)
    : handler_(std::move(handler)), buffer_(kReceiveBufferBytes, 0, kReceiveBufferBytes) {}

RtcpSocket::~RtcpSocket() {
    close();
}

int RtcpSocket::setPeerAddress(const std::string& address) {
    if (!readPeerAddress(address, "RTCP", peer_)) return -1;
    hasPeer_ = true;
    return 0;
}

int RtcpSocket::open(boost::asio::io_context& io, int port) {
    QN_ASSERT_SERVICE_THREAD();
    using boost::asio::ip::udp;
    if (port < 0 || port > 65535) {
        logErrorCode(__FILE__, __LINE__, "RTCP port out of range", port);
        return -1;
    }
    boost::system::error_code ec;
    socket_ = std::make_shared<udp::socket>(io);
    socket_->open(udp::v4(), ec);
    // Takes effect only if set before bind.
    if (!ec) socket_->set_option(udp::socket::reuse_address(true), ec);
    if (ec) {
        logErrorSystem(__FILE__, __LINE__, "", ec);
        socket_.reset();
        return -1;
    }
    socket_->bind(udp::endpoint(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port)), ec);
    if (ec) {
        logErrorSystem(__FILE__, __LINE__, "", ec);
        socket_.reset();
        return -2;
    }
    // Cleared before doReceive, which would otherwise return at once.
    closed_ = false;
    doReceive();
    return 0;
}

void RtcpSocket::close() {
    QN_ASSERT_SERVICE_THREAD();
    closed_ = true;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
}

void RtcpSocket::doReceive() {
    if (closed_ || !socket_) return;
    buffer_.clear();
    socket_->async_receive_from(
        boost::asio::buffer(buffer_.writePtr(), buffer_.freeSpace()), sender_,
        [self = shared_from_this(), socket = socket_](const boost::system::error_code& ec, size_t bytes) {
            // A receive that completed before close may still be reported after it. Comparing
            // sockets also stops an old chain from running on beside that of a reopened socket.
            if (ec || self->closed_ || self->socket_ != socket) return;
            if (self->handler_ && self->hasPeer_ && self->sender_.address() == self->peer_ &&
                self->buffer_.commit(bytes) == 0) {
                const Handler handler = self->handler_;  // the socket may be closed from inside
                handler(self->buffer_.data(), self->buffer_.size());
            }
            // Starts only after the handler returns, because it clears the buffer the handler
            // reads.
            self->doReceive();
        });
}

}  // namespace QNLib::Network::RTP
