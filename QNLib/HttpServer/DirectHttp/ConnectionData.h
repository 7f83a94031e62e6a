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

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::HttpServer {

// The most request bytes buffered at once: a head, or a body with what follows it.
inline constexpr size_t kMaxRequestBytes = 2 * 1024 * 1024;
// The largest Content-Length taken; a larger one makes the request malformed.
inline constexpr int32_t kMaxContentLength = static_cast<int32_t>(kMaxRequestBytes);

// The results of ConnectionData::parseRequest.
enum class ParseResult {
    AlreadyComplete = 0,  // the request was complete before this call; nothing done
    NeedMore = 1,         // read more bytes
    HeadTooLarge = 2,     // no complete head and no room left in the buffer
    Malformed = 3,        // no request line, a short one, a bad Content-Length or a NUL in the head
    Complete = 4,         // the request, body included, is in the Request fields now
};

// The words of a request line between runs of white space (the C locale's), as a split with
// runs taken as one separator: leading (trailing) white space gives an empty first (last) word.
// The RTSP server's parser reads its request lines the same way.
std::vector<std::string_view> splitRequestWords(std::string_view text);
// text without the white space at either end.
std::string_view trimWhiteSpace(std::string_view text);

// Reads the value of a Basic Authorization header ("Basic <base64 of user:password>", the scheme
// in any case) and splits the decoded text at its first ":" (RFC 7617), so a password may hold
// ":". Returns 0 with credentials set; -1 when the value is not two words, -2 for another scheme,
// -3 when the decoded text holds no ":" (credentials unchanged then).
int readBasicCredentials(const std::string& value, Credentials& credentials);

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

    // Parses what the buffer holds. Bytes after the body stay unread: a connection carries one
    // request.
    ParseResult parseRequest();
    // method, url, query and queryParams from the request line; EINVAL for fewer than three words.
    boost::system::error_code parseRequestLine(std::string_view line);
    // Stores one header line; reads Authorization and Content-Length.
    void parseHeaderLine(std::string_view line);

    // "HTTP/1.1 <status text>", the headers in list order, a blank line. EINVAL for a status other
    // than 200, 301, 307, 401 and 404 (out then holds "HTTP/1.1 ").
    static boost::system::error_code formatResponseHeader(int status, const HeaderList& headers,
                                                          std::string& out);

    // Queues one copy of all the ranges, unless they are empty together. Always succeeds.
    boost::system::error_code addSendBuffers(const ByteRanges& ranges);
    // The item being written; the queue must not be empty.
    const SendBufferItem& firstSendBuffer() const;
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

private:
    Util::CircularBuffer buffer_;
    bool headersParsed_ = false;
    bool complete_ = false;
    // A header made the request malformed (a bad Content-Length).
    bool malformed_ = false;
    // A header line without ":" was logged; later ones are not.
    bool badLineLogged_ = false;
    int32_t contentLength_ = 0;
    // How far the buffer has been searched for the end of the head.
    size_t headScanned_ = 0;
    std::deque<std::shared_ptr<SendBufferItem>> sendBuffers_;
    size_t sendBufferBytes_ = 0;
};

}  // namespace QNLib::HttpServer
