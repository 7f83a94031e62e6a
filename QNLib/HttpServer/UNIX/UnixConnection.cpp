// The connection over a UNIX-domain socket and its factory.
#include "QNLib/HttpServer/UNIX/UnixConnection.h"

#include <boost/asio/error.hpp>

namespace QNLib::HttpServer {

UnixConnection::UnixConnection(boost::asio::io_context& loop, IConnectionDelegate* delegate,
                               const ConnectionLimits& limits)
    : StreamConnection(loop, delegate, limits) {}

void UnixConnection::begin() {
    startRead();
}

void UnixConnection::onReadError(const boost::system::error_code& error) {
    if (error != boost::asio::error::operation_aborted) reportError(error);
    closeNow();
}

UnixConnectionFactory::UnixConnectionFactory(const ConnectionLimits& limits) : limits_(limits) {}

std::shared_ptr<IConnection> UnixConnectionFactory::createConnection(const BoostIoServicePtr& loop,
                                                                     IConnectionDelegate* delegate) {
    return std::make_shared<UnixConnection>(*loop, delegate, limits_);
}

const std::string& UnixConnectionFactory::protocolName() const {
    static const std::string name = "UNIX";
    return name;
}

}  // namespace QNLib::HttpServer
