// The push gateway client: one TLS connection with the deployment's client certificate to the
// gateway, over which the notifications' frames go out one after the other, oldest first; a
// reconnect timer with a growing back-off; a bounded queue of waiting frames.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "QNLib/Util/IoService.h"

namespace QNLib::Server {

struct APNSSettings {
    // "host[:port]" (an IPv6 address in brackets); empty turns push notifications off.
    std::string gateway;
    // Trusted beside the system's certificate authorities for the gateway's certificate.
    std::string caFile;
    // PEM text with the client certificate block and its private key block.
    std::string certificateFile;
    // For a private key stored encrypted.
    std::string passPhrase;
    // The waits after consecutive failures: retryStep, twice that, ... up to retryLimit; a
    // connection that completes its handshake starts again at retryStep.
    std::chrono::milliseconds retryStep = std::chrono::seconds(5);
    std::chrono::milliseconds retryLimit = std::chrono::seconds(60);
    // Name resolution, TCP connect and TLS handshake together.
    std::chrono::milliseconds connectTimeout = std::chrono::seconds(30);
    // Without progress in writing a frame (a gateway that stopped reading).
    std::chrono::milliseconds writeTimeout = std::chrono::seconds(30);
    // A gateway refuses a frame by ending the connection, and drops the frames written after it
    // unread: a frame counts as delivered once its connection has stayed up this long after it
    // was written. The frames written within it before an end go out again.
    std::chrono::milliseconds refusalWindow = std::chrono::seconds(2);
};

inline constexpr int kDefaultGatewayPort = 2195;

// Everything runs on the recorder service thread; handlers keep the connection state alive until
// they have run, also when the server is gone.
//
// No frame is lost to a connection that ends: a frame not fully written stays first, and the
// frames written shortly before the end (within the refusal window) are written again on the
// next connection, the first of them alone: the others follow once its window has passed. A
// frame that the gateway ends the connection after when it went alone was refused: it is given
// up, and logged. A frame may so arrive twice, which a device shows as one notification.
class APNSServer {
public:
    enum ConnectionState { csNotConnected, csConnecting, csConnected, csSending };
    // At the bound the oldest waiting frame (never the one being written) is dropped.
    static constexpr size_t kMaxWaitingFrames = 1000;

    // Reads the certificate and key: a failure is logged and leaves the client without them
    // (the gateway then refuses it). Opens no connection.
    APNSServer(BoostIoServicePtr loop, APNSSettings settings);
    // stop().
    ~APNSServer();
    APNSServer(const APNSServer&) = delete;
    APNSServer& operator=(const APNSServer&) = delete;

    // Called by the recorder when it starts; the first push opens the connection.
    void start();
    // Cancels the reconnect timer, closes the connection and drops the waiting frames (their
    // count logged). Later pushes are refused. Nothing of the server is left on the loop.
    void stop();

    // A gateway is set and could be read.
    bool enabled() const;
    // Frames token and payload and queues the frame; 0, or -1 (logged) when push is off or
    // stopped or no frame can be built. The token is not logged.
    int push(const std::string& token, const std::string& payload);

    ConnectionState connectionState() const;
    size_t waitingFrames() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace QNLib::Server
