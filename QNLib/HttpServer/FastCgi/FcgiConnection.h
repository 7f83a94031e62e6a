// The API's connection from a web server over FastCGI 1.0 (the responder role): it reads one
// request's records, hands the request to its delegate once its standard input is whole, and
// writes the reply as FCGI_STDOUT records through the send queue the HTTP connections use, ending
// with an empty FCGI_STDOUT and FCGI_END_REQUEST. A reply that writes its own "HTTP/1.x" status
// line gets it as the CGI "Status:" header. Its factory names the protocol "FCGI".
// Runs on the recorder service thread; held by shared pointers.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/IConnectionFactory.h"
#include "QNLib/HttpServer/DirectHttp/StreamConnection.h"
#include "QNLib/HttpServer/FastCgi/FcgiRecords.h"

namespace QNLib::FcgiServer {

class Connection final : public HttpServer::StreamConnection<boost::asio::ip::tcp::socket> {
public:
    // Made by ConnectionFactory, not started; the server accepts into socket().
    Connection(boost::asio::io_context& loop, HttpServer::IConnectionDelegate* delegate,
               const HttpServer::ConnectionLimits& limits);
    ~Connection() override;

    // Ends the output (empty FCGI_STDOUT, FCGI_END_REQUEST) and closes once it is written.
    boost::system::error_code close() override;
    // The CGI head: "Status: " with the status for all but 200, the headers, a blank line. EINVAL
    // once the reply has ended and for a status the HTTP connection does not write either.
    boost::system::error_code sendHeaders(int status, const HttpServer::HeaderList& headers) override;
    // The bytes as FCGI_STDOUT records; nothing for none. EINVAL once the reply has ended.
    boost::system::error_code sendBodyChunk(const HttpServer::ByteRanges& body) override;
    // The head, the body and the end as records, through the three calls above.
    boost::system::error_code sendAndClose(int status, const HttpServer::HeaderList& headers,
                                           const HttpServer::ByteRanges& body) override {
        return IConnection::sendAndClose(status, headers, body);
    }
    // Reports the pieces its users queued with their own byte counts, the records' framing left
    // out; the connection's own records (the end, management answers) are not reported.
    bool setWrittenHandler(HttpServer::WrittenHandler handler) override;

private:
    void begin() override;
    void onReadError(const boost::system::error_code& error) override;
    void processInput() override;
    void passRequest();
    boost::system::error_code queueStdout(std::string_view bytes);
    // payload: the user's bytes the records carry; kOwnRecords for the connection's own.
    boost::system::error_code queueRecords(const std::string& records, size_t payload);
    // Queues the end of the request (the end of the output first when it completed) and closes
    // once all is written.
    void end(uint8_t protocolStatus);

    static constexpr size_t kOwnRecords = static_cast<size_t>(-1);

    RequestReader reader_;
    // The payload of each queued piece not yet written, in queue order.
    std::deque<size_t> payloads_;
    bool ended_ = false;
    bool outputStarted_ = false;
};

class ConnectionFactory final : public HttpServer::IConnectionFactory {
public:
    explicit ConnectionFactory(const HttpServer::ConnectionLimits& limits = {});
    std::shared_ptr<HttpServer::IConnection> createConnection(
        const BoostIoServicePtr& loop, HttpServer::IConnectionDelegate* delegate) override;
    const std::string& protocolName() const override;

private:
    HttpServer::ConnectionLimits limits_;
};

// The first line of a reply that begins with "HTTP/1." ("HTTP/1.0 200 OK\r\n") as the CGI header
// "Status: 200 OK\r\n"; other text as it is.
std::string cgiStatusLine(std::string bytes);

}  // namespace QNLib::FcgiServer
