// The UDP receiver of an RTP stream set up with a "client_port" transport: binds an even local
// port (or the one asked for), receives every datagram from the camera and hands it to its
// delegate, which passes it to the RTP depacketiser. Nothing is ever sent on it.
#pragma once

#include <memory>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "QNLib/Util/QNCircularBuffer.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace QNLib::Network::RTP {

class IRTPSocket;

class IRTPSocketDelegate {
public:
    // One datagram, alone in buffer; called on the I/O service's thread. The socket pointer keeps
    // the socket alive during the call, so the delegate may close and drop it from here.
    virtual void onRtpPacket(const std::shared_ptr<IRTPSocket>& socket, Util::CircularBuffer& buffer) = 0;
    virtual ~IRTPSocketDelegate() = default;
};

class IRTPSocket {
public:
    virtual void close() = 0;
    virtual ~IRTPSocket() = default;
    virtual Util::CircularBuffer& receiveBuffer() = 0;
};

using IRTPSocketPtr = std::shared_ptr<IRTPSocket>;

// The numeric address of the RTSP peer as a track's sockets compare their senders with it (they
// are IPv4: a mapped address as its IPv4 form). False, logged with what names the socket, when the
// text is no IP address.
bool readPeerAddress(const std::string& text, const char* what, boost::asio::ip::address& address);
using IRTPSocketDelegatePtr = std::shared_ptr<IRTPSocketDelegate>;

// Everything runs on the thread of the I/O service given to open, without locks; that includes the
// process-wide port counter.
class UdpSocket : public IRTPSocket, public std::enable_shared_from_this<UdpSocket> {
public:
    static constexpr size_t kReceiveBufferBytes = 65536;
    static constexpr int kBindAttempts = 100;
    // The kernel's receive buffer asked for: room for a 4K camera's key frame.
    static constexpr int kKernelReceiveBufferBytes = 4 * 1024 * 1024;
    // Ports taken by open(io, 0, ...) are even numbers from kFirstPort + 2 to kLastPort; after
    // kLastPort the counter starts again at kFirstPort.
    static constexpr int kFirstPort = 20000;
    static constexpr int kLastPort = 65534;

    explicit UdpSocket(IRTPSocketDelegatePtr delegate);
    ~UdpSocket() override;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;

    // The numeric address of the RTSP peer (the camera); only its datagrams reach the delegate,
    // whatever their source port. Others are dropped, the first of them with a log line. Until an
    // address is set every datagram is dropped. 0, or -1 (logged) when the text is no IP address.
    int setPeerAddress(const std::string& address);

    // Binds 0.0.0.0 on requestedPort, or on the next even port of the counter when it is 0, and
    // starts receiving. A bind that fails is tried again, kBindAttempts times in all (always on the
    // requested port; else on the next even port each time). 0 with the port in boundPort; -1,
    // logged, when every bind failed or the socket could not be made or configured (boundPort is
    // then unchanged).
    int open(boost::asio::io_context& io, int requestedPort, int& boundPort);

    // Stops receiving, closes the socket and drops the delegate. A datagram already under way is
    // not delivered. Safe to call more than once; the destructor calls it.
    void close() override;

    Util::CircularBuffer& receiveBuffer() override { return buffer_; }

    // The process-wide counter: the last port taken by open(io, 0, ...), kFirstPort at start.
    // Tests pick their ports relative to it.
    static int portCounter();
    static void setPortCounter(int port);

private:
    void doReceive();
    void onReceive(const boost::system::error_code& ec, size_t bytes);
    static int nextPort();

    bool closed_ = false;
    IRTPSocketDelegatePtr delegate_;
    Util::CircularBuffer buffer_;
    boost::asio::ip::udp::endpoint sender_;
    std::shared_ptr<boost::asio::ip::udp::socket> socket_;
    boost::asio::ip::address peer_;
    bool hasPeer_ = false;
    bool strangerLogged_ = false;
};

using UdpSocketPtr = std::shared_ptr<UdpSocket>;

}  // namespace QNLib::Network::RTP
