// The receiver of an input stream's samples and state changes.
#pragma once

#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Network/InputStreams/IInputStream.h"

namespace QNLib::Network::InputStreams {

// Every call runs on the service thread and gets the calling stream, which stays alive for the
// duration of the call. A delegate may stop, close or drop the stream inside any call; the stream
// then delivers nothing more.
class IInputStreamDelegate {
public:
    virtual ~IInputStreamDelegate() = default;

    // One sample: a JPEG picture, an H.264 NAL unit with its media type, or an audio block.
    virtual void inputStreamOnSample(const IInputStreamPtr& stream, const AutoVideoSample& sample) = 0;
    // The connection was lost or the reply could not be read. Reported once per outage: the
    // stream's retries stay unreported until a sample arrives again.
    virtual void inputStreamConnectionLost(const IInputStreamPtr& stream) = 0;
    // The peer refused the credentials with this status (HTTP 401, 403, 405; RTSP 401). Not also
    // reported as a loss.
    virtual void inputStreamAccessDenied(const IInputStreamPtr& stream, int status) = 0;
    // A connection attempt ended without media, or a connection ended, for this reason: a short
    // text for the camera's status ("DESCRIBE answered 404 Not Found", "connection closed by the
    // camera"). Told at once, at every attempt; the stream goes on with its retries.
    virtual void inputStreamFailed(const IInputStreamPtr& stream, const std::string& reason) {}
    // The first sample after each (re)connection, before it goes to inputStreamOnSample.
    virtual void inputStreamMediaStarted(const IInputStreamPtr& stream, const AutoVideoSample& sample) = 0;
    // Asked when a reply completes outside a multipart stream. True makes the request a one-shot:
    // the stream reads the status line (200: inputStreamOnReply; unreadable: a loss) and ends
    // without reconnecting. False (live streams) treats the end as a lost connection.
    virtual bool inputStreamWantsReply(const IInputStreamPtr& stream, const Client::IUrlLoaderPtr& loader) {
        return false;
    }
    // A whole reply with status 200 arrived: getResponseData holds its raw bytes, and
    // getResponseHeaders its header fields.
    virtual void inputStreamOnReply(const IInputStreamPtr& stream, const Client::IUrlLoaderPtr& loader) {}
};

}  // namespace QNLib::Network::InputStreams
