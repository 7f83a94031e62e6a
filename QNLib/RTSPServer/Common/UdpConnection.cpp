// The UDP channel of an RTP session.
#include "QNLib/RTSPServer/Common/UdpConnection.h"

#include <boost/system/system_error.hpp>

#include "QNLib/Util/Log.h"

namespace QNLib::RtspServer {
namespace {

using boost::asio::ip::udp;

// Tries to bind port on socket (opened for IPv4 first); false when the port is taken.
bool bindPort(udp::socket& socket, int port) {
    boost::system::error_code error;
    if (!socket.is_open()) socket.open(udp::v4(), error);
    if (error) throw boost::system::system_error(error, "RTP socket");
    socket.bind(udp::endpoint(boost::asio::ip::address_v4::any(), static_cast<uint16_t>(port)), error);
    if (!error) return true;
    if (error != boost::asio::error::address_in_use) throw boost::system::system_error(error, "RTP bind");
    socket.close(error);
    return false;
}

// Room for a key frame's burst of datagrams; the kernel caps it at its own limit.
constexpr int kSendBufferBytes = 2 * 1024 * 1024;
constexpr int kPairTries = 32;

}  // namespace

UdpConnection::UdpConnection(boost::asio::io_context& loop, const udp::endpoint& peer)
    : sockets_{udp::socket(loop), udp::socket(loop)}, peer_(peer), lastHeard_(Clock::now()) {}

UdpConnection::~UdpConnection() {
    close();
}

std::shared_ptr<UdpConnection> UdpConnection::open(boost::asio::io_context& loop, const udp::endpoint& peer) {
    std::shared_ptr<UdpConnection> udpConnection(new UdpConnection(loop, peer));
    auto& [rtp, rtcp] = udpConnection->sockets_;
    for (int attempt = 0; attempt < kPairTries; ++attempt) {
        udp::socket probe(loop);
        bindPort(probe, 0);
        const int port = probe.local_endpoint().port();
        // The system's port and its even or odd neighbour make the pair.
        const int even = port % 2 == 0 ? port : port - 1;
        if (port % 2 == 0) {
            rtp = std::move(probe);
            if (bindPort(rtcp, even + 1)) break;
            rtp.close();
        } else {
            rtcp = std::move(probe);
            if (even > 0 && bindPort(rtp, even)) break;
            rtcp.close();
        }
    }
    if (!rtp.is_open() || !rtcp.is_open())
        throw boost::system::system_error(boost::asio::error::address_in_use, "RTP port pair");
    udpConnection->rtpPort_ = rtp.local_endpoint().port();
    boost::system::error_code ignored;
    rtp.set_option(boost::asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
    rtp.non_blocking(true);
    udpConnection->startReceive(0);
    udpConnection->startReceive(1);
    return udpConnection;
}

int UdpConnection::send(const HttpServer::ByteRanges& datagram) {
    if (!sockets_[0].is_open()) return ENOTCONN;
    boost::system::error_code error;
    sockets_[0].send_to(datagram, peer_, 0, error);
    if (!error) return 0;
    if (error == boost::asio::error::would_block || error == boost::asio::error::no_buffer_space) {
        ++dropped_;
        return 0;
    }
    if (!failureLogged_) {
        failureLogged_ = true;
        logErrorStringCode(__FILE__, __LINE__, "RTP over UDP not sent: " + error.message(), peer_.port());
    }
    return error.value() != 0 ? error.value() : EIO;
}

void UdpConnection::startReceive(int index) {
    sockets_[index].async_receive_from(
        boost::asio::buffer(receiveBuffers_[index]), senders_[index],
        [weak = weak_from_this(), index](const boost::system::error_code& error, size_t) {
            const auto self = weak.lock();
            // A failed read stops reading that port (it would fail again at once); sends go on.
            if (!self || error || !self->sockets_[index].is_open()) return;
            if (self->senders_[index].address() == self->peer_.address()) self->lastHeard_ = Clock::now();
            self->startReceive(index);
        });
}

void UdpConnection::close() {
    boost::system::error_code ignored;
    for (auto& socket : sockets_) socket.close(ignored);
}

}  // namespace QNLib::RtspServer
