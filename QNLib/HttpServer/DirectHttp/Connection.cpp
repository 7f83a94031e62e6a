// The plain HTTP connection.
#include "QNLib/HttpServer/DirectHttp/Connection.h"

#include <boost/asio/error.hpp>

namespace QNLib::HttpServer {

Connection::Connection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                       const ConnectionLimits& limits)
    : StreamConnection(loop, delegate, limits) {}

void Connection::begin() {
    startRead();
}

void Connection::onReadError(const boost::system::error_code& error) {
    // Aborted: this side closed the socket, nothing to report.
    if (error != boost::asio::error::operation_aborted) reportError(error);
    closeNow();
}

}  // namespace QNLib::HttpServer
