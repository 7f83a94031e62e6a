// The service thread's start, its loop and its end.
#include "QNLibOS/Linux/Service/QNRecServiceThread.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/filesystem.hpp>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib {

namespace {

// folder + part with exactly one "/" between them.
std::string joinFolder(const std::string& folder, const std::string& part) {
    if (folder.empty()) return part;
    const bool folderHas = folder.back() == '/';
    const bool partHas = !part.empty() && part.front() == '/';
    if (folderHas && partHas) return folder + part.substr(1);
    if (folderHas || partHas) return folder + part;
    return folder + "/" + part;
}

std::vector<uint8_t> readWebArchive(const std::string& path) {
    std::vector<uint8_t> bytes;
    boost::system::error_code ec;
    if (path.empty() || !boost::filesystem::exists(path, ec)) {
        logInfo(__FILE__, __LINE__, "no web archive", path);
        return bytes;
    }
    if (boost::filesystem::file_size(path, ec) == 0 && !ec) return bytes;
    if (readFile(path, bytes) != 0) bytes.clear();  // logged by readFile
    return bytes;
}

}  // namespace

QNRecServiceThread& QNRecServiceThread::singleton() {
    static QNRecServiceThread instance;
    return instance;
}

QNRecServiceThread::QNRecServiceThread() : webArchivePath_(defaultWebArchivePath()) {}

QNRecServiceThread::~QNRecServiceThread() {
    stop();
}

NVRServiceParams QNRecServiceThread::makeParams(const std::string& databaseFolder,
                                                std::vector<uint8_t> webArchive) {
    NVRServiceParams params;
    params.configFile = joinFolder(databaseFolder, "qn_storage/qnnvr.config");
    params.databaseFolder = joinFolder(databaseFolder, "qn_storage/qndb");
    params.storageFolder = joinFolder(databaseFolder, "qn_storage");
    params.sslFolder = databaseFolder + "/ssl/";
    params.applicationName = kApplicationName;
    params.webArchive = std::move(webArchive);
    return params;
}

std::string QNRecServiceThread::defaultWebArchivePath() {
    boost::system::error_code ec;
    const boost::filesystem::path program = boost::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return kWebArchiveName;
    return (program.parent_path() / kWebArchiveName).string();
}

int QNRecServiceThread::start(std::shared_ptr<IRecServiceThreadDelegate> delegate,
                              const std::string& databaseFolder, const std::string& videoFolder) {
    const std::lock_guard lock(mutex_);
    if (started_) {
        logErrorString(__FILE__, __LINE__, "the service thread was started before", databaseFolder.c_str());
        return -1;
    }
    started_ = true;
    delegate_ = std::move(delegate);
    databaseFolder_ = databaseFolder;
    videoFolder_ = videoFolder;
    loop_ = std::make_shared<boost::asio::io_context>();
    thread_ = std::thread([this] { threadProc(); });
    return 0;
}

void QNRecServiceThread::threadProc() {
    const ServiceThreadScope scope;
    NVRServiceParams params = makeParams(databaseFolder_, readWebArchive(webArchivePath_));
    params.mail = notifications_.mail;
    params.ftpTimeouts = notifications_.ftpTimeouts;
    params.push = notifications_.push;
    params.demoCameraUrl = demoCameraUrl_;
    params.localAccessObjectName = localAccessObjectName_;
    params.discovery = discovery_;
    params.rtspPort = rtspPort_;
    params.fastCgiAddress = fastCgiAddress_;
    params.fastCgiPort = fastCgiPortSetting_;
    params.unixSocketPath = unixSocketPath_;
    params.unixSocketMode = unixSocketMode_;
    {
        const std::lock_guard lock(mutex_);
        params_ = params;
    }
    Network::Client::AsioUrlLoaderFactory::instance().setService(loop_);
    try {
        service_ = std::make_shared<NVRService>(loop_, params);
    } catch (const NVRServiceError& e) {
        logException(__FILE__, __LINE__, e, "the recorder service could not be built");
        report(e.code() < 0 ? e.code() : -1, e.what());
        return;
    } catch (const std::exception& e) {
        logException(__FILE__, __LINE__, e, "the recorder service could not be built");
        report(-1, e.what());
        return;
    }
    // The start is reported once the loop runs and every server listens (a port that was taken
    // is tried again on the loop's timer).
    boost::asio::post(*loop_, [this] {
        {
            const std::lock_guard lock(mutex_);
            loopRan_ = true;
        }
        service_->whenServing([this] {
            {
                const std::lock_guard lock(mutex_);
                localAccessToken_ = service_->getLocalAccessToken();
                httpPort_ = service_->httpPort();
                httpsPort_ = service_->httpsPort();
                boundRtspPort_ = service_->rtspPort();
                fastCgiPort_ = service_->fastCgiPort();
                unixSocketOn_ = service_->unixSocketOn();
            }
            report(0, std::string());
        });
    });
    try {
        service_->run();
    } catch (const std::exception& e) {
        logException(__FILE__, __LINE__, e, "the service loop failed");
    }
    {
        const std::lock_guard lock(mutex_);
        termination_ = service_->termination();
    }
    service_.reset();  // the recorder and its graphs end on their own thread
}

void QNRecServiceThread::report(int result, const std::string& reason) {
    if (delegate_) delegate_->onRecServiceThreadStarted(result, reason);
}

int QNRecServiceThread::stop() {
    BoostIoServicePtr loop;
    {
        const std::lock_guard lock(mutex_);
        if (!thread_.joinable()) return -1;
        loop = loop_;
    }
    // Runs once the loop runs: after the service was built, never when building it failed.
    boost::asio::post(*loop, [this] {
        if (service_) service_->stop();
    });
    thread_.join();
    const std::lock_guard lock(mutex_);
    return loopRan_ ? 0 : -1;
}

int QNRecServiceThread::join() {
    if (!thread_.joinable()) return -1;
    thread_.join();
    return 0;
}

std::optional<Termination> QNRecServiceThread::termination() const {
    const std::lock_guard lock(mutex_);
    return termination_;
}

std::string QNRecServiceThread::localAccessToken() const {
    const std::lock_guard lock(mutex_);
    return localAccessToken_;
}

int QNRecServiceThread::httpPort() const {
    const std::lock_guard lock(mutex_);
    return httpPort_;
}

int QNRecServiceThread::httpsPort() const {
    const std::lock_guard lock(mutex_);
    return httpsPort_;
}

int QNRecServiceThread::rtspPort() const {
    const std::lock_guard lock(mutex_);
    return boundRtspPort_;
}

int QNRecServiceThread::fastCgiPort() const {
    const std::lock_guard lock(mutex_);
    return fastCgiPort_;
}

bool QNRecServiceThread::unixSocketOn() const {
    const std::lock_guard lock(mutex_);
    return unixSocketOn_;
}

NVRServiceParams QNRecServiceThread::params() const {
    const std::lock_guard lock(mutex_);
    return params_;
}

}  // namespace QNLib
