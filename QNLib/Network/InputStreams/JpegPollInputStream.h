// The polled-picture camera stream (request mode 2): one request, one reply, one JPEG picture,
// again and again.
#pragma once

#include <chrono>
#include <memory>

#include "QNLib/Network/InputStreams/RetryingInputStream.h"

namespace QNLib::Network::InputStreams {

// One request at a time, expanded anew each time (counters and time placeholders change). The
// next request starts 1 / FramesPerSecond (53) s after the previous one started when 53 is set
// and positive, else 200 ms after; a slower reply starts the next one as soon as it is in. The
// first JPEG picture of each status-200 reply is one sample stamped with the current time. A
// refused reply is access denied (retried after 30 s); a failed request, another status or a
// reply without a picture is a loss (reported once per outage, retried after 2 s, with the
// live-id step first when the stream has one).
class JpegPollInputStream : public RetryingInputStream {
public:
    static constexpr std::chrono::milliseconds kDefaultInterval{200};

    static std::shared_ptr<JpegPollInputStream> create(const InitStreamParams& params);
    explicit JpegPollInputStream(const InitStreamParams& params);
    ~JpegPollInputStream() override;

    // The wait between the starts of two requests.
    std::chrono::milliseconds pollInterval() const;

private:
    void openConnection() override;
    void closeConnection() override;
    void onLoaderComplete(const Client::IUrlLoaderPtr& loader) override;
    void onLoaderFailed(const Client::IUrlLoaderPtr& loader, const boost::system::error_code& error) override;
    void pollAgain();

    Client::IUrlLoaderPtr loader_;
    std::chrono::steady_clock::time_point requestStart_;
    boost::asio::steady_timer pollTimer_;
};

}  // namespace QNLib::Network::InputStreams
