// The RTSP live stream of the recorder's H.264 cameras under "/qnnvr/live/<camera id>": OPTIONS,
// DESCRIBE (SDP with the stream's parameter sets), SETUP (RTP interleaved or over UDP), PLAY,
// TEARDOWN, and GET_PARAMETER and SET_PARAMETER as keep-alives. A camera the caller may not see
// is answered as one that does not exist (404), and so is one without an H.264 stream (a JPEG
// camera, or none yet). Sessions belong to the connection that set them up; each ends with it, by
// TEARDOWN, when its sends fail or its camera's feed ends, or when it expires (see
// LiveSessionLimits). Runs on the recorder service thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/Container/QNMediaType.h"
#include "QNLib/RTSPServer/Common/IUriHandler.h"
#include "QNLib/RTSPServer/Sinks/RtpTcpSink.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder::CRUD {
class ILiveImages;
}

namespace QNLib::HttpServer {
class IConnection;
}

namespace QNLib::RtspServer {

struct LiveSessionLimits {
    // A session set up and never played ends this long after SETUP (its "timeout=60").
    std::chrono::milliseconds unplayed = std::chrono::seconds(60);
    // A playing session ends after this long without a sample of its camera.
    std::chrono::milliseconds noSample = std::chrono::seconds(20);
    // A UDP session ends after this long with neither a request on its connection nor a report.
    std::chrono::milliseconds udpSilence = std::chrono::seconds(60);
    // SETUP beyond this many sessions on one connection is answered 404.
    size_t sessionsPerConnection = 4;
    // Over TCP: the bytes a connection may hold before access units are dropped.
    size_t maxQueueBytes = 8 * 1024 * 1024;
    // How often the expiry rules are looked at.
    std::chrono::milliseconds sweepInterval = std::chrono::seconds(1);
};

class UriHandlerLive : public BaseUriHandler,
                       public IRtpTcpSinkDelegate,
                       public std::enable_shared_from_this<UriHandlerLive> {
public:
    static constexpr const char* kPrefix = "/qnnvr/live/";
    static constexpr const char* kPublic = "DESCRIBE, GET_PARAMETER, PLAY, SETUP, SET_PARAMETER, TEARDOWN";

    // liveImages: the recorder, which outlives the handler.
    UriHandlerLive(BoostIoServicePtr loop, Recorder::CRUD::ILiveImages* liveImages,
                   LiveSessionLimits limits = {});
    ~UriHandlerLive() override;
    UriHandlerLive(const UriHandlerLive&) = delete;
    UriHandlerLive& operator=(const UriHandlerLive&) = delete;

    // Starts the expiry sweep.
    void start();
    // Ends every session and the sweep.
    void stop();

    void options(HttpServer::Request& request, const ResponderPtr& responder,
                 const std::string& resource) override;
    void describe(HttpServer::Request& request, const ResponderPtr& responder,
                  const std::string& resource) override;
    void getParameter(HttpServer::Request& request, const ResponderPtr& responder,
                      const std::string& resource) override;
    void setParameter(HttpServer::Request& request, const ResponderPtr& responder,
                      const std::string& resource) override;
    void setup(HttpServer::Request& request, const ResponderPtr& responder,
               const std::string& resource) override;
    void play(HttpServer::Request& request, const ResponderPtr& responder,
              const std::string& resource) override;
    void teardown(HttpServer::Request& request, const ResponderPtr& responder,
                  const std::string& resource) override;

    void onSinkFailed(const std::shared_ptr<RtpTcpSink>& sink) override;

    size_t sessionCount() const { return sessions_.size(); }
    // The sink of a session id; null when there is none.
    std::shared_ptr<RtpTcpSink> sink(const std::string& sessionId) const;

private:
    using Clock = std::chrono::steady_clock;
    struct Session {
        std::shared_ptr<RtpTcpSink> sink;
        // The connection that set it up: identity only, and whether it still lives.
        std::weak_ptr<HttpServer::IConnection> connection;
        const HttpServer::IConnection* owner = nullptr;
        Clock::time_point setupTime;
        Clock::time_point lastRequest;
    };

    // The camera's id and H.264 media type, when the caller may see it and it streams H.264;
    // otherwise answers 404 and returns false.
    bool liveCamera(const HttpServer::Request& request, const ResponderPtr& responder,
                    const std::string& resource, int& cameraId, MediaTypePtr& mediaType);
    // Every session of the responder's connection had a request now.
    void touch(const ResponderPtr& responder);
    // The session of the request's Session header if it belongs to the responder's connection.
    std::map<std::string, Session>::iterator ownSession(const HttpServer::Request& request,
                                                        const ResponderPtr& responder);
    void keepAlive(HttpServer::Request& request, const ResponderPtr& responder);
    void endSession(std::map<std::string, Session>::iterator it);
    void scheduleSweep();
    void sweep();

    BoostIoServicePtr ioService_;
    Recorder::CRUD::ILiveImages* liveImages_;
    LiveSessionLimits limits_;
    std::map<std::string, Session> sessions_;
    boost::asio::steady_timer timer_;
    bool stopped_ = false;
};

}  // namespace QNLib::RtspServer
