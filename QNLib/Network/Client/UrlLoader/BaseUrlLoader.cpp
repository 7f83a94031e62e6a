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

error_code parserError(int code) {
    return boost::system::errc::make_error_code(code == HttpLoaderParser::kErrBodyTooLarge
                                                    ? boost::system::errc::message_size
                                                    : boost::system::errc::bad_message);
}

}  // namespace

BaseUrlLoader::BaseUrlLoader(IUrlLoaderDelegatePtr delegate, HttpServer::Request request,
                             BoostIoServicePtr service, int key, void* userData)
    : delegate_(requireLoaderArguments(std::move(delegate), service)),
      key_(key),
      userData_(userData),
      request_(std::move(request)),
      ioService_(std::move(service)),
      resolver_(*ioService_),
      receiveBuffer_(kMaxReceiveBytes, kMinFreeBytes),
      watchdog_(*ioService_, cancelled_),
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

const std::string& BaseUrlLoader::boundary() const {
    return parser_.isMultipart() ? parser_.getBoundary() : kEmptyText;
}

BaseUrlLoader::NextStep BaseUrlLoader::handleRead(const IUrlLoaderPtr& self, const error_code& ec,
                                                  size_t count, bool normalEnd) {
    touch();
    if (cancelled_) return NextStep::Finished;
    if (ec && !normalEnd) return reportFailure(self, ec, "reading error");
    if (count > 0) {
        // The read was sized to the room below the maximum, so only a broken buffer refuses.
        if (receiveBuffer_.commit(count) != 0) return reportFailure(self, ec, "reply larger than 16 MiB");
        bytesReceived_ += count;
        if (!parser_.areResponseHeadersComplete() || parser_.isChunked()) {
            if (const int rc = parser_.parse(receiveBuffer_); rc != 0) {
                if (const auto delegate = delegate_) delegate->urlLoaderFailed(self, parserError(rc));
                return NextStep::Finished;  // the parser logged what it found
            }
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
    if (prepareRead() == 0) return reportFailure(self, {}, "reply larger than 16 MiB");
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
    const std::string comment = ec ? std::string(reason) + ": " + ec.message() : std::string(reason);
    logErrorString(__FILE__, __LINE__, logUrl_, comment.c_str());
    if (const auto delegate = delegate_) delegate->urlLoaderFailed(self, ec);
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
