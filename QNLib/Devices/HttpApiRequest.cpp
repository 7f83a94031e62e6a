// Request templates and the words of camera-type definitions for request ids, modes and PTZ flags.
#include "QNLib/Devices/HttpApiRequest.h"

namespace QNLib {
namespace {

struct RequestWord {
    std::string_view word;
    int id;
};

// The named requests besides the two numbered init series, which are spelled out by rule.
constexpr RequestWord kRequestWords[] = {
    {"getJpeg", arGetJpeg},
    {"getAudio", arGetAudio},
    {"getLiveId", arGetLiveId},
    {"RTSP", arRtsp},
    {"ptzUp", arPtzUp},
    {"ptzDown", arPtzDown},
    {"ptzLeft", arPtzLeft},
    {"ptzRight", arPtzRight},
    {"ptzUpLeft", arPtzUpLeft},
    {"ptzUpRight", arPtzUpRight},
    {"ptzDownLeft", arPtzDownLeft},
    {"ptzDownRight", arPtzDownRight},
    {"ptzZoomIn", arPtzZoomIn},
    {"ptzZoomOut", arPtzZoomOut},
    {"ptzStop", arPtzStop},
    {"ptzZoomStop", arPtzZoomStop},
    {"ptzGotoPreset", arPtzGotoPreset},
};

// "init" plus one digit gives base + digit; anything else (two digits, a sign) gives -1.
int numberedWord(std::string_view word, std::string_view prefix, int base) {
    if (word.size() != prefix.size() + 1 || word.substr(0, prefix.size()) != prefix) return -1;
    const char digit = word.back();
    if (digit < '0' || digit > '9') return -1;
    return base + (digit - '0');
}

struct ModeWord {
    std::string_view word;
    int32_t mode;
};

constexpr ModeWord kModeWords[] = {
    {"stream", RequestMode::Stream},
    {"one", RequestMode::One},
    {"rtp", RequestMode::Rtp},
    {"tcp", RequestMode::Tcp},
};

struct PtzWord {
    std::string_view word;
    int flags;
};

constexpr PtzWord kPtzWords[] = {
    {"Continuous4", PtzCapability::ContinuousPanTilt},
    {"Continuous8", PtzCapability::ContinuousPanTilt | PtzCapability::ContinuousDiagonals},
    {"ContinuousZoom", PtzCapability::ContinuousZoom},
    {"Relative4", PtzCapability::RelativePanTilt},
    {"Relative8", PtzCapability::RelativePanTilt | PtzCapability::RelativeDiagonals},
    {"RelativeZoom", PtzCapability::RelativeZoom},
    {"Presets", PtzCapability::Presets},
};

int32_t resolveMethod(int32_t method, bool hasBody) {
    if (method != RequestMethod::Automatic) return method;
    return hasBody ? RequestMethod::Post : RequestMethod::Get;
}

void appendHeaders(std::vector<HttpHeader>& headers, const HttpHeader* headerArray, int headerCount) {
    if (headerArray == nullptr || headerCount <= 0) return;
    headers.assign(headerArray, headerArray + headerCount);
}

}  // namespace

bool isServerCategory(int category) {
    return category == DeviceCategory::QunellNvr || category == DeviceCategory::OtherNvr;
}

int requestIdFromWord(std::string_view word) {
    if (int id = numberedWord(word, "init", arInit0); id >= 0) return id;
    if (int id = numberedWord(word, "oinit", arOInit0); id >= 0) return id;
    for (const auto& entry : kRequestWords) {
        if (entry.word == word) return entry.id;
    }
    return -1;
}

std::string requestIdToWord(int id) {
    if (id >= arInit0 && id <= arInit9) return "init" + std::to_string(id - arInit0);
    if (id >= arOInit0 && id <= arOInit9) return "oinit" + std::to_string(id - arOInit0);
    for (const auto& entry : kRequestWords) {
        if (entry.id == id) return std::string(entry.word);
    }
    return {};
}

int requestModeFromWord(std::string_view word) {
    for (const auto& entry : kModeWords) {
        if (entry.word == word) return entry.mode;
    }
    return -1;
}

std::string requestModeToWord(int32_t mode) {
    for (const auto& entry : kModeWords) {
        if (entry.mode == mode) return std::string(entry.word);
    }
    return {};
}

int ptzCapabilitiesFromWords(std::string_view text) {
    int flags = 0;
    for (const auto& entry : kPtzWords) {
        if (text.find(entry.word) != std::string_view::npos) flags |= entry.flags;
    }
    return flags;
}

HttpApiRequest::HttpApiRequest(std::string urlTemplate, std::string bodyTemplate,
                               const HttpHeader* headerArray, int headerCount, int32_t requestMode,
                               int32_t requestMethod)
    : url(std::move(urlTemplate)),
      body(std::move(bodyTemplate)),
      mode(requestMode),
      method(resolveMethod(requestMethod, !body.empty())) {
    appendHeaders(headers, headerArray, headerCount);
}

HttpApiRequest::HttpApiRequest(std::string urlTemplate, std::vector<uint8_t> bodyBytes,
                               const HttpHeader* headerArray, int headerCount, int32_t requestMode,
                               int32_t requestMethod)
    : url(std::move(urlTemplate)),
      bodyData(std::move(bodyBytes)),
      mode(requestMode),
      method(resolveMethod(requestMethod, !bodyData.empty())) {
    appendHeaders(headers, headerArray, headerCount);
}

std::string HttpApiRequest::getMethodName() const {
    switch (method) {
        case RequestMethod::Get:
            return "GET";
        case RequestMethod::Post:
            return "POST";
        case RequestMethod::Put:
            return "PUT";
        case RequestMethod::Delete:
            return "DELETE";
        default:
            return body.empty() ? "GET" : "POST";
    }
}

}  // namespace QNLib
