/*
 * Turns the body of a Panasonic init reply into parameters of the camera's container. The body
 * comes in one of two layouts, chosen by the API type the camera already has, and yields a model
 * name and, in one layout, a function code. The model then decides between binding the v1 type and
 * recording name and sound. Pan-tilt-zoom from a function code is set while the lines are still
 * being read.
 */
#include "viewer/Classes/DeviceAPI/Panasonic/PanasonicParser.h"

#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Devices/Panasonic/PanasonicCppParser.h"
#include "QNLib/Devices/Panasonic/PanasonicIpCameras.h"
#include "QNLib/Devices/Panasonic/PanasonicTables.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/DeviceAPI/QNParser.h"

using namespace QNLib;
using Devices::PanasonicInitRequestParser;

namespace {

bool hasSound(std::string_view model, std::string_view code) {
    // A fragment may match anywhere in the model name, so one table entry can cover several
    // variants of a model.
    for (const char* fragment : panasonicAudioModels())
        if (model.find(fragment) != std::string_view::npos) return true;
    // The size test comes first because substr(4, 2) throws on a text shorter than four
    // characters. "0000010000" has "01" at index 4 and so has sound.
    return code.size() == 10 && code.substr(4, 2) == "01";
}

}  // namespace

int PanasonicParser::parseInitRequest(int, const QNIObjCUrlLoaderView& loader, Container* camera,
                                      std::string& error) {
    const std::vector<uint8_t>& data = loader.totalData();
    return parseInit(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()), camera,
                     error);
}

int PanasonicParser::parseInit(std::string_view data, Container* camera, std::string& error) {
    if (data.empty()) {
        error = "empty response";
        return -1;
    }
    if (!camera) {
        logError(__FILE__, __LINE__, "Panasonic init reply without a camera", nullptr);
        return -1;
    }
    if (isDebugLogged())
        logDebug(__FILE__, __LINE__, "Panasonic response: " + std::string(data.substr(0, kLoggedReplyBytes)),
                 "");
    std::string model;
    std::string code;
    std::string name;
    std::string value;
    if (camera->getApi() == PanasonicNewIpCamera::instance()) {
        for (const std::string_view line : QNParser::components(data, "\n")) {
            // A refused line leaves name and value as the previous line set them, so it has to be
            // skipped before they are compared.
            if (QNParser::getPair(line, ":", name, value) != 0) continue;
            if (name == "ModelName") {
                model = value;
            } else if (name == "Function") {
                code = value;
                // Uses the model read so far, which is empty until a ModelName line has come.
                setPtz(code, model, camera);
            }
        }
    } else {
        // There is no break, so the last NAME token wins.
        for (const std::string_view token : QNParser::componentsAtWhiteSpace(data))
            if (QNParser::getPair(token, "=", name, value) == 0 && name == "NAME") model = value;
    }
    if (model.empty()) {
        error = "unknown model";
        return -2;
    }
    // This branch returns before the sound test and before ModelName is written.
    if (PanasonicInitRequestParser::isV1Model(model)) {
        camera->setApi(PanasonicOldIpCamera::instance());
        if (PanasonicInitRequestParser::isV1PtzModel(model)) {
            camera->setParamInt(PtzCapabilities, Devices::kPtzAllWithPresets);
            Devices::addNumberedPresets(camera, PanasonicInitRequestParser::kPresetCount);
        }
        camera->setParamInt(IsCamera, 1);
        return 0;
    }
    if (hasSound(model, code)) {
        Devices::addOwnBoolCapability(camera, NeedAudio);
        camera->setParamInt(AudioCodec, 1);
    }
    camera->setParam(ModelName, "Panasonic " + model);
    camera->setParamInt(IsCamera, 1);
    return 0;
}

void PanasonicParser::setPtz(std::string_view code, std::string_view modelName, Container* container) {
    PanasonicInitRequestParser::setPtz(code, modelName, container);
}

std::optional<std::string> PanasonicParser::parseLiveStreamId(std::string_view text) {
    std::string name;
    std::string value;
    for (const std::string_view token : QNParser::componentsAtWhiteSpace(text))
        if (QNParser::getPair(token, "=", name, value) == 0 && name == "UID") return value;
    return std::nullopt;
}
