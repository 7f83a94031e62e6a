// The multipart HTTP camera stream (request mode 1): one long reply whose parts are JPEG
// pictures, audio blocks or this system's own H.264 stream, read as they arrive.
#pragma once

#include <memory>

#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "QNLib/Network/InputStreams/RetryingInputStream.h"

namespace QNLib::Network::InputStreams {

// Loads the request with the camera's UserName (11) and Password (12) and reads the reply:
// - multipart (with a boundary, also sent chunked): every part, see MultipartReader;
// - multipart without a boundary, or a single reply of status 200: the JPEG pictures in the body;
// - a single reply whose Content-Type begins "audio/": the body as audio samples as it arrives.
// A refusal (401, 403, 405) is reported as access denied (not as a loss) and retried after 30 s.
// A reply that ends is offered to the delegate's reply-wanted query: true makes the request a
// one-shot (status 200: the whole-reply notice; anything else: a loss; then the stream ends);
// false is a lost connection, retried after 2 s. A failed exchange (no reply, a broken stream)
// is a lost connection too. Every (re)connection runs the live-id step
// first when the stream has one, and expands the request anew.
class UrlLoaderInputStream : public RetryingInputStream {
public:
    static std::shared_ptr<UrlLoaderInputStream> create(const InitStreamParams& params);
    ~UrlLoaderInputStream() override;

    explicit UrlLoaderInputStream(const InitStreamParams& params);

private:
    void openConnection() override;
    void closeConnection() override;
    void onLoaderData(const Client::IUrlLoaderPtr& loader) override;
    void onLoaderComplete(const Client::IUrlLoaderPtr& loader) override;
    void onLoaderFailed(const Client::IUrlLoaderPtr& loader, const boost::system::error_code& error) override;

    // Decides how the reply is read once its header block is in; false when it must not be read
    // (refused: handled here) or cannot be decided yet.
    bool settle(const Client::IUrlLoaderPtr& loader);
    // Reads what the reply holds; false when reading must stop (the stream went on meanwhile, or
    // the reply broke the stream: handled here).
    bool readReply(const Client::IUrlLoaderPtr& loader);
    void refused(const Client::IUrlLoaderPtr& loader, int status);

    Client::IUrlLoaderPtr loader_;
    std::shared_ptr<MultipartReader> reader_;
    bool settled_ = false;
    // The status of a reply whose status line was read; -1 when it could not be read (a
    // multipart reply without a chunked head hands over its body alone, read as status 200).
    int status_ = -1;
    // Bytes at the front of the response data that the reader skips (a kept header block).
    size_t skip_ = 0;
};

}  // namespace QNLib::Network::InputStreams
