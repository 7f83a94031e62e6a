// Where HTTP over ICE sends its packets: the recorder's ICE channel, which sends each to the
// viewer's endpoint. Used on the recorder service thread.
#pragma once

#include <span>

namespace QNLib::Network::ICE {

class IIceChannelSender {
public:
    virtual ~IIceChannelSender() = default;
    // Sends one datagram: 0, or the socket's error value (logged); -1 when nothing can be sent
    // (no socket, the channel closed, no peer known yet).
    virtual int send(std::span<const uint8_t> packet) = 0;
};

}  // namespace QNLib::Network::ICE
