// The RTP receiver: binding with the process-wide even-port counter, the receive loop and the
// check that datagrams come from the camera.
#include "QNLib/Network/RTP/QNRtpUdpSocket.h"

#include <boost/asio/io_context.hpp>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::RTP {

namespace {

int gPortCounter = UdpSocket::kFirstPort;

}  // namespace

UdpSocket::UdpSocket(IRTPSocketDelegatePtr delegate)
    : delegate_(std::move(delegate)), buffer_(kReceiveBufferBytes, 0, kReceiveBufferBytes) {}

UdpSocket::~UdpSocket() {
    close();
}

int UdpSocket::portCounter() {
    return gPortCounter;
}

void UdpSocket::setPortCounter(int port) {
    gPortCounter = port;
}

int UdpSocket::nextPort() {
    gPortCounter += 2;
    if (gPortCounter > kLastPort) gPortCounter = kFirstPort + 2;
    return gPortCounter;
}

bool readPeerAddress(const std::string& text, const char* what, boost::asio::ip::address& address) {
    boost::system::error_code ec;
    auto peer = boost::asio::ip::make_address(text, ec);
    if (ec) {
        logErrorSystemMessage(__FILE__, __LINE__,
                              std::string(what) + " peer address is no IP address: " + text, ec);
        return false;
    }
    if (peer.is_v6() && peer.to_v6().is_v4_mapped())
        peer = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6());
    address = peer;
    return true;
}

int UdpSocket::setPeerAddress(const std::string& address) {
    if (!readPeerAddress(address, "RTP", peer_)) return -1;
    hasPeer_ = true;
    return 0;
}

int UdpSocket::open(boost::asio::io_context& io, int requestedPort, int& boundPort) {
    QN_ASSERT_SERVICE_THREAD();
    using boost::asio::ip::udp;
    if (requestedPort < 0 || requestedPort > 65535) {
        logErrorCode(__FILE__, __LINE__, "RTP port out of range", requestedPort);
        return -1;
    }
    boost::system::error_code ec;
    for (int attempt = 0; attempt < kBindAttempts; ++attempt) {
        const int port = requestedPort ? requestedPort : nextPort();
        // Each attempt gets a fresh socket; the previous one closes as it is dropped.
        socket_ = std::make_shared<udp::socket>(io);
        socket_->open(udp::v4(), ec);
        if (ec) {
            logErrorSystemMessage(__FILE__, __LINE__, "could not create the RTP socket", ec);
            socket_.reset();
            return -1;
        }
        if (requestedPort) {
            // SO_REUSEADDR only: SO_REUSEPORT would let another program share the port.
            socket_->set_option(udp::socket::reuse_address(true), ec);
            if (ec) {
                logErrorSystemMessage(__FILE__, __LINE__, "could not configure the RTP socket", ec);
                socket_.reset();
                return -1;
            }
        }
        // A camera sends a key frame as one burst at line rate: a default-sized buffer overflows
        // with large ones. The kernel caps the size at its maximum; a refusal only costs headroom.
        socket_->set_option(boost::asio::socket_base::receive_buffer_size(kKernelReceiveBufferBytes), ec);
        socket_->bind(udp::endpoint(boost::asio::ip::address_v4::any(), static_cast<unsigned short>(port)),
                      ec);
        if (!ec) {
            boundPort = port;
            closed_ = false;
            doReceive();
            return 0;
        }
    }
    socket_.reset();
    logErrorStringCode(__FILE__, __LINE__, ec.message(), requestedPort);
    return -1;
}

void UdpSocket::close() {
    QN_ASSERT_SERVICE_THREAD();
    closed_ = true;
    if (socket_) {
        boost::system::error_code ignored;
        socket_->close(ignored);
        socket_.reset();
    }
    delegate_.reset();
}

void UdpSocket::doReceive() {
    if (closed_ || !socket_) return;
    buffer_.clear();
    // The handler holds the socket object, so a close during the wait only cancels it.
    socket_->async_receive_from(
        boost::asio::buffer(buffer_.writePtr(), buffer_.freeSpace()), sender_,
        [self = shared_from_this(), socket = socket_](const boost::system::error_code& ec, size_t bytes) {
            if (self->socket_ != socket) return;  // closed or reopened meanwhile
            self->onReceive(ec, bytes);
        });
}

void UdpSocket::onReceive(const boost::system::error_code& ec, size_t bytes) {
    if (closed_ || ec) return;
    if (!hasPeer_ || sender_.address() != peer_) {
        if (!strangerLogged_) {
            strangerLogged_ = true;
            logErrorString(__FILE__, __LINE__,
                           "RTP datagram from another address than the camera's dropped: " +
                               sender_.address().to_string(),
                           hasPeer_ ? peer_.to_string().c_str() : "no camera address set");
        }
        doReceive();
        return;
    }
    const auto socket = socket_;
    if (buffer_.commit(bytes) == 0 && delegate_) {
        // The delegate may close and drop this socket: the pointer keeps it alive for the call.
        std::shared_ptr<IRTPSocket> self = shared_from_this();
        auto delegate = delegate_;
        delegate->onRtpPacket(self, buffer_);
    }
    // Opened again from the callback: that open started its own receive.
    if (socket_ == socket) doReceive();
}

}  // namespace QNLib::Network::RTP
