// The polled-picture camera stream: pacing, one picture per reply, failures.
#include "QNLib/Network/InputStreams/JpegPollInputStream.h"

#include <algorithm>
#include <cmath>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::InputStreams {

// Fetches pictures by separate requests, the one in flight being held in loader_. openConnection
// notes the start time and sends; the loader's callbacks clear loader_, then either deliver the
// picture and call pollAgain or pass the failure to the base class. closeConnection drops loader_,
// so late callbacks of an abandoned request no longer match it.
std::shared_ptr<JpegPollInputStream> JpegPollInputStream::create(const InitStreamParams& params) {
    return std::make_shared<JpegPollInputStream>(params);
}

JpegPollInputStream::JpegPollInputStream(const InitStreamParams& params)
    : RetryingInputStream(params), pollTimer_(*io_) {}

JpegPollInputStream::~JpegPollInputStream() {
    // The loader is shared and may outlive the stream, so its request is ended here.
    if (loader_) loader_->cancel();
}

std::chrono::milliseconds JpegPollInputStream::pollInterval() const {
    const double fps = params_.camera->getParamDouble(FramesPerSecond, true);
    // NaN would pass the "<= 0" test, hence the separate check for a finite number.
    if (!std::isfinite(fps) || fps <= 0) return kDefaultInterval;
    // Below one picture an hour the camera is as good as not polled; keep the wait bounded.
    const double ms = std::min(1000.0 / fps, 3600.0 * 1000.0);
    // 25 pictures a second give 40 ms; 5000 give 0.2, which rounds to 0 and is raised to 1 ms.
    return std::chrono::milliseconds(std::max<long long>(1, std::llround(ms)));
}

void JpegPollInputStream::openConnection() {
    requestStart_ = std::chrono::steady_clock::now();
    loader_ = load(params_.request, LoaderRole::Media);
    // With no loader no callback will come, so the failure has to be passed on here.
    if (!loader_) connectionFailed();
}

void JpegPollInputStream::closeConnection() {
    pollTimer_.cancel();
    if (loader_) loader_->cancel();
    loader_.reset();
}

void JpegPollInputStream::pollAgain() {
    const auto due = requestStart_ + pollInterval();
    const uint64_t generation = this->generation();
    // The due time may already have passed: with 200 ms between starts and a reply after 350 ms,
    // the wait ends at once; after 30 ms it lasts another 170. Either way the next request starts
    // from the timer's handler, not from inside this call.
    pollTimer_.expires_at(due);
    pollTimer_.async_wait([weak = weak_from_this(), generation](const boost::system::error_code& ec) {
        if (ec) return;
        const auto s = std::static_pointer_cast<JpegPollInputStream>(weak.lock());
        if (s && s->isCurrent(generation)) s->openConnection();
    });
}

void JpegPollInputStream::onLoaderComplete(const Client::IUrlLoaderPtr& loader) {
    if (loader != loader_) return;
    // The parameter still holds the loader, so the buffer that data refers to below stays valid.
    loader_.reset();
    Util::CircularBuffer& data = loader->getResponseData();
    ReplyHead head;
    if (!readReplyHead(data.data(), data.size(), head)) {
        logAttemptFailure(__FILE__, __LINE__, "picture reply unreadable", loader->getUrl());
        connectionFailed();
        return;
    }
    // Tested before the search for a picture, so that a refusal takes its own path and is not
    // counted as a loss.
    if (String::isAuthError(head.status)) {
        accessDenied(head.status);
        return;
    }
    AutoVideoSample sample;
    if (head.status == 200) {
        sample = createJpegSampleFromBuffer(data.data() + head.headerLength, data.size() - head.headerLength);
    }
    // Empty for two reasons: a status other than 200, or a 200 without a picture. The log names
    // the status in the first case and the URL in the second.
    if (!sample) {
        logAttemptFailure(
            __FILE__, __LINE__,
            head.status == 200 ? "picture reply without a JPEG picture" : "picture request failed",
            head.status == 200 ? loader->getUrl() : "status " + std::to_string(head.status));
        connectionFailed();
        return;
    }
    sample->setTime(Util::Time::now().toReftime());
    const uint64_t generation = this->generation();
    // The delegate may have ended or restarted this run during delivery; polling on would then set
    // up a second chain of requests.
    if (!deliver(sample) || !isCurrent(generation)) return;
    pollAgain();
}

void JpegPollInputStream::onLoaderFailed(const Client::IUrlLoaderPtr& loader,
                                         const boost::system::error_code& error) {
    // A request dropped by closeConnection may still report its end, which must not count as a
    // loss of the current one.
    if (loader != loader_) return;
    loader_.reset();
    connectionFailed();
}

}  // namespace QNLib::Network::InputStreams
