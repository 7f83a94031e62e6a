// The request text byte for byte: line order, the Host line without port, the body length, the
// Authorization line and the placeholders of body and headers.
#include "QNLib/Network/Client/UrlLoader/HttpRequestString.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "QNLib/HttpServer/Common/Request.h"

namespace {

using QNLib::HttpServer::Request;
using QNLib::Network::Client::buildHttpRequestString;
using QNLib::Network::Client::requestTarget;

std::string build(const Request& request, int port = 80) {
    std::ostringstream out;
    EXPECT_EQ(buildHttpRequestString(out, request, port), 0);
    return out.str();
}

struct TextCase {
    const char* name;
    Request request;
    std::string expected;
};

Request makeRequest(std::string method, std::string uri) {
    Request r;
    r.method = std::move(method);
    r.uri = std::move(uri);
    return r;
}

std::vector<TextCase> textCases() {
    std::vector<TextCase> cases;
    {
        Request r = makeRequest("GET", "http://admin:secret@cam:8080/snapshot.jpg?res=hi");
        cases.push_back({"UserInfoDroppedHostWithoutPort", r,
                         "GET /snapshot.jpg?res=hi HTTP/1.1\r\nHost: cam\r\nAccept: */*\r\n"
                         "Connection: close\r\n\r\n"});
    }
    {
        Request r = makeRequest("PUT", "http://10.1.2.3/cfg");
        r.bodyData = {'a', 'b', 'c'};
        r.body = "ignored {10102}";
        r.credentials = {"u", "p"};
        r.headers = {
            {"X-Zeta", "z"}, {"Content-Type", "text/plain"}, {"Authorization-Extra", "Basic {10101}"}};
        // Content-Length, then the Authorization line, then the headers sorted by name.
        cases.push_back(
            {"BodyDataCredentialsAndSortedHeaders", r,
             "PUT /cfg HTTP/1.1\r\nHost: 10.1.2.3\r\nAccept: */*\r\nConnection: close\r\n"
             "Content-Length: 3\r\nAuthorization: Basic dTpw\r\nAuthorization-Extra: Basic dTpw\r\n"
             "Content-Type: text/plain\r\nX-Zeta: z\r\n\r\nabc"});
    }
    {
        Request r = makeRequest("GET", "http://cam");
        r.credentials = {"user", ""};
        cases.push_back({"NoPathGivesSlash", r,
                         "GET / HTTP/1.1\r\nHost: cam\r\nAccept: */*\r\nConnection: close\r\n"
                         "Authorization: Basic dXNlcjo=\r\n\r\n"});
    }
    {
        Request r = makeRequest("GET", "https://cam:443?a=b");
        cases.push_back({"QueryRightAfterHost", r,
                         "GET /?a=b HTTP/1.1\r\nHost: cam\r\nAccept: */*\r\nConnection: close\r\n\r\n"});
    }
    {
        Request r = makeRequest("GET", "http://cam/a");
        r.credentials = {"u", "p"};
        r.authChallenge = "WWW-Authenticate: Basic realm=\"cam\"";
        r.headers = {{"X-Login", "{10101} and {10101}"}};
        cases.push_back({"BasicChallengeAndRepeatedPlaceholder", r,
                         "GET /a HTTP/1.1\r\nHost: cam\r\nAccept: */*\r\nConnection: close\r\n"
                         "Authorization: Basic dTpw\r\nX-Login: dTpw and dTpw\r\n\r\n"});
    }
    return cases;
}

class RequestTextCases : public testing::TestWithParam<TextCase> {};

TEST_P(RequestTextCases, WritesExactBytes) {
    EXPECT_EQ(build(GetParam().request), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(RequestText, RequestTextCases, testing::ValuesIn(textCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RequestText, BodyTimePlaceholderAndItsLength) {
    Request r = makeRequest("POST", "http://cam:8080/cgi/x?a=1");
    r.body = "<t>{10102}</t>";
    const std::string text = build(r, 80);
    const std::regex form(
        "POST /cgi/x\\?a=1 HTTP/1\\.1\r\nHost: cam\r\nAccept: \\*/\\*\r\nConnection: close\r\n"
        "Content-Length: 31\r\n\r\n<t>\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z</t>");
    EXPECT_TRUE(std::regex_match(text, form)) << text;
}

TEST(RequestText, DigestLineAnswersTheRequestTarget) {
    Request r = makeRequest("GET", "http://cam/ptz?move=left");
    r.credentials = {"admin", "pw"};
    r.authChallenge = "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"";
    const std::string text = build(r);
    EXPECT_NE(text.find("\r\nAuthorization: Digest username=\"admin\", realm=\"cam\", nonce=\"abc\", "
                        "uri=\"/ptz?move=left\", response=\""),
              std::string::npos)
        << text;
    EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
}

TEST(RequestText, UrlWithoutHostWritesNothing) {
    for (const char* uri : {"", "http://", "http:///path", "http://:81/x"}) {
        std::ostringstream out;
        EXPECT_EQ(buildHttpRequestString(out, makeRequest("GET", uri), 80), -1) << uri;
        EXPECT_EQ(out.str(), "") << uri;
    }
}

TEST(RequestText, RequestTarget) {
    EXPECT_EQ(requestTarget("http://u:p@cam:81/a/b?c=d"), "/a/b?c=d");
    EXPECT_EQ(requestTarget("http://cam"), "/");
    EXPECT_EQ(requestTarget("rtsp://cam?x"), "/?x");
}

}  // namespace
