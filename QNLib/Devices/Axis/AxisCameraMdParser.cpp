#include "QNLib/Devices/Axis/AxisCameraMdParser.h"

#include <string_view>

#include "QNLib/Devices/CameraMdEventReader.h"
#include "QNLib/Devices/CameraReplyHelpers.h"

namespace QNLib {

namespace {

// The level of one line above its threshold.
bool lineAboveThreshold(std::string_view line) {
    constexpr std::string_view kLevel = "level=";
    constexpr std::string_view kThreshold = "threshold=";
    const size_t level = line.find(kLevel);
    if (level == std::string_view::npos) return false;
    const size_t threshold = line.find(kThreshold, level + kLevel.size());
    if (threshold == std::string_view::npos) return false;
    if (line.find(';', threshold + kThreshold.size()) == std::string_view::npos) return false;
    int levelValue = 0;
    int thresholdValue = 0;
    Devices::readLeadingInt(line.substr(level + kLevel.size()), levelValue);
    Devices::readLeadingInt(line.substr(threshold + kThreshold.size()), thresholdValue);
    return levelValue > thresholdValue;
}

}  // namespace

int AxisCameraMdParser::parseEvents(const char* data, size_t length, bool& reported, bool& motion,
                                    size_t& consumed) {
    reported = false;
    motion = false;
    consumed = Devices::forEachCompleteLine(data, length, [&](std::string_view line) {
        reported = true;
        if (lineAboveThreshold(line)) motion = true;
        return true;
    });
    return consumed == 0 ? 1 : 0;
}

}  // namespace QNLib
