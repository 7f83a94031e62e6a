// A camera's motion stream to both motion-event parsers: the first byte says where the bytes are
// cut into the reads that arrive (its bits pick read lengths of 1 to 16 bytes), and each read goes
// through the reader of motion lines. Every direct call keeps the parsers' contract: consumed never
// passes the data, and an answer of 1 consumes nothing. However the bytes were cut, no line waits for
// data to come: read at once the whole stream reports what its pieces did, the last state for CNB
// (one event a call), any motion for Axis (whose call reports motion when one of its lines has it).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/Devices/Axis/AxisCameraMdParser.h"
#include "QNLib/Devices/CNB/CnbCameraMdParser.h"
#include "QNLib/Devices/CameraMdEventReader.h"

namespace {

void checkContract(QNLib::ICameraMdParser& parser, const std::string& buffer) {
    bool reported = false, motion = false;
    size_t consumed = 12345;
    const int result = parser.parseEvents(buffer.data(), buffer.size(), reported, motion, consumed);
    if (result == 1 && (consumed != 0 || reported || motion)) __builtin_trap();
    if (result == 0 && (consumed == 0 || consumed > buffer.size())) __builtin_trap();
    if (result != 0 && result != 1) __builtin_trap();
    if (motion && !reported) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t cuts = data[0];
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;
    std::shared_ptr<QNLib::ICameraMdParser> parsers[] = {std::make_shared<QNLib::AxisCameraMdParser>(),
                                                         std::make_shared<QNLib::CnbCameraMdParser>()};
    for (size_t p = 0; p < 2; ++p) {
        const auto& parser = parsers[p];
        const bool anyLineDecides = p == 0;
        QNLib::Devices::CameraMdEventReader reader(parser, 256);
        // Bounded by more than the input, so that it drops no line.
        QNLib::Devices::CameraMdEventReader unbounded(parser, length + 1);
        bool anyReported = false, lastMotion = false, anyMotion = false;
        std::string received;
        size_t pos = 0;
        for (int piece = 0; pos < length; ++piece) {
            const size_t count = std::min<size_t>(length - pos, 1 + ((cuts >> (piece % 8)) & 0x0F));
            received.append(bytes + pos, count);
            checkContract(*parser, received);
            bool reported = false, motion = false;
            const int result = reader.feed(bytes + pos, count, reported, motion);
            if (result != 0 && result != -1) __builtin_trap();
            if (motion && !reported) __builtin_trap();
            if (reader.pendingBytes() > 256) __builtin_trap();
            if (unbounded.feed(bytes + pos, count, reported, motion) != 0) __builtin_trap();
            if (reported) {
                anyReported = true;
                lastMotion = motion;
                anyMotion = anyMotion || motion;
            }
            pos += count;
        }
        bool reported = false, motion = false;
        size_t consumed = 0;
        QNLib::Devices::readCameraMdEvents(*parser, bytes, length, reported, motion, consumed);
        if (consumed > length) __builtin_trap();
        if (reported != anyReported || (reported && motion != (anyLineDecides ? anyMotion : lastMotion)))
            __builtin_trap();
    }
    return 0;
}
