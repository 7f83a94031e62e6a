// The HTTPS connection of the recorder's HTTPS server: the plain connection's one request and
// reply, carried over TLS with the server's one TLS context (TlsContext.h). The request time-out
// covers the handshake.
#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include "QNLib/HttpServer/DirectHttp/StreamConnection.h"

namespace QNLib::HttpServer {

// Holds the context for the connection's life: as the first base it outlives the stream, which
// refers to it.
struct TlsContextHolder {
    std::shared_ptr<boost::asio::ssl::context> context;
};

class HttpsConnection final
    : private TlsContextHolder,
      public StreamConnection<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> {
public:
    // Made by HttpsConnectionFactory, not started; the server accepts into socket(). The context is
    // shared by every HTTPS connection; this one keeps it alive.
    HttpsConnection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                    const ConnectionLimits& limits, std::shared_ptr<boost::asio::ssl::context> context);

private:
    void begin() override;
    void onReadError(const boost::system::error_code& error) override;
};

}  // namespace QNLib::HttpServer
