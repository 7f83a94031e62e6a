/*
 * Gives a camera its pan-tilt-zoom capabilities and reads its presets from a body of "&"-joined
 * pairs. parseInitRequest views the loader's bytes as text and leaves the rest to parseReplyText.
 */
#include "viewer/Classes/DeviceAPI/Sony/SonyParser.h"

#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"

using namespace QNLib;

namespace {

constexpr int kSonyPtz = PtzCapability::RelativePanTilt | PtzCapability::RelativeDiagonals |
                         PtzCapability::RelativeZoom | PtzCapability::Presets;

}  // namespace

int SonyParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                 std::string&) {
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "Sony preset list without a camera; request", requestNumber);
        return 0;
    }
    const std::vector<uint8_t>& data = loader.totalData();
    parseReplyText(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), camera);
    return 0;
}

void SonyParser::parseReplyText(std::string_view text, Container* camera) {
    // Written before the text is looked at, so an empty body or one without PresetName still sets
    // both parameters.
    camera->setParamInt(PtzCapabilities, kSonyPtz);
    camera->setParamInt(IsCamera, 1);
    std::string name;
    std::string value;
    for (const std::string_view part : QNParser::components(text, "&")) {
        // The split is at the first "=", so a value may hold more of them: "PresetName=1,a=b"
        // gives "1,a=b".
        if (QNParser::getPair(part, "=", name, value) != 0 || name != "PresetName") continue;
        Devices::setSonyPresets(camera, value);
    }
}
