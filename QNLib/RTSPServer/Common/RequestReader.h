// The reading side of one RTSP connection, without its socket: received bytes go into its buffer,
// and next() takes from the front, one at a time, the items a player sends on the connection:
// RTSP/1.0 request heads, read by the servers' one head reader (with the body a Content-Length
// announces, read and dropped) and the interleaved frames of its RTCP reports ("$", channel,
// length), which are skipped. The request record is the connection's own: headers start afresh
// with every request, the credentials of a Basic Authorization header stay until another one
// replaces them. Used on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "QNLib/HttpServer/Common/HeadReader.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::RtspServer {

class RequestReader {
public:
    // The most bytes buffered at once: a head within its bound must fit, with its blank line.
    static constexpr size_t kMaxBufferedBytes = HttpServer::kMaxHeadBytes + 8;
    // The largest request body taken (and dropped); a larger Content-Length closes.
    static constexpr int64_t kMaxBodyBytes = 65536;

    enum class Item {
        NeedMore,  // nothing complete at the front: read more
        Request,   // a request head is in the record now (its body, if any, is dropped as it comes)
        Frame,     // an interleaved frame was skipped (a sign of life of the player)
        Close,     // the bytes break the rules (see next); nothing is answered
        Refused,   // a head whose body cannot be delimited: answered with refusalStatus(), then closed
    };

    RequestReader();
    RequestReader(const RequestReader&) = delete;
    RequestReader& operator=(const RequestReader&) = delete;

    // Makes room after the data for the next read: its size, 0 when the buffer is full.
    size_t prepareReadRoom();
    Util::CircularBuffer& buffer() { return buffer_; }

    // The next item at the front of the buffer. Close for: a head without a header line, a
    // request line that is not three words ending in "RTSP/1.0", a target without a host, a
    // Content-Length that is not a number from 0 to kMaxBodyBytes, a NUL byte in a head, or no
    // complete head within the head's bound. Refused (400) for Content-Length values that differ
    // or one beside a Transfer-Encoding, (501) for a Transfer-Encoding, which RTSP does not have;
    // the request's fields are read then, for the answer's CSeq. A request's body and a frame's
    // packet are dropped as they arrive, so neither needs to fit the buffer.
    Item next(HttpServer::Request& request);
    // After Refused: the status of the answer.
    int refusalStatus() const { return refusalStatus_; }
    // Bytes of something not yet complete are held: a head, or a frame or body being dropped.
    bool partial() const { return skip_ > 0 || !buffer_.empty(); }

private:
    Item readHead(HttpServer::Request& request);

    Util::CircularBuffer buffer_;
    HttpServer::HeadReader head_;
    // Bytes still to drop: the rest of a frame or of a body.
    size_t skip_ = 0;
    int refusalStatus_ = 0;
};

}  // namespace QNLib::RtspServer
