// The reply parser against replies of every framing, bad input among them; each reply is also fed
// byte by byte and in uneven pieces, which must give the same result as feeding it whole.
#include "QNLib/Network/Client/UrlLoader/HttpLoaderParser.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "QNLib/Network/Client/UrlLoader/HttpAuthentication.h"

namespace {

using QNLib::Network::Client::HttpLoaderParser;
using QNLib::Util::CircularBuffer;

constexpr size_t kReceiveMax = 16 * 1024 * 1024;

// What the loader and its delegate see of one reply.
struct Outcome {
    int error = 0;
    bool headersComplete = false;
    bool chunked = false;
    bool multipart = false;
    uint64_t expectedLength = 0;
    bool complete = false;  // expectedLength reached by the response data
    bool completeAtClose = false;
    int status = 0;
    std::string boundary;
    std::map<std::string, std::string> headers;
    std::vector<std::string> headerLines;
    std::string responseData;

    bool operator==(const Outcome&) const = default;
};

// Feeds the reply in pieces of the given sizes (the rest in one piece) the way the loader does:
// append each read to the receive buffer, parse while the header block is open or the reply is
// chunked, stop on an error.
Outcome feed(HttpLoaderParser& parser, const std::string& reply, const std::vector<size_t>& pieces = {}) {
    CircularBuffer receive(kReceiveMax, HttpLoaderParser::kMinFreeSize);
    Outcome out;
    uint64_t bodyBytes = 0;
    size_t pos = 0;
    size_t piece = 0;
    while (pos < reply.size()) {
        size_t n = piece < pieces.size() ? pieces[piece++] : reply.size() - pos;
        n = std::min(std::max<size_t>(n, 1), reply.size() - pos);
        EXPECT_EQ(receive.append(reply.data() + pos, n), 0);
        pos += n;
        if (!parser.areResponseHeadersComplete() || parser.isChunked()) {
            out.error = parser.parse(receive);
            if (out.error != 0) break;
        }
    }
    out.headersComplete = parser.areResponseHeadersComplete();
    out.chunked = parser.isChunked();
    out.multipart = parser.isMultipart();
    out.expectedLength = parser.getExpectedLength();
    out.status = parser.getStatusCode();
    out.boundary = parser.getBoundary();
    out.headers = parser.getHeaders();
    out.headerLines = parser.getHeaderLines();
    const CircularBuffer& data = parser.isChunked() ? parser.getBody() : receive;
    // After a failure the loader drops the data; how much had arrived is no part of the result.
    if (out.error == 0) out.responseData = data.toString();
    out.complete = out.expectedLength != 0 && data.size() >= out.expectedLength;
    if (parser.isChunked()) {
        bodyBytes = data.size() - std::min<size_t>(data.size(), parser.getHeaderLength());
    } else if (!parser.isMultipart()) {
        bodyBytes = data.size() - std::min<size_t>(data.size(), parser.getHeaderLength());
    } else {
        bodyBytes = data.size();
    }
    out.completeAtClose = parser.isCompleteAtClose(bodyBytes);
    return out;
}

Outcome feedWhole(const std::string& reply) {
    HttpLoaderParser parser;
    return feed(parser, reply);
}

Outcome feedBytewise(const std::string& reply) {
    HttpLoaderParser parser;
    return feed(parser, reply, std::vector<size_t>(reply.size(), 1));
}

Outcome feedUneven(const std::string& reply) {
    HttpLoaderParser parser;
    std::vector<size_t> pieces;
    for (size_t i = 0, n = 2; i < reply.size(); i += n, n = n * 3 % 17 + 1) pieces.push_back(n);
    return feed(parser, reply, pieces);
}

const std::string kStatus = "HTTP/1.1 200 OK\r\n";
const std::string kChunkedHead = kStatus + "Transfer-Encoding: chunked\r\n\r\n";

enum class Framing { Open, Complete, Failed };

struct ReplyCase {
    const char* name;
    std::string reply;
    Framing framing;           // Open: only the peer's close ends it
    bool completeAtClose;      // whether a close after these bytes leaves a whole reply
    std::string responseData;  // "" to skip the check
    int error = 0;
};

class ReplyCases : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCases, FramesReplyTheSameInAnyPieces) {
    const ReplyCase& c = GetParam();
    const Outcome whole = feedWhole(c.reply);
    EXPECT_EQ(whole.error, c.error);
    EXPECT_EQ(whole.complete, c.framing == Framing::Complete);
    EXPECT_EQ(whole.completeAtClose, c.completeAtClose);
    if (!c.responseData.empty()) {
        EXPECT_EQ(whole.responseData, c.responseData);
    }
    EXPECT_EQ(feedBytewise(c.reply), whole);
    EXPECT_EQ(feedUneven(c.reply), whole);
}

const std::string kHello = "HTTP/1.1 200 Fine\r\nContent-Length: 5\r\n\r\nhello";  // 40-byte header block

INSTANTIATE_TEST_SUITE_P(
    Parser, ReplyCases,
    testing::Values(
        ReplyCase{"ContentLength", kHello, Framing::Complete, true, kHello},
        ReplyCase{"ContentLengthShortBody", kHello.substr(0, 44), Framing::Open, false, ""},
        ReplyCase{"CloseDelimited", kStatus + "\r\nall until the close", Framing::Open, true, ""},
        ReplyCase{"ZeroContentLength", kStatus + "Content-Length: 0\r\n\r\n", Framing::Open, true, ""},
        ReplyCase{"OneChunk", kChunkedHead + "5\r\nhello\r\n0\r\n\r\n", Framing::Complete, true,
                  kChunkedHead + "hello"},
        ReplyCase{
            "ManyChunksExtensionsTrailers",
            kChunkedHead + "3;name=value\r\nabc\r\n1\nd\r\nA\r\n0123456789\r\n0\r\nX-Trailer: t\r\n\r\n",
            Framing::Complete, true, kChunkedHead + "abcd0123456789"},
        ReplyCase{"BlankLinesAfterChunkedHeaderKept", kChunkedHead + "\r\n\r\n2\r\nok\r\n0\r\n",
                  Framing::Complete, true, kChunkedHead + "\r\n\r\nok"},
        ReplyCase{"UpperCaseChunked", kStatus + "TRANSFER-ENCODING: CHUNKED\r\n\r\n2\r\nok\r\n0\r\n",
                  Framing::Complete, true, ""},
        ReplyCase{"ChunkedAfterAnotherCodingIsNotChunked",
                  kStatus + "Transfer-Encoding: gzip, chunked\r\n\r\n2\r\nok\r\n0\r\n", Framing::Open, true,
                  ""},
        ReplyCase{"ChunkedWithoutLastChunk", kChunkedHead + "5\r\nhello\r\n", Framing::Open, false, ""},
        ReplyCase{"ChunkCutShort", kChunkedHead + "5\r\nhel", Framing::Open, false, ""},
        // The 2 bytes after chunk data are not examined: a reply without them loses 2 bytes of
        // framing, never reads outside the data.
        ReplyCase{"ChunkDataWithoutCrLf", kChunkedHead + "5\r\nhelloXY0\r\n\r\n", Framing::Complete, true,
                  kChunkedHead + "hello"},
        ReplyCase{"ChunkSizeLineWithoutHexDigits", kChunkedHead + "zz\r\n", Framing::Failed, false, "",
                  HttpLoaderParser::kErrBadChunkSize},
        ReplyCase{"StrayBlankLineBetweenChunks", kChunkedHead + "2\r\nok\r\n\r\n0\r\n\r\n", Framing::Failed,
                  false, "", HttpLoaderParser::kErrBadChunkSize},
        ReplyCase{"ChunkSizeBeyond64Bits", kChunkedHead + "123456789abcdef0123456789\r\n", Framing::Failed,
                  false, "", HttpLoaderParser::kErrBodyTooLarge},
        ReplyCase{"ChunkAboveBodyLimit", kChunkedHead + "1000000\r\n", Framing::Failed, false, "",
                  HttpLoaderParser::kErrBodyTooLarge},
        ReplyCase{"MultipartQuotedBoundary",
                  kStatus + "Content-Type: multipart/x-mixed-replace; boundary=\"frame\"\r\n\r\n--frame\r\n",
                  Framing::Open, true, "--frame\r\n"},
        // RFC 2046 bounds a boundary at 70 characters.
        ReplyCase{"MultipartBoundaryOfSeventy",
                  kStatus + "Content-Type: multipart/x-mixed-replace; boundary=" + std::string(70, 'b') +
                      "\r\n\r\n",
                  Framing::Open, true, ""},
        ReplyCase{"MultipartBoundaryOfSeventyOne",
                  kStatus + "Content-Type: multipart/x-mixed-replace; boundary=" + std::string(71, 'b') +
                      "\r\n\r\n",
                  Framing::Failed, false, "", HttpLoaderParser::kErrBadBoundary},
        ReplyCase{"Rtsp", "RTSP/1.0 200 OK\r\nCSeq: 1\r\n\r\n", Framing::Complete, true, ""},
        ReplyCase{"Raw", "\xff\xd8 raw picture bytes", Framing::Open, true, "\xff\xd8 raw picture bytes"},
        ReplyCase{"ShortRaw", "ok", Framing::Open, true, "ok"},
        ReplyCase{"HeaderBlockNeverEnds", kStatus + "Content-Length: 5\r\nX-Long: aaaa", Framing::Open, false,
                  ""},
        ReplyCase{"NulInHeaderBlock", kStatus + std::string("X-A: a\0b\r\n\r\n", 12), Framing::Failed, false,
                  "", HttpLoaderParser::kErrBadHeader},
        ReplyCase{"NulInBodyIsData", kStatus + "Content-Length: 3\r\n\r\n" + std::string("a\0b", 3),
                  Framing::Complete, true, ""},
        ReplyCase{"LoneCarriageReturns", "HTTP/1.1 200 OK\rContent-Length: 2\r\rhi", Framing::Complete, true,
                  ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpLoaderParser, KeepsStatusFieldsAndLinesInOrder) {
    const std::string reply =
        "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
        "content-length: 2\r\nWWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"\r\nX-Empty:\r\n\r\nno";
    const Outcome o = feedWhole(reply);
    EXPECT_EQ(o.status, 401);
    EXPECT_EQ(o.headerLines,
              (std::vector<std::string>{"WWW-Authenticate: Basic realm=\"cam\"", "content-length: 2",
                                        "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"", "X-Empty:"}));
    // Field names keep their letter case; the later of two fields wins; a field without a value
    // is no field.
    EXPECT_EQ(o.headers,
              (std::map<std::string, std::string>{{"WWW-Authenticate", "Digest realm=\"cam\", nonce=\"n\""},
                                                  {"content-length", "2"}}));
    EXPECT_TRUE(o.complete);
    EXPECT_EQ(QNLib::Network::Client::selectAuthChallenge(o.headerLines),
              "WWW-Authenticate: Digest realm=\"cam\", nonce=\"n\"");
}

TEST(HttpLoaderParser, ContentLengthValues) {
    struct Case {
        const char* fields;
        uint64_t contentLength;
        uint64_t expectedLength;  // the header block is 17 bytes plus the fields plus 2
    } cases[] = {
        {"Content-Length: -1\r\n", 0, 0},
        {"Content-Length: 12abc\r\n", 12, 17 + 23 + 2 + 12},
        {"Content-Length: 123456789012345678901234567890\r\n", UINT64_MAX, UINT64_MAX},
        {"Content-Length: 18446744073709551615\r\n", UINT64_MAX, UINT64_MAX},
        {"Content-Length: 5\r\nContent-Length: 3\r\n", 3, 17 + 38 + 2 + 3},
    };
    for (const auto& c : cases) {
        HttpLoaderParser parser;
        CircularBuffer receive(kReceiveMax, HttpLoaderParser::kMinFreeSize);
        const std::string reply = kStatus + c.fields + "\r\n";
        ASSERT_EQ(receive.append(reply.data(), reply.size()), 0);
        ASSERT_EQ(parser.parse(receive), 0) << c.fields;
        EXPECT_TRUE(parser.hasContentLength()) << c.fields;
        EXPECT_EQ(parser.getContentLength(), c.contentLength) << c.fields;
        EXPECT_EQ(parser.getExpectedLength(), c.expectedLength) << c.fields;
    }
}

TEST(HttpLoaderParser, MultipartBoundaryForms) {
    struct Case {
        const char* contentType;
        const char* boundary;
    } cases[] = {
        {"multipart/x-mixed-replace; boundary=\"frame\"", "frame"},
        {"Multipart/Mixed;BOUNDARY='Frame'", "Frame"},
        {"multipart/x-mixed-replace; boundary=", ""},
        {"multipart/x-mixed-replace; boundary=\"\"", ""},
        {"multipart/x-mixed-replace; boundary=\"", ""},
        {"multipart/x-mixed-replace; boundary=; boundary=b2", "b2"},
    };
    for (const auto& c : cases) {
        const Outcome o =
            feedWhole(kStatus + "Content-Type: " + c.contentType + "\r\nContent-Length: 9\r\n\r\n--");
        EXPECT_TRUE(o.multipart) << c.contentType;
        EXPECT_EQ(o.boundary, c.boundary) << c.contentType;
        // A multipart stream ends with the close, whatever its length field says.
        EXPECT_EQ(o.expectedLength, 0u) << c.contentType;
        EXPECT_EQ(o.responseData, "--") << c.contentType;
    }
}

TEST(HttpLoaderParser, RtspAnswerNeedsTenBytes) {
    HttpLoaderParser parser;
    CircularBuffer receive(kReceiveMax, HttpLoaderParser::kMinFreeSize);
    ASSERT_EQ(receive.append("RTSP/1.0 ", 9), 0);
    ASSERT_EQ(parser.parse(receive), 0);
    EXPECT_FALSE(parser.areResponseHeadersComplete());
    ASSERT_EQ(receive.append("2", 1), 0);
    ASSERT_EQ(parser.parse(receive), 0);
    EXPECT_TRUE(parser.areResponseHeadersComplete());
    EXPECT_EQ(parser.getExpectedLength(), 8u);
}

TEST(HttpLoaderParser, ChunkedBodyPastOneMebibyteLoads) {
    const std::string chunk(64 * 1024, 'j');
    std::string reply = kChunkedHead;
    std::string expected = kChunkedHead;
    for (int i = 0; i < 48; ++i) {  // 3 MiB
        reply += "10000\r\n" + chunk + "\r\n";
        expected += chunk;
    }
    reply += "0\r\n\r\n";
    HttpLoaderParser parser;
    const Outcome o = feed(parser, reply, std::vector<size_t>(reply.size() / 4096 + 1, 4096));
    EXPECT_EQ(o.error, 0);
    EXPECT_TRUE(o.complete);
    EXPECT_TRUE(o.responseData == expected);
}

TEST(HttpLoaderParser, BodyLimitFailsAtTheSizeLine) {
    // The chunk that would take the body past 16 MiB fails as soon as its size is known, before
    // its data arrive; the failure stays until reset.
    HttpLoaderParser parser;
    CircularBuffer receive(kReceiveMax, HttpLoaderParser::kMinFreeSize);
    const std::string head = kChunkedHead + "FFFFFF\r\n";
    ASSERT_EQ(receive.append(head.data(), head.size()), 0);
    EXPECT_EQ(parser.parse(receive), HttpLoaderParser::kErrBodyTooLarge);
    EXPECT_TRUE(parser.isFailed());
    EXPECT_EQ(parser.parse(receive), HttpLoaderParser::kErrBodyTooLarge);
    EXPECT_FALSE(parser.isCompleteAtClose(0));
    parser.reset();
    EXPECT_FALSE(parser.isFailed());
}

TEST(HttpLoaderParser, ResetForgetsTheRefusedReply) {
    HttpLoaderParser parser;
    const Outcome refused =
        feed(parser,
             "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"r\", nonce=\"n\"\r\n"
             "Transfer-Encoding: chunked\r\n\r\n3\r\nno!\r\n0\r\n\r\n");
    ASSERT_EQ(refused.status, 401);
    ASSERT_TRUE(refused.complete);
    parser.reset();
    const Outcome second = feed(parser, kHello);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.headers, (std::map<std::string, std::string>{{"Content-Length", "5"}}));
    EXPECT_EQ(second.headerLines, std::vector<std::string>{"Content-Length: 5"});
    EXPECT_FALSE(second.chunked);
    EXPECT_EQ(second, feedWhole(kHello));
}

TEST(HttpLoaderParser, EndlessHeaderBlockWaitsUntilTheReceiveBufferIsFull) {
    // The parser never gives up on a header block; the 16 MiB receive buffer ends it when a read
    // no longer fits, and the parse of every read before that stays clean.
    HttpLoaderParser parser;
    CircularBuffer receive(kReceiveMax, HttpLoaderParser::kMinFreeSize);
    ASSERT_EQ(receive.append(kStatus.data(), kStatus.size()), 0);
    const std::string line = "X-Filler: " + std::string(4084, 'f') + "\r\n";  // 4096 bytes
    int rc = 0;
    while ((rc = receive.append(line.data(), line.size())) == 0) ASSERT_EQ(parser.parse(receive), 0);
    EXPECT_LT(rc, 0);
    EXPECT_FALSE(parser.areResponseHeadersComplete());
    EXPECT_FALSE(parser.isCompleteAtClose(0));
    EXPECT_GT(receive.size(), kReceiveMax - line.size());
}

TEST(HttpLoaderParser, FindLineEnd) {
    CircularBuffer buffer(1024, 0);
    EXPECT_FALSE(HttpLoaderParser::findLineEnd(buffer));
    ASSERT_EQ(buffer.append("ab\ncd\r", 6), 0);
    EXPECT_EQ(HttpLoaderParser::findLineEnd(buffer), 2u);
    buffer.consume(3);
    EXPECT_EQ(HttpLoaderParser::findLineEnd(buffer), 2u);
}

}  // namespace
