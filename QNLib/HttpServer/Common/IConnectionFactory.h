// Makes the connections of one server's protocol; the server's connection manager asks it once per
// accept. Called on the recorder service thread.
#pragma once

#include <memory>
#include <string>

#include "QNLib/Util/IoService.h"

namespace QNLib::HttpServer {

class IConnection;
class IConnectionDelegate;

class IConnectionFactory {
public:
    virtual ~IConnectionFactory() = default;

    // A new connection on loop, not started, reporting to delegate (which outlives it or is
    // cleared by its close).
    virtual std::shared_ptr<IConnection> createConnection(const BoostIoServicePtr& loop,
                                                          IConnectionDelegate* delegate) = 0;
    // The protocol tag the manager writes into each request ("HTTP", "HTTPS", ...).
    virtual const std::string& protocolName() const = 0;
};

}  // namespace QNLib::HttpServer
