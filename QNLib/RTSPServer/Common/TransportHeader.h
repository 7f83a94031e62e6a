// What a player's SETUP asks for in its Transport header (RFC 2326 12.39): RTP interleaved on
// the RTSP connection, or RTP over UDP to a port of the player's. Only the player's port and the
// interleaved channel are read; a "destination=" never is, so media goes only to the player.
#pragma once

#include <string>
#include <string_view>

namespace QNLib::RtspServer {

struct TransportRequest {
    bool tcp = false;
    // UDP: the player's RTP port (1 to 65535) and its "client_port=" part exactly as sent.
    int clientRtpPort = 0;
    std::string clientPortPart;
    // TCP: the RTP channel asked for (even, 0 to 254; 0 when none was asked), RTCP on the next.
    int channel = 0;
};

// The first of the comma-separated specifications whose protocol is "RTP/AVP/TCP" (TCP), or
// "RTP/AVP" or "RTP/AVP/UDP" (UDP). 0; kNoTransport when none is; kBadClientPort when that one
// is UDP and its first "client_port=" part is missing or does not begin with a port from 1 to
// 65535.
inline constexpr int kNoTransport = -1;
inline constexpr int kBadClientPort = -2;
int parseTransport(std::string_view value, TransportRequest& out);

}  // namespace QNLib::RtspServer
