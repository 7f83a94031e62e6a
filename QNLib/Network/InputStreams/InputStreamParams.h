// What a camera input stream is made from: the camera graph's parameters and, for the RTSP
// streams, the settings the factory works out from them.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/HttpApiRequest.h"
#include "QNLib/Network/Client/UrlLoader/Credentials.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"

namespace QNLib::Network::Parser {
class IInitVideoParser;
}  // namespace QNLib::Network::Parser

namespace QNLib::Network::InputStreams {

// Everything a stream is made from. The camera graph fills it; the three-argument
// createInputStream builds one from its arguments.
struct InitStreamParams {
    IInputStreamDelegatePtr delegate;  // not null
    // The camera (or the parameter container) that the templates expand against and that
    // holds UserName (11) and Password (12), inherited. Not null.
    AutoContainer camera;
    HttpApiRequest request;  // the video request; its mode picks the stream
    // Modes 1 and 2: request 116 runs before every (re)connection when set, its reply goes to
    // videoParser and the pairs it returns are set on the camera before the video request is
    // expanded.
    bool hasLiveIdRequest = false;
    HttpApiRequest liveIdRequest;
    std::shared_ptr<Parser::IInitVideoParser> videoParser;
    // Mode 3: the RtspDriver (300) value; empty takes the camera's, inherited.
    std::string rtspEngine;
    // The I/O service of the service thread; null takes AsioUrlLoaderFactory's.
    Client::BoostIoServicePtr ioService;
};

// What the factory works out for a mode-3 stream, beside the InitStreamParams it was made from.
struct RtspStreamSettings {
    std::string url;  // the request's URL expanded against the camera, as the template gives it
    // Parameter 96 when the camera or a container above it holds it, else PortRTSP (86), both
    // inherited; 0 when neither is set.
    int port = 0;
    int transport = 1;        // 1 UDP, 2 TCP (TransportProtocol (38) "TCP")
    Credentials credentials;  // UserName (11) and Password (12), inherited
    // The own client sets up the camera's G.711 or G.726 audio track beside the video: RtspDriver
    // "0" (the default) and unknown values; "2" is video only.
    bool audio = false;
    Client::BoostIoServicePtr ioService;  // never null
    // What the stream's log lines name: "camera <Id>" (InputStreamFactory::logName); empty
    // for a camera without an Id, which the lines then name by its address.
    std::string logName;
};

}  // namespace QNLib::Network::InputStreams
