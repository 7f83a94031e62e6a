// The request template of a device type (URL, body, headers, how the reply is read) and the
// vocabulary around it: request ids, request modes, methods, PTZ flags and device categories,
// with the words that camera-type definitions use for them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace QNLib {

// How the reply to a request is consumed (HttpApiRequest::mode).
namespace RequestMode {
inline constexpr int32_t Stream = 1;    // one long reply that keeps delivering pictures
inline constexpr int32_t One = 2;       // one request, one complete reply; the default
inline constexpr int32_t Rtp = 3;       // an RTSP stream; the URL is an "rtsp://" template
inline constexpr int32_t Tcp = 4;       // a raw TCP exchange
inline constexpr int32_t JpegFile = 5;  // a JPEG file read from disk; has no word
}  // namespace RequestMode

// HttpApiRequest::method. Automatic is resolved by the constructors: POST with a body, else GET.
namespace RequestMethod {
inline constexpr int32_t Get = 0;
inline constexpr int32_t Post = 1;
inline constexpr int32_t Put = 2;
inline constexpr int32_t Delete = 3;
inline constexpr int32_t Automatic = 4;
}  // namespace RequestMethod

// Request ids that mean the same for every device type. Other ids belong to the types that use
// them (102 and 104-199, 212-224 of the own recorder's API, 300 a camera's motion-data stream).
enum ApiRequest : int {
    arInit0 = 0,  // init requests, run in ascending order when a device connects
    arInit1,
    arInit2,
    arInit3,
    arInit4,
    arInit5,
    arInit6,
    arInit7,
    arInit8,
    arInit9,
    arOInit0 = 20,  // second init series: sent after the first, replies not examined
    arOInit1,
    arOInit2,
    arOInit3,
    arOInit4,
    arOInit5,
    arOInit6,
    arOInit7,
    arOInit8,
    arOInit9,
    arRootProbe = 31,  // every type answers it, see BaseHttpApi::getRequest
    arGetJpeg = 101,
    arVideoStream = 102,
    arGetAudio = 103,
    arGetLiveId = 116,
    arRtsp = 129,
    arPtzUp = 200,
    arPtzDown = 201,
    arPtzLeft = 202,
    arPtzRight = 203,
    arPtzUpLeft = 204,
    arPtzUpRight = 205,
    arPtzDownLeft = 206,
    arPtzDownRight = 207,
    arPtzZoomIn = 208,
    arPtzZoomOut = 209,
    arPtzStop = 210,
    arPtzZoomStop = 211,
    arPtzGotoPreset = 222,  // the template takes the preset's id as "{1}" from the preset container
    arMotionData = 300,
};

// PTZ capability flags: IHttpApi::getPtzCapabilities and parameter 1000 PtzCapabilities.
namespace PtzCapability {
inline constexpr int ContinuousPanTilt = 1;    // up, down, left, right
inline constexpr int ContinuousDiagonals = 2;  // also the four diagonals
inline constexpr int ContinuousZoom = 4;
inline constexpr int RelativePanTilt = 8;  // one step per request
inline constexpr int RelativeDiagonals = 16;
inline constexpr int RelativeZoom = 32;
inline constexpr int Presets = 64;  // request 222
}  // namespace PtzCapability

// IHttpApi::getCategory.
namespace DeviceCategory {
inline constexpr int Camera = 1;     // cameras, and video servers added like cameras
inline constexpr int QunellNvr = 2;  // this system's recorder
inline constexpr int OtherNvr = 4;   // other makers' recorders reached over their web API
inline constexpr int Snapshot = 8;
inline constexpr int SnapshotGroup = 9;
inline constexpr int Movie = 10;
inline constexpr int MovieGroup = 11;
}  // namespace DeviceCategory

// Categories 2 and 4: the server types of the add-server menus.
bool isServerCategory(int category);

// Request words of camera-type definitions ("init0" .. "init9", "oinit0" .. "oinit9", "getJpeg",
// "getAudio", "getLiveId", "RTSP", "ptzUp" .. "ptzGotoPreset"), exact and case-sensitive.
// -1 for a text that names no request.
int requestIdFromWord(std::string_view word);
// The word of a request id; empty for an id that has none (31, 102, the types' own ids).
std::string requestIdToWord(int id);

// Mode words "stream" 1, "one" 2, "rtp" 3, "tcp" 4; -1 for any other text (callers that read
// definitions take that as 2).
int requestModeFromWord(std::string_view word);
// The word of a mode; empty for 5 (the JPEG file mode) and unknown values.
std::string requestModeToWord(int32_t mode);

// The or of the flags of the PTZ words found anywhere in the text ("Continuous4" 1,
// "Continuous8" 3, "ContinuousZoom" 4, "Relative4" 8, "Relative8" 24, "RelativeZoom" 32,
// "Presets" 64; conventionally joined by "|"); 0 when none is found.
int ptzCapabilitiesFromWords(std::string_view text);

// One extra header line of a request: name and value template; a name may repeat.
using HttpHeader = std::pair<std::string, std::string>;

// One request template of a device type. A plain value: copies are independent, so callers may
// change the template they got from a type without touching the type.
struct HttpApiRequest {
    std::string url;                // template, as a rule "{15}://{3}:{9}..." or "rtsp://..."
    std::string body;               // text body template; empty when there is none
    std::vector<uint8_t> bodyData;  // raw body bytes, sent unchanged
    int32_t mode = RequestMode::One;
    int32_t method = RequestMethod::Get;
    std::vector<HttpHeader> headers;  // in order; values are templates
    // 1: an init reply with a status of 400 or more still goes to the type's reply parser
    // instead of failing the device.
    int32_t option = 0;
    std::string authChallenge;  // a stored "WWW-Authenticate:" line for the next Authorization

    HttpApiRequest() = default;
    // Headers are appended in array order (none when the count is 0 or less); an Automatic
    // method becomes Post when the body text is non-empty, else Get.
    HttpApiRequest(std::string url, std::string body, const HttpHeader* headerArray, int headerCount,
                   int32_t mode, int32_t method);
    // The same with a byte body: the bytes go to bodyData, body stays empty, and an Automatic
    // method becomes Post when the bytes are non-empty.
    HttpApiRequest(std::string url, std::vector<uint8_t> bodyBytes, const HttpHeader* headerArray,
                   int headerCount, int32_t mode, int32_t method);

    // "GET", "POST", "PUT", "DELETE"; any other method gives "POST" when the body text (not the
    // bytes) is non-empty, else "GET".
    std::string getMethodName() const;
};

}  // namespace QNLib
