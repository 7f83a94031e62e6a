// The status of one camera as the recorder publishes it: the camera client's address and init
// parts and the graph's video part.
#pragma once

#include <string>

namespace QNLib::Recorder {

// The state codes of every part of the status.
namespace CameraState {
inline constexpr int Done = 0;  // for video: pictures are flowing
inline constexpr int Working = 1;
inline constexpr int Waiting = 2;
inline constexpr int Failed = 3;  // the matching error text says why
inline constexpr int AccessDenied = 4;
}  // namespace CameraState

struct CameraStatus {
    int addressState = CameraState::Waiting;  // the root probe
    std::string addressError;                 // its transport error
    std::string redirectBase;                 // the base taken from the probe's redirect (not published)
    int initState = CameraState::Waiting;     // the init requests
    std::string initError;                    // why they failed
    int videoState = CameraState::Waiting;
    std::string videoError;
    std::string codec;
    std::string resolution;
};

}  // namespace QNLib::Recorder
