// A connection that keeps what a responder hands it: the status and header list of a reply, and
// every body piece in order, as one byte string. The responder's contract is exactly these calls.
#pragma once

#include <string>
#include <vector>

#include "QNLib/HttpServer/Common/IConnection.h"

namespace QNTest {

class RecordingConnection : public QNLib::HttpServer::IConnection {
public:
    boost::system::error_code start() override { return {}; }
    boost::system::error_code close() override {
        closed = true;
        return {};
    }
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int replyStatus,
                                          const QNLib::HttpServer::HeaderList& replyHeaders) override {
        ++headCount;
        status = replyStatus;
        headers = replyHeaders;
        return {};
    }
    boost::system::error_code sendBodyChunk(const QNLib::HttpServer::ByteRanges& ranges) override {
        std::string chunk;
        for (const auto& range : ranges) chunk.append(static_cast<const char*>(range.data()), range.size());
        if (!chunk.empty()) chunks.push_back(chunk);
        body += chunk;
        return result;
    }
    bool isClosed() const override { return closed; }
    size_t sendQueueSize() const override { return chunks.size(); }
    size_t sendQueueBytes() const override { return body.size(); }

    int status = 0;
    int headCount = 0;
    QNLib::HttpServer::HeaderList headers;
    std::string body;
    std::vector<std::string> chunks;
    bool closed = false;
    boost::system::error_code result;  // what every body call answers
};

}  // namespace QNTest
