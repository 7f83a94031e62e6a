#include "QNLib/Devices/Panasonic/PanasonicCppParser.h"

#include <cstring>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/CameraReplyHelpers.h"
#include "QNLib/Devices/Panasonic/PanasonicIpCameras.h"
#include "QNLib/Devices/Panasonic/PanasonicTables.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Devices {

namespace {

bool startsWithAny(std::string_view text, std::span<const char* const> prefixes) {
    for (const char* prefix : prefixes)
        if (startsWith(text, prefix)) return true;
    return false;
}

bool modelPasses(const PanasonicPtzFamily& row, std::string_view model) {
    if (std::strcmp(row.modelTest, "any") == 0) return true;
    if (std::strcmp(row.modelTest, "prefix") == 0) return startsWithAny(model, row.models);
    for (const char* fragment : row.models)
        if (model.find(fragment) != std::string_view::npos) return true;
    return false;
}

bool codePasses(const PanasonicPtzFamily& row, std::string_view code) {
    const bool begins = startsWithAny(code, row.codes);
    return std::strcmp(row.codeTest, "prefix") == 0 ? begins : !begins;
}

// A "name<separator>value" text split as the replies are read: false when it does not split or
// leaves no value.
bool pairOf(std::string_view text, char separator, std::string& name, std::string& value) {
    name.clear();
    value.clear();
    return String::splitPair(std::string(text), separator, name, value) == 0 && !value.empty();
}

}  // namespace

int PanasonicInitRequestParser::parseReply(int requestId, const char* begin, const char* end,
                                           Container* camera, std::string& errorText) {
    if (!camera) {
        logErrorCode(__FILE__, __LINE__, "Panasonic init reply without a camera; request", requestId);
        return -1;
    }
    std::string_view body;
    if (!replyBody(begin, end, body)) {
        logErrorCode(__FILE__, __LINE__, "missing empty line", requestId);
        return -1;
    }
    std::string model;
    std::string name;
    std::string value;
    if (camera->getApi() == PanasonicNewIpCamera::instance()) {
        for (const std::string& line : String::splitLines(std::string(body))) {
            if (!pairOf(line, ':', name, value)) continue;
            if (name == "ModelName") {
                model = value;
            } else if (name == "Function") {
                setPtz(value, model, camera);
            }
        }
    } else {
        forEachPanasonicToken(body, [&](std::string_view token) {
            if (pairOf(token, '=', name, value) && name == "NAME") model = value;
        });
    }
    if (model.empty()) {
        errorText = "unknown model";
        return -2;
    }
    if (isV1Model(model)) {
        camera->setApi(PanasonicOldIpCamera::instance());
        if (isV1PtzModel(model)) {
            camera->setParamInt(PtzCapabilities, kPtzAllWithPresets);
            addNumberedPresets(camera, kPresetCount);
        }
        return Network::Parser::InitParseResult::Done;
    }
    camera->setParam(ModelName, "Panasonic " + model);
    camera->setParamInt(IsCamera, 1);
    return Network::Parser::InitParseResult::Done;
}

int PanasonicInitRequestParser::ptzCapabilitiesFor(std::string_view code, std::string_view model) {
    const std::span<const PanasonicPtzFamily> rows = panasonicPtzFamilies();
    int family = -1;
    for (const PanasonicPtzFamily& row : rows) {
        if (modelPasses(row, model)) {
            family = row.family;
            break;
        }
    }
    for (const PanasonicPtzFamily& row : rows)
        if (row.family == family && codePasses(row, code)) return row.ptzCapabilities;
    return 0;
}

void PanasonicInitRequestParser::setPtz(std::string_view code, std::string_view model, Container* camera) {
    const int ptz = ptzCapabilitiesFor(code, model);
    if (ptz == 0) return;
    camera->setParamInt(PtzCapabilities, ptz);
    addNumberedPresets(camera, kPresetCount);
}

bool PanasonicInitRequestParser::isV1Model(std::string_view model) {
    return startsWithAny(model, panasonicV1Models());
}

bool PanasonicInitRequestParser::isV1PtzModel(std::string_view model) {
    return startsWithAny(model, panasonicV1PtzModels());
}

int PanasonicInitVideoRequestParser::parseReply(const char* begin, const char* end,
                                                std::vector<std::pair<ParamName, std::string>>& values) {
    std::string_view body;
    if (!replyBody(begin, end, body)) return -1;
    int result = -2;
    bool seen = false;
    std::string name;
    std::string value;
    forEachPanasonicToken(body, [&](std::string_view token) {
        if (seen) return;
        name.clear();
        value.clear();
        if (String::splitPair(std::string(token), '=', name, value) != 0 || name != "UID") return;
        seen = true;
        if (value.empty() || value.size() > kMaxIdLength) {
            logErrorCode(__FILE__, __LINE__, "live-id reply with an unusable id; bytes",
                         static_cast<int>(value.size() > kMaxIdLength ? kMaxIdLength + 1 : value.size()));
            return;
        }
        values.emplace_back(Session, value);
        result = 0;
    });
    return result;
}

}  // namespace QNLib::Devices
