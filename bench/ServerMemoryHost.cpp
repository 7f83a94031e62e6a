// Hosts an HTTP and an HTTPS server for bench/server_memory.sh: both on free ports, the TLS
// folder given as the first argument, a request handler that never answers, and time-outs long
// enough that idle connections stay. Prints "READY <http port> <https port>" and runs until
// SIGTERM or SIGINT.
#include <cstdio>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Server.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/HttpServer/DirectHttp/TlsContext.h"
#include "QNLib/Util/ServiceThread.h"

namespace {

class SilentDelegate : public QNLib::HttpServer::IServerDelegate {
public:
    void onRequest(QNLib::HttpServer::Request&,
                   const std::shared_ptr<QNLib::HttpServer::IConnection>&) override {}
};

}  // namespace

int main(int argc, char** argv) {
    using namespace QNLib::HttpServer;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s TLS_FOLDER\n", argv[0]);
        return 2;
    }
    raiseDescriptorLimit();
    QNLib::ServiceThreadScope scope;
    auto io = std::make_shared<boost::asio::io_context>();
    ConnectionLimits limits;
    limits.requestTimeout = std::chrono::hours(1);
    std::shared_ptr<boost::asio::ssl::context> context;
    if (makeServerTlsContext({argv[1], ""}, context) != 0) return 1;
    SilentDelegate delegate;
    int httpPort = 0;
    int httpsPort = 0;
    auto http = std::make_shared<Server>(io, 0, &delegate, std::make_shared<ConnectionFactory>(limits),
                                         httpPort, limits);
    auto https = std::make_shared<Server>(
        io, 0, &delegate, std::make_shared<HttpsConnectionFactory>(context, limits), httpsPort, limits);
    http->start();
    https->start();
    boost::asio::signal_set signals(*io, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code&, int) {
        http->stop();
        https->stop();
        io->stop();
    });
    std::printf("READY %d %d\n", httpPort, httpsPort);
    std::fflush(stdout);
    io->run();
    return 0;
}
