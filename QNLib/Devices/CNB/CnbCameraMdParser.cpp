#include "QNLib/Devices/CNB/CnbCameraMdParser.h"

#include <string_view>

#include "QNLib/Devices/CameraMdEventReader.h"
#include "QNLib/Devices/CameraReplyHelpers.h"

namespace QNLib {

int CnbCameraMdParser::parseEvents(const char* data, size_t length, bool& reported, bool& motion,
                                   size_t& consumed) {
    constexpr std::string_view kEvent = "action=event&motion=";
    constexpr std::string_view kState = "&on=";
    reported = false;
    motion = false;
    consumed = Devices::forEachCompleteLine(data, length, [&](std::string_view line) {
        const size_t event = line.find(kEvent);
        if (event == std::string_view::npos) return true;
        const size_t state = line.find(kState, event + kEvent.size());
        if (state == std::string_view::npos) return true;
        int value = 0;
        Devices::readLeadingInt(line.substr(state + kState.size()), value);
        reported = true;
        motion = value != 0;
        return false;  // one event a call
    });
    return consumed == 0 ? 1 : 0;
}

}  // namespace QNLib
