// The request parser of the HTTP connections: request lines, queries, headers, Basic
// credentials, Content-Length, heads split over reads, reply heads and the send queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::HttpServer::ConnectionData;
using QNLib::HttpServer::ParseResult;
using QNLib::HttpServer::Request;

void feed(ConnectionData& data, const std::string& bytes) {
    if (!bytes.empty()) ASSERT_EQ(data.buffer().append(bytes.data(), bytes.size()), 0);
}

ParseResult parse(ConnectionData& data, const std::string& bytes) {
    feed(data, bytes);
    return data.parseRequest();
}

TEST(RequestParser, RequestLineGivesMethodUrlQueryAndPairs) {
    ConnectionData data;
    ASSERT_EQ(parse(data, "get /a?x=1&y=&z HTTP/1.1\r\nHost:  example  \r\nEmpty:\r\n\r\n"),
              ParseResult::Complete);
    EXPECT_EQ(data.method, "get");
    EXPECT_EQ(data.url, "/a?x=1&y=&z");
    EXPECT_EQ(data.query, "x=1&y=&z");
    EXPECT_EQ(data.queryParams, (QNLib::HttpServer::QueryParams{{"x", "1"}}));
    EXPECT_EQ(data.headers, (std::map<std::string, std::string>{{"Host", "example"}}));
    EXPECT_EQ(data.userId, -1);
    EXPECT_EQ(data.role, 0);
    EXPECT_EQ(data.parseRequest(), ParseResult::AlreadyComplete);
}

struct QueryCase {
    const char* query;
    QNLib::HttpServer::QueryParams params;
};

TEST(RequestParser, QueryStringPairs) {
    const QueryCase cases[] = {
        {"a=1=2", {{"a", "1"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"a=%20b&c=+", {{"a", "%20b"}, {"c", "+"}}},
        {"=5", {}},
        {"flag&flag=&&==&x==y", {{"x", "y"}}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(Request::parseQueryString(c.query), c.params) << c.query;
}

TEST(RequestParser, MalformedHeads) {
    const char* cases[] = {
        "GET /x\r\n\r\n",                      // two words
        "\r\n\r\n",                            // no line at all
        "GET /x HTTP/1.1\r\nA: b\0c\r\n\r\n",  // a NUL before the blank line
        "\0GET / HTTP/1.1\r\n",                // a NUL before any blank line arrived
    };
    const size_t lengths[] = {sizeof("GET /x\r\n\r\n") - 1, 4,
                              sizeof("GET /x HTTP/1.1\r\nA: b\0c\r\n\r\n") - 1,
                              sizeof("\0GET / HTTP/1.1\r\n") - 1};
    for (size_t i = 0; i < std::size(cases); ++i) {
        ConnectionData data;
        EXPECT_EQ(parse(data, std::string(cases[i], lengths[i])), ParseResult::Malformed) << i;
    }
}

TEST(RequestParser, HeadSplitOverReadsNeedsMoreUntilTheBlankLine) {
    const std::string request = "POST /p HTTP/1.1\nContent-Length: 5\n\n  abc";
    ConnectionData data;
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        ASSERT_EQ(parse(data, request.substr(i, 1)), ParseResult::NeedMore) << i;
    }
    ASSERT_EQ(parse(data, request.substr(request.size() - 1)), ParseResult::Complete);
    // Only the blank line goes: the body keeps its leading blanks.
    EXPECT_EQ(data.body, "  abc");
}

TEST(RequestParser, BodyAfterHeadWithoutLengthIsIgnored) {
    ConnectionData data;
    ASSERT_EQ(parse(data, "GET / HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n"), ParseResult::Complete);
    EXPECT_EQ(data.url, "/");
    EXPECT_EQ(data.body, "");
}

struct LengthCase {
    const char* value;
    const char* body;
    ParseResult result;
};

TEST(RequestParser, ContentLength) {
    const LengthCase cases[] = {
        {"5", "abc", ParseResult::NeedMore},
        {"5", "abcdefg", ParseResult::Complete},
        {"0", "", ParseResult::Complete},
        {"-1", "", ParseResult::Malformed},
        {"abc", "", ParseResult::Malformed},
        {"5x", "", ParseResult::Malformed},
        {"+5", "abcde", ParseResult::Malformed},
        {"2147483648", "", ParseResult::Malformed},
        {"99999999999999999999", "", ParseResult::Malformed},
        {"2097153", "", ParseResult::Malformed},
        {"2097152", "", ParseResult::NeedMore},
    };
    for (const auto& c : cases) {
        ConnectionData data;
        QNTest::LogCapture log;
        EXPECT_EQ(
            parse(data, std::string("PUT /u HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n" + c.body),
            c.result)
            << c.value;
        if (c.result == ParseResult::Complete)
            EXPECT_EQ(data.body, std::string(c.body).substr(0, data.body.size()));
        EXPECT_EQ(log.contains("Content-Length"), c.result == ParseResult::Malformed) << c.value;
    }
    // A name written otherwise is only stored.
    ConnectionData data;
    EXPECT_EQ(parse(data, "GET / HTTP/1.1\r\ncontent-length: 9\r\nContent-Length : x\r\n\r\n"),
              ParseResult::Complete);
    EXPECT_EQ(data.headers.size(), 2u);
}

struct AuthCase {
    const char* value;
    bool accepted;
    const char* user;
    const char* password;
};

TEST(RequestParser, BasicAuthorization) {
    // base64 of "user:pass", "::", ":pw", "u::p", "a:b:c", "nocolon", "u:"
    const AuthCase cases[] = {
        {"Basic dXNlcjpwYXNz", true, "user", "pass"},
        {"basic dXNlcjpwYXNz", true, "user", "pass"},
        {"BASIC   dXNlcjpwYXNz", true, "user", "pass"},
        {"Basic Ojo=", true, "", ":"},
        {"Basic OnB3", true, "", "pw"},
        {"Basic dTo6cA==", true, "u", ":p"},
        {"Basic YTpiOmM=", true, "a", "b:c"},
        {"Basic dTo=", true, "u", ""},
        {"Basic bm9jb2xvbg==", false, "", ""},
        {"Basic", false, "", ""},
        {"Basic dXNlcjpwYXNz extra", false, "", ""},
        {"Digest dXNlcjpwYXNz", false, "", ""},
        {"Bearer", false, "", ""},
    };
    for (const auto& c : cases) {
        ConnectionData data;
        QNTest::LogCapture log;
        ASSERT_EQ(
            parse(data, std::string("GET /secret?a=1 HTTP/1.1\r\nAuthorization: ") + c.value + "\r\n\r\n"),
            ParseResult::Complete);
        EXPECT_EQ(data.credentials.user, c.user) << c.value;
        EXPECT_EQ(data.credentials.passw, c.password) << c.value;
        EXPECT_EQ(log.count("/secret?a=1 + malformed Authorization header"), c.accepted ? 0u : 1u) << c.value;
        // The value itself never reaches the log.
        const std::string value = c.value;
        const std::string secret = value.size() > 6 ? value.substr(6) : "\x01";
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST(RequestParser, HeaderLineWithoutColonIsLoggedOncePerRequest) {
    ConnectionData data;
    QNTest::LogCapture log;
    ASSERT_EQ(parse(data, "GET /n HTTP/1.1\r\nno colon here\r\nnor here\r\nA: 1\r\n\r\n"),
              ParseResult::Complete);
    EXPECT_EQ(log.count("/n + no colon here"), 1u);
    EXPECT_EQ(log.count("nor here"), 0u);
    EXPECT_EQ(data.headers.size(), 1u);
}

TEST(RequestParser, FullBufferWithoutBlankLine) {
    ConnectionData data;
    std::string head = "GET / HTTP/1.1\r\n";
    head += std::string(QNLib::HttpServer::kMaxRequestBytes - head.size(), 'a');
    EXPECT_EQ(parse(data, head), ParseResult::HeadTooLarge);
    EXPECT_NE(data.buffer().append("x", 1), 0);
}

TEST(ReplyHead, StatusesAndHeaders) {
    std::string out;
    EXPECT_FALSE(ConnectionData::formatResponseHeader(
        200, {{"Content-Type", "text/html"}, {"Content-Length", "5"}}, out));
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n");
    const std::pair<int, const char*> statuses[] = {{301, "301 Moved Permanently"},
                                                    {307, "307 Temporary Redirect"},
                                                    {401, "401 Authorization Required"},
                                                    {404, "404 Not Found"}};
    for (const auto& [status, text] : statuses) {
        EXPECT_FALSE(ConnectionData::formatResponseHeader(status, {}, out));
        EXPECT_EQ(out, std::string("HTTP/1.1 ") + text + "\r\n\r\n");
    }
    EXPECT_EQ(ConnectionData::formatResponseHeader(500, {}, out).value(), EINVAL);
    EXPECT_EQ(out, "HTTP/1.1 ");
}

TEST(SendQueue, OneCopyPerCall) {
    ConnectionData data;
    std::string a = "abc";
    std::string b = "defg";
    data.addSendBuffers({boost::asio::buffer(a), boost::asio::buffer(b)});
    data.addSendBuffers({boost::asio::const_buffer(), boost::asio::const_buffer()});
    ASSERT_EQ(data.sendBufferCount(), 1u);
    a = "xxx";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.firstSendBuffer().data()), 7), "abcdefg");
    EXPECT_EQ(data.firstSendBufferSize(), 7);
    data.popFirstSendBuffer();
    EXPECT_EQ(data.firstSendBufferSize(), -1);
}

}  // namespace
