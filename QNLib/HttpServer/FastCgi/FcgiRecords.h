// FastCGI 1.0 records as the API's responder reads and writes them: the record and name-value pair
// forms, and the reader of one request (its BEGIN_REQUEST, its parameters as one stream, its
// standard input collected whole) that also answers the web server's management records.
// Plain values, used by one connection on the recorder service thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace QNLib::FcgiServer {

enum RecordType : uint8_t {
    kBeginRequest = 1,
    kAbortRequest = 2,
    kEndRequest = 3,
    kParams = 4,
    kStdin = 5,
    kStdout = 6,
    kStderr = 7,
    kData = 8,
    kGetValues = 9,
    kGetValuesResult = 10,
    kUnknownType = 11,
};

enum ProtocolStatus : uint8_t {
    kRequestComplete = 0,
    kUnknownRole = 3,
};

inline constexpr uint16_t kResponderRole = 1;
inline constexpr size_t kHeaderBytes = 8;
// The largest record: the header, 65,535 bytes of content and 255 of padding.
inline constexpr size_t kMaxRecordBytes = kHeaderBytes + 0xffff + 0xff;
// The content of one FCGI_STDOUT record written.
inline constexpr size_t kStdoutRecordBytes = 30720;
// The most standard input, and the most parameter bytes, one request takes.
inline constexpr size_t kMaxStdinBytes = 2 * 1024 * 1024;
inline constexpr size_t kMaxParamsBytes = 2 * 1024 * 1024;

// Appends one record: the header, the content (at most 65,535 bytes) and zeros up to a multiple
// of 8.
void appendRecord(std::string& out, uint8_t type, uint16_t requestId, std::string_view content);
// Appends FCGI_STDOUT records of at most kStdoutRecordBytes holding bytes (none for no bytes).
void appendStdout(std::string& out, uint16_t requestId, std::string_view bytes);
// Appends FCGI_END_REQUEST: application status 0 and the protocol status.
void appendEndRequest(std::string& out, uint16_t requestId, uint8_t protocolStatus);
// Appends one name-value pair (lengths of one byte below 128, else four with the top bit set).
void appendPair(std::string& out, std::string_view name, std::string_view value);

class RequestReader {
public:
    enum class Event {
        None,         // no complete record left that changes anything
        Request,      // the parameters and the standard input are whole
        Abort,        // the web server gave the request up
        RoleRefused,  // the request wants another role than the responder
        Error,        // the records break the protocol; error() says how
    };
    struct Step {
        Event event = Event::None;
        // Bytes of whole records read from the front of the input.
        size_t consumed = 0;
        // Records to send back at once (management answers).
        std::string reply;
    };

    // Reads the whole records at the front of data, up to and including the first that makes an
    // event. After Error, Abort or RoleRefused nothing more is to be read.
    Step read(const uint8_t* data, size_t size);

    bool begun() const { return begun_; }
    uint16_t requestId() const { return requestId_; }
    // The parameters by name (a repeated name keeps the last value) and the standard input.
    const std::map<std::string, std::string>& params() const { return params_; }
    std::string& body() { return body_; }
    const std::string& error() const { return error_; }

private:
    enum class Phase { Params, Stdin, Passed };

    Event handle(uint8_t type, uint16_t id, std::string_view content, std::string& reply);
    Event readParams(std::string_view content);
    Event fail(std::string what);

    bool begun_ = false;
    uint16_t requestId_ = 0;
    Phase phase_ = Phase::Params;
    // Parameter bytes of a pair not yet whole.
    std::string pending_;
    size_t paramBytes_ = 0;
    std::map<std::string, std::string> params_;
    std::string body_;
    std::string error_;
};

}  // namespace QNLib::FcgiServer
