// FastCGI records and the reader of one request.
#include "QNLib/HttpServer/FastCgi/FcgiRecords.h"

#include <cassert>

namespace QNLib::FcgiServer {
namespace {

enum class PairRead { Whole, Incomplete, TooLong };

// One length of a pair at pos: one byte below 128, else four with the top bit set.
PairRead readLength(std::string_view in, size_t& pos, size_t& length) {
    if (pos >= in.size()) return PairRead::Incomplete;
    const auto first = static_cast<uint8_t>(in[pos]);
    if (first < 0x80) {
        length = first;
        pos += 1;
        return PairRead::Whole;
    }
    if (in.size() - pos < 4) return PairRead::Incomplete;
    length = (static_cast<size_t>(first & 0x7f) << 24) |
             (static_cast<size_t>(static_cast<uint8_t>(in[pos + 1])) << 16) |
             (static_cast<size_t>(static_cast<uint8_t>(in[pos + 2])) << 8) |
             static_cast<uint8_t>(in[pos + 3]);
    pos += 4;
    return length > kMaxParamsBytes ? PairRead::TooLong : PairRead::Whole;
}

// The pair at pos; pos moves past it only when it is whole.
PairRead readPair(std::string_view in, size_t& pos, std::string_view& name, std::string_view& value) {
    size_t at = pos;
    size_t nameLength = 0;
    size_t valueLength = 0;
    PairRead result = readLength(in, at, nameLength);
    if (result != PairRead::Whole) return result;
    result = readLength(in, at, valueLength);
    if (result != PairRead::Whole) return result;
    if (in.size() - at < nameLength + valueLength) return PairRead::Incomplete;
    name = in.substr(at, nameLength);
    value = in.substr(at + nameLength, valueLength);
    pos = at + nameLength + valueLength;
    return PairRead::Whole;
}

void appendHeader(std::string& out, uint8_t type, uint16_t requestId, size_t contentLength, size_t padding) {
    const char header[kHeaderBytes] = {1,
                                       static_cast<char>(type),
                                       static_cast<char>(requestId >> 8),
                                       static_cast<char>(requestId & 0xff),
                                       static_cast<char>(contentLength >> 8),
                                       static_cast<char>(contentLength & 0xff),
                                       static_cast<char>(padding),
                                       0};
    out.append(header, kHeaderBytes);
}

}  // namespace

void appendRecord(std::string& out, uint8_t type, uint16_t requestId, std::string_view content) {
    assert(content.size() <= 0xffff && "content.size() <= 0xffff");
    const size_t padding = (8 - content.size() % 8) % 8;
    appendHeader(out, type, requestId, content.size(), padding);
    out.append(content);
    out.append(padding, '\0');
}

void appendStdout(std::string& out, uint16_t requestId, std::string_view bytes) {
    for (size_t at = 0; at < bytes.size(); at += kStdoutRecordBytes)
        appendRecord(out, kStdout, requestId, bytes.substr(at, kStdoutRecordBytes));
}

void appendEndRequest(std::string& out, uint16_t requestId, uint8_t protocolStatus) {
    const char content[8] = {0, 0, 0, 0, static_cast<char>(protocolStatus), 0, 0, 0};
    appendRecord(out, kEndRequest, requestId, std::string_view(content, sizeof(content)));
}

void appendPair(std::string& out, std::string_view name, std::string_view value) {
    for (const size_t length : {name.size(), value.size()}) {
        if (length < 0x80) {
            out.push_back(static_cast<char>(length));
        } else {
            out.push_back(static_cast<char>(0x80 | ((length >> 24) & 0x7f)));
            out.push_back(static_cast<char>((length >> 16) & 0xff));
            out.push_back(static_cast<char>((length >> 8) & 0xff));
            out.push_back(static_cast<char>(length & 0xff));
        }
    }
    out.append(name);
    out.append(value);
}

RequestReader::Step RequestReader::read(const uint8_t* data, size_t size) {
    Step step;
    while (size - step.consumed >= kHeaderBytes) {
        const uint8_t* header = data + step.consumed;
        const size_t contentLength = static_cast<size_t>(header[4]) << 8 | header[5];
        const size_t total = kHeaderBytes + contentLength + header[6];
        if (size - step.consumed < total) break;
        const std::string_view content(reinterpret_cast<const char*>(header + kHeaderBytes), contentLength);
        step.consumed += total;
        step.event =
            handle(header[1], static_cast<uint16_t>(header[2] << 8 | header[3]), content, step.reply);
        if (step.event != Event::None) break;
    }
    return step;
}

RequestReader::Event RequestReader::handle(uint8_t type, uint16_t id, std::string_view content,
                                           std::string& reply) {
    if (type == kGetValues) {
        // Which of the asked variables this side knows; it serves one request per connection.
        std::string values;
        size_t pos = 0;
        std::string_view name, value;
        while (pos < content.size()) {
            if (readPair(content, pos, name, value) != PairRead::Whole) return fail("a malformed GET_VALUES");
            if (name == "FCGI_MPXS_CONNS") appendPair(values, name, "0");
        }
        appendRecord(reply, kGetValuesResult, 0, values);
        return Event::None;
    }
    if (type != kBeginRequest && type != kAbortRequest && type != kParams && type != kStdin &&
        type != kData) {
        const char body[8] = {static_cast<char>(type), 0, 0, 0, 0, 0, 0, 0};
        appendRecord(reply, kUnknownType, 0, std::string_view(body, sizeof(body)));
        return Event::None;
    }
    // A request's record on the management id means nothing.
    if (id == 0) return Event::None;
    if (type == kBeginRequest) {
        // One request per connection: a second one, on any id, is not taken.
        if (begun_) return Event::None;
        if (content.size() != 8)
            return fail("a BEGIN_REQUEST of " + std::to_string(content.size()) + " bytes");
        begun_ = true;
        requestId_ = id;
        const auto role =
            static_cast<uint16_t>(static_cast<uint8_t>(content[0]) << 8 | static_cast<uint8_t>(content[1]));
        return role == kResponderRole ? Event::None : Event::RoleRefused;
    }
    if (!begun_) return fail("a record before BEGIN_REQUEST");
    if (id != requestId_) return Event::None;
    switch (type) {
        case kAbortRequest:
            return Event::Abort;
        case kParams:
            if (phase_ != Phase::Params) return fail("PARAMS after their end");
            return readParams(content);
        case kStdin:
            if (phase_ == Phase::Params) return fail("STDIN before the parameters end");
            if (phase_ == Phase::Passed) return Event::None;
            if (content.empty()) {
                phase_ = Phase::Passed;
                return Event::Request;
            }
            if (body_.size() + content.size() > kMaxStdinBytes) return fail("a request body over 2 MiB");
            body_.append(content);
            return Event::None;
        default:  // FCGI_DATA: the filter role's, which this side does not take
            return Event::None;
    }
}

RequestReader::Event RequestReader::readParams(std::string_view content) {
    if (content.empty()) {
        if (!pending_.empty()) return fail("a parameter runs past the end of the parameters");
        phase_ = Phase::Stdin;
        return Event::None;
    }
    paramBytes_ += content.size();
    if (paramBytes_ > kMaxParamsBytes) return fail("parameters over 2 MiB");
    pending_.append(content);
    size_t pos = 0;
    std::string_view name, value;
    PairRead result;
    while ((result = readPair(pending_, pos, name, value)) == PairRead::Whole)
        params_[std::string(name)] = std::string(value);
    if (result == PairRead::TooLong) return fail("a parameter over 2 MiB");
    pending_.erase(0, pos);
    return Event::None;
}

RequestReader::Event RequestReader::fail(std::string what) {
    error_ = std::move(what);
    return Event::Error;
}

}  // namespace QNLib::FcgiServer
