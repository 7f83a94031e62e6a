// The recorder service's start, its signals and its orderly end.
#include "QNLib/Service/NVRService.h"

#include <csignal>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/filesystem.hpp>

#include "QNLib/Util/Log.h"
#include "QNLib/Util/Logger.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib {

NVRService::NVRService(BoostIoServicePtr loop, const NVRServiceParams& params,
                       Recorder::RecorderOptions options)
    : ioService_(std::move(loop)), params_(params) {
    QN_ASSERT_SERVICE_THREAD();
    options.mail = params_.mail;
    options.ftpOptions.timeouts = params_.ftpTimeouts;
    options.push = params_.push;
    recorder_ = std::make_shared<Recorder::Recorder>(ioService_, params_.sslFolder, params_.configFile,
                                                     params_.storageFolder, std::move(options));
    signals_ = std::make_unique<boost::asio::signal_set>(*ioService_);
    if (int rc = recorder_->start(params_.databaseFolder, params_.applicationName); rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, "the recorder did not start: " + params_.databaseFolder, rc);
        recorder_->stop();
        throw NVRServiceError(rc, "the recording database in " + params_.databaseFolder +
                                      " could neither be opened nor moved aside (" + std::to_string(rc) +
                                      ")");
    }

    // The API object, the HTTP and HTTPS servers, the local access token and the camera discovery
    // are made here, on the ports the recorder's configuration names, once they exist.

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
    // The log of this run stays as old.log; the next lines begin a new error.log.
    namespace fs = boost::filesystem;
    const fs::path errorLog = Logger::errorLogPath().string();
    boost::system::error_code ec;
    fs::rename(errorLog, errorLog.parent_path() / "old.log", ec);
    fs::remove(errorLog, ec);
    Logger::reopenErrorLog();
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
