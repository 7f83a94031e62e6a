// The HTTP and HTTPS loaders against the scripted Python peers: framing and truncation, streams,
// the request bytes on the wire, the one authentication retry, bad URLs, cancel and log lines.
#include <regex>

#include <gtest/gtest.h>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Util/Logger.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using namespace std::chrono_literals;
using QNLib::Credentials;
using QNLib::HttpServer::Request;
using QNTest::PythonPeer;

Request get(const std::string& url, const Credentials& credentials = {}) {
    Request request;
    request.method = "GET";
    request.uri = url;
    request.credentials = credentials;
    return request;
}

std::string statusLine(const std::string& reply) {
    return reply.substr(0, reply.find("\r\n"));
}

std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

class HttpUrlLoaderTest : public QNTest::LoaderFixture {
protected:
    IUrlLoaderPtr load(const Request& request) {
        return AsioUrlLoaderFactory::instance().createLoader(delegate_, request, 3, nullptr);
    }
};

struct FramingCase {
    const char* name;
    const char* mode;
    bool completes;
    std::string response;  // the whole response data when it completes
};

std::string manyChunksBody() {
    std::string body;
    for (int i = 0; i < 200; ++i)
        body += std::string(static_cast<size_t>(i % 9 + 1), static_cast<char>('a' + i % 26));
    return body;
}

class HttpFraming : public HttpUrlLoaderTest, public testing::WithParamInterface<FramingCase> {};

// A reply is complete when its framing says so; a close before that is a failure, never a
// truncated reply passed off as whole.
TEST_P(HttpFraming, CompletesByFramingAndFailsWhenCutShort) {
    PythonPeer peer(GetParam().mode);
    load(get(peer.url("/x")));
    ASSERT_TRUE(runUntilFinished());
    if (GetParam().completes) {
        ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
        EXPECT_EQ(delegate_->response, GetParam().response);
    } else {
        EXPECT_EQ(delegate_->failed, 1);
        EXPECT_TRUE(delegate_->error);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Replies, HttpFraming,
    testing::Values(
        // The peer keeps these connections open: the length or the last chunk completes them.
        FramingCase{"ContentLength", "length", true, "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        FramingCase{"OneChunk", "chunked-one", true,
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nhello"},
        FramingCase{"ManyChunksExtensionsTrailer", "chunked-many", true,
                    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + manyChunksBody()},
        FramingCase{"CloseDelimited", "close-delimited", true,
                    "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n" + std::string(3000, 'x')},
        FramingCase{"ShortRawReply", "raw", true, "OK\r\n"},
        FramingCase{"CutInHeaders", "cut-headers", false, ""},
        FramingCase{"CutInBody", "cut-body", false, ""}, FramingCase{"CutInChunk", "cut-chunk", false, ""},
        FramingCase{"ClosedBeforeAnyByte", "close-at-once", false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A multipart stream reaches the delegate part by part, over TLS as over plain TCP.
class HttpStream : public HttpUrlLoaderTest, public testing::WithParamInterface<const char*> {};

TEST_P(HttpStream, DeliversPartsAsTheyArrive) {
    QNTest::TempDir dir;
    const bool tls = std::string(GetParam()) == "https";
    std::vector<std::string> args;
    if (tls) {
        const auto certificate = QNTest::makeCertificate(dir.path(), false);
        args = {"--tls", certificate.cert.string(), certificate.key.string()};
    }
    PythonPeer peer("multipart", args);
    int parts = 0;
    std::string firstData;
    delegate_->onReceived = [&](const IUrlLoaderPtr& loader) {
        auto& data = loader->getResponseData();
        const std::string text(reinterpret_cast<const char*>(data.data()), data.size());
        if (firstData.empty()) firstData = text;
        for (size_t at = text.find("part"); at != std::string::npos; at = text.find("part", at + 1)) ++parts;
        data.consume(data.size());  // the parts are small: each read ends at a part's end
    };
    auto loader = load(get(peer.url("/stream", GetParam())));
    ASSERT_TRUE(runUntil([&] { return parts >= 3 || delegate_->finished(); }, 10s, "three parts"));
    EXPECT_FALSE(delegate_->finished()) << delegate_->error.message();
    EXPECT_TRUE(loader->areResponseHeadersComplete());
    EXPECT_EQ(loader->getBoundary(), "myboundary");
    EXPECT_EQ(firstData.rfind("--myboundary", 0), 0u) << "the stream's data begin with its body";
    loader->cancel();
    runReady();
    EXPECT_FALSE(delegate_->finished());
}

INSTANTIATE_TEST_SUITE_P(Schemes, HttpStream, testing::Values("http", "https"));

TEST_F(HttpUrlLoaderTest, SendsTheRequestBytesInTheirFixedOrder) {
    PythonPeer peer("echo-request");
    Request request = get(peer.url("/cgi/x?a=1"), Credentials("u", "p"));
    request.headers = {{"X-B", "2"}, {"X-A", "word {10101}"}};
    load(request);
    ASSERT_TRUE(runUntilFinished());
    ASSERT_EQ(delegate_->completed, 1);
    EXPECT_EQ(bodyOf(delegate_->response),
              "GET /cgi/x?a=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nConnection: close\r\n"
              "Authorization: Basic dTpw\r\nX-A: word dTpw\r\nX-B: 2\r\n\r\n");
}

TEST_F(HttpUrlLoaderTest, SendsBodiesWithTheirLength) {
    struct BodyCase {
        std::string body;
        std::vector<uint8_t> bodyData;
        std::string expected;  // a regular expression for the request text
    };
    const BodyCase cases[] = {
        {"t={10102}",
         {},
         "POST /p HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1\r\nAccept: \\*/\\*\r\nConnection: close\r\n"
         "Content-Length: 26\r\n\r\nt=20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z"},
        {"t={10102}",
         {'a', 'b', 'c'},
         "POST /p HTTP/1\\.1\r\nHost: 127\\.0\\.0\\.1\r\nAccept: \\*/\\*\r\nConnection: close\r\n"
         "Content-Length: 3\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        PythonPeer peer("echo-request");
        delegate_ = std::make_shared<QNTest::RecordingDelegate>();
        Request request = get(peer.url("/p"));
        request.method = "POST";
        request.body = c.body;
        request.bodyData = c.bodyData;
        load(request);
        ASSERT_TRUE(runUntilFinished());
        EXPECT_TRUE(std::regex_match(bodyOf(delegate_->response), std::regex(c.expected)))
            << bodyOf(delegate_->response);
    }
}

struct AuthCase {
    const char* name;
    const char* mode;
    std::vector<std::string> args;
    Credentials credentials;
    const char* status;      // of the reply the delegate gets
    const char* connection;  // which connection that reply came on
    bool tls = false;
};

class HttpAuthentication : public HttpUrlLoaderTest, public testing::WithParamInterface<AuthCase> {};

// One retry, answering Basic or Digest, whatever the framing of the challenge; the refused reply
// never reaches the delegate, nor do its header fields.
TEST_P(HttpAuthentication, AnswersOneChallenge) {
    QNTest::TempDir dir;
    std::vector<std::string> args = GetParam().args;
    if (GetParam().tls) {
        const auto certificate = QNTest::makeCertificate(dir.path(), false);
        args.insert(args.end(), {"--tls", certificate.cert.string(), certificate.key.string()});
    }
    PythonPeer peer(GetParam().mode, args);
    load(get(peer.url("/cgi-bin/snapshot.cgi?chn=1", GetParam().tls ? "https" : "http"),
             GetParam().credentials));
    ASSERT_TRUE(runUntilFinished());
    ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
    EXPECT_EQ(statusLine(delegate_->response).substr(9, 3), GetParam().status);
    EXPECT_EQ(delegate_->headers["X-Connection"], GetParam().connection);
    if (std::string(GetParam().status) == "200") {
        EXPECT_EQ(bodyOf(delegate_->response), "welcome");
        EXPECT_EQ(delegate_->headers.count("WWW-Authenticate"), 0u) << "a header of the refused reply";
    }
}

const std::vector<std::string> kDigestUser = {"--user", "admin", "--password", "pa ss"};

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, HttpAuthentication,
    testing::Values(AuthCase{"PreemptiveBasic", "basic", kDigestUser, {"admin", "pa ss"}, "200", "1"},
                    AuthCase{"WrongBasicRetriedOnce", "basic", kDigestUser, {"admin", "wrong"}, "401", "2"},
                    // The realm holds a comma inside its quotes; qop offers a list; the opaque is checked.
                    AuthCase{"Digest", "digest", kDigestUser, {"admin", "pa ss"}, "200", "2"},
                    AuthCase{"DigestOverTls", "digest", kDigestUser, {"admin", "pa ss"}, "200", "2", true},
                    AuthCase{"DigestAuthSecondInQop",
                             "digest",
                             with(kDigestUser, {"--qop", "auth-int,auth"}),
                             {"admin", "pa ss"},
                             "200",
                             "2"},
                    AuthCase{"ChunkedChallenge",
                             "digest",
                             with(kDigestUser, {"--variant", "chunked"}),
                             {"admin", "pa ss"},
                             "200",
                             "2"},
                    AuthCase{"MultipartChallenge",
                             "digest",
                             with(kDigestUser, {"--variant", "multipart"}),
                             {"admin", "pa ss"},
                             "200",
                             "2"},
                    AuthCase{"BasicAndDigestOffered",
                             "digest",
                             with(kDigestUser, {"--variant", "both"}),
                             {"admin", "pa ss"},
                             "200",
                             "2"},
                    AuthCase{"SecondChallengeReachesDelegate",
                             "digest",
                             with(kDigestUser, {"--variant", "twice"}),
                             {"admin", "pa ss"},
                             "401",
                             "2"},
                    AuthCase{"NoCredentialsStillRetriesOnce", "digest", kDigestUser, {}, "401", "2"},
                    AuthCase{"NoChallengeNoRetry", "unauthorized", {}, {"admin", "pa ss"}, "401", "1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpUrlLoaderTest, UrlWithoutHostFailsLaterOrThrowsForHttps) {
    load(get("http:///no-host"));
    EXPECT_TRUE(delegate_->events.empty()) << "never from inside createLoader";
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(delegate_->error, boost::system::errc::invalid_argument);

    EXPECT_THROW(load(get("https:///no-host")), std::invalid_argument);
}

TEST_F(HttpUrlLoaderTest, CancelEndsEveryCallback) {
    // While resolving: the resolver's answer comes, the delegate hears nothing.
    auto resolving = load(get("http://localhost:" + std::to_string(QNTest::closedPort()) + "/"));
    resolving->cancel();
    resolving->cancel();
    EXPECT_TRUE(resolving->isCancelled());
    ASSERT_TRUE(runUntil([&] { return resolving.use_count() == 1; }, 10s, "the pending operations"));
    EXPECT_TRUE(delegate_->events.empty());

    // After completion: the loader cancelled itself; a further cancel changes nothing.
    PythonPeer peer("length");
    auto done = load(get(peer.url("/")));
    ASSERT_TRUE(runUntilFinished());
    EXPECT_TRUE(done->isCancelled());
    done->cancel();
    runReady();
    EXPECT_EQ(delegate_->events, (std::vector<std::string>{"received", "complete"}));
}

TEST_F(HttpUrlLoaderTest, ConnectionRefusedOnNumericHostFails) {
    load(get("http://127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/"));
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(delegate_->error, boost::asio::error::connection_refused);
}

// The URL a failure logs carries neither the user information nor the request's password, in
// any of its encodings; the password sits in the path, where the logger's own redaction cannot
// know it.
TEST_F(HttpUrlLoaderTest, LogLinesCarryNoPassword) {
    std::vector<std::string> lines;
    QNLib::Logger::setLineListener([&lines](const std::string& line) { lines.push_back(line); });
    const std::string port = std::to_string(QNTest::closedPort());
    load(get("http://admin:p@ss&w0rd@127.0.0.1:" + port + "/snap/p%40ss%26w0rd/p@ss&w0rd/x.jpg?user=admin",
             Credentials("admin", "p@ss&w0rd")));
    ASSERT_TRUE(runUntilFinished());
    load(get("http://127.0.0.1:" + port + "/a/p%40ss%26w0rd/b", Credentials("admin", "p@ss&w0rd")));
    ASSERT_TRUE(runUntil([&] { return delegate_->failed == 2; }, 10s, "the second failure"));
    QNLib::Logger::setLineListener({});
    ASSERT_GE(lines.size(), 2u);
    for (const auto& line : lines) {
        EXPECT_NE(line.find("127.0.0.1:" + port + "/"), std::string::npos) << line;
        for (const char* secret : {"p@ss&w0rd", "p%40ss%26w0rd", "ss&w0rd", "ss%26w0rd"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

}  // namespace
