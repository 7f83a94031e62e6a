// The responder's replies and media streams, byte for byte, as the connection receives them; the
// stream is also read back by the system's own stream reader. The handlers' base refusals and the
// shared JSON escaping sit here too: both are what a reply's bytes are made of.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/CRUD/BaseCrud.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "QNLib/Util/JsonEscape.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/RecordingConnection.h"

namespace {

using QNLib::HttpServer::HeaderList;
using QNLib::HttpServer::Responder;
namespace pt = boost::property_tree;

constexpr const char* kExpires = "Sun, 16 Oct 2011 12:00:00 GMT";
const std::string kTimeText = "2015-01-02T03:04:05.500Z";

struct Sent {
    std::shared_ptr<QNTest::RecordingConnection> connection = std::make_shared<QNTest::RecordingConnection>();
    std::shared_ptr<Responder> responder = std::make_shared<Responder>(connection);
};

std::string bytesOf(const QNLib::VideoSample& sample) {
    return std::string(reinterpret_cast<const char*>(sample.getData()),
                       static_cast<size_t>(sample.getSize()));
}

QNLib::AutoVideoSample stamped(QNLib::AutoVideoSample sample) {
    sample->setTime(QNLib::Util::parse3339(kTimeText));
    return sample;
}

QNLib::H264MediaType h264Type() {
    QNLib::H264MediaType type;
    type.width = 640;
    type.height = 480;
    type.sprop1 = {0x67, 0x42, 0xC0, 0x1E, 0xD9, 0x00, 0xA0};
    type.sprop2 = {0x68, 0xCE, 0x3C, 0x80};
    return type;
}

QNLib::AutoVideoSample h264Sample(size_t size, uint32_t sequence) {
    std::vector<uint8_t> unit(size, 0x5A);
    unit[0] = 0x65;
    auto sample = QNLib::createH264Sample(unit.data(), unit.size(), QNLib::MediaType::createH264(h264Type()));
    sample->setSequence(sequence);
    return stamped(sample);
}

QNLib::AutoVideoSample audioSample(size_t size) {
    return stamped(QNLib::VideoSample::create(QNLib::stAudio, 0, 0, std::vector<uint8_t>(size, 0x11)));
}

std::string partHead(const std::string& type, size_t length) {
    return "\r\n--myboundary\r\nContent-Type: " + type + "\r\nContent-Length: " + std::to_string(length) +
           "\r\n\r\n";
}

struct ReplyCase {
    const char* name;
    std::function<void(Responder&)> send;
    int status;
    HeaderList headers;
    std::string body;
};

const std::string kErrorBody =
    "{\n    \"success\": \"false\",\n    \"message\": \"could not get resource\"\n}\n";
const std::string kUnauthorizedBody =
    "<HTML><HEAD><TITLE>Access Denied</TITLE></HEAD><BODY><H1>401 Unauthorized.</H1></BODY></HTML>";
const std::string kNotFoundBody =
    "<HTML><HEAD><TITLE>Not Found</TITLE></HEAD><BODY><H1>Not Found</H1><p>The file is not "
    "found</p></BODY></HTML>";
const std::string kPicture(1000, 'p');

std::string movedPage(const std::string& shown) {
    return "<HTML><HEAD><TITLE>Moved</TITLE></HEAD><BODY><H1>Moved</H1><p>This page has been moved to <a "
           "href=\"" +
           shown + "\">" + shown + "</a>.</p></BODY></HTML>";
}

HeaderList noCache() {
    return {{"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}, {"Expires", kExpires}};
}

HeaderList concat(HeaderList a, const HeaderList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class ReplyCases : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCases, HandsTheConnectionOneExactReplyAndCloses) {
    const ReplyCase& c = GetParam();
    Sent sent;
    c.send(*sent.responder);
    EXPECT_EQ(sent.connection->headCount, 1);
    EXPECT_EQ(sent.connection->status, c.status);
    EXPECT_EQ(sent.connection->headers, c.headers);
    EXPECT_EQ(sent.connection->body, c.body);
    EXPECT_TRUE(sent.connection->closed);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyCases,
    testing::Values(
        ReplyCase{"ErrorEnvelope",
                  [](Responder& r) { r.sendError("could not get resource"); },
                  200,
                  {{"Content-Type", "application/json"}, {"Content-Length", "68"}},
                  kErrorBody},
        ReplyCase{
            "SuccessWithExtrasInKeyOrderAndNesting",
            [](Responder& r) {
                r.sendSuccess("saved", {{"id", "7"}, {"a.b", "x"}});
            },
            200,
            {{"Content-Type", "application/json"}, {"Content-Length", "100"}},
            "{\n    \"success\": \"true\",\n    \"message\": \"saved\",\n    \"a\": {\n        \"b\": \"x\"\n"
            "    },\n    \"id\": \"7\"\n}\n"},
        ReplyCase{"ReadyJsonText",
                  [](Responder& r) { r.sendJsonString("{\"start\":\"x\"}"); },
                  200,
                  {{"Content-Type", "application/json"}, {"Content-Length", "13"}},
                  "{\"start\":\"x\"}"},
        ReplyCase{"Unauthorized",
                  [](Responder& r) { r.sendUnauthorized("Vistrel"); },
                  401,
                  {{"WWW-Authenticate", "Basic realm=\"Vistrel\""},
                   {"Content-Type", "text/html"},
                   {"Content-Length", "93"}},
                  kUnauthorizedBody},
        ReplyCase{"ForbiddenWithoutAChallenge",
                  [](Responder& r) { r.sendForbidden(); },
                  403,
                  {{"Content-Type", "text/html"}, {"Content-Length", "86"}},
                  "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden.</H1></BODY></HTML>"},
        ReplyCase{"NotFoundHasNoHeaders", [](Responder& r) { r.sendNotFound(); }, 404, {}, kNotFoundBody},
        ReplyCase{"RedirectSendsFourHeadersLocationFirst", [](Responder& r) { r.sendRedirect("/qn/"); }, 307,
                  concat({{"Location", "/qn/"}}, noCache()), movedPage("/qn/")},
        ReplyCase{
            "RedirectKeepsGivenHeadersFirstAndEscapesThePage",
            [](Responder& r) {
                r.sendRedirect("https://h:8443/a?x=1&y=\"><script>'", {{"Access-Control-Allow-Origin", "*"}});
            },
            307,
            concat({{"Access-Control-Allow-Origin", "*"},
                    {"Location", "https://h:8443/a?x=1&y=\"><script>'"}},
                   noCache()),
            movedPage("https://h:8443/a?x=1&amp;y=&quot;&gt;&lt;script&gt;&#39;")},
        ReplyCase{
            "JpegWithoutNameHasFiveHeaders",
            [](Responder& r) { r.sendJpeg(reinterpret_cast<const uint8_t*>(kPicture.data()), 1000, ""); },
            200, concat(noCache(), {{"Content-Type", "image/jpeg"}, {"Content-Length", "1000"}}), kPicture},
        ReplyCase{"JpegWithNameIsAnAttachment",
                  [](Responder& r) {
                      r.sendJpeg(reinterpret_cast<const uint8_t*>(kPicture.data()), 1000, "cam1.jpg");
                  },
                  200,
                  concat(noCache(), {{"Content-Type", "image/jpeg"},
                                     {"Content-Length", "1000"},
                                     {"Content-Disposition", "attachment; filename=cam1.jpg"}}),
                  kPicture},
        ReplyCase{"Data",
                  [](Responder& r) { r.sendData("text/css", "a{}", 3); },
                  200,
                  {{"Content-Type", "text/css"}, {"Content-Length", "3"}},
                  "a{}"},
        ReplyCase{"EmptyJpegIsThePlaceholderPicture", [](Responder& r) { r.sendEmptyJpeg(); }, 200,
                  concat(noCache(), {{"Content-Type", "image/jpeg"}, {"Content-Length", "326"}}),
                  bytesOf(*QNLib::createEmptyImageSample())}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Responder, JsonTextsAreEscapedAndReadBack) {
    const std::string message = "front \"door\"\n/ \\ \t\x01 caf\xC3\xA9";
    Sent sent;
    sent.responder->sendError(message);
    std::istringstream in(sent.connection->body);
    pt::ptree tree;
    pt::read_json(in, tree);
    EXPECT_EQ(tree.get<std::string>("message"), message);
    EXPECT_NE(sent.connection->body.find(R"("front \"door\"\n\/ \\ \t\u0001 caf)"), std::string::npos)
        << sent.connection->body;
}

TEST(Responder, ATreeTheWriterCannotWriteThrowsAndSendsNothing) {
    Sent sent;
    EXPECT_THROW(sent.responder->sendSuccess("x", {{"a", "1"}, {"a.b", "2"}}), pt::json_parser_error);
    EXPECT_EQ(sent.connection->headCount, 0);
    EXPECT_TRUE(sent.connection->body.empty());
}

TEST(Responder, ReturnsTheConnectionsErrorUnchanged) {
    Sent sent;
    sent.connection->result = make_error_code(boost::asio::error::broken_pipe);
    EXPECT_EQ(sent.responder->sendError("x"), sent.connection->result);
    EXPECT_EQ(sent.responder->sendChunk("abc"), sent.connection->result);
    EXPECT_EQ(sent.responder->writeSample(h264Sample(10, 1).get()), sent.connection->result);
}

// The escaping that hand-written bodies use is the property-tree writer's, byte for byte.
TEST(JsonEscape, MatchesThePropertyTreeWriterForEveryByte) {
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    for (int c = 0; c < 256; ++c) {
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(QNLib::Util::jsonEscape(one), pt::json_parser::create_escapes(one)) << "byte " << c;
    }
    EXPECT_EQ(QNLib::Util::jsonEscape(all), pt::json_parser::create_escapes(all));
    EXPECT_EQ(QNLib::Util::jsonEscape("Front door 2 (H.264, 640x480)"), "Front door 2 (H.264, 640x480)");
    EXPECT_EQ(QNLib::Util::jsonQuoted("a\"b"), "\"a\\\"b\"");
    // Kept, "/" is the one byte that differs.
    std::string keptSlash = pt::json_parser::create_escapes(all);
    keptSlash.replace(keptSlash.find("\\/"), 2, "/");
    EXPECT_EQ(QNLib::Util::jsonEscape(all, QNLib::Util::JsonSlash::Keep), keptSlash);
    EXPECT_EQ(QNLib::Util::jsonEscape("rtsp://h/a", QNLib::Util::JsonSlash::Keep), "rtsp://h/a");
}

TEST(ResponderStream, HeadIsTheExact162Bytes) {
    Sent sent;
    sent.responder->startMultipart();
    EXPECT_EQ(sent.connection->body,
              "HTTP/1.0 200 OK\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nExpires: Sun, 16 Oct 2011 "
              "12:00:00 GMT\r\nContent-Type: multipart/x-mixed-replace; boundary=myboundary\r\n");
    EXPECT_EQ(sent.connection->body.size(), 162u);
    EXPECT_EQ(sent.connection->headCount, 0);
    EXPECT_FALSE(sent.connection->closed);
}

TEST(ResponderStream, H264StreamHeaderPart) {
    Sent sent;
    sent.responder->writeH264StreamHeader(h264Type());
    const std::string lines =
        "X-MediaType: H264\r\nX-Width: 640\r\nX-Height: 480\r\nX-SPS: Z0LAHtkAoA==\r\nX-PPS: aM48gA==\r\n"
        "X-Profile: QsAe\r\nX-Sign: QNNVR\r\n";
    EXPECT_EQ(sent.connection->body, partHead("text/plain", lines.size()) + lines);
    ASSERT_EQ(sent.connection->chunks.size(), 1u);  // one part, one call
}

TEST(ResponderStream, JpegPartCarriesTheTimeInACommentSegment) {
    std::vector<uint8_t> picture(1000);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>(i * 7);
    picture[0] = 0xFF;
    picture[1] = 0xD8;
    const auto sample = stamped(QNLib::VideoSample::create(QNLib::stJPEG, 8, 8, picture));
    Sent sent;
    ASSERT_FALSE(sent.responder->writeSample(sample.get()));
    const std::string expected = partHead("image/jpeg", 1032) + std::string("\xFF\xD8\xFF\xFE\x00\x1E", 6) +
                                 "QNTI" + kTimeText + std::string(picture.begin() + 2, picture.end());
    EXPECT_EQ(sent.connection->body, expected);
}

TEST(ResponderStream, H264PartHasTheCountedInfoPrefix) {
    const auto sample = h264Sample(5000, 1234);
    Sent sent;
    ASSERT_FALSE(sent.responder->writeSample(sample.get()));
    const std::string info = kTimeText + " " + std::to_string(sample->getCrc32()) + " 1234";
    ASSERT_NE(sample->getCrc32(), 0u);
    const std::string prefix = "X-H264-Sample: " + std::to_string(info.size()) + " 0005000 " + info + " ";
    const std::string& body = sent.connection->body;
    EXPECT_EQ(body, partHead("application/octet-stream", prefix.size() + 5000) + prefix + bytesOf(*sample));
    // Where the readers take the fields, counted from the start of the part's body.
    const std::string part = body.substr(partHead("application/octet-stream", prefix.size() + 5000).size());
    EXPECT_EQ(part.substr(15, 2), std::to_string(info.size()));
    EXPECT_EQ(part.substr(18, 7), "0005000");
    EXPECT_EQ(part.substr(26, info.size()), info);
}

TEST(ResponderStream, AudioPartHasTheCountedTimePrefix) {
    const auto sample = audioSample(320);
    Sent sent;
    ASSERT_FALSE(sent.responder->writeSample(sample.get()));
    const std::string prefix = "X-Audio-Basic-Sample: 24 0000320 " + kTimeText + " ";
    EXPECT_EQ(sent.connection->body,
              partHead("application/octet-stream", prefix.size() + 320) + prefix + std::string(320, '\x11'));
    EXPECT_EQ(prefix.substr(22, 2), "24");
    EXPECT_EQ(prefix.substr(25, 7), "0000320");
    EXPECT_EQ(prefix.substr(33, 24), kTimeText);
}

TEST(ResponderStream, SamplesItCannotCarryWriteNothingAndFail) {
    std::vector<QNLib::AutoVideoSample> samples = {
        QNLib::AutoVideoSample(),
        QNLib::VideoSample::create(QNLib::stRGB24, 2, 2, std::vector<uint8_t>(12)),
        QNLib::VideoSample::create(QNLib::stPNG, 2, 2, std::vector<uint8_t>(40)),
        QNLib::VideoSample::create(QNLib::stJPEG, 2, 2, std::vector<uint8_t>(1, 0xFF)),
        h264Sample(10'000'000, 1),  // its count would not fit the seven digits readers take
    };
    for (const auto& sample : samples) {
        Sent sent;
        EXPECT_EQ(sent.responder->writeSample(sample.get()), boost::system::errc::invalid_argument);
        EXPECT_TRUE(sent.connection->body.empty());
    }
    Sent sent;
    QNLib::H264MediaType shortSps = h264Type();
    shortSps.sprop1.resize(3);
    EXPECT_EQ(sent.responder->writeH264StreamHeader(shortSps), boost::system::errc::invalid_argument);
    EXPECT_TRUE(sent.connection->body.empty());
}

// The stream as the streamers write it, read back by the system's own stream reader.
TEST(ResponderStream, OwnStreamReaderReadsEveryPartBack) {
    Sent sent;
    Responder& r = *sent.responder;
    const auto jpeg = stamped(QNLib::createEmptyImageSample());
    const auto h264 = h264Sample(3000, 9);
    const auto audio = audioSample(160);
    r.startMultipart();
    r.writeH264StreamHeader(h264Type());
    r.writeSample(jpeg.get());
    r.writeSample(h264.get());
    r.writeSample(audio.get());
    const std::string& stream = sent.connection->body;
    EXPECT_EQ(stream.find("--myboundary--"), std::string::npos);

    const auto* bytes = reinterpret_cast<const uint8_t*>(stream.data());
    std::string boundary;
    const QNLib::MediaTypePtr type =
        QNLib::Network::InputStreams::readStreamHead(bytes, stream.size(), boundary);
    ASSERT_TRUE(type);
    EXPECT_TRUE(type->getH264() && *type->getH264() == h264Type());
    EXPECT_EQ(boundary, "myboundary");

    QNLib::Network::InputStreams::PartReaderState state;
    state.boundary = boundary;
    size_t at = stream.find("\r\n--myboundary");
    std::vector<QNLib::AutoVideoSample> read;
    while (at < stream.size()) {
        const auto part = QNLib::Network::InputStreams::readPart(bytes + at, stream.size() - at, state);
        ASSERT_EQ(part.status, QNLib::Network::InputStreams::PartStatus::Part) << "at byte " << at;
        if (part.sample) read.push_back(part.sample);
        at += part.consumed;
    }
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0]->sampleType(), QNLib::stJPEG);
    EXPECT_EQ(read[1]->sampleType(), QNLib::stH264);
    EXPECT_EQ(bytesOf(*read[1]), bytesOf(*h264));
    EXPECT_EQ(read[1]->getSequence(), 9u);
    EXPECT_EQ(read[2]->sampleType(), QNLib::stAudio);
    EXPECT_EQ(bytesOf(*read[2]), bytesOf(*audio));
    for (const auto& sample : read) EXPECT_EQ(QNLib::Util::Time::fromSample(*sample).to3339Z(), kTimeText);
}

// Handlers refuse what they do not override with these exact envelopes.
TEST(BaseCrud, RefusesEveryOperationWithItsFixedError) {
    QNLib::HttpServer::BaseCrud handler;
    const QNLib::HttpServer::Request request;
    const std::vector<std::pair<std::function<void(const std::shared_ptr<Responder>&)>, std::string>> cases =
        {
            {[&](const auto& r) { handler.list(request, r); }, "could not list resources"},
            {[&](const auto& r) { handler.create(request, r); }, "could not create resource"},
            {[&](const auto& r) { handler.get(request, r, "1"); }, "could not get resource"},
            {[&](const auto& r) { handler.update(request, r, "1"); }, "could not update resource"},
            {[&](const auto& r) { handler.remove(request, r, "1"); }, "could not delete resource"},
        };
    for (const auto& [call, message] : cases) {
        Sent sent;
        call(sent.responder);
        const std::string body = "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
        EXPECT_EQ(sent.connection->status, 200);
        EXPECT_EQ(sent.connection->body, body);
        EXPECT_EQ(sent.connection->headers, Responder::makeJsonHeaders(body.size()));
    }
}

}  // namespace
