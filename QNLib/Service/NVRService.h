// The recorder service: builds the recorder from the service record on the service thread's loop,
// starts it, opens the API's HTTP and HTTPS servers, publishes the local access token, announces
// the recorder over Bonjour, turns SIGINT, SIGTERM, SIGQUIT and SIGHUP into an orderly end and is
// the recorder's program terminator.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/IProgramTerminator.h"
#include "QNLib/Util/IoService.h"
#include "QNLib/Util/LoopWatchdog.h"
#include "QNLib/Util/QNLocalAccessServer.h"

namespace QNLib {

// What the service is built from; the service thread fills it from the data folder.
struct NVRServiceParams {
    std::string configFile;
    std::string databaseFolder;
    std::string storageFolder;
    std::string sslFolder;
    std::string applicationName;
    std::vector<uint8_t> webArchive;  // the web front end's ZIP archive; empty without one
    // The notification engines' settings: the mail thread's time-outs, queue bound and
    // certificate options, the FTP upload time-outs, the push gateway client's gateway, CA file,
    // certificate file and pass phrase.
    Network::MailSettings mail;
    Network::FtpTimeouts ftpTimeouts;
    Server::APNSSettings push;
    // Where the UDP camera search sends its probe and the port it hears replies on.
    DiscoverySettings discovery;
    // The shared-memory object the local access token is published in (tests use their own).
    std::string localAccessObjectName = kLocalAccessObjectName;
    // The RTSP server of the cameras' live video: kRtspOff (no server), kRtspAuto (the bound
    // HTTPS port + 1, or HTTP + 1 without HTTPS: the address the recorder's device type gives
    // its viewers), or a port. Players sign in with Basic credentials, which travel in clear.
    static constexpr int kRtspOff = 0;
    static constexpr int kRtspAuto = -1;
    int rtspPort = kRtspOff;
    // When not empty and the configuration file did not exist before the start: one Generic RTSP
    // camera with this stream URL is added (a demonstration on a fresh data folder).
    std::string demoCameraUrl;
    // The API behind a web server over FastCGI, on this address and port (0: no such server), and
    // on a UNIX socket file with this mode (empty path: no such server).
    std::string fastCgiAddress = "127.0.0.1";
    int fastCgiPort = 0;
    std::string unixSocketPath;
    unsigned unixSocketMode = 0600;
};

// The recorder could not start (its code and the reason in what()).
class NVRServiceError : public std::runtime_error {
public:
    NVRServiceError(int code, const std::string& reason) : std::runtime_error(reason), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

// Made, used and destroyed on the service thread.
class HttpRecorderApi;
namespace HttpServer {
class Server;
class UnixServer;
}  // namespace HttpServer
namespace RtspServer {
class RtspRecorderApi;
class UriHandlerLive;
}  // namespace RtspServer

class NVRService : public IProgramTerminator {
public:
    // Creates and starts the recorder with the record's notification settings, the API object and
    // its servers (HTTP on the configured port, or on the HTTPS port - 10 when that is 0; HTTPS
    // when its port is not 0, RTSP when its setting asks), publishes the token for the HTTP port bound and
    // announces the recorder, then sets up the signals. Throws NVRServiceError when the recorder, the TLS
    // context or a server does not start (logged; the recorder is stopped again).
    NVRService(BoostIoServicePtr loop, const NVRServiceParams& params,
               Recorder::RecorderOptions options = {});
    ~NVRService();
    NVRService(const NVRService&) = delete;
    NVRService& operator=(const NVRService&) = delete;

    // Moves the error log aside to old.log in the log folder, stops everything (stop) and keeps how
    // the program is to end.
    void terminate(Termination how) override;
    // Stops the signal wait, both servers and the recorder, then ends the loop. A second call does
    // nothing.
    void stop();
    // Runs the loop until it is stopped; the loop's errors are thrown as system errors.
    void run();
    std::string getLocalAccessToken();
    // Runs then (on the loop) once every server listens and the local access token is published:
    // at once when they do; later when a port was taken and is being tried again.
    void whenServing(std::function<void()> then);
    // The ports the servers bound; 0 for a server that does not exist (or does not listen yet).
    int httpPort() const { return httpPort_; }
    int httpsPort() const { return httpsPort_; }
    // The RTSP server's bound port; 0 without one.
    int rtspPort() const { return rtspPort_; }
    // The RTSP API object with the live stream handler under "/qnnvr/live/", checking credentials
    // as the HTTP API does; the RTSP server, when its setting turns it on, hands it its requests.
    void registerRtspHandlers();
    // The FastCGI server's port, 0 without it; whether the UNIX-socket server runs.
    int fastCgiPort() const { return fastCgiPort_; }
    bool unixSocketOn() const { return unixServer_ != nullptr; }

    // How the last terminate asked the program to end; none when nothing asked.
    std::optional<Termination> termination() const { return termination_; }
    const std::shared_ptr<Recorder::Recorder>& recorder() const { return recorder_; }
    // The API object the servers hand their requests to; an HTTP-over-ICE channel hands it its
    // requests too (and must be closed before the service ends).
    const std::shared_ptr<HttpRecorderApi>& api() const { return api_; }
    const NVRServiceParams& params() const { return params_; }
    // The watchdog of the loop's handlers in builds that time them (Debug); null in others.
    const Util::LoopWatchdog* watchdog() const { return watchdog_.get(); }

private:
    void waitForSignal();
    // Steps after the recorder's start: the API object and the servers.
    void startServers();
    // A server listens: once all do, the RTSP server (whose port may follow HTTP's), then the
    // ports to the recorder, the token, the announcement.
    void serverListening();
    // Made and started: true (it reports through serverListening); false when it cannot be made.
    bool startRtspServer();
    // The servers that settings turn on; one that cannot start is logged and stays off.
    void startFrontEnds();
    void addDemoCamera();
    void stopServers();

    BoostIoServicePtr ioService_;
    // Logs every handler that holds the loop longer than 20 ms (debug builds).
    std::unique_ptr<Util::LoopWatchdog> watchdog_;
    std::shared_ptr<Recorder::Recorder> recorder_;
    // Destroyed after both servers, which hand it their requests.
    std::shared_ptr<HttpRecorderApi> api_;
    std::shared_ptr<HttpServer::Server> httpServer_;
    std::shared_ptr<HttpServer::Server> httpsServer_;
    std::shared_ptr<RtspServer::RtspRecorderApi> rtspApi_;
    std::shared_ptr<RtspServer::UriHandlerLive> rtspLive_;
    std::shared_ptr<HttpServer::Server> rtspServer_;
    std::shared_ptr<HttpServer::Server> fastCgiServer_;
    std::shared_ptr<HttpServer::UnixServer> unixServer_;
    std::unique_ptr<boost::asio::signal_set> signals_;
    NVRServiceParams params_;
    std::optional<Termination> termination_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    int rtspPort_ = 0;
    int fastCgiPort_ = 0;
    int waitingServers_ = 0;  // made and started, not listening yet
    bool rtspTried_ = false;
    bool serving_ = false;
    bool constructing_ = true;
    std::vector<std::function<void()>> whenServing_;
    bool stopped_ = false;
};

}  // namespace QNLib
