// The reply parser of the HTTP and HTTPS loaders: finds the end of the header block, keeps the
// status code and the header fields, learns the body framing (content length, chunked transfer,
// multipart stream, RTSP or raw replies) and undoes chunked framing. It has no socket: the loader
// hands it its receive buffer after every read, and the parser removes bytes from the buffer's
// front as the framing requires. A reply fed in pieces of any size gives the same result as the
// reply fed whole. One parser per loader, used on the loader's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::Network::Client {

class HttpLoaderParser {
public:
    // The de-chunked body may grow to the receive buffer's maximum, so a chunked reply loads
    // whatever an unchunked one would.
    static constexpr size_t kMaxBodySize = 16 * 1024 * 1024;
    static constexpr size_t kMinFreeSize = 4096;
    // expectedLength for a reply that never completes by length (a length beyond 64 bits).
    static constexpr uint64_t kUnreachableLength = UINT64_MAX;

    // Results of parse and parseHeaders; once failed the parser keeps its error until reset.
    static constexpr int kErrBadChunkSize = -2;  // a chunk-size line that starts without a hex digit
    static constexpr int kErrBodyTooLarge = -3;  // a chunk would take the body past kMaxBodySize
    static constexpr int kErrBadHeader = -4;     // a NUL byte before the end of the header block
    static constexpr int kErrBadBoundary = -5;   // a multipart boundary longer than kMaxBoundary
    // RFC 2046 bounds a multipart boundary at 70 characters; a longer one makes every search for
    // it cost as much as the boundary is long, over every byte of the stream.
    static constexpr size_t kMaxBoundary = 70;

    HttpLoaderParser();
    HttpLoaderParser(const HttpLoaderParser&) = delete;
    HttpLoaderParser& operator=(const HttpLoaderParser&) = delete;

    // Before each new attempt (the retry after a challenge): forgets everything of the last
    // reply, its header fields and lines included, so the next reply's headers stand alone. The
    // body's storage is kept.
    void reset();

    // Runs parseHeaders and then, for a chunked reply whose header block is complete, the chunk
    // loop. Must not be called once the header block is complete unless the reply is chunked.
    // Returns 0 (the caller reads on, or completes when expectedLength is reached) or a kErr
    // code, logged here.
    int parse(Util::CircularBuffer& receive);
    // Does nothing once the header block is complete. Returns 0, kErrBadHeader or kErrBadBoundary.
    int parseHeaders(Util::CircularBuffer& receive);

    // The position of the first CR or LF among the buffer's data.
    static std::optional<size_t> findLineEnd(const Util::CircularBuffer& buffer);

    bool areResponseHeadersComplete() const { return areResponseHeadersComplete_; }
    bool isChunked() const { return isChunked_; }
    bool isMultipart() const { return isMultipart_; }
    bool isFailed() const { return error_ != 0; }
    int getError() const { return error_; }
    // Response-data bytes at which the reply is complete: for a Content-Length reply the header
    // block plus the length (saturating at kUnreachableLength), for a chunked reply the body size
    // once the last chunk came, 8 for an RTSP answer; 0 = complete only when the peer closes.
    uint64_t getExpectedLength() const { return expectedLength_; }
    // The "boundary" parameter of a multipart content type, without surrounding quotes.
    const std::string& getBoundary() const { return boundary_; }
    // Header fields by name as received (letter case kept); a later field of a name overwrites.
    const std::map<std::string, std::string>& getHeaders() const { return headers_; }
    // Every line of the header block after the status line, in reply order, as received.
    const std::vector<std::string>& getHeaderLines() const { return headerLines_; }
    // The status of an "HTTP/1." status line; 0 before the header block or for RTSP and raw replies.
    int getStatusCode() const { return statusCode_; }
    // Bytes of the header block with its blank line; 0 for RTSP and raw replies.
    size_t getHeaderLength() const { return headerLength_; }
    // The Content-Length field's leading decimal number, saturating at UINT64_MAX.
    bool hasContentLength() const { return hasContentLength_; }
    uint64_t getContentLength() const { return contentLength_; }
    bool isLastChunkSeen() const { return lastChunkSeen_; }
    // Whether the reply is whole when the peer closes now: the header block ended and the framing
    // is satisfied (Content-Length reached in body bytes received, the last chunk seen, or a reply
    // that the close delimits: no length, multipart, RTSP, raw). bodyBytesReceived counts body
    // bytes whether or not a delegate has consumed them.
    bool isCompleteAtClose(uint64_t bodyBytesReceived) const;

    // For a chunked reply: the header block followed by the de-chunked body.
    Util::CircularBuffer& getBody() { return body_; }
    const Util::CircularBuffer& getBody() const { return body_; }

private:
    int fail(int error, const char* message, uint64_t value);
    int parseChunks(Util::CircularBuffer& receive);
    void readHeaderBlock(const char* begin, const char* end);
    void readHeaderLine(std::string_view line, bool isFirst);
    void readContentType(std::string_view value);

    Util::CircularBuffer body_;
    bool isChunked_ = false;
    bool isMultipart_ = false;
    bool areResponseHeadersComplete_ = false;
    uint64_t expectedLength_ = 0;
    std::string boundary_;
    size_t refusedBoundary_ = 0;  // the length of a boundary above kMaxBoundary, 0 for none
    std::map<std::string, std::string> headers_;
    std::vector<std::string> headerLines_;
    int statusCode_ = 0;
    size_t headerLength_ = 0;
    bool hasContentLength_ = false;
    uint64_t contentLength_ = 0;
    bool lastChunkSeen_ = false;
    // Set once the first chunk-size line was reached: CR and LF bytes before it belong to the
    // header block's end and go to body_ with it, however the bytes arrived.
    bool inChunks_ = false;
    // The header-end search resumes here, so a header block arriving in many reads is scanned
    // once, not once per read.
    size_t headerScanned_ = 0;
    int error_ = 0;
};

}  // namespace QNLib::Network::Client
