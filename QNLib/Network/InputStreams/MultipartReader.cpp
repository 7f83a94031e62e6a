// The multipart readers: delimiters, part header blocks, where a part ends, and what each kind of
// part becomes.
#include "QNLib/Network/InputStreams/MultipartReader.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Codecs/Video/H264.h"
#include "QNLib/Codecs/Video/JpegImage.h"
#include "QNLib/Codecs/Video/JpegPictureSearch.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Network/Client/UrlLoader/HttpLoaderParser.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::InputStreams {

namespace {

// Faults logged once per stream.
enum Fault : unsigned {
    kFaultResync = 1u << 0,
    kFaultBadLength = 1u << 1,
    kFaultNoPicture = 1u << 2,
    kFaultBadHeaderPart = 1u << 3,
    kFaultBadH264Part = 1u << 4,
    kFaultNoMediaType = 1u << 5,
    kFaultBadAudioPart = 1u << 6,
    kFaultUnknownPart = 1u << 7,
    kFaultBadTime = 1u << 8,
    kFaultNoDelimiterLine = 1u << 9,
};

constexpr std::string_view kH264PartTag = "X-H264-Sample: ";
constexpr std::string_view kAudioPartTag = "X-Audio-Basic-Sample: ";
constexpr std::string_view kTimeCommentTag = "QNTI";
// The longest delimiter line tail ("--", padding) looked at before the line is taken as no
// delimiter.
constexpr size_t kMaxDelimiterTail = 256;
constexpr int kMaxMediaDimension = Codecs::Video::H264::kMaxSpsDimension;

// line is the caller's, so that the line names the place of the fault.
void logOnce(PartReaderState& state, int line, Fault fault, const char* message, const char* comment) {
    if (state.loggedFaults & fault) return;
    state.loggedFaults |= fault;
    logError(__FILE__, line, message, comment);
}

void logOnceCode(PartReaderState& state, int line, Fault fault, const char* message, size_t value) {
    if (state.loggedFaults & fault) return;
    state.loggedFaults |= fault;
    logErrorCode(__FILE__, line, message, value > INT32_MAX ? INT32_MAX : static_cast<int>(value));
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool startsWith(const uint8_t* bytes, size_t length, std::string_view prefix) {
    return length >= prefix.size() && std::memcmp(bytes, prefix.data(), prefix.size()) == 0;
}

// True when bytes[0, length) is the beginning of prefix (all of it that has arrived).
bool isPrefixOf(const uint8_t* bytes, size_t length, std::string_view prefix) {
    return length < prefix.size() && std::memcmp(bytes, prefix.data(), length) == 0;
}

size_t find(const uint8_t* bytes, size_t length, size_t from, std::string_view pattern) {
    if (from >= length || pattern.empty()) return std::string_view::npos;
    const std::string_view haystack(reinterpret_cast<const char*>(bytes) + from, length - from);
    const size_t at = haystack.find(pattern);
    return at == std::string_view::npos ? at : at + from;
}

// Reads a whole decimal number made of digits only; false for anything else (signs, blanks,
// nothing) and for values above limit.
bool readDigits(std::string_view text, uint64_t limit, uint64_t& value) {
    if (text.empty() || text.size() > 19) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > limit) return false;
    value = v;
    return true;
}

bool isStrictBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    size_t padding = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const int index = String::base64Index(text[i]);
        if (index == 100) return false;
        if (index == 64) {
            ++padding;
        } else if (padding > 0) {
            return false;  // "=" only at the end
        }
    }
    return padding <= 2;
}

double nowReftime() {
    return Util::Time::now().toReftime();
}

// The time of an RFC 3339 text the recorder wrote, or a negative value (logged once) when the
// text is no such time.
double readTimeText(PartReaderState& state, std::string_view text) {
    const bool shaped = text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == 'T' &&
                        text[13] == ':' && text[16] == ':' &&
                        std::isdigit(static_cast<unsigned char>(text[0]));
    double reftime = -1;
    if (!shaped || Util::parse3339(std::string(text), reftime) != 0) {
        logOnce(state, __LINE__, kFaultBadTime, "unreadable time text in stream part, stamped now",
                std::string(text.substr(0, 40)).c_str());
        return -1;
    }
    return reftime;
}

void stamp(const AutoVideoSample& sample, double reftime) {
    if (sample) sample->setTime(reftime >= 0 ? reftime : nowReftime());
}

// The three blank-separated fields of an own-stream part's text after its tag: the info text's
// length, the payload's byte count, then the info text and a blank. On success headerLength is
// the bytes from the part's start to its payload.
struct TaggedPart {
    std::string_view info;
    size_t payloadOffset = 0;
    size_t payloadLength = 0;
};

bool readTaggedPart(const uint8_t* body, size_t length, std::string_view tag, TaggedPart& out) {
    const std::string_view text(reinterpret_cast<const char*>(body), length);
    size_t p = tag.size();
    const size_t blank1 = text.find(' ', p);
    if (blank1 == std::string_view::npos) return false;
    uint64_t infoLength = 0;
    if (!readDigits(text.substr(p, blank1 - p), kMaxPartBytes, infoLength)) return false;
    p = blank1 + 1;
    const size_t blank2 = text.find(' ', p);
    if (blank2 == std::string_view::npos) return false;
    uint64_t count = 0;
    if (!readDigits(text.substr(p, blank2 - p), kMaxPartBytes, count)) return false;
    p = blank2 + 1;
    // The info text and the blank after it must lie inside the part.
    if (infoLength >= length - p || text[p + infoLength] != ' ') return false;
    out.info = text.substr(p, infoLength);
    out.payloadOffset = p + infoLength + 1;
    out.payloadLength = length - out.payloadOffset;
    // The count must agree with the part's own length, so no field is trusted on its own.
    return count == out.payloadLength;
}

MediaTypePtr readStreamHeaderPart(PartReaderState& state, const uint8_t* body, size_t length) {
    const std::string text(reinterpret_cast<const char*>(body), length);
    H264MediaType h264mt;
    bool isH264 = false;
    bool haveWidth = false;
    bool haveHeight = false;
    bool bad = false;
    for (const std::string& line : String::splitLines(text)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(std::string_view(line).substr(0, colon)));
        const std::string_view value = trim(std::string_view(line).substr(colon + 1));
        uint64_t number = 0;
        if (name == "x-mediatype") {
            isH264 = value == "H264";
        } else if (name == "x-width" || name == "x-height") {
            if (!readDigits(value, kMaxMediaDimension, number) || number == 0) {
                bad = true;
            } else if (name == "x-width") {
                h264mt.width = static_cast<int>(number);
                haveWidth = true;
            } else {
                h264mt.height = static_cast<int>(number);
                haveHeight = true;
            }
        } else if (name == "x-sps" || name == "x-pps") {
            if (!isStrictBase64(value)) {
                bad = true;
            } else {
                (name == "x-sps" ? h264mt.sprop1 : h264mt.sprop2) = String::base64Decode(std::string(value));
            }
        }
    }
    if (!isH264) return MediaTypePtr();  // a text part of another kind
    MediaTypePtr mt;
    if (!bad && haveWidth && haveHeight) mt = MediaType::createH264(h264mt);
    if (!mt) {
        logOnce(state, __LINE__, kFaultBadHeaderPart, "unreadable H.264 stream header part",
                "size 0 or too large, bad Base64, or invalid parameter sets");
    }
    return mt;
}

AutoVideoSample readH264Part(PartReaderState& state, const uint8_t* body, size_t length) {
    TaggedPart part;
    if (!readTaggedPart(body, length, kH264PartTag, part) || part.payloadLength == 0) {
        logOnceCode(state, __LINE__, kFaultBadH264Part,
                    "H.264 part fields unreadable or not matching its length, dropped", length);
        return AutoVideoSample();
    }
    if (!state.mediaType) {
        logOnce(state, __LINE__, kFaultNoMediaType, "H.264 part before the stream header, dropped", "");
        return AutoVideoSample();
    }
    AutoVideoSample sample = createH264Sample(body + part.payloadOffset, part.payloadLength, state.mediaType);
    if (!sample) return sample;
    // The info text: the time, a blank, the CRC-32 and a blank, the sequence number.
    const size_t blank1 = part.info.find(' ');
    stamp(sample, readTimeText(state, part.info.substr(0, blank1)));
    if (blank1 != std::string_view::npos) {
        const std::string_view rest = part.info.substr(blank1 + 1);
        const size_t blank2 = rest.find(' ');
        uint64_t sequence = 0;
        if (blank2 != std::string_view::npos && readDigits(rest.substr(blank2 + 1), UINT32_MAX, sequence))
            sample->setSequence(static_cast<uint32_t>(sequence));
    }
    return sample;
}

AutoVideoSample readOwnAudioPart(PartReaderState& state, const uint8_t* body, size_t length) {
    TaggedPart part;
    if (!readTaggedPart(body, length, kAudioPartTag, part) || part.payloadLength == 0) {
        logOnceCode(state, __LINE__, kFaultBadAudioPart,
                    "audio part fields unreadable or not matching its length, dropped", length);
        return AutoVideoSample();
    }
    AutoVideoSample sample = createAudioSample(body + part.payloadOffset, part.payloadLength);
    stamp(sample, readTimeText(state, part.info));
    return sample;
}

AutoVideoSample readJpegPart(PartReaderState& state, const uint8_t* body, size_t length) {
    // The own stream puts a comment segment "QNTI" + time text right after the start of image;
    // without it the bytes and CRC equal the recorder's own sample.
    if (length >= 10 && body[0] == 0xFF && body[1] == 0xD8 && body[2] == 0xFF && body[3] == 0xFE &&
        std::memcmp(body + 6, kTimeCommentTag.data(), kTimeCommentTag.size()) == 0) {
        const size_t segment = (size_t{body[4]} << 8) | body[5];
        if (segment >= 6 && 4 + segment <= length) {
            const std::string_view timeText(reinterpret_cast<const char*>(body) + 10, segment - 6);
            std::vector<uint8_t> picture{0xFF, 0xD8};
            picture.insert(picture.end(), body + 4 + segment, body + length);
            AutoVideoSample sample = createJpegSampleFromBuffer(picture.data(), picture.size());
            if (!sample) {
                logOnceCode(state, __LINE__, kFaultNoPicture, "JPEG part without a complete picture, dropped",
                            length);
                return sample;
            }
            stamp(sample, readTimeText(state, timeText));
            return sample;
        }
    }
    AutoVideoSample sample = createJpegSampleFromBuffer(body, length);
    if (!sample) {
        logOnceCode(state, __LINE__, kFaultNoPicture, "JPEG part without a complete picture, dropped",
                    length);
        return sample;
    }
    stamp(sample, -1);
    return sample;
}

bool isJpegType(const std::string& type) {
    return type == "image/jpeg" || type == "image/jpg" || type == "image/pjpeg";
}

// What a complete part becomes, by its content type (lower case, without parameters).
AutoVideoSample sampleOfPart(PartReaderState& state, const std::string& type, const uint8_t* body,
                             size_t length) {
    if (isJpegType(type) || (type.empty() && length >= 2 && body[0] == 0xFF && body[1] == 0xD8))
        return readJpegPart(state, body, length);
    if (type == "text/plain") {
        if (MediaTypePtr mt = readStreamHeaderPart(state, body, length)) state.mediaType = mt;
        return AutoVideoSample();
    }
    if (type.rfind("audio/", 0) == 0) {
        AutoVideoSample sample = createAudioSample(body, length);
        stamp(sample, -1);
        return sample;
    }
    if (type == "application/octet-stream") {
        if (startsWith(body, length, kH264PartTag)) return readH264Part(state, body, length);
        if (startsWith(body, length, kAudioPartTag)) return readOwnAudioPart(state, body, length);
    }
    logOnce(state, __LINE__, kFaultUnknownPart, "stream part of another kind, dropped", type.c_str());
    return AutoVideoSample();
}

// The first picture of the bytes, unless the picture at their first start-of-image marker is
// still arriving (then false: wait). With complete set no more bytes will come, so any picture
// found counts. start and end are relative to bytes.
bool findArrivedPicture(const uint8_t* bytes, size_t length, bool complete, size_t& start, size_t& end) {
    if (!Codecs::Video::Jpeg::findJpegImage(bytes, length, start, end)) return false;
    if (complete || start == 0) return true;
    const size_t soi = find(bytes, length, 0, std::string_view("\xFF\xD8", 2));
    return soi == start || !Codecs::Video::Jpeg::mayStillComplete(bytes + soi, length - soi);
}

// Whether the delimiter (after an optional line break) is at offset at.
bool delimiterFollows(const uint8_t* bytes, size_t length, size_t at, const std::string& delimiter) {
    if (at < length && bytes[at] == '\r') ++at;
    if (at < length && bytes[at] == '\n') ++at;
    return startsWith(bytes + at, length - std::min(at, length), delimiter);
}

std::string delimiterOf(const std::string& boundary) {
    return boundary.rfind("--", 0) == 0 ? boundary : "--" + boundary;
}

// The end of the part body that starts at bodyStart and has no length: the start of the next
// delimiter (with the line break before it taken off), or npos. The search resumes where the
// last one stopped.
size_t findBodyEnd(const uint8_t* bytes, size_t length, size_t bodyStart, const std::string& delimiter,
                   PartReaderState& state, size_t& delimiterAt) {
    const size_t resume = state.bodyScanned > delimiter.size() ? state.bodyScanned - delimiter.size() : 0;
    const size_t at = find(bytes, length, bodyStart + resume, delimiter);
    if (at == std::string_view::npos) return at;
    delimiterAt = at;
    size_t end = at;
    if (end > bodyStart && bytes[end - 1] == '\n') --end;
    if (end > bodyStart && bytes[end - 1] == '\r') --end;
    return end;
}

struct PartHead {
    std::string type;  // lower case, without parameters
    bool hasLength = false;
    uint64_t contentLength = 0;
};

// Reads header lines from p; bodyStart is set past the blank line. NeedMore while the block is
// incomplete, Broken when it is too long or a length above the limit.
PartStatus readPartHead(const uint8_t* bytes, size_t length, size_t p, PartReaderState& state, PartHead& head,
                        size_t& bodyStart) {
    const size_t headerStart = p;
    for (;;) {
        const void* lf = p < length ? std::memchr(bytes + p, '\n', length - p) : nullptr;
        if (!lf) {
            if (length - headerStart > kMaxPartHeaderBytes) {
                logErrorCode(__FILE__, __LINE__, "stream part header block too long",
                             static_cast<int>(length - headerStart));
                return PartStatus::Broken;
            }
            return PartStatus::NeedMore;
        }
        const size_t lineEnd = static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes);
        const std::string_view line =
            trim(std::string_view(reinterpret_cast<const char*>(bytes) + p, lineEnd - p));
        p = lineEnd + 1;
        if (line.empty()) break;
        if (p - headerStart > kMaxPartHeaderBytes) {
            logErrorCode(__FILE__, __LINE__, "stream part header block too long",
                         static_cast<int>(p - headerStart));
            return PartStatus::Broken;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-type") {
            head.type = lower(trim(value.substr(0, value.find(';'))));
        } else if (name == "content-length") {
            uint64_t n = 0;
            if (readDigits(value, UINT64_MAX / 10, n)) {
                if (n > kMaxPartBytes) {
                    logErrorCode(__FILE__, __LINE__, "stream part length above 16 MiB",
                                 n > INT32_MAX ? INT32_MAX : static_cast<int>(n));
                    return PartStatus::Broken;
                }
                head.hasLength = true;
                head.contentLength = n;
            } else if (value.size() >= 2 && value[0] == '-' &&
                       readDigits(value.substr(1), UINT64_MAX / 10, n)) {
                logOnce(state, __LINE__, kFaultBadLength, "negative stream part length, read as no length",
                        std::string(value.substr(0, 20)).c_str());
            } else if (!value.empty() && std::isdigit(static_cast<unsigned char>(value[0]))) {
                // Twenty digits and more: far above any part.
                logErrorString(__FILE__, __LINE__, "stream part length above 16 MiB",
                               std::string(value.substr(0, 30)).c_str());
                return PartStatus::Broken;
            } else {
                logOnce(state, __LINE__, kFaultBadLength,
                        "stream part length not a number, read as no length",
                        std::string(value.substr(0, 20)).c_str());
            }
        }
    }
    bodyStart = p;
    return PartStatus::Part;
}

}  // namespace

std::string boundaryOfContentType(const std::string& contentType) {
    for (const std::string& field : String::split(contentType, ";")) {
        const size_t eq = field.find('=');
        if (eq == std::string::npos) continue;
        if (lower(trim(std::string_view(field).substr(0, eq))) != "boundary") continue;
        std::string_view value = trim(std::string_view(field).substr(eq + 1));
        if (!value.empty() && (value.front() == '"' || value.front() == '\'')) value.remove_prefix(1);
        if (!value.empty() && (value.back() == '"' || value.back() == '\'')) value.remove_suffix(1);
        return std::string(value);
    }
    return std::string();
}

PartResult readPart(const uint8_t* bytes, size_t length, PartReaderState& state) {
    PartResult result;
    if (state.boundary.empty()) {
        logError(__FILE__, __LINE__, "multipart stream without boundary", "");
        result.status = PartStatus::Broken;
        return result;
    }
    if (state.boundary.size() > Client::HttpLoaderParser::kMaxBoundary) {
        // Each search for the next delimiter would cost the boundary's length on every byte.
        logErrorCode(__FILE__, __LINE__,
                     "multipart boundary longer than the 70 characters RFC 2046 allows, characters",
                     static_cast<int>(std::min<size_t>(state.boundary.size(), INT32_MAX)));
        result.status = PartStatus::Broken;
        return result;
    }
    const std::string delimiter = delimiterOf(state.boundary);
    const std::string doubled = "--" + delimiter;  // "--" before a boundary that begins with "--"
    size_t p = 0;
    while (p < length && (bytes[p] == '\r' || bytes[p] == '\n')) ++p;
    size_t delimiterStart = p;
    size_t delimiterLength = delimiter.size();
    if (startsWith(bytes + p, length - p, delimiter)) {
    } else if (state.boundary.rfind("--", 0) == 0 && startsWith(bytes + p, length - p, doubled)) {
        delimiterLength = doubled.size();
    } else if (isPrefixOf(bytes + p, length - p, delimiter) ||
               (state.boundary.rfind("--", 0) == 0 && isPrefixOf(bytes + p, length - p, doubled))) {
        result.consumed = p;
        return result;
    } else {
        // Out of step (a wrong length, junk): on to the next delimiter.
        const size_t at = find(bytes, length, p, delimiter);
        logOnce(state, __LINE__, kFaultResync, "multipart stream out of step, skipped to the next boundary",
                state.boundary.c_str());
        state.bodyScanned = 0;
        if (at == std::string_view::npos) {
            // Keep a tail that may be the start of a delimiter.
            const size_t keep = delimiter.size() + 1;
            result.consumed = length > keep ? std::max(p, length - keep) : p;
            return result;
        }
        delimiterStart = at;
    }
    // The rest of the delimiter line: nothing, "--" (the closing delimiter) or padding.
    const size_t tailStart = delimiterStart + delimiterLength;
    const void* lf = tailStart < length ? std::memchr(bytes + tailStart, '\n', length - tailStart) : nullptr;
    if (!lf) {
        if (length - tailStart <= kMaxDelimiterTail) {
            result.consumed = delimiterStart;
            return result;
        }
        logOnce(state, __LINE__, kFaultNoDelimiterLine, "multipart boundary not followed by a line end",
                state.boundary.c_str());
        result.status = PartStatus::Part;
        result.consumed = tailStart;
        return result;
    }
    const size_t lineEnd = static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes);
    const std::string_view tail =
        trim(std::string_view(reinterpret_cast<const char*>(bytes) + tailStart, lineEnd - tailStart));
    if (!tail.empty() && tail.rfind("--", 0) != 0) {
        // The boundary text followed by more text: no delimiter; read on after it.
        result.status = PartStatus::Part;
        result.consumed = tailStart;
        return result;
    }
    if (!tail.empty()) {
        // The closing delimiter; whatever follows is read as usual.
        result.status = PartStatus::Part;
        result.consumed = lineEnd + 1;
        return result;
    }
    const size_t headStart = lineEnd + 1;
    if (headStart >= length) {
        result.consumed = delimiterStart;
        return result;
    }
    PartHead head;
    size_t bodyStart = headStart;
    if (length - headStart >= 2 && bytes[headStart] == 0xFF && bytes[headStart + 1] == 0xD8) {
        head.type = "image/jpeg";  // no header block at all: the picture follows the delimiter
    } else if (bytes[headStart] == 0xFF && length - headStart < 2) {
        result.consumed = delimiterStart;
        return result;
    } else {
        const PartStatus status = readPartHead(bytes, length, headStart, state, head, bodyStart);
        if (status != PartStatus::Part) {
            result.status = status;
            result.consumed = status == PartStatus::NeedMore ? delimiterStart : 0;
            return result;
        }
        if (head.type.empty() && !head.hasLength) {
            // A part without a type is read by its bytes: a picture ends with its picture.
            if (length - bodyStart < 2) {
                result.consumed = delimiterStart;
                return result;
            }
            if (bytes[bodyStart] == 0xFF && bytes[bodyStart + 1] == 0xD8) head.type = "image/jpeg";
        }
    }
    size_t bodyEnd = 0;
    size_t next = 0;  // where the part ends for the caller
    bool byLength = head.hasLength;
    if (byLength) {
        if (length - bodyStart < head.contentLength) {
            result.consumed = delimiterStart;
            return result;
        }
        bodyEnd = bodyStart + static_cast<size_t>(head.contentLength);
        next = bodyEnd;
        // A delimiter right after the declared length proves the length; only otherwise is the
        // body searched for a delimiter inside it, or checked for a whole picture.
        if (!delimiterFollows(bytes, length, bodyEnd, delimiter)) {
            size_t start = 0;
            size_t end = 0;
            const size_t inside = find(bytes, bodyEnd, bodyStart, "\n" + delimiter);
            if (inside != std::string_view::npos) {
                // The length reaches past the next delimiter: the part ends there.
                logOnce(state, __LINE__, kFaultResync,
                        "multipart part longer than the next boundary, cut there", state.boundary.c_str());
                next = inside + 1;
                bodyEnd = inside > bodyStart && bytes[inside - 1] == '\r' ? inside - 1 : inside;
            } else if (isJpegType(head.type) && !Codecs::Video::Jpeg::findJpegImage(
                                                    bytes + bodyStart, bodyEnd - bodyStart, start, end)) {
                // A length too short for its picture: the picture's end or the next delimiter decides.
                logOnce(state, __LINE__, kFaultResync,
                        "multipart part shorter than its picture, read to its end", state.boundary.c_str());
                byLength = false;
            }
        }
    }
    if (!byLength) {
        // The next delimiter bounds the part, so that a broken picture never reaches into the
        // parts after it.
        size_t delimiterAt = 0;
        const size_t delimited = findBodyEnd(bytes, length, bodyStart, delimiter, state, delimiterAt);
        const size_t bound = delimited == std::string_view::npos ? length : delimited;
        bool found = false;
        if (isJpegType(head.type)) {
            // A picture ends with an end-of-image marker: search only once one has arrived.
            const size_t resume = state.bodyScanned > 0 ? state.bodyScanned - 1 : 0;
            size_t start = 0;
            size_t end = 0;
            if (find(bytes, bound, bodyStart + resume, std::string_view("\xFF\xD9", 2)) !=
                    std::string_view::npos &&
                findArrivedPicture(bytes + bodyStart, bound - bodyStart, delimited != std::string_view::npos,
                                   start, end)) {
                bodyEnd = bodyStart + end;
                next = bodyEnd;
                found = true;
            }
        }
        if (!found) {
            if (delimited == std::string_view::npos) {
                state.bodyScanned = length - bodyStart;
                if (state.bodyScanned > kMaxPartBytes) {
                    logErrorCode(__FILE__, __LINE__, "stream part without length above 16 MiB",
                                 static_cast<int>(std::min<size_t>(state.bodyScanned, INT32_MAX)));
                    result.status = PartStatus::Broken;
                    return result;
                }
                result.consumed = delimiterStart;
                return result;
            }
            bodyEnd = delimited;
            next = delimiterAt;
        }
    }
    state.bodyScanned = 0;
    result.status = PartStatus::Part;
    result.consumed = next;
    result.sample = sampleOfPart(state, head.type, bytes + bodyStart, bodyEnd - bodyStart);
    assert(result.consumed > 0);
    return result;
}

MediaTypePtr readStreamHead(const uint8_t* bytes, size_t length, std::string& boundary) {
    if (!bytes) return MediaTypePtr();
    size_t bodyStart = 0;
    if (startsWith(bytes, length, "HTTP/")) {
        const char* begin = reinterpret_cast<const char*>(bytes);
        const char* body = nullptr;
        if (!String::findHeaderEnd(begin, length, &body)) return MediaTypePtr();
        for (const std::string& line : String::splitLines(std::string(begin, body))) {
            std::string name;
            std::string value;
            if (String::splitPair(line, ':', name, value) == 0 && lower(name) == "content-type")
                boundary = boundaryOfContentType(value);
        }
        bodyStart = static_cast<size_t>(body - begin);
    } else if (boundary.empty()) {
        size_t p = 0;
        while (p < length && (bytes[p] == '\r' || bytes[p] == '\n')) ++p;
        const void* lf = p < length ? std::memchr(bytes + p, '\n', length - p) : nullptr;
        if (!lf || !startsWith(bytes + p, length - p, "--")) return MediaTypePtr();
        const size_t lineEnd = static_cast<size_t>(static_cast<const uint8_t*>(lf) - bytes);
        boundary = std::string(
            trim(std::string_view(reinterpret_cast<const char*>(bytes) + p + 2, lineEnd - p - 2)));
    }
    if (boundary.empty()) return MediaTypePtr();
    PartReaderState state;
    state.boundary = boundary;
    state.loggedFaults = ~0u;  // the stream's own reader reports the faults
    // Line breaks and padding before the first part do not count as a part.
    for (;;) {
        const PartResult part = readPart(bytes + bodyStart, length - bodyStart, state);
        if (part.status != PartStatus::Part) return MediaTypePtr();
        if (state.mediaType) return state.mediaType;
        if (part.sample) return MediaTypePtr();  // a media part first: no H.264 head
        bodyStart += part.consumed;
    }
}

MultipartReader::MultipartReader(Framing framing, std::string boundary) : framing_(framing) {
    state_.boundary = std::move(boundary);
    assert(framing_ != Framing::Parts || !state_.boundary.empty());
}

int MultipartReader::read(const uint8_t* bytes, size_t length, size_t& consumed, const SampleSink& sink) {
    consumed = 0;
    if (!bytes || length == 0) return 0;
    if (framing_ == Framing::RawAudio) {
        AutoVideoSample sample = createAudioSample(bytes, length);
        stamp(sample, -1);
        consumed = length;
        if (sample) sink(sample);
        return 0;
    }
    if (framing_ == Framing::JpegScan) return scanJpegs(bytes, length, consumed, sink);
    while (consumed < length) {
        PartResult part = readPart(bytes + consumed, length - consumed, state_);
        if (part.status == PartStatus::Broken) return kBrokenStream;
        consumed += part.consumed;
        if (part.sample && !sink(part.sample)) return 0;
        if (part.status == PartStatus::NeedMore) break;
    }
    return 0;
}

int MultipartReader::scanJpegs(const uint8_t* bytes, size_t length, size_t& consumed,
                               const SampleSink& sink) {
    // Only pictures are taken out: a reply that holds none stays whole for whoever wants it.
    while (consumed < length) {
        const uint8_t* data = bytes + consumed;
        const size_t size = length - consumed;
        const size_t resume = state_.bodyScanned > 0 ? state_.bodyScanned - 1 : 0;
        size_t start = 0;
        size_t end = 0;
        if (find(data, size, resume, std::string_view("\xFF\xD9", 2)) == std::string_view::npos ||
            !findArrivedPicture(data, size, false, start, end)) {
            state_.bodyScanned = size;
            if (size > kMaxPartBytes) {
                logErrorCode(__FILE__, __LINE__, "no complete JPEG picture within 16 MiB",
                             static_cast<int>(size));
                return kBrokenStream;
            }
            return 0;
        }
        state_.bodyScanned = 0;
        AutoVideoSample sample = createJpegSampleFromBuffer(data + start, end - start);
        consumed += end;
        stamp(sample, -1);
        if (sample && !sink(sample)) return 0;
    }
    return 0;
}

}  // namespace QNLib::Network::InputStreams
