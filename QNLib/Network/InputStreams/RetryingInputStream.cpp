// The common core of the HTTP and file camera streams: attempts, retries, reports and loaders.
#include "QNLib/Network/InputStreams/RetryingInputStream.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/post.hpp>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/IInitVideoParser.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::InputStreams {

namespace {

Client::BoostIoServicePtr serviceFor(const InitStreamParams& params) {
    Client::BoostIoServicePtr io =
        params.ioService ? params.ioService : Client::AsioUrlLoaderFactory::instance().getService();
    if (!io) throw std::invalid_argument("ioService");
    return io;
}

}  // namespace

bool readReplyHead(const uint8_t* bytes, size_t length, ReplyHead& head) {
    constexpr std::string_view kHttp = "HTTP/1.";
    if (!bytes || length < kHttp.size() ||
        std::string_view(reinterpret_cast<const char*>(bytes), kHttp.size()) != kHttp)
        return false;
    const char* begin = reinterpret_cast<const char*>(bytes);
    const char* body = nullptr;
    if (!String::findHeaderEnd(begin, length, &body)) return false;
    int status = 0;
    if (String::parseHttpStatusLine(String::takeLine(begin, body), status) != 0) return false;
    head.status = status;
    head.headerLength = static_cast<size_t>(body - begin);
    return true;
}

// The delegate of one loader. It holds the stream weakly, so a loader never keeps its stream
// alive, and it passes nothing on once the attempt it was made for is over.
class RetryingInputStream::LoaderLink : public Client::IUrlLoaderDelegate {
public:
    LoaderLink(std::weak_ptr<RetryingInputStream> stream, uint64_t generation, LoaderRole role)
        : stream_(std::move(stream)), generation_(generation), role_(role) {}

    void urlLoaderComplete(const Client::IUrlLoaderPtr& loader) override {
        const auto s = current();
        if (!s) return;
        if (role_ == LoaderRole::LiveId) {
            s->onLiveIdComplete(loader);
        } else {
            s->onLoaderComplete(loader);
        }
    }
    void urlLoaderFailed(const Client::IUrlLoaderPtr& loader,
                         const boost::system::error_code& error) override {
        const auto s = current();
        if (!s) return;
        if (role_ == LoaderRole::LiveId) {
            s->liveIdLoader_.reset();
            s->logAttemptFailure(__FILE__, __LINE__, "live-id request failed", error.message());
            s->connectionFailed();
        } else {
            s->logAttemptFailure(__FILE__, __LINE__, "camera request failed",
                                 loader->getUrl() + ": " + (error ? error.message() : "no reply in time"));
            s->onLoaderFailed(loader, error);
        }
    }
    // The stream logs each failure it hears of (logAttemptFailure).
    bool logsOwnFailures() const override { return true; }
    void urlLoaderReceivedData(const Client::IUrlLoaderPtr& loader) override {
        const auto s = current();
        if (s && role_ == LoaderRole::Media) s->onLoaderData(loader);
    }

private:
    std::shared_ptr<RetryingInputStream> current() const {
        auto s = stream_.lock();
        return s && s->isCurrent(generation_) ? s : nullptr;
    }

    std::weak_ptr<RetryingInputStream> stream_;
    uint64_t generation_;
    LoaderRole role_;
};

RetryingInputStream::RetryingInputStream(const InitStreamParams& params)
    : params_(params), io_(serviceFor(params)), delegate_(params.delegate), timer_(*io_) {
    params_.ioService = io_;
    logName_ = InputStreamFactory::logName(params_.camera.get());
    if (logName_.empty()) logName_ = "camera";
}

RetryingInputStream::~RetryingInputStream() {
    timer_.cancel();
    dropLoaders();
}

int RetryingInputStream::start() {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) {
        logError(__FILE__, __LINE__, "start of a closed input stream", "");
        return -1;
    }
    if (running_) return 0;
    running_ = true;
    lostReported_ = false;
    const uint64_t generation = ++generation_;
    // Never call the delegate from inside start: the first attempt runs on the loop.
    boost::asio::post(*io_, [weak = weak_from_this(), generation] {
        if (const auto s = weak.lock(); s && s->isCurrent(generation)) s->beginAttempt();
    });
    return 0;
}

int RetryingInputStream::stop() {
    QN_ASSERT_SERVICE_THREAD();
    running_ = false;
    ++generation_;
    timer_.cancel();
    dropLoaders();
    closeConnection();
    return 0;
}

void RetryingInputStream::close() {
    QN_ASSERT_SERVICE_THREAD();
    stop();
    closed_ = true;
    delegate_.reset();
}

void RetryingInputStream::dropLoaders() {
    if (liveIdLoader_) liveIdLoader_->cancel();
    liveIdLoader_.reset();
}

void RetryingInputStream::beginAttempt() {
    ++generation_;
    ++attempts_;
    mediaStarted_ = false;
    if (!params_.hasLiveIdRequest) {
        openConnection();
        return;
    }
    liveIdLoader_ = load(params_.liveIdRequest, LoaderRole::LiveId);
    if (!liveIdLoader_) connectionFailed();
}

void RetryingInputStream::onLiveIdComplete(const Client::IUrlLoaderPtr& loader) {
    liveIdLoader_.reset();
    Util::CircularBuffer& data = loader->getResponseData();
    ReplyHead head;
    if (!readReplyHead(data.data(), data.size(), head)) {
        logAttemptFailure(__FILE__, __LINE__, "live-id reply unreadable", loader->getUrl());
        connectionFailed();
        return;
    }
    if (String::isAuthError(head.status)) {
        accessDenied(head.status);
        return;
    }
    if (head.status != 200) {
        logAttemptFailure(__FILE__, __LINE__, "live-id request refused, status", std::to_string(head.status));
        connectionFailed();
        return;
    }
    if (params_.videoParser) {
        std::vector<std::pair<ParamName, std::string>> values;
        int rc = -1;
        const char* begin = reinterpret_cast<const char*>(data.data());
        try {
            rc = params_.videoParser->parseReply(begin, begin + data.size(), values);
        } catch (const std::exception& e) {
            logException(__FILE__, __LINE__, e, "live-id reply parser");
        }
        if (rc != 0) {
            logAttemptFailure(__FILE__, __LINE__, "live-id reply not understood, result", std::to_string(rc));
            connectionFailed();
            return;
        }
        for (const auto& [code, text] : values) params_.camera->setParam(code, text);
    }
    openConnection();
}

Client::IUrlLoaderPtr RetryingInputStream::load(const HttpApiRequest& templ, LoaderRole role) {
    HttpServer::Request request = Client::expandRequestTemplate(templ, params_.camera.get());
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (request.uri.empty() || String::splitUrl(request.uri, scheme, host, path, port, 80) != 0 ||
        host.empty()) {
        logAttemptFailure(__FILE__, __LINE__, "stream request URL names no host", request.uri);
        return nullptr;
    }
    auto link = std::make_shared<LoaderLink>(weak_from_this(), generation_, role);
    try {
        return Client::AsioUrlLoaderFactory::instance().createLoader(link, request, 0, nullptr, deadlines_);
    } catch (const std::exception& e) {
        logAttemptFailure(__FILE__, __LINE__, "stream request", e.what());
        return nullptr;
    }
}

bool RetryingInputStream::deliver(const AutoVideoSample& sample) {
    const uint64_t generation = generation_;
    const IInputStreamPtr self = shared_from_this();  // the delegate may drop the stream meanwhile
    const IInputStreamDelegatePtr delegate = delegate_;
    if (!delegate || !isCurrent(generation)) return false;
    if (!mediaStarted_) {
        mediaStarted_ = true;
        lostReported_ = false;
        failureLog_.ended(__FILE__, __LINE__, logName_, "reachable again");
        delegate->inputStreamMediaStarted(self, sample);
        if (!isCurrent(generation)) return false;
    }
    delegate->inputStreamOnSample(self, sample);
    return isCurrent(generation);
}

void RetryingInputStream::connectionFailed() {
    const uint64_t generation = generation_;
    if (!lostReported_) {
        lostReported_ = true;
        const IInputStreamPtr self = shared_from_this();
        if (const IInputStreamDelegatePtr delegate = delegate_) delegate->inputStreamConnectionLost(self);
        if (!isCurrent(generation)) return;
    }
    scheduleAttempt(timing_.afterLoss);
}

void RetryingInputStream::accessDenied(int status) {
    const uint64_t generation = generation_;
    reportAccessDenied(status);
    if (!isCurrent(generation)) return;
    scheduleAttempt(timing_.afterDenied);
}

void RetryingInputStream::reportAccessDenied(int status) {
    const IInputStreamPtr self = shared_from_this();
    if (const IInputStreamDelegatePtr delegate = delegate_) delegate->inputStreamAccessDenied(self, status);
}

bool RetryingInputStream::wantsReply(const Client::IUrlLoaderPtr& loader) {
    const IInputStreamPtr self = shared_from_this();
    const IInputStreamDelegatePtr delegate = delegate_;
    return delegate && delegate->inputStreamWantsReply(self, loader);
}

void RetryingInputStream::replyArrived(const Client::IUrlLoaderPtr& loader) {
    const IInputStreamPtr self = shared_from_this();
    if (const IInputStreamDelegatePtr delegate = delegate_) delegate->inputStreamOnReply(self, loader);
}

void RetryingInputStream::oneShotFailed() {
    const IInputStreamPtr self = shared_from_this();
    if (const IInputStreamDelegatePtr delegate = delegate_) delegate->inputStreamConnectionLost(self);
    finishOneShot();
}

void RetryingInputStream::finishOneShot() {
    if (!running_) return;
    stop();
}

void RetryingInputStream::scheduleAttempt(std::chrono::milliseconds delay) {
    QN_ASSERT_SERVICE_THREAD();
    pendingDelay_ = delay;
    const uint64_t generation = generation_;
    timer_.expires_after(delay);
    timer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
        if (ec) return;
        if (const auto s = weak.lock(); s && s->isCurrent(generation)) s->beginAttempt();
    });
}

void RetryingInputStream::logAttemptFailure(const char* file, int line, const char* message,
                                            const std::string& comment) {
    failureLog_.failed(file, line, logName_, std::string(message) + ": " + comment);
}

}  // namespace QNLib::Network::InputStreams
