// The HTTPS connection: a TLS handshake in the server role, then the plain connection's work.
#include "QNLib/HttpServer/DirectHttp/HttpsConnection.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>

#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer {

HttpsConnection::HttpsConnection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                                 const ConnectionLimits& limits,
                                 std::shared_ptr<boost::asio::ssl::context> context)
    : TlsContextHolder{std::move(context)},
      StreamConnection(loop, delegate, limits, *TlsContextHolder::context) {
    // Only the plain connection logs its closing.
    logsClosing_ = false;
}

void HttpsConnection::begin() {
    stream_.async_handshake(boost::asio::ssl::stream_base::server,
                            [self = shared_from_this(), this](const boost::system::error_code& error) {
                                if (isClosed()) return;
                                if (error) {
                                    // Plain text, an old protocol version, a bad record: no reply.
                                    reportError(error);
                                    closeNow();
                                    return;
                                }
                                startRead();
                            });
}

void HttpsConnection::onReadError(const boost::system::error_code& error) {
    // A peer that ends TCP without a TLS close, or at the end of the stream, is no fault.
    const bool quiet = error == boost::asio::ssl::error::stream_truncated ||
                       error == boost::asio::error::eof || error == boost::asio::error::operation_aborted;
    if (!quiet) {
        logErrorSystemMessage(__FILE__, __LINE__, lastRequest_, error);
        reportError(error);
    }
    closeNow();
}

}  // namespace QNLib::HttpServer
