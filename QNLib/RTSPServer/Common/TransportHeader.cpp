// The Transport header of SETUP.
#include "QNLib/RTSPServer/Common/TransportHeader.h"

#include <vector>

namespace QNLib::RtspServer {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's characters and lives no
// longer than they do.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Gives at least one part, so parts[0] exists even for empty text; "a;;b" gives three parts, the
// middle one empty.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t end = text.find(separator);
        parts.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return parts;
        text.remove_prefix(end + 1);
    }
}

// The decimal number at the start of text, at most max; -1 when there is none or it is larger.
int leadingNumber(std::string_view text, int max) {
    int value = 0;
    size_t digits = 0;
    for (; digits < text.size() && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
        value = value * 10 + (text[digits] - '0');
        // Testing after every digit keeps value from overflowing on long input: with max 65535 it
        // never exceeds 655359. Text after the digits is ignored, so "5000-5001" gives 5000.
        if (value > max) return -1;
    }
    return digits == 0 ? -1 : value;
}

}  // namespace

// Writes out only when it returns 0. "RTP/AVP/TCP;unicast;interleaved=2-3" gives tcp with channel
// 2, and "RTP/AVP;unicast;client_port=5000-5001" gives UDP with port 5000.
int parseTransport(std::string_view value, TransportRequest& out) {
    static constexpr std::string_view kClientPort = "client_port=";
    static constexpr std::string_view kInterleaved = "interleaved=";
    for (const std::string_view transport : split(value, ',')) {
        const std::vector<std::string_view> parts = split(transport, ';');
        const std::string_view protocol = trim(parts[0]);
        TransportRequest request;
        if (protocol == "RTP/AVP/TCP") {
            request.tcp = true;
            for (size_t i = 1; i < parts.size(); ++i) {
                const std::string_view part = trim(parts[i]);
                if (part.substr(0, kInterleaved.size()) != kInterleaved) continue;
                const int channel = leadingNumber(part.substr(kInterleaved.size()), 254);
                // An odd, missing or too large channel leaves the default 0. The limit of 254
                // leaves room for RTCP on 255, the last number that fits the frame head's single
                // byte.
                if (channel >= 0 && channel % 2 == 0) request.channel = channel;
                break;
            }
            out = request;
            return 0;
        }
        // Protocols not served here are passed over, so a later specification in the list can
        // still be chosen.
        if (protocol != "RTP/AVP" && protocol != "RTP/AVP/UDP") continue;
        for (size_t i = 1; i < parts.size(); ++i) {
            const std::string_view part = trim(parts[i]);
            if (part.substr(0, kClientPort.size()) != kClientPort) continue;
            request.clientPortPart = std::string(part);
            request.clientRtpPort = leadingNumber(part.substr(kClientPort.size()), 65535);
            break;
        }
        // Catches a missing part (still 0), an unreadable or too large number (-1) and port 0
        // alike. Returning here means that specifications after this one are not considered.
        if (request.clientRtpPort <= 0) return kBadClientPort;
        out = request;
        return 0;
    }
    return kNoTransport;
}

}  // namespace QNLib::RtspServer
