/*
 * Wraps one non-blocking IPv4 datagram socket whose descriptor, fd_, doubles as the open flag,
 * with -1 for closed. init() has to come first, since binding and sending fail while the socket is
 * closed. From then on the loop calls onReadable(), which passes waiting datagrams to the delegate
 * until stop() ends the watch and closes the descriptor.
 */
#include "viewer/Classes/ObjC/UrlLoader/QNUdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "QNLib/Util/Log.h"
#include "viewer/Classes/ObjC/QNIMainLoop.h"

QNUdpSocket::QNUdpSocket(std::shared_ptr<QNIMainLoop> loop, QNUdpSocketDelegate* delegate)
    : loop_(std::move(loop)), delegate_(delegate) {}

QNUdpSocket::~QNUdpSocket() {
    stop();
}

int QNUdpSocket::init() {
    // A repeated call keeps the open socket and its binding.
    if (fd_ >= 0) return 0;
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        QNLib::logErrorCode(__FILE__, __LINE__, "Could not create udp socket", errno);
        return -1;
    }
    int size = 0;
    socklen_t length = sizeof size;
    if (getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0 || size < kReceiveBufferBytes) {
        const int wanted = kReceiveBufferBytes;
        // A refused buffer size is only logged; the socket still works with the smaller one.
        if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &wanted, sizeof wanted) != 0)
            QNLib::logErrorCode(__FILE__, __LINE__, "Could not increase socket buffer", errno);
    }
    // The callback captures a bare this, so the source must be gone before the object is; the
    // destructor sees to that through stop().
    if (loop_->addReadSource(fd_, [this] { onReadable(); }) != 0) {
        QNLib::logError(__FILE__, __LINE__, "QNCFSock_StartRunLoop failed", "");
        ::close(fd_);
        // Back to closed, so that a later init() can try again.
        fd_ = -1;
        return -2;
    }
    return 0;
}

int QNUdpSocket::bindToPort(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd_ < 0 || port < 0 || port > 65535 ||
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        QNLib::logErrorCode(__FILE__, __LINE__, "Could not bind socket", errno);
        return -4;
    }
    return 0;
}

int QNUdpSocket::getLocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

int QNUdpSocket::send(const uint8_t* bytes, size_t length, const std::string& address, int port) {
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return -1;
    // inet_pton already leaves s_addr in network byte order, so it passes on without htonl.
    return send(bytes, length, parsed.s_addr, port);
}

int QNUdpSocket::send(const uint8_t* bytes, size_t length, uint32_t ipv4Address, int port) {
    if (fd_ < 0 || port <= 0 || port > 65535) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ipv4Address;
    to.sin_port = htons(static_cast<uint16_t>(port));
    const ssize_t sent = ::sendto(fd_, bytes, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(length) ? 0 : -1;
}

void QNUdpSocket::stop() {
    if (fd_ < 0) return;
    // Unregister before closing: a closed descriptor's number can be reused at once, and the loop
    // would then be watching someone else's file.
    loop_->removeReadSource(fd_);
    ::close(fd_);
    fd_ = -1;
}

void QNUdpSocket::onReadable() {
    const auto self = weak_from_this().lock();  // the delegate may drop its socket meanwhile
    // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut short.
    std::array<uint8_t, 65536> buffer;
    // Reads what is there now; the loop calls again for what comes later.
    while (fd_ >= 0) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        const ssize_t count =
            ::recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (count < 0) return;  // EAGAIN, or an ICMP error of an earlier send: nothing to read
        // An empty datagram gives count 0 and is delivered as an empty span. If the delegate calls
        // stop() here, fd_ becomes -1 and the loop ends.
        if (delegate_)
            delegate_->udpSocketOnRecvData(
                *this, std::span<const uint8_t>(buffer.data(), static_cast<size_t>(count)),
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&from), fromLength));
    }
}
