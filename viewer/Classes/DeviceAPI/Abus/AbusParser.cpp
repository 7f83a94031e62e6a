/*
 * Turns an ABUS camera's "key=value" reply into settings and preset children of the camera's
 * container. parseInitRequest refuses a null camera and hands the reply bytes, viewed as text, to
 * parseParameterList. That function first gathers everything in local variables and writes to the
 * container only once a model was found.
 */
#include "viewer/Classes/DeviceAPI/Abus/AbusParser.h"

#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"
#include "viewer/Classes/ObjC/QNCommonStrings.h"

using namespace QNLib;

namespace {

constexpr int kContinuous8 = PtzCapability::ContinuousPanTilt | PtzCapability::ContinuousDiagonals;
constexpr std::string_view kPresetPrefix = "root.PTZ.PresetPos.P";
constexpr std::string_view kLabelSuffix = ".Label";

// The length test has to come first: it keeps the subtraction below from wrapping around and the
// prefix from overlapping the suffix. The shortest key accepted is 20 + 6 = 26 characters, with
// nothing between the two.
bool isPresetLabel(std::string_view key) {
    return key.size() >= kPresetPrefix.size() + kLabelSuffix.size() &&
           Devices::startsWith(key, kPresetPrefix) &&
           key.substr(key.size() - kLabelSuffix.size()) == kLabelSuffix;
}

}  // namespace

int AbusParser::parseInitRequest(int requestNumber, const QNIObjCUrlLoaderView& loader, Container* camera,
                                 std::string& error) {
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "ABUS reply without a camera; request", requestNumber);
        return -1;
    }
    const std::vector<uint8_t>& data = loader.totalData();
    return parseParameterList(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                              camera, error);
}

int AbusParser::parseParameterList(std::string_view text, Container* camera, std::string& error) {
    bool ptz = false;
    bool found = false;
    std::string model;
    // Labels wait here until the whole reply is read, because the line that settles the PTZ flag
    // may come after them.
    std::vector<std::string> labels;
    std::string key;
    std::string value;
    for (const std::string_view line : QNParser::components(text, "\n")) {
        if (QNParser::getPair(line, "=", key, value) != 0) continue;
        if (key == "root.Properties.PTZ.PTZ") {
            ptz = value == "yes";
        } else if (key == "root.PTZ.Enabled") {
            ptz = value == "on";
        } else if (key == "root.General.Brand.ProdShortName" || key == "root.General.Brand.ProdNbr") {
            model = "Abus " + value;
            found = true;
        } else if (isPresetLabel(key) && value != "None") {
            labels.push_back(value);
        }
    }
    if (!found) {
        error = QNCommonStrings::coundNotDetectDeviceModel();
        return -1;
    }
    camera->setParamInt(IsCamera, 1);
    camera->setParam(ModelName, model);
    // Done with or without PTZ, so presets from an earlier read neither pile up nor outlive the
    // camera's PTZ.
    camera->releaseChildren(true);
    if (!ptz) {
        // Labels gathered from the reply are dropped on this path, and a capability stored earlier
        // is taken away.
        camera->removeParam(PtzCapabilities);
        return 0;
    }
    for (const std::string& label : labels) {
        Container* preset = camera->addNewChild();
        preset->setParam(Name, label);
        preset->setParam(Id, label);
    }
    camera->setParamInt(PtzCapabilities,
                        labels.empty() ? kContinuous8 : kContinuous8 | PtzCapability::Presets);
    return 0;
}
