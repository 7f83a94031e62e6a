// Both RTSP camera streams behind one face for the tests: the own client (RtspDriver "0"/"2")
// and the libavformat engine ("1"), made with short waits so that a reconnection takes seconds.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "tests/media/RtspStreamTestSupport.h"

namespace QNTest {

enum class Engine { Own, Ffmpeg };

inline std::string engineName(Engine engine) {
    return engine == Engine::Own ? "Own" : "Ffmpeg";
}

// Ticks of 1 s (a connection without samples for 4 s restarts); the libavformat engine gives up
// a silent read after 4 s and reconnects after 1 s.
struct EngineStream {
    std::shared_ptr<QNLib::Network::InputStreams::RtspInputStream> own;
    std::shared_ptr<QNLib::Network::InputStreams::FfmpegInputStream> ffmpeg;

    QNLib::Network::InputStreams::IInputStreamPtr stream() const {
        if (own) return own;
        return ffmpeg;
    }
    uint64_t connections() const {
        return own ? own->connectionCount() : ffmpeg ? ffmpeg->connectionCount() : 0;
    }
};

inline EngineStream makeEngineStream(Engine engine, const std::shared_ptr<boost::asio::io_context>& io,
                                     const QNLib::Network::InputStreams::IInputStreamDelegatePtr& delegate,
                                     const std::string& url, int transport,
                                     const QNLib::Credentials& credentials = QNLib::Credentials(),
                                     int port = 0) {
    using namespace QNLib::Network::InputStreams;
    InitStreamParams params;
    params.delegate = delegate;
    RtspStreamSettings settings;
    settings.url = url;
    settings.port = port;
    settings.transport = transport;
    settings.credentials = credentials;
    settings.ioService = io;
    EngineStream out;
    if (engine == Engine::Own) {
        out.own = std::make_shared<RtspInputStream>(params, settings);
        out.own->setTickInterval(1000ms);
    } else {
        out.ffmpeg = std::make_shared<FfmpegInputStream>(params, settings);
        FfmpegInputStream::Timing timing;
        timing.reconnectDelay = 1000ms;
        timing.accessDeniedRetry = 1000ms;
        timing.silenceTimeout = 4000ms;
        out.ffmpeg->setTiming(timing);
    }
    return out;
}

}  // namespace QNTest
