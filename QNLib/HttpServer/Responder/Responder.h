// The writer of every answer of the recorder's HTTP API on one connection: JSON replies and their
// success and error envelopes, the 401, 404 and 307 pages, pictures, web files, and the multipart
// media streams of live and recorded video, whose wire format the viewer's stream readers read.
// The API object makes one per request; handlers and streamers share it as long as they answer.
// Runs on the service thread, like its connection; it keeps no state beyond the connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/property_tree/ptree_fwd.hpp>
#include <boost/system/error_code.hpp>

#include "QNLib/HttpServer/Common/IConnection.h"

namespace QNLib {
struct H264MediaType;
class VideoSample;
}  // namespace QNLib

namespace QNLib::HttpServer {

// Every operation returns the result of the connection call it ends in (zero when the connection
// took the bytes). Replies end in IConnection::sendAndClose, stream pieces in sendBodyChunk. A
// failed send is neither retried nor logged here: streamers close their stream on an error.
class Responder {
public:
    using error_code = boost::system::error_code;

    explicit Responder(std::shared_ptr<IConnection> connection);
    virtual ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // "Content-Type: application/json" and the byte length as "Content-Length".
    static HeaderList makeJsonHeaders(size_t length);
    // The tree pretty-printed by the property-tree writer (four blanks a level, every leaf a
    // string, a line end at the end). Throws json_parser_error for a node with both a value and
    // members; the API object answers that with "unexpected request".
    static std::string toJsonText(const boost::property_tree::ptree& tree);

    // Status 200 with the JSON headers.
    error_code sendJsonString(const std::string& json);
    error_code sendJson(const boost::property_tree::ptree& tree);
    // {"success": "false", "message": message}.
    error_code sendError(const std::string& message);
    // {"success": "true", "message": message} and the extras in key order; a key with "." is a
    // path of nested objects.
    error_code sendSuccess(const std::string& message, const std::map<std::string, std::string>& extras = {});
    error_code sendUnauthorized(const std::string& realm);
    // Status 403 with a short page: a request whose credentials passed, refused all the same (a
    // write a page elsewhere made a browser send). No challenge, so no browser asks for a password.
    error_code sendForbidden();
    error_code sendNotFound();
    // Status 307: headers, then Location and the no-cache lines; a page that links the location.
    error_code sendRedirect(const std::string& location, const HeaderList& headers = {});
    // A picture, not cached; with a file name it comes as an attachment of that name.
    error_code sendJpeg(const uint8_t* bytes, uint32_t count, const std::string& fileName);
    error_code sendData(const std::string& contentType, const void* bytes, size_t count);
    // The built-in 80 x 60 placeholder picture.
    error_code sendEmptyJpeg();

    // The media stream: its head once, for H.264 the stream-header part, then one part a sample.
    error_code startMultipart();
    error_code writeH264StreamHeader(const H264MediaType& mediaType);
    // A JPEG, H.264 or audio sample as one part. Null, another kind, or a sample the part cannot
    // carry writes nothing and gives invalid_argument (logged).
    error_code writeSample(const VideoSample* sample);
    error_code writeJpegPart(const VideoSample& sample);
    error_code writeH264Sample(const VideoSample& sample);
    error_code writeAudioSample(const VideoSample& sample);
    error_code sendChunk(const std::string& text);
    error_code sendChunk(const void* bytes, size_t count);
    error_code close();
    // The connection the answers go to (a streamer reads its send queue).
    const std::shared_ptr<IConnection>& connection() const { return connection_; }

private:
    error_code sendReply(int status, const HeaderList& headers, const void* body, size_t length);
    // One part: its boundary and head, then the prefix and the payload, in one chunk.
    error_code sendPart(const char* contentType, const std::string& prefix, const void* payload,
                        size_t length);

    std::shared_ptr<IConnection> connection_;
};

}  // namespace QNLib::HttpServer
