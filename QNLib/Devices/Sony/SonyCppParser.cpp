#include "QNLib/Devices/Sony/SonyCppParser.h"

#include <string_view>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Devices {

namespace {

constexpr int kSonyPtz = PtzCapability::RelativePanTilt | PtzCapability::RelativeDiagonals |
                         PtzCapability::RelativeZoom | PtzCapability::Presets;

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace

int SonyPtzInitRequestParser::parseReply(int requestId, const char* begin, const char* end, Container* camera,
                                         std::string&) {
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "Sony preset list without a camera; request", requestId);
        return -1;
    }
    std::string_view body;
    if (!replyBody(begin, end, body)) {
        logErrorCode(__FILE__, __LINE__, "missing empty line", requestId);
        return -1;
    }
    for (size_t start = 0; start <= body.size();) {
        size_t amp = body.find('&', start);
        if (amp == std::string_view::npos) amp = body.size();
        const std::string_view part = body.substr(start, amp - start);
        start = amp + 1;
        const size_t equals = part.find('=');
        if (equals == std::string_view::npos || equals + 1 == part.size()) continue;
        if (trim(part.substr(0, equals)) != "PresetName") continue;
        setSonyPresets(camera, trim(part.substr(equals + 1)));
        camera->setParamInt(PtzCapabilities, kSonyPtz);
    }
    return 0;
}

}  // namespace QNLib::Devices
