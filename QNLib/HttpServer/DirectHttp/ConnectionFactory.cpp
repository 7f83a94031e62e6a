// The HTTP and HTTPS connection factories.
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"

#include <cassert>

#include "QNLib/HttpServer/DirectHttp/Connection.h"
#include "QNLib/HttpServer/DirectHttp/HttpsConnection.h"

namespace QNLib::HttpServer {

ConnectionFactory::ConnectionFactory(const ConnectionLimits& limits) : limits_(limits) {}

std::shared_ptr<IConnection> ConnectionFactory::createConnection(const BoostIoServicePtr& loop,
                                                                 IConnectionDelegate* delegate) {
    return std::make_shared<Connection>(*loop, delegate, limits_);
}

const std::string& ConnectionFactory::protocolName() const {
    static const std::string name = "HTTP";
    return name;
}

HttpsConnectionFactory::HttpsConnectionFactory(std::shared_ptr<boost::asio::ssl::context> context,
                                               const ConnectionLimits& limits)
    : context_(std::move(context)), limits_(limits) {
    assert(context_ && "context_");
}

std::shared_ptr<IConnection> HttpsConnectionFactory::createConnection(const BoostIoServicePtr& loop,
                                                                      IConnectionDelegate* delegate) {
    return std::make_shared<HttpsConnection>(*loop, delegate, limits_, context_);
}

const std::string& HttpsConnectionFactory::protocolName() const {
    static const std::string name = "HTTPS";
    return name;
}

}  // namespace QNLib::HttpServer
