// The shared reading logic of the HTTP and HTTPS loaders: framing decides completion, a close
// before the framing is satisfied is a failure, and one challenge is answered.
#include "QNLib/Network/Client/UrlLoader/BaseUrlLoader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"
#include "QNLib/Network/Client/UrlLoader/HttpRequestString.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Network/Client/UrlLoader/LoaderUrl.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::Client {
namespace {

using boost::system::error_code;

const std::string kEmptyText;

// A reply shorter than the parser needs to tell HTTP from other answers, which is not the start
// of an HTTP or RTSP status line either: the close delimits it like any raw reply.
bool isShortRawReply(const Util::CircularBuffer& buffer) {
    const std::string_view data(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    if (data.empty()) return false;
    for (const std::string_view start : {std::string_view("HTTP/1."), std::string_view("RTSP/1.0")}) {
        if (start.substr(0, std::min(start.size(), data.size())) == data.substr(0, start.size()))
            return false;
    }
    return data.size() < 8;
}

// The one code for a reply past the loader's limits, whichever path finds it.
error_code sizeLimitError() {
    return boost::system::errc::make_error_code(boost::system::errc::message_size);
}

long long wholeSeconds(std::chrono::milliseconds duration) {
    return static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(duration).count());
}

error_code parserError(int code) {
    return boost::system::errc::make_error_code(code == HttpLoaderParser::kErrBodyTooLarge
                                                    ? boost::system::errc::message_size
                                                    : boost::system::errc::bad_message);
}

}  // namespace

BaseUrlLoader::BaseUrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request,
                             BoostIoServicePtr service, int key, void* userData,
                             const ExchangeDeadlines& deadlines)
    : delegate_(requireLoaderArguments(std::move(delegate), service)),
      key_(key),
      userData_(userData),
      request_(std::move(request)),
      ioService_(std::move(service)),
      resolver_(*ioService_),
      receiveBuffer_(kMaxReceiveBytes, kMinFreeBytes),
      watchdog_(*ioService_, cancelled_),
      deadlines_(deadlines),
      deadline_(*ioService_, cancelled_),
      logUrl_(urlForLog(request_.uri, request_.credentials)) {}

int BaseUrlLoader::splitRequestUrl(int defaultPort) {
    std::string scheme;
    std::string path;
    std::string host;
    int port = defaultPort;
    if (String::splitUrl(request_.uri, scheme, host, path, port, defaultPort) != 0 || host.empty()) return -1;
    host_ = host;
    port_ = port;
    return 0;
}

int BaseUrlLoader::buildRequest() {
    requestBuffer_.consume(requestBuffer_.size());
    try {
        std::ostream out(&requestBuffer_);
        if (buildHttpRequestString(out, request_, port_) != 0) return -1;  // logged there
        if (!out) throw std::runtime_error("could not write the request text");
        return 0;
    } catch (const std::exception& ex) {
        // Never the request text itself: it carries the Authorization line.
        logExceptionString(__FILE__, __LINE__, ex, logUrl_);
        return -1;
    }
}

size_t BaseUrlLoader::prepareRead() {
    return prepareReceiveRoom(receiveBuffer_, kMinFreeBytes);
}

Util::CircularBuffer& BaseUrlLoader::responseData() {
    return parser_.isChunked() ? parser_.getBody() : receiveBuffer_;
}

void BaseUrlLoader::armWatchdog(TimeoutHandler onTimeout) {
    if (watchdog_.isArmed()) return;
    watchdog_.arm([onTimeout] { onTimeout({}, "no data for 12 s"); });
    requestStart_ = Clock::now();
    progressStart_ = requestStart_;
    progressBytes_ = 0;
    boundaryTail_.clear();
    deadline_.arm([this] { return dueAt(); },
                  [this, onTimeout] {
                      const std::string reason = dueReason();
                      onTimeout(boost::asio::error::timed_out, reason.c_str());
                  });
}

void BaseUrlLoader::stopWatchdog() {
    watchdog_.stop();
    deadline_.stop();
}

bool BaseUrlLoader::isStreamReply() const {
    return parser_.isMultipart() || (!parser_.isChunked() && parser_.getExpectedLength() == 0);
}

BaseUrlLoader::Clock::time_point BaseUrlLoader::dueAt() {
    if (!parser_.areResponseHeadersComplete()) return requestStart_ + deadlines_.headerBlock;
    if (!isStreamReply()) return requestStart_ + deadlines_.wholeReply;
    const Clock::time_point due = progressStart_ + deadlines_.streamProgress;
    if (!countsBoundaries() && progressBytes_ >= deadlines_.streamMinBytes && due <= Clock::now()) {
        // Enough bytes came in this window: the next one starts.
        progressStart_ = Clock::now();
        progressBytes_ = 0;
        return progressStart_ + deadlines_.streamProgress;
    }
    return due;
}

std::string BaseUrlLoader::dueReason() const {
    if (!parser_.areResponseHeadersComplete())
        return "no complete reply header block within " +
               std::to_string(wholeSeconds(deadlines_.headerBlock)) + " s";
    if (!isStreamReply())
        return "reply not complete within " + std::to_string(wholeSeconds(deadlines_.wholeReply)) + " s";
    if (countsBoundaries())
        return "no whole stream part within " + std::to_string(wholeSeconds(deadlines_.streamProgress)) +
               " s";
    return "stream below " + std::to_string(deadlines_.streamMinBytes) + " bytes in " +
           std::to_string(wholeSeconds(deadlines_.streamProgress)) + " s";
}

void BaseUrlLoader::noteStreamProgress(size_t from) {
    if (!isStreamReply()) return;
    const Util::CircularBuffer& data = responseData();
    if (from >= data.size()) return;
    const std::string_view bytes(reinterpret_cast<const char*>(data.data()) + from, data.size() - from);
    progressBytes_ += bytes.size();
    if (!countsBoundaries()) return;
    const std::string& boundary = parser_.getBoundary();
    // A boundary may begin in an earlier read: the tail kept from there is searched with the
    // start of this one.
    const size_t keep = boundary.size() - 1;
    const std::string joined = boundaryTail_ + std::string(bytes.substr(0, keep));
    if (joined.find(boundary) != std::string::npos || bytes.find(boundary) != std::string_view::npos)
        progressStart_ = Clock::now();
    if (bytes.size() >= keep) {
        boundaryTail_.assign(bytes.substr(bytes.size() - keep));
    } else {
        boundaryTail_ = joined.substr(joined.size() > keep ? joined.size() - keep : 0);
    }
}

const std::string& BaseUrlLoader::boundary() const {
    return parser_.isMultipart() ? parser_.getBoundary() : kEmptyText;
}

BaseUrlLoader::NextStep BaseUrlLoader::handleRead(const IUrlLoaderPtr& self, const error_code& ec,
                                                  size_t count, bool normalEnd) {
    touch();
    if (cancelled_) return NextStep::Finished;
    if (ec && !normalEnd) return reportFailure(self, ec, "reading error");
    if (count > 0) {
        const bool headersBefore = parser_.areResponseHeadersComplete();
        const size_t dataBefore = headersBefore ? responseData().size() : 0;
        // The read was sized to the room below the maximum, so only a broken buffer refuses.
        if (receiveBuffer_.commit(count) != 0)
            return reportFailure(self, sizeLimitError(), "reply larger than 16 MiB");
        bytesReceived_ += count;
        if (!headersBefore || parser_.isChunked()) {
            if (const int rc = parser_.parse(receiveBuffer_); rc != 0) {
                if (const auto delegate = delegate_) delegate->urlLoaderFailed(self, parserError(rc));
                return NextStep::Finished;  // the parser logged what it found
            }
        }
        if (parser_.areResponseHeadersComplete()) {
            if (!headersBefore) progressStart_ = Clock::now();
            // The body's bytes of this read: the header block stays in front of the response data
            // unless the reply is multipart and not chunked.
            const size_t bodyFrom =
                headersBefore
                    ? dataBefore
                    : (parser_.isMultipart() && !parser_.isChunked() ? 0 : parser_.getHeaderLength());
            noteStreamProgress(bodyFrom);
        }
    }
    if (ec) return finishAtClose(self, ec);
    if (parser_.areResponseHeadersComplete()) {
        if (retryWithAuthentication()) return NextStep::Retry;
        if (const auto delegate = delegate_) delegate->urlLoaderReceivedData(self);
        if (cancelled_) return NextStep::Finished;
    }
    const uint64_t expected = parser_.getExpectedLength();
    if (expected != 0 && responseData().size() >= expected) return complete(self);
    if (prepareRead() == 0) return reportFailure(self, sizeLimitError(), "reply larger than 16 MiB");
    return NextStep::Read;
}

BaseUrlLoader::NextStep BaseUrlLoader::finishAtClose(const IUrlLoaderPtr& self, const error_code& ec) {
    if (parser_.areResponseHeadersComplete()) {
        if (retryWithAuthentication()) return NextStep::Retry;
        const size_t headerLength = parser_.getHeaderLength();
        const uint64_t bodyBytes = bytesReceived_ > headerLength ? bytesReceived_ - headerLength : 0;
        if (parser_.isCompleteAtClose(bodyBytes)) return complete(self);
    } else if (isShortRawReply(receiveBuffer_)) {
        return complete(self);
    }
    // A header block that never ended, a short body, a chunked body without its last chunk, or
    // nothing at all: the reply is not whole, whatever the close looked like.
    return reportFailure(self, ec, bytesReceived_ == 0 ? "closed without a reply" : "reply cut short");
}

BaseUrlLoader::NextStep BaseUrlLoader::complete(const IUrlLoaderPtr& self) {
    if (retryWithAuthentication()) return NextStep::Retry;
    if (const auto delegate = delegate_) delegate->urlLoaderComplete(self);
    return NextStep::Finished;
}

BaseUrlLoader::NextStep BaseUrlLoader::reportFailure(const IUrlLoaderPtr& self, const error_code& ec,
                                                     const char* reason) {
    const auto delegate = delegate_;
    const LogLevel level = delegate && delegate->logsOwnFailures() ? LogLevel::Debug : LogLevel::Error;
    if (isLogged(level))
        logAt(level, __FILE__, __LINE__, logUrl_,
              ec ? std::string(reason) + ": " + ec.message() : std::string(reason));
    if (delegate) delegate->urlLoaderFailed(self, ec);
    return NextStep::Finished;
}

// Runs once per loader, on the first reply whose header block is complete. It reads the parsed
// status and header lines rather than the receive buffer, so challenges sent chunked or as a
// multipart body are answered too.
bool BaseUrlLoader::retryWithAuthentication() {
    if (authRetryDone_) return false;
    authRetryDone_ = true;
    if (!String::isAuthError(parser_.getStatusCode())) return false;
    const size_t headerLength = parser_.getHeaderLength();
    if (headerLength == 0 || headerLength > kMaxChallengeHeaderBytes) return false;
    // Digest is preferred among several challenges: the preemptive Basic was refused already.
    if (std::string challenge = selectAuthChallenge(parser_.getHeaderLines()); !challenge.empty())
        request_.authChallenge = std::move(challenge);
    if (!isBasicChallenge(request_.authChallenge) && !isDigestChallenge(request_.authChallenge)) return false;
    prepareRetry();
    return true;
}

void BaseUrlLoader::prepareRetry() {
    stopWatchdog();
    receiveBuffer_.clear();
    parser_.reset();
    requestBuffer_.consume(requestBuffer_.size());
    bytesReceived_ = 0;
}

}  // namespace QNLib::Network::Client
