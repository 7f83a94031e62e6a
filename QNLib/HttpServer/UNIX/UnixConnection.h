// The API's connection over a UNIX-domain socket: the plain HTTP connection's one request and
// reply on a local stream socket. Its requests come from this computer ("127.0.0.1"); the socket
// file's mode says who may connect. Its factory names the protocol "UNIX".
#pragma once

#include <memory>
#include <string>

#include <boost/asio/local/stream_protocol.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IConnectionFactory.h"
#include "QNLib/HttpServer/DirectHttp/StreamConnection.h"

namespace QNLib::HttpServer {

class UnixConnection final : public StreamConnection<boost::asio::local::stream_protocol::socket> {
public:
    // Made by UnixConnectionFactory, not started; UnixServer accepts into localSocket().
    UnixConnection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                   const ConnectionLimits& limits);

    boost::asio::local::stream_protocol::socket& localSocket() { return stream_; }

private:
    void begin() override;
    void onReadError(const boost::system::error_code& error) override;
};

class UnixConnectionFactory final : public IConnectionFactory {
public:
    explicit UnixConnectionFactory(const ConnectionLimits& limits = {});
    std::shared_ptr<IConnection> createConnection(const BoostIoServicePtr& loop,
                                                  IConnectionDelegate* delegate) override;
    const std::string& protocolName() const override;

private:
    ConnectionLimits limits_;
};

}  // namespace QNLib::HttpServer
