// The per-connection state of the plain HTTP, HTTPS, UNIX-socket and HTTP-over-ICE connections:
// the request being parsed (bytes in, Request fields out, no socket), the formatter of reply heads
// and the queue of reply bytes waiting to be written. Used by its one connection, on the recorder
// service thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/system/error_code.hpp>

#include "QNLib/HttpServer/Common/HeadReader.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::HttpServer {

// The most request bytes buffered at once once the head is read: a body with what follows it. A
// head has its own, smaller bound (kMaxHeadBytes).
inline constexpr size_t kMaxRequestBytes = 2 * 1024 * 1024;
// The largest body taken, with a Content-Length or decoded from chunks.
inline constexpr size_t kMaxBodyBytes = kMaxRequestBytes;

// The results of ConnectionData::parseRequest.
enum class ParseResult {
    AlreadyComplete = 0,  // the request was complete before this call; nothing done
    NeedMore = 1,         // read more bytes
    HeadTooLarge = 2,     // no complete head within kMaxHeadBytes (answered 431)
    Malformed = 3,        // refused: refusalStatus() tells with what (400, 413, 501)
    Complete = 4,         // the request, body included, is in the Request fields now
};

class ConnectionData : public Request {
public:
    // One contiguous copy of the ranges of one send call; never changed once made.
    class SendBufferItem {
    public:
        explicit SendBufferItem(const ByteRanges& ranges, size_t total);
        const uint8_t* data() const { return bytes_.data(); }
        size_t size() const { return bytes_.size(); }

    private:
        std::vector<uint8_t> bytes_;
    };

    ConnectionData();
    ~ConnectionData();
    ConnectionData(const ConnectionData&) = delete;
    ConnectionData& operator=(const ConnectionData&) = delete;

    // The received bytes not yet consumed; the connection reads into its free room.
    Util::CircularBuffer& buffer() { return buffer_; }
    // Makes room after the data for the next read: its size, 0 when the buffer is full.
    size_t prepareReadRoom();

    // Parses what the buffer holds: the head (HeadReader's rules for HTTP), then the body by its
    // Content-Length or its chunks (extensions and trailers read and dropped). Bytes after the
    // body stay in the buffer for the next request (nextRequest).
    ParseResult parseRequest();
    // After HeadTooLarge or Malformed: the status that answers the request.
    int refusalStatus() const { return refusalStatus_; }
    // Whether the client allows the connection to carry another request after this one: HTTP/1.1
    // unless it sent "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
    bool clientKeepsAlive() const;
    // Forgets the request (every Request field) and the parser's state, keeping the bytes that
    // followed it and the send queue: the next request is parsed from there.
    void nextRequest();

    // "HTTP/1.1 <status text>", the headers in list order, a blank line. EINVAL for a status other
    // than 200, 301, 307, 400, 401, 403, 404, 413, 431, 501 and 503 (out then holds "HTTP/1.1 ").
    static boost::system::error_code formatResponseHeader(int status, const HeaderList& headers,
                                                          std::string& out);

    // Queues one copy of all the ranges, unless they are empty together. Always succeeds.
    boost::system::error_code addSendBuffers(const ByteRanges& ranges);
    // The item being written; the queue must not be empty.
    const SendBufferItem& firstSendBuffer() const;
    // The item at index in the queue (0 is the first); index < sendBufferCount().
    const SendBufferItem& sendBuffer(size_t index) const { return *sendBuffers_[index]; }
    // The first item's size; -1 when the queue is empty.
    int64_t firstSendBufferSize() const;
    void popFirstSendBuffer();
    bool areSendBuffersEmpty() const { return sendBuffers_.empty(); }
    size_t sendBufferCount() const { return sendBuffers_.size(); }
    // The bytes of every queued item, the one being written included.
    size_t sendBufferBytes() const { return sendBufferBytes_; }
    void clearSendBuffers() {
        sendBuffers_.clear();
        sendBufferBytes_ = 0;
    }

    bool isComplete() const { return complete_; }
    // The head of the request being parsed has been read.
    bool headParsed() const { return headersParsed_; }

private:
    // Reads the body's chunks from the buffer into body.
    ParseResult readChunks();
    ParseResult refuse(int status);

    enum class ChunkStep { Size, Data, DataEnd, Trailer };

    Util::CircularBuffer buffer_;
    HeadReader head_;
    bool headersParsed_ = false;
    bool complete_ = false;
    int refusalStatus_ = 0;
    BodyFraming framing_;
    ChunkStep chunkStep_ = ChunkStep::Size;
    // Data bytes of the current chunk still to come.
    uint64_t chunkLeft_ = 0;
    // Bytes of trailer lines read so far.
    size_t trailerBytes_ = 0;
    std::deque<std::shared_ptr<SendBufferItem>> sendBuffers_;
    size_t sendBufferBytes_ = 0;
};

}  // namespace QNLib::HttpServer
