// The common core of the HTTP and file camera streams: delegate calls with the stream held alive,
// media started after every (re)connection, one loss report per outage, the retry timer, the
// live-id step before every (re)connection, and loaders whose late callbacks cannot reach a newer
// attempt.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/Client/UrlLoader/LoaderSupport.h"
#include "QNLib/Network/InputStreams/IInputStream.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Util/RepeatedFailureLog.h"

namespace QNLib::Network::InputStreams {

// The waits of the streams; tests shorten them.
struct RetryTiming {
    std::chrono::milliseconds afterLoss{2000};
    // Cameras lock accounts after repeated refused logins.
    std::chrono::milliseconds afterDenied{30000};
};

// The status line and header block at the front of a reply's bytes.
struct ReplyHead {
    int status = 0;           // the HTTP status
    size_t headerLength = 0;  // bytes up to and with the blank line
};
// True with head filled when the bytes begin with a complete "HTTP/1." header block whose status
// line reads; false otherwise (no such block, not yet complete, or an unreadable status line).
bool readReplyHead(const uint8_t* bytes, size_t length, ReplyHead& head);

class RetryingInputStream : public IInputStream, public std::enable_shared_from_this<RetryingInputStream> {
public:
    ~RetryingInputStream() override;

    // 0; -1 (logged) after close. A running stream is left as it is.
    int start() override;
    int stop() override;
    bool isRunning() const override { return running_; }
    void close() override;

    // Takes effect at the next wait.
    void setTiming(const RetryTiming& timing) { timing_ = timing; }
    // The bounds of every request's exchange from the next request on: a camera past them is
    // lost, as a silent one is.
    void setDeadlines(const Client::ExchangeDeadlines& deadlines) { deadlines_ = deadlines; }
    // The wait before the attempt now scheduled (for tests).
    std::chrono::milliseconds pendingRetryDelay() const { return pendingDelay_; }
    // Attempts (live-id step included) begun since the stream was made.
    uint64_t attemptCount() const { return attempts_; }

protected:
    // Throws std::invalid_argument("ioService") when neither params nor the loader factory give
    // an I/O service.
    explicit RetryingInputStream(const InitStreamParams& params);

    // What a loader is for.
    enum class LoaderRole { LiveId, Media };

    // One attempt: load, read a file, ... Runs on the service thread, after the live-id step
    // when the stream has one.
    virtual void openConnection() = 0;
    // Ends the attempt's transfer; no callback of it may follow.
    virtual void closeConnection() = 0;
    virtual void onLoaderData(const Client::IUrlLoaderPtr& loader) {}
    virtual void onLoaderComplete(const Client::IUrlLoaderPtr& loader) = 0;
    virtual void onLoaderFailed(const Client::IUrlLoaderPtr& loader,
                                const boost::system::error_code& error) = 0;

    // A loader for the template expanded against the camera now, whose callbacks reach this
    // stream only while the current attempt lasts. Null (logged) when the URL names no host or the
    // loader cannot be made; the caller then counts the attempt as failed.
    Client::IUrlLoaderPtr load(const HttpApiRequest& templ, LoaderRole role);

    // Hands the sample to the delegate: media started first when it is the first sample of this
    // connection. False when the delegate stopped, closed or restarted the stream meanwhile: the
    // caller stops reading at once.
    bool deliver(const AutoVideoSample& sample);
    // The attempt failed or the connection was lost: reported once per outage, then another
    // attempt after the loss wait.
    void connectionFailed();
    // The peer refused the credentials: reported each time, then another attempt after the
    // denied wait (not reported as a loss).
    void accessDenied(int status);
    // The report alone, without the retry.
    void reportAccessDenied(int status);
    // The delegate's reply-wanted query; false when it has gone.
    bool wantsReply(const Client::IUrlLoaderPtr& loader);
    void replyArrived(const Client::IUrlLoaderPtr& loader);
    // Reports the loss of a one-shot request (not counted as an outage) and ends the stream.
    void oneShotFailed();
    // Ends a one-shot stream after its reply: no further attempt.
    void finishOneShot();
    // Another attempt (live-id step first) after delay.
    void scheduleAttempt(std::chrono::milliseconds delay);
    // Whether the attempt of this generation is still the current one.
    bool isCurrent(uint64_t generation) const { return running_ && !closed_ && generation == generation_; }
    uint64_t generation() const { return generation_; }
    // A failure of the attempt, for the camera's run of failures (RepeatedFailureLog): the first
    // of an outage is logged, the repeats at most once a minute with their count, so that a
    // camera away for an hour does not fill the log; the next media logs the outage's end.
    void logAttemptFailure(const char* file, int line, const char* message, const std::string& comment);

    InitStreamParams params_;
    RetryTiming timing_;
    Client::ExchangeDeadlines deadlines_;
    Client::BoostIoServicePtr io_;

private:
    class LoaderLink;

    void beginAttempt();
    void onLiveIdComplete(const Client::IUrlLoaderPtr& loader);
    void dropLoaders();

    IInputStreamDelegatePtr delegate_;
    boost::asio::steady_timer timer_;
    Client::IUrlLoaderPtr liveIdLoader_;
    uint64_t generation_ = 0;
    uint64_t attempts_ = 0;
    std::chrono::milliseconds pendingDelay_{0};
    bool running_ = false;
    bool closed_ = false;
    bool mediaStarted_ = false;  // this connection delivered a sample
    bool lostReported_ = false;  // the current outage was reported
    std::string logName_;        // "camera 3": the subject of the stream's lines
    Util::RepeatedFailureLog failureLog_;
};

}  // namespace QNLib::Network::InputStreams
