/*
 * Fills a camera's model, presets and pan-tilt capabilities. The camera's API type picks the way:
 * one type gets a fixed set without its reply being read, the others go through
 * parseParameterList. That method first collects everything from the text and only then writes to
 * the camera, so a reply without a model changes nothing.
 */
#include "viewer/Classes/DeviceAPI/Trendnet/TrendnetParser.h"

#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Devices/Trendnet/TrendnetIpCameras.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"
#include "viewer/Classes/ObjC/QNLocalizedString.h"

using namespace QNLib;

namespace {

constexpr int kIp400Presets = 9;
constexpr int kPanTiltWithPresets = PtzCapability::ContinuousPanTilt | PtzCapability::Presets;

// The models whose pan and tilt the Trendnet type drives.
constexpr std::string_view kPanTiltModels[] = {"TV-IP612WN", "TV-IP600W", "TV-IP612P", "TV-IP600",
                                               "TV-IP422W",  "TV-IP410W", "TV-IP422",  "TV-IP410"};

// The whole name must match: "TV-IP422" and "TV-IP422W" need an entry each.
bool hasPanTilt(std::string_view model) {
    for (const std::string_view known : kPanTiltModels)
        if (model == known) return true;
    return false;
}

}  // namespace

int TrendnetParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                     std::string& error) {
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "Trendnet reply without a camera; request", requestNumber);
        return -1;
    }
    if (camera->getApi() == TrendnetIpCameraIp400Ptz::instance()) {
        // The old children go first, so that running the init again does not add a second set of
        // presets.
        camera->releaseChildren(true);
        Devices::addNumberedPresets(camera, kIp400Presets);
        camera->setParamInt(IsCamera, 1);
        camera->setParamInt(PtzCapabilities, kPanTiltWithPresets);
        return 0;
    }
    const std::vector<uint8_t>& data = loader.totalData();
    return parseParameterList(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                              camera, error);
}

int TrendnetParser::parseParameterList(std::string_view text, Container* camera, std::string& error) {
    std::string model;
    bool found = false;
    // Held back until the whole text is read, because Position lines may come before the ModelName
    // line.
    std::vector<std::string> positions;
    std::string key;
    std::string value;
    for (const std::string_view line : QNParser::components(text, "\n")) {
        if (QNParser::getPair(line, "=", key, value) != 0) continue;
        if (key == "ModelName") {
            model = value;
            found = true;
        } else if (Devices::startsWith(key, "Position")) {
            positions.push_back(value);
        }
    }
    if (!found) {
        error = QNLocalizedString("Unexpected response from the server");
        return -1;
    }
    camera->setParam(ModelName, model);
    camera->releaseChildren(true);
    camera->setParamInt(IsCamera, 1);
    if (!hasPanTilt(model)) {
        // Drops a value that an earlier init may have left on the camera.
        camera->removeParam(PtzCapabilities);
        return 0;
    }
    int id = 0;
    for (const std::string& position : positions) {
        Container* preset = camera->addNewChild();
        // Ids count the positions kept, not the number in the key: "Position3" and "Position7"
        // alone become 1 and 2.
        preset->setParamInt(Id, ++id);
        preset->setParam(Name, position);
    }
    camera->setParamInt(PtzCapabilities,
                        positions.empty() ? PtzCapability::ContinuousPanTilt : kPanTiltWithPresets);
    return 0;
}
