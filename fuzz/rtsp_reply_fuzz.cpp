// A camera's RTSP reply into the client's reply reader, then, when it reads, into the DESCRIBE,
// SETUP and media line readers, as the socket hands them on. Seeds: DESCRIBE replies (H.264 with
// parameter sets, JPEG, audio first), a SETUP reply, a Digest challenge, and replies whose length
// or media line is out of range.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Network/RTP/QNRtspSocket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::Network::RtspParser;
    using QNLib::Network::RtspSocket;
    int status = -1;
    std::vector<std::string> lines;
    size_t messageBytes = 0;
    const int rc = RtspSocket::readResponse(data, size, "fuzz:554", status, lines, &messageBytes);
    if (rc != 0) {
        if (rc != RtspSocket::kReplyIncomplete && rc != RtspSocket::kBodyIncomplete && (rc > -1 || rc < -10))
            __builtin_trap();
        return 0;
    }
    if (messageBytes == 0 || messageBytes > size || status < 0 || status > 999) __builtin_trap();

    RtspParser parser;
    parser.setQuery("rtsp://192.0.2.10/stream1");
    int mediaPort = -1;
    int payloadType = 0;
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    if (parser.parseDescribeResponse(lines, mediaPort, payloadType, sps, pps) == 0 &&
        (mediaPort < 0 || mediaPort > 65535 || payloadType < 0 || payloadType > 127))
        __builtin_trap();
    for (const std::string& line : lines) {
        if (line.rfind("m=", 0) != 0) continue;
        std::string media;
        std::string protocol;
        int port = -1;
        int format = -1;
        if (RtspParser::parseMediaLine(line.substr(2), media, port, protocol, format) == 0 &&
            (port < 0 || port > 65535 || format < 0 || format > 127))
            __builtin_trap();
    }
    if (parser.parseSetupResponseLines(lines) == 0 && parser.getSession().empty()) __builtin_trap();
    parser.parseSetupResponse(reinterpret_cast<const char*>(data), size);
    const std::string setup = parser.createSetupRequest(20002, QNLib::Credentials("u", "p"), "");
    if (setup.compare(setup.size() - 4, 4, "\r\n\r\n") != 0) __builtin_trap();
    return 0;
}
