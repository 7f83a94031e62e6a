// The binary frame of one notification for the push gateway (simple format, command 0) and the
// JSON payload of a motion notification.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace QNLib {
class Container;
}

namespace QNLib::Server {

// Both lengths of a frame are 16-bit: a token text beyond this (two characters a byte) and a
// payload beyond kMaxPayloadBytes cannot be framed.
inline constexpr size_t kMaxTokenCharacters = 131'070;
inline constexpr size_t kMaxPayloadBytes = 65'535;
inline constexpr int kMotionEventType = 3000;

enum class FrameError { None, NoToken, TokenTooLong, PayloadTooLong };

// Command 0, the token length (big-endian), the token bytes, the payload length (big-endian) and
// the payload. The token text is read two characters a byte; a last odd character is dropped and
// a pair that is not hexadecimal gives the value of its leading hexadecimal digits (0 if none),
// as devices have always been read. No frame (out emptied) for a token of no whole byte, a token
// text over kMaxTokenCharacters or a payload over kMaxPayloadBytes. Logs nothing: the caller
// knows whose token it is.
FrameError buildFrame(std::string_view token, std::string_view payload, std::vector<uint8_t>& out);

// What a FrameError means, for the log line.
const char* frameErrorText(FrameError error);

// The notification of a motion event (type kMotionEventType) of camera: its Name (2) and UUID
// (44), inherited, placed as JSON string contents, the type, the event's database id and its time
// (100-ns ticks since 1601) as RFC 3339 UTC text with milliseconds. Any other type, or a failure
// (logged with the camera's name), gives "".
std::string makePayload(const Container& camera, int type, int eventId, uint64_t time);

}  // namespace QNLib::Server
