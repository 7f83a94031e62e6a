// The push frame: a device token (as a client sent it) and a camera's name and UUID (as an
// administrator typed them) become a frame whose two lengths match its bytes, or no frame. The
// input is split at its first two NUL bytes into token, name and UUID.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Server/APNS/APNSFrame.h"

namespace {

using namespace QNLib;

std::string_view nextPart(std::string_view& rest) {
    const size_t end = rest.find('\0');
    const std::string_view part = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
}

void checkFrame(std::string_view token, std::string_view payload) {
    std::vector<uint8_t> frame;
    const Server::FrameError error = Server::buildFrame(token, payload, frame);
    if (error != Server::FrameError::None) {
        if (!frame.empty()) __builtin_trap();
        return;
    }
    if (frame.size() < 5 || frame[0] != 0) __builtin_trap();
    const size_t n = size_t{frame[1]} << 8 | frame[2];
    if (n != token.size() / 2 || n == 0 || frame.size() < 5 + n) __builtin_trap();
    const size_t m = size_t{frame[3 + n]} << 8 | frame[4 + n];
    if (m != payload.size() || frame.size() != 5 + n + m) __builtin_trap();
    if (std::string_view(reinterpret_cast<const char*>(frame.data() + 5 + n), m) != payload) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    const std::string_view token = nextPart(rest);
    const std::string_view name = nextPart(rest);
    const std::string_view uuid = rest;
    checkFrame(token, name);

    AutoContainer camera = Container::create();
    camera->setParam(Name, std::string(name));
    camera->setParam(UUID, std::string(uuid));
    const std::string payload =
        Server::makePayload(*camera, Server::kMotionEventType, 7, 130000000000000000ULL);
    // The name and UUID are escaped: no byte below 0x20 and no unescaped quote ends up in it.
    for (unsigned char c : payload)
        if (c < 0x20) __builtin_trap();
    checkFrame(token, payload);
    return 0;
}
