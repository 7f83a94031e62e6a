// The JPEG-file camera stream (request mode 5): a picture file on disk, read again every second.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/Network/InputStreams/RetryingInputStream.h"

namespace QNLib::Network::InputStreams {

// The path is the request's URL template expanded against the camera, without a "file://"
// prefix. Only a regular file of at most 16 MiB holding a complete JPEG picture gives a sample
// (stamped with the current time), so motion detection and recording have pictures to work on;
// anything else is a loss (reported once per outage, logged, retried after 2 s).
class JpegFileInputStream : public RetryingInputStream {
public:
    static constexpr std::chrono::milliseconds kReadInterval{1000};
    static constexpr uintmax_t kMaxFileBytes = 16 * 1024 * 1024;

    static std::shared_ptr<JpegFileInputStream> create(const InitStreamParams& params);
    explicit JpegFileInputStream(const InitStreamParams& params);
    ~JpegFileInputStream() override;

    // The file the stream reads.
    std::string path() const;

private:
    void openConnection() override;
    void closeConnection() override;
    void onLoaderComplete(const Client::IUrlLoaderPtr& loader) override {}
    void onLoaderFailed(const Client::IUrlLoaderPtr& loader,
                        const boost::system::error_code& error) override {}

    boost::asio::steady_timer readTimer_;
};

}  // namespace QNLib::Network::InputStreams
