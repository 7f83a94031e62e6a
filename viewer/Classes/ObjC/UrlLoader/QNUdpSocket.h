// The viewer's IPv4 UDP socket on the main loop: bound to a given or a free port, it hands every
// datagram with its sender's socket address to its delegate, on the loop's thread.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

class QNIMainLoop;
class QNUdpSocket;

class QNUdpSocketDelegate {
public:
    virtual ~QNUdpSocketDelegate() = default;
    // fromAddress: the sender's socket address as bytes (a sockaddr_in here).
    virtual void udpSocketOnRecvData(QNUdpSocket& socket, std::span<const uint8_t> data,
                                     std::span<const uint8_t> fromAddress) = 0;
};

// Held by a shared pointer when its delegate may let go of it inside a delivery.
class QNUdpSocket : public std::enable_shared_from_this<QNUdpSocket> {
public:
    static constexpr int kReceiveBufferBytes = 64512;

    // delegate is not owned; it must stop the socket (or outlive it).
    QNUdpSocket(std::shared_ptr<QNIMainLoop> loop, QNUdpSocketDelegate* delegate);
    ~QNUdpSocket();
    QNUdpSocket(const QNUdpSocket&) = delete;
    QNUdpSocket& operator=(const QNUdpSocket&) = delete;

    // Makes the socket and watches it on the loop: 0, or -1 ("Could not create udp socket") or -2
    // (the loop cannot watch it). The receive buffer is raised to 64512 bytes where it is smaller.
    int init();
    // To any free port.
    int bind() { return bindToPort(0); }
    // To the any-address and port: 0, or -4 ("Could not bind socket (errno).").
    int bindToPort(int port);
    // The bound port in host order; 0 when not bound.
    int getLocalPort() const;
    int port() const { return getLocalPort(); }
    // 0 when exactly length bytes went out, else -1. address: dotted IPv4 text.
    int send(const uint8_t* bytes, size_t length, const std::string& address, int port);
    // ipv4Address in network byte order.
    int send(const uint8_t* bytes, size_t length, uint32_t ipv4Address, int port);
    // Stops watching and closes the socket; no datagram is delivered afterwards.
    void stop();
    bool isOpen() const { return fd_ >= 0; }

private:
    void onReadable();

    std::shared_ptr<QNIMainLoop> loop_;
    QNUdpSocketDelegate* delegate_;
    int fd_ = -1;
};
