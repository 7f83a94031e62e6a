// The reading side of one RTSP connection, without its socket: received bytes go into its buffer,
// and next() takes from the front, one at a time, the items a player sends on the connection:
// RTSP/1.0 request heads (with the body a Content-Length announces, read and dropped) and the
// interleaved frames of its RTCP reports ("$", channel, length), which are skipped. The request
// record is the connection's own: headers start afresh with every request, the credentials of a
// Basic Authorization header stay until another one replaces them. Used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::RtspServer {

class RequestReader {
public:
    // The most bytes buffered at once: a head must fit.
    static constexpr size_t kMaxBufferedBytes = 65536;
    // The largest request body taken (and dropped); a larger Content-Length closes.
    static constexpr int64_t kMaxBodyBytes = 65536;

    enum class Item {
        NeedMore,  // nothing complete at the front: read more
        Request,   // a request head is in the record now (its body, if any, is dropped as it comes)
        Frame,     // an interleaved frame was skipped (a sign of life of the player)
        Close,     // the bytes break the rules (see next); nothing is answered
    };

    RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Makes room after the data for the next read: its size, 0 when the buffer is full.
    size_t prepareReadRoom();
    Util::CircularBuffer& buffer() { return buffer_; }

    // The next item at the front of the buffer. Close for: a head without a header line, a
    // request line that is not three words ending in "RTSP/1.0", a target without a host, a
    // Content-Length that is not a number from 0 to kMaxBodyBytes, a NUL byte in a head, or a
    // full buffer without a complete head. A request's body and a frame's packet are dropped as
    // they arrive, so neither needs to fit the buffer.
    Item next(HttpServer::Request& request);
    // Bytes of something not yet complete are held: a head, or a frame or body being dropped.
    bool partial() const { return skip_ > 0 || !buffer_.empty(); }

    // One header line into the request (exposed for the fuzz target): false when the line makes
    // the request unusable (a bad Content-Length).
    bool parseHeaderLine(std::string_view line, HttpServer::Request& request);

private:
    Item readHead(HttpServer::Request& request);

    Util::CircularBuffer buffer_;
    // Bytes still to drop: the rest of a frame or of a body.
    size_t skip_ = 0;
    // How far the buffer has been searched for the end of the head.
    size_t headScanned_ = 0;
    int64_t contentLength_ = 0;
};

}  // namespace QNLib::RtspServer
