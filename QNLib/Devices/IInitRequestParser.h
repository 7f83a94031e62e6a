// The parser of one init request's reply: it reads what the camera answered into the camera's
// container and tells the camera client how to go on.
#pragma once

#include <string>

namespace QNLib {
class Container;
}  // namespace QNLib

namespace QNLib::Network::Parser {

// The answers of IInitRequestParser::parseReply; any other value is an invalid reply, which fails
// the camera with "Invalid Response from the Camera".
namespace InitParseResult {
inline constexpr int Done = 0;     // the init requests 0-9 end here
inline constexpr int Restart = 1;  // the camera client starts over (the device type may have changed)
inline constexpr int Next = 2;     // send the following init request
}  // namespace InitParseResult

// Handed out by IHttpApi::getInitRequestParser as a shared pointer; the camera client calls it on
// the service thread, one reply at a time.
class IInitRequestParser {
public:
    virtual ~IInitRequestParser() = default;

    // The whole reply as received, status line and headers included, lies in [begin, end). The
    // reply comes from the camera: any bytes at all may be there. camera is the camera's
    // container; errorText may take a reason for a failure.
    virtual int parseReply(int requestId, const char* begin, const char* end, Container* camera,
                           std::string& errorText) = 0;
};

}  // namespace QNLib::Network::Parser
