// One client connection of the recorder's servers, whatever its transport (plain HTTP, HTTPS,
// UNIX socket, FastCGI, RTSP, HTTP over ICE), as the responder, the streamers and the connection
// manager see it. Every operation runs on the recorder service thread; connections are held by
// shared pointers and know themselves through shared-from-this.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace QNLib::HttpServer {

// Reply header lines, written in list order after the status line.
using HeaderList = std::vector<std::pair<std::string, std::string>>;
// Body bytes handed to a connection; it copies them before the call returns.
using ByteRanges = std::vector<boost::asio::const_buffer>;
// Told of a connection's progress: after each queued piece has been written completely, with
// that piece's byte count (closed false); once when the connection closes, queued pieces written
// or not (0 and closed true), after which it is dropped. Called on the service thread; it may
// queue more pieces or close the connection, but a closing call may come from the connection's
// destructor, so it must not use the connection then.
using WrittenHandler = std::function<void(size_t pieceBytes, bool closed)>;

class IConnection {
public:
    virtual ~IConnection() = default;

    virtual boost::system::error_code start() = 0;
    // Closes once the queued reply is written (at once when nothing is queued).
    virtual boost::system::error_code close() = 0;
    // The TCP socket the server accepts into; null for connections without one.
    virtual boost::asio::ip::tcp::socket* socket() = 0;
    // The status line and the head; an unsupported status gives EINVAL and sends nothing.
    virtual boost::system::error_code sendHeaders(int status, const HeaderList& headers) = 0;
    // Queues one piece of body (nothing for an empty one).
    virtual boost::system::error_code sendBodyChunk(const ByteRanges& body) = 0;
    // sendHeaders, then the body, then close; the body's result.
    virtual boost::system::error_code sendAndClose(int status, const HeaderList& headers,
                                                   const ByteRanges& body) {
        sendHeaders(status, headers);
        boost::system::error_code result = sendBodyChunk(body);
        close();
        return result;
    }
    // Whether a streamer may send the next piece now (a channel with unconfirmed packets says no).
    virtual bool canSend() { return true; }
    virtual bool isClosed() const = 0;
    // Reply pieces queued and not yet completely written, the one being written included.
    virtual size_t sendQueueSize() const = 0;
    // The bytes of those pieces, all of the one being written included.
    virtual size_t sendQueueBytes() const = 0;
    // Sets (or with an empty handler, removes) the one progress handler. False for a connection
    // that cannot report progress; a writer then paces itself by sendQueueBytes.
    virtual bool setWrittenHandler(WrittenHandler handler) {
        (void)handler;
        return false;
    }
    // The path of the request the connection carries, for its close log.
    virtual void setLastRequest(const std::string& path) { (void)path; }
    // Since when the connection has been waiting (its accept, or the end of its last reply): for
    // its request, or for its request's access check; time_point::max() while a reply is being
    // written. When its server is full, the manager closes, of the connections that have not
    // signed in, the one that has waited longest.
    virtual std::chrono::steady_clock::time_point waitingSince() const {
        return std::chrono::steady_clock::time_point::max();
    }
    // A request of this connection passed access control: its manager counts it apart from the
    // connections that have not signed in, and never closes it to make room.
    virtual void signedIn() {}
    // The connection tells its delegate nothing more: the delegate (a stopping connection manager)
    // may be gone before a queued reply has drained. Every connection a manager makes has one.
    virtual void detachDelegate() {}
};

}  // namespace QNLib::HttpServer
