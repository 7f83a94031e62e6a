// The push frame and the motion notification's payload.
#include "QNLib/Server/APNS/APNSFrame.h"

#include <exception>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Util/JsonEscape.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Server {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A pair such as "4g" counts as its leading digit alone (4), one without any as 0.
uint8_t pairValue(char high, char low) {
    const int h = hexDigit(high);
    if (h < 0) return 0;
    const int l = hexDigit(low);
    return static_cast<uint8_t>(l < 0 ? h : h * 16 + l);
}

void appendLength(std::vector<uint8_t>& out, size_t length) {
    out.push_back(static_cast<uint8_t>(length >> 8));
    out.push_back(static_cast<uint8_t>(length & 0xff));
}

}  // namespace

FrameError buildFrame(std::string_view token, std::string_view payload, std::vector<uint8_t>& out) {
    out.clear();
    if (token.size() > kMaxTokenCharacters) return FrameError::TokenTooLong;
    if (payload.size() > kMaxPayloadBytes) return FrameError::PayloadTooLong;
    const size_t tokenBytes = token.size() / 2;
    // A frame without a device is refused by the gateway, which then drops the connection.
    if (tokenBytes == 0) return FrameError::NoToken;
    out.reserve(1 + 2 + tokenBytes + 2 + payload.size());
    out.push_back(0);
    appendLength(out, tokenBytes);
    for (size_t i = 0; i < tokenBytes; ++i) out.push_back(pairValue(token[2 * i], token[2 * i + 1]));
    appendLength(out, payload.size());
    out.insert(out.end(), payload.begin(), payload.end());
    return FrameError::None;
}

const char* frameErrorText(FrameError error) {
    switch (error) {
        case FrameError::None:
            return "no error";
        case FrameError::NoToken:
            return "the device token holds no whole byte";
        case FrameError::TokenTooLong:
            return "the device token is longer than a frame can hold";
        case FrameError::PayloadTooLong:
            return "the notification is longer than a frame can hold";
    }
    return "unknown frame error";
}

std::string makePayload(const Container& camera, int type, int eventId, uint64_t time) {
    if (type != kMotionEventType) return {};
    const std::string name = camera.getParam(Name, true);
    try {
        // Name and UUID are escaped: a quote or a line break in a camera name would otherwise
        // end the string and garble the notification. Ordinary names keep their bytes.
        std::string payload = "{\"aps\":{\"alert\":\"Motion Detected: ";
        payload += Util::jsonEscape(name);
        payload += "\",\"badge\":1,\"sound\":\"default\"},\"gu\":\"";
        payload += Util::jsonEscape(camera.getParam(UUID, true));
        payload += "\",\"ty\":";
        payload += std::to_string(type);
        payload += ",\"id\":";
        payload += std::to_string(eventId);
        payload += ",\"ti\":\"";
        payload += Util::ticksTo3339Z(time);
        payload += "\"}";
        return payload;
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, name);
        return {};
    }
}

}  // namespace QNLib::Server
