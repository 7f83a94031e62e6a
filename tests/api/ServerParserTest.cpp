// The request parser of the HTTP connections: request lines, queries and their escapes, header
// names in any case, Basic credentials, the body's framing (lengths, chunks, codings), heads split
// over reads and their bound, requests one after another, reply heads and the send queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"
#include "tests/util/LogCapture.h"

namespace {

using QNLib::HttpServer::ConnectionData;
using QNLib::HttpServer::ParseResult;
using QNLib::HttpServer::Request;

// Appends to the connection's buffer as a socket read would. It stands apart from parse() because
// ASSERT_EQ works only in a function returning void. An empty string appends nothing.
void feed(ConnectionData& data, const std::string& bytes) {
    if (!bytes.empty()) ASSERT_EQ(data.buffer().append(bytes.data(), bytes.size()), 0);
}

// Feeds the bytes and then makes one parse attempt. The ConnectionData keeps what earlier calls
// fed, so calling this repeatedly on one object plays a request that arrives over several reads.
ParseResult parse(ConnectionData& data, const std::string& bytes) {
    feed(data, bytes);
    return data.parseRequest();
}

TEST(RequestParser, RequestLineGivesMethodUrlQueryAndPairs) {
    ConnectionData data;
    // The method keeps the case it was sent in, and blanks around a header's value go. Pairs
    // without a value ("y=" and "z") and the header "Empty:" leave no entry, although the raw
    // query still shows the pairs.
    ASSERT_EQ(parse(data, "get /a?x=1&y=&z HTTP/1.1\r\nHost:  example  \r\nEmpty:\r\n\r\n"),
              ParseResult::Complete);
    EXPECT_EQ(data.method, "get");
    EXPECT_EQ(data.url, "/a?x=1&y=&z");
    EXPECT_EQ(data.query, "x=1&y=&z");
    EXPECT_EQ(data.queryParams, (QNLib::HttpServer::QueryParams{{"x", "1"}}));
    EXPECT_EQ(data.headers, (QNLib::HttpServer::HeaderMap{{"Host", "example"}}));
    EXPECT_EQ(data.version, "HTTP/1.1");
    EXPECT_EQ(data.userId, -1);
    EXPECT_EQ(data.role, 0);
    // A finished request is not parsed a second time: until nextRequest() is called, a further
    // attempt only reports that it is already complete.
    EXPECT_EQ(data.parseRequest(), ParseResult::AlreadyComplete);
}

// A query and the exact map it must give. Each of these queries is well formed, so the ok flag
// must come back true even where the map is empty.
struct QueryCase {
    const char* query;
    QNLib::HttpServer::QueryParams params;
};

TEST(RequestParser, QueryStringPairs) {
    // The first cases fix the splitting: "a=1=2" keeps only "1", the later of two equal names
    // wins, and a pair lacking a name or a value is dropped. In "x==y" the doubled sign counts as
    // one, giving "y". A "+" stays a plus and does not become a blank, and "%2541" becomes "%41",
    // not "A", since decoding happens once.
    const QueryCase cases[] = {
        {"a=1=2", {{"a", "1"}}},
        {"a=1&a=2", {{"a", "2"}}},
        {"=5", {}},
        {"flag&flag=&&==&x==y", {{"x", "y"}}},
        {"", {}},
        // Escapes are decoded once, after the split: an escaped "&" or "=" is text.
        {"start=2026-12-28T08%3A45%3A00Z&duration=86400", {{"start", "2026-12-28T08:45:00Z"}, {"duration", "86400"}}},
        {"a=%20b&c=+", {{"a", " b"}, {"c", "+"}}},
        {"x=%26%3d%3D", {{"x", "&=="}}},
        {"a%3Db=c", {{"a=b", "c"}}},
        {"n=%2541", {{"n", "%41"}}},
        {"name=%E2%82%AC", {{"name", "\xe2\x82\xac"}}},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of what is expected, so the check passes only if the parser
        // itself sets the flag.
        bool ok = false;
        EXPECT_EQ(Request::parseQueryString(c.query, &ok), c.params) << c.query;
        EXPECT_TRUE(ok) << c.query;
    }
}

// What every client but a browser's script sends: nothing to decode, so each value is itself.
TEST(RequestParser, UnencodedQueryValuesDecodeToThemselves) {
    // "front door" holds a raw blank, which would split a request line into too many words. The
    // values therefore go straight to parseQueryString() and not through a whole request.
    const char* values[] = {"2026-12-28T08:45:00Z", "2015-01-02T03:04:05.250Z", "86400", "-1.5", "0", "1e3",
                            "PUT", "DELETE", "a+b", "front door", "x:y/z", "~user", "\xe2\x82\xac"};
    for (const char* value : values) {
        bool ok = false;
        // The second pair makes the value end at an "&" and not at the end of the string. If "v"
        // were missing, at() would throw and fail the test.
        const auto params = Request::parseQueryString(std::string("v=") + value + "&w=1", &ok);
        EXPECT_TRUE(ok) << value;
        EXPECT_EQ(params.at("v"), value);
    }
}

// A "%" without two hexadecimal digits makes the whole query, and the request, bad.
TEST(RequestParser, MalformedEscapesRefuseTheRequest) {
    // The bad escape stands in a value, in a name ("%=1"), at the very end, and in "flag%", a pair
    // that would be dropped anyway for having no value. In "a=1&b=%%41" a good pair comes first,
    // and it must be discarded along with the bad one.
    for (const char* query : {"a=%", "a=%4", "a=%G1", "a=1%zz", "flag%", "%=1", "a=1&b=%%41"}) {
        // Starts true so that only a parser that clears the flag passes.
        bool ok = true;
        EXPECT_TRUE(Request::parseQueryString(query, &ok).empty()) << query;
        EXPECT_FALSE(ok) << query;
        ConnectionData data;
        QNTest::LogCapture log;
        EXPECT_EQ(parse(data, std::string("GET /q?") + query + " HTTP/1.1\r\n\r\n"), ParseResult::Malformed);
        EXPECT_EQ(data.refusalStatus(), 400) << query;
        EXPECT_TRUE(log.contains("malformed percent escape")) << query;
    }
}

// Heads that no further bytes could repair must be refused at once with 400. The last case has no
// blank line yet, but its NUL already decides the outcome, so the answer is Malformed and not
// NeedMore.
TEST(RequestParser, MalformedHeads) {
    const char* cases[] = {
        "GET /x\r\n\r\n",                      // two words
        "\r\n\r\n",                            // no line at all
        "GET /x HTTP/1.1\r\nA: b\0c\r\n\r\n",  // a NUL before the blank line
        "\0GET / HTTP/1.1\r\n",                // a NUL before any blank line arrived
    };
    // Two of the cases contain a NUL, where strlen would stop short, so the lengths come from
    // sizeof less the terminator. The entries must stay in the same order as the cases; the 4 is
    // the length of "\r\n\r\n".
    const size_t lengths[] = {sizeof("GET /x\r\n\r\n") - 1, 4,
                              sizeof("GET /x HTTP/1.1\r\nA: b\0c\r\n\r\n") - 1,
                              sizeof("\0GET / HTTP/1.1\r\n") - 1};
    for (size_t i = 0; i < std::size(cases); ++i) {
        ConnectionData data;
        EXPECT_EQ(parse(data, std::string(cases[i], lengths[i])), ParseResult::Malformed) << i;
        EXPECT_EQ(data.refusalStatus(), 400) << i;
    }
}

TEST(RequestParser, HeadSplitOverReadsNeedsMoreUntilTheBlankLine) {
    // Lines end in a line feed alone here, which the parser accepts as well. The length of 5
    // counts the two leading blanks and "abc".
    const std::string request = "POST /p HTTP/1.1\nContent-Length: 5\n\n  abc";
    ConnectionData data;
    // Stops one byte short of the end, so every proper prefix, whether it breaks off in the
    // request line, a header or the body, must ask for more.
    for (size_t i = 0; i + 1 < request.size(); ++i) {
        ASSERT_EQ(parse(data, request.substr(i, 1)), ParseResult::NeedMore) << i;
    }
    ASSERT_EQ(parse(data, request.substr(request.size() - 1)), ParseResult::Complete);
    // Only the blank line goes: the body keeps its leading blanks.
    EXPECT_EQ(data.body, "  abc");
}

TEST(RequestParser, BodyAfterHeadWithoutLengthIsIgnored) {
    ConnectionData data;
    // With neither a length nor chunks the body is empty, so the bytes of the second request must
    // not be taken for the first one's body.
    ASSERT_EQ(parse(data, "GET / HTTP/1.1\r\n\r\nGET /second HTTP/1.1\r\n\r\n"), ParseResult::Complete);
    EXPECT_EQ(data.url, "/");
    EXPECT_EQ(data.body, "");
}

// One Content-Length value, the bytes sent after the head and the expected outcome. The status
// stays 0 for a request that is not refused.
struct LengthCase {
    const char* value;
    const char* body;
    ParseResult result;
    int status = 0;
};

TEST(RequestParser, ContentLength) {
    // The bound is 2097152 bytes (2 MiB): exactly that many is allowed and waits for the body, one
    // more is refused with 413 before any body arrives. 2147483648 no longer fits a signed 32-bit
    // integer but is still a readable number, so it also gets 413, while the twenty-digit value
    // gets 400 like any unreadable one. A list is accepted only if its items agree: "5, 5" passes,
    // "5, 6" and "5," do not.
    const LengthCase cases[] = {
        {"5", "abc", ParseResult::NeedMore},
        {"5", "abcdefg", ParseResult::Complete},
        {"0", "", ParseResult::Complete},
        {"5, 5", "abcde", ParseResult::Complete},
        {"-1", "", ParseResult::Malformed, 400},
        {"abc", "", ParseResult::Malformed, 400},
        {"5x", "", ParseResult::Malformed, 400},
        {"+5", "abcde", ParseResult::Malformed, 400},
        {"5, 6", "abcdef", ParseResult::Malformed, 400},
        {"5,", "abcde", ParseResult::Malformed, 400},
        {"99999999999999999999", "", ParseResult::Malformed, 400},
        {"2147483648", "", ParseResult::Malformed, 413},
        {"2097153", "", ParseResult::Malformed, 413},
        {"2097152", "", ParseResult::NeedMore},
    };
    for (const auto& c : cases) {
        ConnectionData data;
        QNTest::LogCapture log;
        EXPECT_EQ(
            parse(data, std::string("PUT /u HTTP/1.1\r\nContent-Length: ") + c.value + "\r\n\r\n" + c.body),
            c.result)
            << c.value;
        EXPECT_EQ(data.refusalStatus(), c.status) << c.value;
        if (c.result == ParseResult::Complete)
            EXPECT_EQ(data.body, std::string(c.body).substr(0, data.body.size()));
        // Checks both directions: every refusal leaves a log line about the length, and an
        // accepted or unfinished request leaves none.
        EXPECT_EQ(log.contains("Content-Length") || log.contains("too large"), c.result == ParseResult::Malformed)
            << c.value;
    }
}

struct HeadCase {
    const char* name;
    std::string head;  // after the request line "POST /p HTTP/1.1", with the blank line
    ParseResult result;
    int status;       // of a refusal
    const char* body;  // of a complete request
};

// Header names in any case, and the heads whose body two readers could delimit differently.
TEST(RequestParser, FramingHeadersInAnyCase) {
    // A repeated length is harmless while the values agree. A length together with chunks is
    // refused in either order, and a coding other than plain "chunked" gets 501, not 400, even
    // when "chunked" follows it. In the folded case one reader could see a Content-Length header
    // and another the continuation of X-A, so the head is refused.
    const HeadCase cases[] = {
        {"lower case", "content-length: 5\r\n\r\nabcde", ParseResult::Complete, 0, "abcde"},
        {"upper case", "CONTENT-LENGTH: 5\r\n\r\nabcde", ParseResult::Complete, 0, "abcde"},
        {"mixed case", "cOnTeNt-LeNgTh: 5\r\n\r\nabcde", ParseResult::Complete, 0, "abcde"},
        {"two equal lengths", "Content-Length: 5\r\ncontent-length: 5\r\n\r\nabcde", ParseResult::Complete, 0,
         "abcde"},
        {"two lengths that differ", "Content-Length: 5\r\ncontent-length: 6\r\n\r\nabcdef",
         ParseResult::Malformed, 400, ""},
        {"a length and chunks", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n",
         ParseResult::Malformed, 400, ""},
        {"chunks and a length", "transfer-encoding: chunked\r\ncontent-length: 5\r\n\r\n", ParseResult::Malformed,
         400, ""},
        {"chunked in upper case", "TRANSFER-ENCODING: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
         ParseResult::Complete, 0, "abc"},
        {"another coding", "Transfer-Encoding: gzip\r\n\r\n", ParseResult::Malformed, 501, ""},
        {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n\r\n", ParseResult::Malformed, 501, ""},
        {"two coding lines", "Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n",
         ParseResult::Malformed, 501, ""},
        {"a blank before the colon", "Content-Length : 5\r\n\r\nabcde", ParseResult::Malformed, 400, ""},
        {"a folded line", "X-A: 1\r\n Content-Length: 5\r\n\r\nabcde", ParseResult::Malformed, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionData data;
        EXPECT_EQ(parse(data, "POST /p HTTP/1.1\r\n" + c.head), c.result);
        EXPECT_EQ(data.refusalStatus(), c.status);
        if (c.result == ParseResult::Complete) {
            EXPECT_EQ(data.body, c.body);
        }
    }
    // Lookups take any case, and a later line of a name in another case replaces the earlier.
    ConnectionData data;
    // Two spellings of Host share one entry, so the map holds two headers, not three.
    ASSERT_EQ(parse(data, "GET / HTTP/1.1\r\nhost: a\r\nX-Y: 1\r\nHOST: b\r\n\r\n"), ParseResult::Complete);
    // Must be fatal, because the next line dereferences the pointer.
    ASSERT_NE(data.header("Host"), nullptr);
    EXPECT_EQ(*data.header("Host"), "b");
    EXPECT_EQ(*data.header("x-y"), "1");
    EXPECT_EQ(data.headers.size(), 2u);
}

struct ChunkCase {
    const char* name;
    std::string body;  // the chunked body as sent, after the head
    ParseResult result;
    int status;
    std::string decoded;
};

TEST(RequestParser, ChunkedBodies) {
    // Sixteen bytes, to match the chunk size "0010", which is hexadecimal with leading zeros.
    const std::string big = std::string(0x10, 'x');
    // Sizes are hexadecimal and share the 2 MiB bound of Content-Length. "200001" is 2097153, one
    // byte over, and is refused from the size line alone. In the case with two chunks, 1048576 and
    // 1048577 each fit but add up to 2097153, so the running total must be checked. The size of
    // endless digits is worth only 1, yet its length alone makes it bad. After a chunk's data a
    // line end must follow, which is why "abcd" under size 3 fails.
    const ChunkCase cases[] = {
        {"two chunks", "4\r\nWiki\r\n5\r\npedia\r\n0\r\n\r\n", ParseResult::Complete, 0, "Wikipedia"},
        {"extensions", "4;name=value\r\nWiki\r\n5 ; a ; b=\"c\"\r\npedia\r\n0;last\r\n\r\n",
         ParseResult::Complete, 0, "Wikipedia"},
        {"trailers", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n\r\n", ParseResult::Complete, 0, "abc"},
        {"line feeds alone", "3\nabc\n0\n\n", ParseResult::Complete, 0, "abc"},
        {"hexadecimal sizes", "A\r\n0123456789\r\n0010\r\n" + big + "\r\n0\r\n\r\n", ParseResult::Complete, 0,
         "0123456789" + big},
        {"no chunk", "0\r\n\r\n", ParseResult::Complete, 0, ""},
        {"not yet ended", "3\r\nabc\r\n", ParseResult::NeedMore, 0, ""},
        {"a bad size", "zz\r\nabc\r\n0\r\n\r\n", ParseResult::Malformed, 400, ""},
        {"a size with a word after it", "3 x\r\nabc\r\n0\r\n\r\n", ParseResult::Malformed, 400, ""},
        {"a negative size", "-3\r\nabc\r\n0\r\n\r\n", ParseResult::Malformed, 400, ""},
        {"a chunk longer than its size", "3\r\nabcd\r\n0\r\n\r\n", ParseResult::Malformed, 400, ""},
        {"a size over the bound", "200001\r\n", ParseResult::Malformed, 413, ""},
        {"chunks over the bound together", "100000\r\n" + std::string(0x100000, 'a') + "\r\n100001\r\n",
         ParseResult::Malformed, 413, ""},
        {"a size of endless digits", "000000000000000000001\r\na\r\n0\r\n\r\n", ParseResult::Malformed, 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string request = "PUT /u HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + c.body;
        ConnectionData whole;
        EXPECT_EQ(parse(whole, request), c.result);
        EXPECT_EQ(whole.refusalStatus(), c.status);
        if (c.result == ParseResult::Complete) {
            EXPECT_EQ(whole.body, c.decoded);
        }
        // Skips the case with a chunk of a mebibyte, where feeding single bytes would mean over a
        // million parse calls.
        if (request.size() > 4096) continue;
        // The same bytes one at a time end the same way.
        ConnectionData split;
        ParseResult last = ParseResult::NeedMore;
        // Stops at the first result other than NeedMore, because a refusal may come before the
        // last byte and a completed request would answer AlreadyComplete to the next one.
        for (size_t i = 0; i < request.size() && last == ParseResult::NeedMore; ++i)
            last = parse(split, request.substr(i, 1));
        EXPECT_EQ(last, c.result);
        // Compared in every case, refused and unfinished ones included: how the bytes were split
        // must not change the body left behind.
        EXPECT_EQ(split.body, whole.body);
    }
}

// Requests one after another on one connection: each parsed from what the one before left.
TEST(RequestParser, NextRequestFromTheBytesLeft) {
    ConnectionData data;
    // All three requests arrive in one read. The first is delimited by its length, the second by
    // its last chunk and the third by its blank line; a mistake of one byte in any of them would
    // spoil the request after it.
    ASSERT_EQ(parse(data,
                    "POST /a?x=1 HTTP/1.1\r\nContent-Length: 3\r\nAuthorization: Basic dTpw\r\n\r\nabc"
                    "PUT /b HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nde\r\n0\r\n\r\n"
                    "GET /c HTTP/1.0\r\n\r\n"),
              ParseResult::Complete);
    EXPECT_EQ(data.url, "/a?x=1");
    EXPECT_EQ(data.body, "abc");
    // Clears the finished request but keeps the unread bytes. It has to come before each further
    // parseRequest(), which would otherwise answer AlreadyComplete.
    data.nextRequest();
    ASSERT_EQ(data.parseRequest(), ParseResult::Complete);
    EXPECT_EQ(data.url, "/b");
    EXPECT_EQ(data.body, "de");
    EXPECT_TRUE(data.queryParams.empty());
    EXPECT_FALSE(data.credentials.isSet()) << "credentials belong to their request";
    data.nextRequest();
    ASSERT_EQ(data.parseRequest(), ParseResult::Complete);
    EXPECT_EQ(data.url, "/c");
    EXPECT_EQ(data.version, "HTTP/1.0");
    data.nextRequest();
    // With nothing left in the buffer the connection simply waits for more; an empty buffer is not
    // a malformed head.
    EXPECT_EQ(data.parseRequest(), ParseResult::NeedMore);
}

TEST(RequestParser, WhetherTheClientKeepsTheConnection) {
    // The version sets the default and the Connection header overrides it: 1.1 stays open unless
    // "close" is listed, 1.0 closes unless "keep-alive" is given. The names match in any case and
    // anywhere in a list, as in "Upgrade, CLOSE".
    const std::pair<const char*, bool> cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nconnection: Upgrade, CLOSE\r\n\r\n", false},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.0\r\n\r\n", false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true},
        {"GET / HTTP/0.9\r\n\r\n", false},
    };
    for (const auto& [head, keeps] : cases) {
        ConnectionData data;
        ASSERT_EQ(parse(data, head), ParseResult::Complete) << head;
        EXPECT_EQ(data.clientKeepsAlive(), keeps) << head;
    }
}

// An Authorization value and the credentials it must give. When the value is not accepted, user
// and password must both stay empty.
struct AuthCase {
    const char* value;
    bool accepted;
    const char* user;
    const char* password;
};

// The decoded text is split at its first colon, so a password may contain colons but a user name
// may not: "a:b:c" gives user "a" and password "b:c". Either side may be empty, but text without a
// colon is not accepted. The scheme matches in any case and may be followed by several blanks.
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
        // A bad Authorization header does not make the request malformed: it still parses as
        // Complete, only without credentials.
        ASSERT_EQ(
            parse(data, std::string("GET /secret?a=1 HTTP/1.1\r\nAuthorization: ") + c.value + "\r\n\r\n"),
            ParseResult::Complete);
        EXPECT_EQ(data.credentials.user, c.user) << c.value;
        EXPECT_EQ(data.credentials.passw, c.password) << c.value;
        EXPECT_EQ(log.count("/secret?a=1 + malformed Authorization header"), c.accepted ? 0u : 1u) << c.value;
        // The value itself never reaches the log.
        const std::string value = c.value;
        // Skips the six characters of "Basic ". A value no longer than that has nothing after it
        // to look for, and an empty search string would be found in every line, so a control
        // character takes its place.
        const std::string secret = value.size() > 6 ? value.substr(6) : "\x01";
        for (const auto& line : log.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST(RequestParser, HeaderLineWithoutColonIsLoggedOncePerRequest) {
    ConnectionData data;
    QNTest::LogCapture log;
    // Header lines without a colon are skipped and parsing goes on, so "A" is still stored. Only
    // the first such line is logged, which keeps one request from filling the log.
    ASSERT_EQ(parse(data, "GET /n HTTP/1.1\r\nno colon here\r\nnor here\r\nA: 1\r\n\r\n"),
              ParseResult::Complete);
    EXPECT_EQ(log.count("/n + no colon here"), 1u);
    EXPECT_EQ(log.count("nor here"), 0u);
    EXPECT_EQ(data.headers.size(), 1u);
}

// A head has a bound of its own, far below the body's: the buffer never holds more than the bound
// and a little while no blank line has come, and a head over it is refused with 431.
TEST(RequestParser, HeadBound) {
    const size_t bound = QNLib::HttpServer::kMaxHeadBytes;
    const std::string line = "GET / HTTP/1.1\r\n";
    std::string head = line;
    while (head.size() + 20 < bound) head += "X-Pad: 0123456789\r\n";
    // Each padding line is 19 bytes and is added only while the head is more than 20 below the
    // bound. The head therefore ends at most 2 bytes below it, and these two bring it to the bound
    // at most.
    head += "\r\n";
    ConnectionData fits;
    EXPECT_EQ(parse(fits, head), ParseResult::Complete);

    ConnectionData endless;
    QNTest::LogCapture log;
    ParseResult result = ParseResult::NeedMore;
    size_t fed = 0;
    // Plays a client that never sends the blank line. Each round feeds at least one byte, so
    // either the parser refuses the head or the size check below fails; the loop cannot run
    // forever.
    while (result == ParseResult::NeedMore) {
        // Asked before every read, as the room limits how much may be read. Zero room while the
        // parser still wants more would leave the connection stuck, hence the check that follows.
        const size_t room = endless.prepareReadRoom();
        ASSERT_GT(room, 0u);
        ASSERT_LE(endless.buffer().size() + room, bound + 8);
        const std::string bytes = std::string(std::min<size_t>(room, 1000), 'a');
        // The request line goes in once, ahead of the first padding. Everything after it is one
        // header line that never ends.
        result = parse(endless, fed == 0 ? line + bytes : bytes);
        fed += bytes.size();
    }
    EXPECT_EQ(result, ParseResult::HeadTooLarge);
    EXPECT_EQ(endless.refusalStatus(), 431);
    // The storage itself must stay small too, not just the bytes in use: growing the buffer may
    // not reach twice the bound.
    EXPECT_LT(endless.buffer().storageSize(), 2 * bound);
    EXPECT_TRUE(log.contains("request head too large"));
}

TEST(ReplyHead, StatusesAndHeaders) {
    std::string out;
    // The function returns an error code, so false means success. Headers are written in the order
    // given.
    EXPECT_FALSE(ConnectionData::formatResponseHeader(
        200, {{"Content-Type", "text/html"}, {"Content-Length", "5"}}, out));
    EXPECT_EQ(out, "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\n");
    const std::pair<int, const char*> statuses[] = {{301, "301 Moved Permanently"},
                                                    {307, "307 Temporary Redirect"},
                                                    {400, "400 Bad Request"},
                                                    {401, "401 Authorization Required"},
                                                    {404, "404 Not Found"},
                                                    {413, "413 Content Too Large"},
                                                    {431, "431 Request Header Fields Too Large"},
                                                    {501, "501 Not Implemented"},
                                                    {503, "503 Service Unavailable"}};
    for (const auto& [status, text] : statuses) {
        // The same string serves every round, and each head must replace the one before it rather
        // than follow it.
        EXPECT_FALSE(ConnectionData::formatResponseHeader(status, {}, out));
        EXPECT_EQ(out, std::string("HTTP/1.1 ") + text + "\r\n\r\n");
    }
    // A status without a known text, here 500, gives EINVAL and leaves only the start of a status
    // line in the string. A caller must check the result before sending it.
    EXPECT_EQ(ConnectionData::formatResponseHeader(500, {}, out).value(), EINVAL);
    EXPECT_EQ(out, "HTTP/1.1 ");
}

TEST(SendQueue, OneCopyPerCall) {
    ConnectionData data;
    std::string a = "abc";
    std::string b = "defg";
    // The two pieces of one call become a single queue entry of 3 + 4 = 7 bytes.
    data.addSendBuffers({boost::asio::buffer(a), boost::asio::buffer(b)});
    // A call whose buffers are all empty adds no entry, so the count below stays at 1.
    data.addSendBuffers({boost::asio::const_buffer(), boost::asio::const_buffer()});
    ASSERT_EQ(data.sendBufferCount(), 1u);
    // Asio buffers only point at memory they do not own. Changing the source after the call shows
    // that the queue holds its own copy, so a caller may reuse its strings while the send is
    // pending.
    a = "xxx";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.firstSendBuffer().data()), 7), "abcdefg");
    EXPECT_EQ(data.firstSendBufferSize(), 7);
    data.popFirstSendBuffer();
    // An empty queue answers -1, so the size is signed and must be checked before it is used as a
    // length.
    EXPECT_EQ(data.firstSendBufferSize(), -1);
}

}  // namespace
