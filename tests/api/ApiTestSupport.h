// The recorder's HTTP API as the service runs it, on a temporary data folder: a started recorder
// whose cameras get graphs, the API object with its route table, the HTTP server and, when asked
// for, the HTTPS server, both on the test's loop. Clients are real (curl); the loop runs on the
// test's thread while a client works. Every reply read goes to the run's reply ledger, with the
// secrets of the recorder's configuration (ReplyLedger.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "QNLib/HttpServer/Api/HttpRecorderApi.h"
#include "QNLib/HttpServer/Common/ConnectionLimits.h"
#include "QNLib/HttpServer/Common/Server.h"
#include "tests/recorder/RecorderGraphFixture.h"

namespace QNTest {

// One curl exchange.
struct CurlReply {
    int status = 0;
    std::string body;
    std::string location;  // the Location of a redirect
};

class ApiFixture : public RecorderGraphFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // The API object (with the fixture's clock), its routes over the started recorder, the web
    // folder's files, the HTTP server and, with https, the HTTPS server; the token published.
    void startApi(bool https = false);
    void stopApi();

    // curl with args on the path, over "http" or "https" (-k); the loop runs until it ends.
    // "TOKEN" in args becomes the local access token.
    CurlReply curl(const std::string& args, const std::string& path, const std::string& scheme = "http");
    // The raw output of a curl command line (the URL base "BASE" and the token replaced).
    std::string curlOutput(const std::string& commandLine, const std::string& scheme = "http");
    std::string base(const std::string& scheme) const;
    // Keeps the output of a client command line run by the test itself in the run's reply ledger
    // (ReplyLedger.h), read as its -u credentials say; curl and curlOutput keep theirs already.
    void keepReplyOf(const std::string& commandLine, const std::string& output);

    // A user through addUser; cameras lists the Ids of its camera children. Its Id.
    int addUser(const std::string& name, const std::string& password, int role,
                const std::vector<int>& cameras);
    // A Generic | RTSP camera whose stream goes to port on 127.0.0.1 (path mount); its Id.
    int addRtspCamera(const std::string& name, int port, const std::string& mount);

    std::string token() { return recorder_->getLocalAccessToken(); }
    std::string shmName() const { return shmName_; }

    // The failed-check limiter's clock: the real one shifted by clockShift_; and its settings.
    std::chrono::steady_clock::duration clockShift_{};
    QNLib::HttpServer::FailedCheckLimiter::Settings guesses_;
    // The servers' time-outs and caps, read by startApi.
    QNLib::HttpServer::ConnectionLimits limits_;
    std::shared_ptr<QNLib::HttpRecorderApi> api_;
    std::shared_ptr<QNLib::HttpServer::Server> http_;
    std::shared_ptr<QNLib::HttpServer::Server> https_;
    int httpPort_ = 0;
    int httpsPort_ = 0;

private:
    std::string shmName_;
};

// The empty segment list of the recording-info answer.
inline constexpr const char* kNoSegments = "{\n\t\"ver\": \"1\",\n\t\"segments\":\r\n\t[\r\n\r\n\t]\r\n}";

}  // namespace QNTest
