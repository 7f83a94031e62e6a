// The connection factories of the recorder's HTTP and HTTPS servers: protocols "HTTP" and "HTTPS".
// Each holds the limits its connections take, and the HTTPS one the server's TLS context.
#pragma once

#include <memory>
#include <string>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IConnectionFactory.h"

namespace boost::asio::ssl {
class context;
}  // namespace boost::asio::ssl

namespace QNLib::HttpServer {

class ConnectionFactory final : public IConnectionFactory {
public:
    explicit ConnectionFactory(const ConnectionLimits& limits = {});
    std::shared_ptr<IConnection> createConnection(const BoostIoServicePtr& loop,
                                                  IConnectionDelegate* delegate) override;
    const std::string& protocolName() const override;

private:
    ConnectionLimits limits_;
};

class HttpsConnectionFactory final : public IConnectionFactory {
public:
    // context: made once by makeServerTlsContext (TlsContext.h); never null.
    HttpsConnectionFactory(std::shared_ptr<boost::asio::ssl::context> context,
                           const ConnectionLimits& limits = {});
    std::shared_ptr<IConnection> createConnection(const BoostIoServicePtr& loop,
                                                  IConnectionDelegate* delegate) override;
    const std::string& protocolName() const override;

private:
    std::shared_ptr<boost::asio::ssl::context> context_;
    ConnectionLimits limits_;
};

}  // namespace QNLib::HttpServer
