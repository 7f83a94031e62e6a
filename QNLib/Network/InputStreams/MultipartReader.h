// Reading multipart media streams: camera MJPEG streams (JPEG and audio parts) and this system's
// own stream (its head, the H.264 stream-header part, JPEG parts with a time comment, H.264 and
// audio parts). The stream-head reader and the one-part reader are plain functions over bytes, so
// that every reader of these streams shares them; MultipartReader runs them over a receive buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"

namespace QNLib::Network::InputStreams {

// A part larger than this breaks the stream: the loaders' receive buffers stop there too.
inline constexpr size_t kMaxPartBytes = 16 * 1024 * 1024;
// A part's header block that has not ended within this many bytes breaks the stream.
inline constexpr size_t kMaxPartHeaderBytes = 16 * 1024;

// What readPart keeps between calls for one stream. A new stream (a new connection) starts from a
// fresh state.
struct PartReaderState {
    // The boundary parameter of the reply's content type. Delimiters are "--" + boundary, or the
    // boundary alone when it begins with "--". One of more than 70 characters (RFC 2046's bound)
    // breaks the stream.
    std::string boundary;
    // The own stream's H.264 media type, from its latest stream-header part.
    MediaTypePtr mediaType;
    // How many body bytes of the part at the front have been searched for its end already.
    size_t bodyScanned = 0;
    // Faults already logged on this stream (each is logged once).
    unsigned loggedFaults = 0;
};

enum class PartStatus {
    NeedMore,  // the part at the front is not complete yet
    Part,      // a part (or a closing delimiter, or bytes that are no delimiter) was taken
    Broken,    // the stream cannot be read on (logged)
};

struct PartResult {
    PartStatus status = PartStatus::NeedMore;
    // Bytes the caller drops from the front: the part, or with NeedMore line breaks and junk
    // before the next delimiter. Above 0 whenever status is Part.
    size_t consumed = 0;
    // The part's sample: a JPEG picture, an H.264 unit of the state's media type, or an audio
    // block; null for a stream-header part and for parts that were dropped (logged).
    AutoVideoSample sample;
};

// The one-part reader: takes the first part of a multipart body from the front of the bytes. A
// part with a Content-Length is complete once that many body bytes are in; without one an
// "image/jpeg" part ends with its picture and other parts at the next delimiter. Header names in
// any letter case; a part without headers is read by its bytes (a JPEG picture or nothing).
// Samples without a time text of their own are stamped with the current time.
PartResult readPart(const uint8_t* bytes, size_t length, PartReaderState& state);

// The stream-head reader: the media type of this system's own H.264 stream, from its head (the
// "HTTP/1." status and header lines, which give the boundary) or from the body alone (boundary
// then as given, or learnt from the first delimiter line), followed by the stream-header part.
// Null while the head or that part is incomplete, and when the stream is no H.264 stream (its
// first part is something else). boundary receives the boundary found.
MediaTypePtr readStreamHead(const uint8_t* bytes, size_t length, std::string& boundary);

// The boundary parameter of a Content-Type value, without quotes; "" when it has none.
std::string boundaryOfContentType(const std::string& contentType);

// Reads a stream's bytes as they arrive and hands each sample to a sink. One reader per connection.
class MultipartReader {
public:
    enum class Framing {
        Parts,  // a multipart body with a boundary
        // No boundary: every complete JPEG picture in the bytes is a sample; bytes are taken
        // only up to the end of a picture.
        JpegScan,
        RawAudio,  // a single-part audio reply: every piece of the body is an audio sample
    };
    // read results
    static constexpr int kBrokenStream = -1;

    // The sink gets each sample and answers whether to go on; false stops the read at once (its
    // stream was stopped or closed inside the call).
    using SampleSink = std::function<bool(const AutoVideoSample&)>;

    MultipartReader(Framing framing, std::string boundary);
    MultipartReader(const MultipartReader&) = delete;
    MultipartReader& operator=(const MultipartReader&) = delete;

    // Reads what it can of [bytes, bytes + length); consumed receives the bytes dealt with, which
    // the caller drops before the next call (a part that is not complete stays). 0, or
    // kBrokenStream when the stream cannot be read on (logged once).
    int read(const uint8_t* bytes, size_t length, size_t& consumed, const SampleSink& sink);

    Framing framing() const { return framing_; }
    const MediaTypePtr& mediaType() const { return state_.mediaType; }

private:
    int scanJpegs(const uint8_t* bytes, size_t length, size_t& consumed, const SampleSink& sink);

    Framing framing_;
    PartReaderState state_;
};

}  // namespace QNLib::Network::InputStreams
