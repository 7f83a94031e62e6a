// The Transport header reader of SETUP and the Session id rule on any text: the input up to the
// first line feed is a Transport value, the rest a Session value. What they take must be in the
// text and within range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "QNLib/RTSPServer/Common/TransportHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string_view transport = input.substr(0, newline);
    const std::string_view session =
        newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);

    QNLib::RtspServer::TransportRequest request;
    const int result = QNLib::RtspServer::parseTransport(transport, request);
    if (result == 0) {
        if (request.tcp) {
            if (request.channel < 0 || request.channel > 254 || request.channel % 2 != 0) __builtin_trap();
        } else {
            if (request.clientRtpPort < 1 || request.clientRtpPort > 65535) __builtin_trap();
            if (request.clientPortPart.rfind("client_port=", 0) != 0) __builtin_trap();
            if (transport.find(request.clientPortPart) == std::string_view::npos) __builtin_trap();
        }
    } else if (result != QNLib::RtspServer::kNoTransport && result != QNLib::RtspServer::kBadClientPort) {
        __builtin_trap();
    }

    const std::string id = QNLib::Network::RtspParser::sessionId(session);
    if (id.find_first_of(" \t;") != std::string::npos) __builtin_trap();
    if (session.find(id) == std::string_view::npos) __builtin_trap();
    return 0;
}
