// The one reader of request heads of the recorder's HTTP and RTSP servers: it finds the blank line
// that ends a head within the head's bound, splits the request line, takes every header line
// (names in any case), the Basic credentials, and how the body is framed. Heads on which two
// readers could disagree about where the message ends (two lengths, a length beside a transfer
// coding, a coding the server does not read) are refused with the status they deserve. Used by one
// connection, on the recorder service thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/HttpServer/Common/Request.h"

namespace QNLib::HttpServer {

// The most bytes of a head, the request line and the header lines with their line ends: far above
// any real client's, and read before any credentials are.
inline constexpr size_t kMaxHeadBytes = 64 * 1024;

// The words of a request line between runs of white space (the C locale's), runs taken as one
// separator: leading (trailing) white space gives an empty first (last) word.
std::vector<std::string_view> splitRequestWords(std::string_view text);

// Reads the value of a Basic Authorization header ("Basic <base64 of user:password>", the scheme
// in any case) and splits the decoded text at its first ":" (RFC 7617), so a password may hold
// ":". Returns 0 with credentials set; -1 when the value is not two words, -2 for another scheme,
// -3 when the decoded text holds no ":" (credentials unchanged then).
int readBasicCredentials(std::string_view value, Credentials& credentials);

// Why a head was refused.
enum class HeadFault {
    None,
    BadRequestLine,              // no line, too few words, or (RTSP) not "<method> <url> RTSP/1.0"
    NoHeaderLine,                // (RTSP) a request line alone
    BadHeaderName,               // (HTTP) white space in a name or before its colon
    BadContentLength,            // not a decimal number
    ConflictingLengths,          // Content-Length values that differ
    LengthWithTransferEncoding,  // both framings at once
    UnsupportedTransferCoding,   // a transfer coding other than chunked alone
    BodyTooLarge,                // a Content-Length above the bound
    BadQuery,                    // a malformed percent escape in the query
};

// The HTTP status that answers a fault: 400, 413 or 501 (0 for None).
int faultStatus(HeadFault fault);
// A few words for the log.
const char* faultText(HeadFault fault);

// How the body that follows a head is framed.
struct BodyFraming {
    enum class Kind { None, Length, Chunked };
    Kind kind = Kind::None;
    uint64_t length = 0;  // Length only
};

// The rules of one protocol.
struct HeadRules {
    // Not empty: the request line is exactly three words, the third this version (RTSP).
    // Empty: three words or more, the third kept as the version but not judged (HTTP).
    std::string_view version;
    // A request line alone is refused (RTSP).
    bool needsHeaderLine = false;
    // White space in a header name, or between it and its colon, refuses the head (HTTP, RFC 9112
    // 5.1); otherwise such a line is stored under that name, which no lookup finds.
    bool strictNames = false;
    // "Transfer-Encoding: chunked" is read; otherwise any Transfer-Encoding is unsupported.
    bool chunked = false;
    // The largest Content-Length taken.
    uint64_t maxBody = 0;
};

class HeadReader {
public:
    enum class Scan {
        NeedMore,  // no blank line yet, within the bound
        Found,     // headLength() and headBytes() tell where
        TooLarge,  // no blank line within kMaxHeadBytes
        Nul,       // a NUL byte before any blank line: this is no head
    };

    // Looks for the end of the head that data begins with. data grows between calls until a head
    // is found (the same bytes first); only the bytes not looked at before are searched.
    Scan scan(const uint8_t* data, size_t size);
    // After Found: the bytes of the head's text, and of the head with the blank line after it.
    size_t headLength() const { return headLength_; }
    size_t headBytes() const { return headBytes_; }
    // Forgets the scan, for the next head.
    void restart();

    // Reads a head's text (before its blank line) into request: method, url and version, the
    // header lines, the credentials of a Basic Authorization header; the target is the caller's.
    // Headers are added to what request holds. framing receives the body's framing; a fault
    // leaves the fields read so far.
    HeadFault read(std::string_view head, const HeadRules& rules, Request& request, BodyFraming& framing);

private:
    size_t scanned_ = 0;
    size_t headLength_ = 0;
    size_t headBytes_ = 0;
};

}  // namespace QNLib::HttpServer
