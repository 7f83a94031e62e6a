#include "QNLib/HttpServer/Responder/Responder.h"

#include <cstdio>
#include <sstream>
#include <utility>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer {

namespace {

using boost::system::error_code;
namespace pt = boost::property_tree;

constexpr const char* kExpires = "Sun, 16 Oct 2011 12:00:00 GMT";

constexpr std::string_view kUnauthorizedPage =
    "<HTML><HEAD><TITLE>Access Denied</TITLE></HEAD><BODY><H1>401 Unauthorized.</H1></BODY></HTML>";
constexpr std::string_view kForbiddenPage =
    "<HTML><HEAD><TITLE>Forbidden</TITLE></HEAD><BODY><H1>403 Forbidden.</H1></BODY></HTML>";
constexpr std::string_view kNotFoundPage =
    "<HTML><HEAD><TITLE>Not Found</TITLE></HEAD><BODY><H1>Not Found</H1><p>The file is not "
    "found</p></BODY></HTML>";

constexpr std::string_view kStreamHead =
    "HTTP/1.0 200 OK\r\n"
    "Cache-Control: no-cache\r\n"
    "Pragma: no-cache\r\n"
    "Expires: Sun, 16 Oct 2011 12:00:00 GMT\r\n"
    "Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n";

// The readers take a part's byte count as seven digits at a fixed offset.
constexpr size_t kMaxCountedPayload = 9'999'999;

error_code invalidSample(const char* what, int detail) {
    logErrorCode(__FILE__, __LINE__, what, detail);
    return boost::system::errc::make_error_code(boost::system::errc::invalid_argument);
}

// Text placed in the redirect page, whose location comes from the request's Host header.
std::string htmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string sampleTimeText(const VideoSample& sample) {
    return Util::Time::fromSample(sample).to3339Z();
}

// "<tag>: %02ld %07d %s ": the info text's length, the payload's byte count and the info text.
std::string countedPrefix(const char* tag, const std::string& info, size_t count) {
    char head[64];
    std::snprintf(head, sizeof head, "%s: %02zu %07zu ", tag, info.size(), count);
    return head + info + " ";
}

}  // namespace

Responder::Responder(std::shared_ptr<IConnection> connection) : connection_(std::move(connection)) {}

Responder::~Responder() = default;

HeaderList Responder::makeJsonHeaders(size_t length) {
    return {{"Content-Type", "application/json"}, {"Content-Length", std::to_string(length)}};
}

std::string Responder::toJsonText(const pt::ptree& tree) {
    std::ostringstream out;
    pt::write_json(out, tree, true);
    return out.str();
}

error_code Responder::sendReply(int status, const HeaderList& headers, const void* body, size_t length) {
    QN_ASSERT_SERVICE_THREAD();
    ByteRanges ranges;
    if (length > 0) ranges.emplace_back(body, length);
    return connection_->sendAndClose(status, headers, ranges);
}

error_code Responder::sendJsonString(const std::string& json) {
    return sendReply(200, makeJsonHeaders(json.size()), json.data(), json.size());
}

error_code Responder::sendJson(const pt::ptree& tree) {
    return sendJsonString(toJsonText(tree));
}

error_code Responder::sendError(const std::string& message) {
    pt::ptree tree;
    tree.put("success", "false");
    tree.put("message", message);
    return sendJson(tree);
}

error_code Responder::sendSuccess(const std::string& message,
                                  const std::map<std::string, std::string>& extras) {
    pt::ptree tree;
    tree.put("success", "true");
    tree.put("message", message);
    for (const auto& [key, value] : extras) tree.put(key, value);
    return sendJson(tree);
}

error_code Responder::sendUnauthorized(const std::string& realm) {
    const HeaderList headers = {{"WWW-Authenticate", "Basic realm=\"" + realm + "\""},
                                {"Content-Type", "text/html"},
                                {"Content-Length", std::to_string(kUnauthorizedPage.size())}};
    return sendReply(401, headers, kUnauthorizedPage.data(), kUnauthorizedPage.size());
}

error_code Responder::sendForbidden() {
    const HeaderList headers = {{"Content-Type", "text/html"},
                                {"Content-Length", std::to_string(kForbiddenPage.size())}};
    return sendReply(403, headers, kForbiddenPage.data(), kForbiddenPage.size());
}

error_code Responder::sendNotFound() {
    return sendReply(404, {}, kNotFoundPage.data(), kNotFoundPage.size());
}

error_code Responder::sendRedirect(const std::string& location, const HeaderList& headers) {
    HeaderList all = headers;
    all.emplace_back("Location", location);
    all.emplace_back("Cache-Control", "no-cache");
    all.emplace_back("Pragma", "no-cache");
    all.emplace_back("Expires", kExpires);
    const std::string shown = htmlEscape(location);
    const std::string page =
        "<HTML><HEAD><TITLE>Moved</TITLE></HEAD><BODY><H1>Moved</H1><p>This page has been moved to <a "
        "href=\"" +
        shown + "\">" + shown + "</a>.</p></BODY></HTML>";
    return sendReply(307, all, page.data(), page.size());
}

error_code Responder::sendJpeg(const uint8_t* bytes, uint32_t count, const std::string& fileName) {
    HeaderList headers = {{"Cache-Control", "no-cache"},
                          {"Pragma", "no-cache"},
                          {"Expires", kExpires},
                          {"Content-Type", "image/jpeg"},
                          {"Content-Length", std::to_string(count)}};
    if (!fileName.empty()) headers.emplace_back("Content-Disposition", "attachment; filename=" + fileName);
    return sendReply(200, headers, bytes, count);
}

error_code Responder::sendData(const std::string& contentType, const void* bytes, size_t count) {
    const HeaderList headers = {{"Content-Type", contentType}, {"Content-Length", std::to_string(count)}};
    return sendReply(200, headers, bytes, count);
}

error_code Responder::sendEmptyJpeg() {
    const AutoVideoSample picture = createEmptyImageSample();
    return sendJpeg(picture->getData(), static_cast<uint32_t>(picture->getSize()), "");
}

error_code Responder::startMultipart() {
    return sendChunk(kStreamHead.data(), kStreamHead.size());
}

error_code Responder::sendPart(const char* contentType, const std::string& prefix, const void* payload,
                               size_t length) {
    QN_ASSERT_SERVICE_THREAD();
    const std::string head = std::string("\r\n--myboundary\r\nContent-Type: ") + contentType +
                             "\r\nContent-Length: " + std::to_string(prefix.size() + length) + "\r\n\r\n";
    ByteRanges ranges = {boost::asio::buffer(head), boost::asio::buffer(prefix)};
    if (length > 0) ranges.emplace_back(payload, length);
    return connection_->sendBodyChunk(ranges);
}

error_code Responder::writeH264StreamHeader(const H264MediaType& mediaType) {
    if (mediaType.sprop1.size() < 4)
        return invalidSample("stream header: SPS too short", static_cast<int>(mediaType.sprop1.size()));
    const std::vector<uint8_t> profile = mediaType.getProfileLevelId();
    const std::string lines =
        "X-MediaType: H264\r\nX-Width: " + std::to_string(mediaType.width) +
        "\r\nX-Height: " + std::to_string(mediaType.height) +
        "\r\nX-SPS: " + String::base64Encode(mediaType.sprop1.data(), mediaType.sprop1.size()) +
        "\r\nX-PPS: " + String::base64Encode(mediaType.sprop2.data(), mediaType.sprop2.size()) +
        "\r\nX-Profile: " + String::base64Encode(profile.data(), profile.size()) + "\r\nX-Sign: QNNVR\r\n";
    return sendPart("text/plain", lines, nullptr, 0);
}

error_code Responder::writeSample(const VideoSample* sample) {
    if (!sample) return invalidSample("no sample to write", 0);
    switch (sample->sampleType()) {
        case stJPEG:
            return writeJpegPart(*sample);
        case stH264:
            return writeH264Sample(*sample);
        case stAudio:
            return writeAudioSample(*sample);
        default:
            return invalidSample("sample kind not carried by the stream", sample->sampleType());
    }
}

error_code Responder::writeJpegPart(const VideoSample& sample) {
    // The picture's own start-of-image marker is replaced by one followed by a comment segment.
    if (sample.getSize() < 2) return invalidSample("JPEG sample without a start of image", sample.getSize());
    const std::string time = sampleTimeText(sample);
    std::string prefix = "\xFF\xD8\xFF\xFE";
    prefix += '\0';
    prefix += static_cast<char>(time.size() + 6);  // the segment counts its length bytes and the tag
    prefix += "QNTI";
    prefix += time;
    return sendPart("image/jpeg", prefix, sample.getData() + 2, static_cast<size_t>(sample.getSize() - 2));
}

error_code Responder::writeH264Sample(const VideoSample& sample) {
    const auto count = static_cast<size_t>(sample.getSize());
    if (count > kMaxCountedPayload)
        return invalidSample("H.264 sample too large for a part", sample.getSize());
    const std::string info = sampleTimeText(sample) + " " + std::to_string(sample.getCrc32()) + " " +
                             std::to_string(sample.getSequence());
    return sendPart("application/octet-stream", countedPrefix("X-H264-Sample", info, count), sample.getData(),
                    count);
}

error_code Responder::writeAudioSample(const VideoSample& sample) {
    const auto count = static_cast<size_t>(sample.getSize());
    if (count > kMaxCountedPayload)
        return invalidSample("audio sample too large for a part", sample.getSize());
    return sendPart("application/octet-stream",
                    countedPrefix("X-Audio-Basic-Sample", sampleTimeText(sample), count), sample.getData(),
                    count);
}

error_code Responder::sendChunk(const std::string& text) {
    return sendChunk(text.data(), text.size());
}

error_code Responder::sendChunk(const void* bytes, size_t count) {
    QN_ASSERT_SERVICE_THREAD();
    return connection_->sendBodyChunk({boost::asio::const_buffer(bytes, count)});
}

error_code Responder::close() {
    QN_ASSERT_SERVICE_THREAD();
    return connection_->close();
}

}  // namespace QNLib::HttpServer
