// The generic RTSP camera table (one RTSP camera type per row) and the registration of its types
// and of the generic RTSP, MJPEG and JPEG types.
#pragma once

#include <span>

namespace QNLib {

// One row: brand " | " model, the stream path behind "rtsp://{3}:{86}" (it may hold "{11}" and
// "{12}"), and the factory credentials (empty for most rows).
struct RtspCameraModel {
    const char* name;
    // Null where the table does not know the model's path; an empty text is a real path, the
    // stream URL being "rtsp://{3}:{86}" itself.
    const char* path;
    const char* userName;
    const char* password;
};

// All rows in table order, generated at build time from data/RtspCameraModels.json.
std::span<const RtspCameraModel> rtspCameraModels();

// One BaseRtspIpCamera per row whose path is known, registered under "RTSP." + name; a later row
// of the same name replaces an earlier one. Start-up only, before any thread reads the registry.
void registerRtspCameraModels();

// RtspIpCamera, MjpegIpCamera and JpegIpCamera, replacing any type of their ids.
void registerGenericCameraTypes();

}  // namespace QNLib
