// The recorder service's start, its signals and its orderly end.
#include "QNLib/Service/NVRService.h"

#include <cerrno>
#include <csignal>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/filesystem.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/HttpServer/Api/HttpRecorderApi.h"
#include "QNLib/HttpServer/Api/RecorderRoutes.h"
#include "QNLib/HttpServer/Common/Server.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/HttpServer/DirectHttp/TlsContext.h"
#include "QNLib/HttpServer/FastCgi/FcgiConnection.h"
#include "QNLib/HttpServer/UNIX/UnixConnection.h"
#include "QNLib/HttpServer/UNIX/UnixServer.h"
#include "QNLib/Network/Discovery/CameraDiscoveryManager.h"
#include "QNLib/Network/Discovery/MDNSBonjourCameraDiscovery.h"
#include "QNLib/RTSPServer/Common/Connection.h"
#include "QNLib/RTSPServer/Common/RtspRecorderApi.h"
#include "QNLib/RTSPServer/UriHandlers/UriHandlerLive.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/Logger.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib {

namespace {

// The port of an "rtsp://host[:port]/..." URL; 554 without one, 0 when it does not read.
int rtspUrlPort(const std::string& url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos) return 0;
    const size_t hostStart = scheme + 3;
    const std::string authority = url.substr(hostStart, url.find('/', hostStart) - hostStart);
    const std::string hostPort = authority.substr(authority.rfind('@') + 1);
    const size_t colon = hostPort.rfind(':');
    if (colon == std::string::npos || hostPort.find(']', colon) != std::string::npos) return 554;
    const std::string digits = hostPort.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
        return 0;
    const int port = std::stoi(digits);
    return port >= 1 && port <= 65535 ? port : 0;
}

}  // namespace

NVRService::NVRService(BoostIoServicePtr loop, const NVRServiceParams& params,
                       Recorder::RecorderOptions options)
    : ioService_(std::move(loop)),
      watchdog_(Util::LoopWatchdog::available() ? std::make_unique<Util::LoopWatchdog>(ioService_) : nullptr),
      params_(params) {
    QN_ASSERT_SERVICE_THREAD();
    // A run's lines go to an error.log of its own, even after an earlier run in this process kept
    // its log as old.log.
    Logger::reopenErrorLog();
    options.mail = params_.mail;
    options.ftpOptions.timeouts = params_.ftpTimeouts;
    options.push = params_.push;
    recorder_ = std::make_shared<Recorder::Recorder>(ioService_, params_.sslFolder, params_.configFile,
                                                     params_.storageFolder, std::move(options));
    signals_ = std::make_unique<boost::asio::signal_set>(*ioService_);
    boost::system::error_code ec;
    const bool freshConfiguration = !boost::filesystem::exists(params_.configFile, ec);
    if (int rc = recorder_->start(params_.databaseFolder, params_.applicationName); rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, "the recorder did not start: " + params_.databaseFolder, rc);
        recorder_->stop();
        throw NVRServiceError(rc, "the recording database in " + params_.databaseFolder +
                                      " could neither be opened nor moved aside (" + std::to_string(rc) +
                                      ")");
    }

    if (freshConfiguration && !params_.demoCameraUrl.empty()) addDemoCamera();
    try {
        startServers();
    } catch (...) {
        stopServers();
        api_.reset();
        recorder_->stop();
        throw;
    }
    constructing_ = false;

    signals_->add(SIGINT);
    signals_->add(SIGTERM);
    signals_->add(SIGQUIT);
    waitForSignal();
    std::signal(SIGPIPE, SIG_IGN);
    recorder_->setTerminator(this);
}

NVRService::~NVRService() {
    if (recorder_) recorder_->setTerminator(nullptr);
    stop();
    httpServer_.reset();
    httpsServer_.reset();
    fastCgiServer_.reset();
    unixServer_.reset();
    rtspServer_.reset();
    rtspApi_.reset();  // after its server
    rtspLive_.reset();
    api_.reset();  // after the servers, which hold it as their delegate or checker
}

void NVRService::startServers() {
    HttpServer::raiseDescriptorLimit();
    const int configuredHttp = recorder_->getHttpPort();
    const int configuredHttps = recorder_->getHttpsPort();
    api_ = HttpServer::createRecorderApi(recorder_, params_.storageFolder, params_.webArchive,
                                         configuredHttp != 0);

    // Each server reports its port once it listens: at once, unless its port was taken (it tries
    // again on a timer then, the loop going on meanwhile). What names the ports comes once all
    // listen (serverListening).
    waitingServers_ = 1 + (configuredHttps != 0) + (params_.fastCgiPort != 0);
    // Without an HTTP port of its own, plain HTTP sits ten below HTTPS (in 16 bits).
    const int httpPort = configuredHttp != 0 ? configuredHttp : static_cast<uint16_t>(configuredHttps - 10);
    httpServer_ = std::make_shared<HttpServer::Server>(
        ioService_, httpPort, api_.get(), std::make_shared<HttpServer::ConnectionFactory>(), httpPort_);
    std::shared_ptr<boost::asio::ssl::context> tls;
    if (configuredHttps != 0) {
        HttpServer::TlsSettings settings;
        settings.folder = params_.sslFolder;
        if (int rc = HttpServer::makeServerTlsContext(settings, tls); rc != 0) {
            throw NVRServiceError(rc, "the HTTPS server's key and certificate in " + params_.sslFolder +
                                          " could not be loaded (" + std::to_string(rc) + ")");
        }
        httpsServer_ = std::make_shared<HttpServer::Server>(
            ioService_, configuredHttps, api_.get(),
            std::make_shared<HttpServer::HttpsConnectionFactory>(tls), httpsPort_);
    }
    startFrontEnds();
    httpServer_->start([this](int port) {
        httpPort_ = port;
        serverListening();
    });
    if (httpsServer_)
        httpsServer_->start([this](int port) {
            httpsPort_ = port;
            serverListening();
        });
}

void NVRService::serverListening() {
    if (--waitingServers_ > 0 || stopped_) return;
    try {
        if (params_.rtspPort != NVRServiceParams::kRtspOff && !rtspServer_ && !rtspTried_) {
            rtspTried_ = true;
            if (startRtspServer()) return;  // its own report comes back here
        }
        // The recorder knows the HTTPS port in use before the API's first redirect names it.
        recorder_->setServerPorts(httpPort_, httpsPort_);
        api_->createLocalAccessServer(static_cast<uint16_t>(httpPort_), params_.localAccessObjectName);
        CameraDiscoveryManager::createWithSettings(
            ioService_, bonjourServiceName(recorder_->getIdWithoutDashes()),
            static_cast<uint16_t>(httpsPort_ != 0 ? httpsPort_ : httpPort_), params_.discovery);
        logInfo(__FILE__, __LINE__, "HTTP server on port " + std::to_string(httpPort_),
                httpsPort_ != 0 ? "HTTPS server on port " + std::to_string(httpsPort_) : "no HTTPS server");
    } catch (const std::exception& e) {
        if (constructing_) throw;
        logExceptionString(__FILE__, __LINE__, e, "the recorder service could not finish its start");
        terminate(Termination::Exit);
        return;
    }
    serving_ = true;
    std::vector<std::function<void()>> waiting;
    waiting.swap(whenServing_);
    for (auto& then : waiting) then();
}

bool NVRService::startRtspServer() {
    registerRtspHandlers();
    const int port = params_.rtspPort == NVRServiceParams::kRtspAuto
                         ? static_cast<uint16_t>((httpsPort_ != 0 ? httpsPort_ : httpPort_) + 1)
                         : params_.rtspPort;
    try {
        rtspServer_ = std::make_shared<HttpServer::Server>(
            ioService_, port, rtspApi_.get(), std::make_shared<RtspServer::ConnectionFactory>(), rtspPort_);
    } catch (const std::exception& e) {
        // The recorder runs on without it.
        logExceptionString(__FILE__, __LINE__, e, "no RTSP server on port " + std::to_string(port));
        rtspServer_.reset();
        rtspPort_ = 0;
        return false;
    }
    ++waitingServers_;
    rtspServer_->start([this](int bound) {
        rtspPort_ = bound;
        logInfoCode(__FILE__, __LINE__, "RTSP server on port", rtspPort_);
        serverListening();
    });
    return true;
}

void NVRService::whenServing(std::function<void()> then) {
    if (serving_) return then();
    whenServing_.push_back(std::move(then));
}

void NVRService::startFrontEnds() {
    if (params_.fastCgiPort != 0) {
        try {
            fastCgiServer_ = std::make_shared<HttpServer::Server>(
                ioService_, params_.fastCgiPort, api_.get(),
                std::make_shared<FcgiServer::ConnectionFactory>(), fastCgiPort_,
                HttpServer::ConnectionLimits{}, std::chrono::seconds(2),
                boost::asio::ip::make_address(params_.fastCgiAddress));
            fastCgiServer_->start([this](int port) {
                fastCgiPort_ = port;
                serverListening();
            });
        } catch (const std::exception& e) {
            logExceptionString(__FILE__, __LINE__, e, "no FastCGI server on " + params_.fastCgiAddress);
            fastCgiServer_.reset();
            fastCgiPort_ = 0;
            --waitingServers_;
        }
    }
    if (!params_.unixSocketPath.empty()) {
        try {
            unixServer_ = std::make_shared<HttpServer::UnixServer>(
                ioService_, params_.unixSocketPath, api_.get(),
                std::make_shared<HttpServer::UnixConnectionFactory>(),
                static_cast<mode_t>(params_.unixSocketMode));
            unixServer_->start();
        } catch (const std::exception& e) {
            // Logged by the server with what is at the path; the recorder runs on without it.
            logExceptionString(__FILE__, __LINE__, e, "no UNIX-socket server");
            unixServer_.reset();
        }
    }
}

void NVRService::registerRtspHandlers() {
    rtspApi_ = std::make_shared<RtspServer::RtspRecorderApi>(
        [api = api_](HttpServer::Request& request, std::function<void(HttpServer::Request&, bool)> done) {
            if (!api) return done(request, false);
            api->checkCredentials(request, std::move(done));
        });
    if (rtspLive_) rtspLive_->stop();
    rtspLive_ = std::make_shared<RtspServer::UriHandlerLive>(ioService_, recorder_.get());
    rtspLive_->start();
    rtspApi_->addUriHandler(RtspServer::UriHandlerLive::kPrefix, rtspLive_);
}

void NVRService::addDemoCamera() {
    AutoContainer camera = Container::create();
    camera->setParam(DeviceType, RtspIpCamera::kTypeId);
    camera->setParam(Name, "Demo camera");
    camera->setParam(StreamUri, params_.demoCameraUrl);
    // A Generic RTSP camera otherwise connects to port 554.
    if (const int port = rtspUrlPort(params_.demoCameraUrl); port != 0) camera->setParamInt(PortRTSP, port);
    std::string message;
    if (int rc = recorder_->addCamera(camera.get(), message); rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, "the demo camera was not added: " + message, rc);
        return;
    }
    logInfoCode(__FILE__, __LINE__, "demo camera added", camera->getParamInt(Id, false));
}

void NVRService::stopServers() {
    if (httpServer_) httpServer_->stop();
    if (httpsServer_) httpsServer_->stop();
    if (fastCgiServer_) fastCgiServer_->stop();
    // Also removes the socket file.
    if (unixServer_) unixServer_->stop();
    if (rtspServer_) rtspServer_->stop();
    // Its sessions leave the graphs before the recorder stops them.
    if (rtspLive_) rtspLive_->stop();
}

void NVRService::waitForSignal() {
    signals_->async_wait([this](const boost::system::error_code& error, int signal) {
        if (error) return;  // cancelled by stop
        logInfoCode(__FILE__, __LINE__, "terminating on signal", signal);
        terminate(Termination::Exit);
    });
}

void NVRService::terminate(Termination how) {
    QN_ASSERT_SERVICE_THREAD();
    // The log of this run stays as old.log, with the lines of its end (the recorder's stop, the
    // uploads and mails cut short); the next run begins a new error.log.
    if (const int error = Logger::keepRunLogAs("old.log"); error != 0 && error != ENOENT)
        logErrorStringCode(__FILE__, __LINE__, "the run's log could not be kept as old.log", error);
    logInfo(__FILE__, __LINE__, "terminating", how == Termination::Restart ? "restart" : "exit");
    termination_ = how;
    stop();
}

void NVRService::stop() {
    QN_ASSERT_SERVICE_THREAD();
    if (stopped_) return;
    stopped_ = true;
    boost::system::error_code ec;
    if (signals_) signals_->cancel(ec);
    stopServers();
    if (recorder_) recorder_->stop();
    ioService_->stop();
}

void NVRService::run() {
    auto work = boost::asio::make_work_guard(*ioService_);
    ioService_->run();
    work.reset();
}

std::string NVRService::getLocalAccessToken() {
    return recorder_->getLocalAccessToken();
}

}  // namespace QNLib
