/*
 * Reads a CNB camera's "key=value" reply into its container. parseInitRequest handles only arInit0
 * and answers 2 for it even without a camera, so the result does not tell whether anything was
 * stored. parseParameterList goes through all lines before it writes, so the order of different
 * keys does not matter.
 */
#include "viewer/Classes/DeviceAPI/CNB/CNBParser.h"

#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"

using namespace QNLib;

namespace {

constexpr int kPresetCount = 9;

}  // namespace

int CNBParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                std::string&) {
    if (requestNumber != arInit0) return 0;
    if (!camera) {
        logError(__FILE__, __LINE__, "CNB init reply without a camera", nullptr);
        return 2;
    }
    const std::vector<uint8_t>& data = loader.totalData();
    parseParameterList(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), camera);
    return 2;
}

void CNBParser::parseParameterList(std::string_view text, Container* camera) {
    std::string model;
    std::string platform;
    bool ptz = false;
    bool motion = false;
    std::string key;
    std::string value;
    for (const std::string_view line : QNParser::components(text, "\n")) {
        if (QNParser::getPair(line, "=", key, value) != 0) continue;
        if (key == "sysinfo.modelname") {
            model = value;
        } else if (key == "sysinfo.platform") {
            platform = value;
        } else if (key == "audio.audioflag" || key == "audio.encoding") {
            // Known, and nothing is taken from them.
        } else if (Devices::startsWith(key, "ptzcfg.")) {
            ptz = true;
        } else if (key == "event.inmotionflag") {
            motion = value == "1";
        }
    }
    camera->setParamInt(IsCamera, 1);
    // The platform is only a substitute for a missing model; with both empty the ModelName already
    // stored stays.
    if (!model.empty()) {
        camera->setParam(ModelName, model);
    } else if (!platform.empty()) {
        camera->setParam(ModelName, platform);
    }
    // A camera that has children keeps them and its PtzCapabilities, so reading the same reply
    // twice does not add nine more presets.
    if (ptz && camera->getChildrenCount() == 0) {
        Devices::addNumberedPresets(camera, kPresetCount);
        camera->setParamInt(PtzCapabilities, Devices::kPtzAllWithPresets);
    }
    // Only the exact value "1" sets this; otherwise the capability is left as it is, not removed.
    if (motion) Devices::addOwnBoolCapability(camera, NeedMonitorCameraMD);
    camera->setParamInt(NeedAudio, 0);
}
