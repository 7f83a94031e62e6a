/*
 * Decides from a camera's configuration text whether it moves to the H.264 type, then gives it
 * presets and pan-tilt-zoom either way. The return value steers the client: 2 makes it run one
 * more init request, whose reply comes back to parseInitRequest and ends the init there.
 */
#include "viewer/Classes/DeviceAPI/iCanTek/iCanTekParser.h"

#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Devices/iCanTek/iCanTekIpCameras.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"

using namespace QNLib;

namespace {

constexpr int kPresetCount = 9;

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    // The sum is compared rather than a difference of sizes, which would wrap round for a word
    // longer than the text.
    for (size_t at = 0; at + word.size() <= text.size(); ++at)
        if (Devices::startsWithIgnoringCase(text.substr(at), word)) return true;
    return false;
}

}  // namespace

int iCanTekParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                    std::string&) {
    // Tested before the body is parsed, since parseConfiguration would replace the presets again.
    if (requestNumber == arInit1) return 0;
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "iCanTek reply without a camera; request", requestNumber);
        return 0;
    }
    const std::vector<uint8_t>& data = loader.totalData();
    return parseConfiguration(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                              camera);
}

int iCanTekParser::parseConfiguration(std::string_view text, Container* camera) {
    bool bound = false;
    for (const std::string_view line : QNParser::components(text, "\n")) {
        if (!containsIgnoringCase(line, "VideoEncType") && !containsIgnoringCase(line, "VideoType")) continue;
        if (containsIgnoringCase(line, "H264")) {
            camera->setApi(iCanTekH264IpCamera::instance());
            camera->setParamInt(InputChannel, 1);
            bound = true;
        }
        // Leaves the loop whether or not the line named H264, so a later matching line cannot bind
        // the type.
        break;
    }
    camera->releaseChildren(true);
    Devices::addNumberedPresets(camera, kPresetCount);
    camera->setParamInt(PtzCapabilities, Devices::kPtzAllWithPresets);
    camera->setParamInt(IsCamera, 1);
    return bound && camera->hasParam(InputChannel, true) ? 2 : 0;
}
