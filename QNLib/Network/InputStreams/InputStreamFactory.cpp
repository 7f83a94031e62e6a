// The mode table of the camera input streams and the settings worked out for RTSP streams.
#include "QNLib/Network/InputStreams/InputStreamFactory.h"

#include <stdexcept>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/JpegFileInputStream.h"
#include "QNLib/Network/InputStreams/JpegPollInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "QNLib/Network/InputStreams/UrlLoaderInputStream.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::InputStreams {

namespace {

// The RTSP port of a device URL; it has no name of its own.
constexpr ParamName kRtspPortOfUrl = static_cast<ParamName>(96);

// Picks the stream class from the request's mode and hands back the object unstarted; the
// three-argument form only packs its arguments and goes the same way. For Rtp the engine value is
// settled first, then rtspSettings gathers URL, port, transport and login from the camera, and the
// two together choose and feed the class. Nothing is kept between calls.
Client::BoostIoServicePtr serviceOf(const InitStreamParams& params) {
    if (params.ioService) {
        return params.ioService;
    }
    return Client::AsioUrlLoaderFactory::instance().getService();
}

}  // namespace

// The comparison is exact, so "01" gives "0" as well. Folding "2" into "0" loses the video-only
// choice, so a caller that needs it must look at the raw value.
std::string InputStreamFactory::normalizedRtspEngine(const std::string& value) {
    return value == "1" ? "1" : "0";
}

std::string InputStreamFactory::logName(const Container* camera) {
    // An Id of 0 counts as none and gives the same empty name as a null camera.
    const int id = camera ? camera->getParamInt(Id, true) : 0;
    return id != 0 ? "camera " + std::to_string(id) : std::string();
}

RtspStreamSettings InputStreamFactory::rtspSettings(const InitStreamParams& params) {
    RtspStreamSettings settings;
    const Container* camera = params.camera.get();
    settings.logName = logName(camera);
    settings.url = Container::expandTemplate(camera, params.request.url);
    // Without a camera the struct's defaults stand: port 0, transport 1, empty credentials.
    if (camera) {
        // Being set decides, not the value: a parameter 96 that holds 0 still wins over PortRTSP
        // and leaves port at 0.
        if (camera->hasParam(kRtspPortOfUrl, true)) {
            settings.port = camera->getParamInt(kRtspPortOfUrl, true);
        } else {
            settings.port = camera->getParamInt(PortRTSP, true);
        }
        // Exact match again: "tcp" in small letters gives 1.
        settings.transport = camera->getParam(TransportProtocol, true) == "TCP" ? 2 : 1;
        settings.credentials =
            Credentials(camera->getParam(UserName, true), camera->getParam(Password, true));
    }
    settings.ioService = serviceOf(params);
    return settings;
}

IInputStreamPtr InputStreamFactory::createInputStream(const InitStreamParams& params) {
    // Checked before the switch because the Rtp branch dereferences the camera. Either one missing
    // throws the same "delegate" text.
    if (!params.delegate || !params.camera) {
        logError(__FILE__, __LINE__, "input stream without delegate or camera", "");
        throw std::invalid_argument("delegate");
    }
    switch (params.request.mode) {
        case RequestMode::Stream:
            return UrlLoaderInputStream::create(params);
        case RequestMode::One:
            return JpegPollInputStream::create(params);
        case RequestMode::Rtp: {
            const std::string value =
                params.rtspEngine.empty() ? params.camera->getParam(RtspDriver, true) : params.rtspEngine;
            const std::string engine = normalizedRtspEngine(value);
            RtspStreamSettings settings = rtspSettings(params);
            // Taken from the raw value, not from engine: "2" and "7" both become engine "0", but
            // only "2" turns audio off.
            settings.audio = value != "2";
            if (engine == "1") return std::make_shared<FfmpegInputStream>(params, settings);
            return std::make_shared<RtspInputStream>(params, settings);
        }
        case RequestMode::JpegFile:
            return JpegFileInputStream::create(params);
        default:
            break;
    }
    logErrorCode(__FILE__, __LINE__, "no input stream for request mode", params.request.mode);
    throw std::invalid_argument("request.mode");
}

IInputStreamPtr InputStreamFactory::createInputStream(const IInputStreamDelegatePtr& delegate,
                                                      Container* container, const HttpApiRequest& request) {
    InitStreamParams params;
    params.delegate = delegate;
    // A null container is not caught here; the overload called below throws for it.
    params.camera = AutoContainer(container);
    params.request = request;
    return createInputStream(params);
}

}  // namespace QNLib::Network::InputStreams
