// The plain HTTP connection of the recorder's HTTP server: one request, its reply, then closed.
#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "QNLib/HttpServer/DirectHttp/StreamConnection.h"

namespace QNLib::HttpServer {

class Connection final : public StreamConnection<boost::asio::ip::tcp::socket> {
public:
    // Made by ConnectionFactory, not started; the server accepts into socket().
    Connection(boost::asio::io_context& loop, IConnectionDelegate* delegate, const ConnectionLimits& limits);

private:
    void begin() override;
    void onReadError(const boost::system::error_code& error) override;
};

}  // namespace QNLib::HttpServer
