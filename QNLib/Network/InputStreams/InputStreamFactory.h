// The maker of camera input streams: picks the stream class by the request template's mode.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/HttpApiRequest.h"
#include "QNLib/Network/Client/UrlLoader/Credentials.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Network/InputStreams/InputStreamParams.h"

namespace QNLib::Network::InputStreams {

class InputStreamFactory {
public:
    // A stream for the request's mode, not started: 1 UrlLoaderInputStream, 2 JpegPollInputStream,
    // 3 RtspInputStream (RtspDriver "0", "2" and any unknown value) or FfmpegInputStream ("1"),
    // 5 JpegFileInputStream. Any other mode (4 included) throws std::invalid_argument
    // ("request.mode"); a null delegate or camera throws std::invalid_argument("delegate").
    static IInputStreamPtr createInputStream(const InitStreamParams& params);
    // The viewer's form: no live-id request, no reply parser, the engine from the container.
    static IInputStreamPtr createInputStream(const IInputStreamDelegatePtr& delegate, Container* container,
                                             const HttpApiRequest& request);

    // What a camera's stream lines name: "camera <Id>" (the Id inherited, for a parameter
    // container), or empty without one.
    static std::string logName(const Container* camera);

    // The mode-3 settings for params (exposed for the mode-3 streams and their tests).
    static RtspStreamSettings rtspSettings(const InitStreamParams& params);
    // "1" for the FFmpeg engine; "0" for the own client ("0", "2" and anything unknown).
    static std::string normalizedRtspEngine(const std::string& value);
};

}  // namespace QNLib::Network::InputStreams
