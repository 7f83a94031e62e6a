// The FastCGI request reader on any bytes, split into reads where the input says (SplitInput.h):
// the events, the answers and the request read must not depend on where the reads end. A request
// read whole must keep its bounds, and its parameters written again as records must read back the
// same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QNLib/HttpServer/FastCgi/FcgiRecords.h"
#include "fuzz/SplitInput.h"

namespace {

using QNLib::FcgiServer::RequestReader;
namespace fcgi = QNLib::FcgiServer;

struct Outcome {
    std::vector<RequestReader::Event> events;
    std::string replies;
    std::map<std::string, std::string> params;
    std::string body;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

// Reads what is buffered as the connection does; false once the reader is done with the input.
bool drain(RequestReader& reader, std::string& buffer, Outcome& out) {
    for (;;) {
        const RequestReader::Step step =
            reader.read(reinterpret_cast<const uint8_t*>(buffer.data()), buffer.size());
        buffer.erase(0, step.consumed);
        out.replies += step.reply;
        if (step.event == RequestReader::Event::None) return true;
        out.events.push_back(step.event);
        if (step.event == RequestReader::Event::Request) {
            if (reader.body().size() > fcgi::kMaxStdinBytes) __builtin_trap();
            continue;
        }
        return false;
    }
}

Outcome feed(const uint8_t* data, size_t size, const std::vector<size_t>& pieces) {
    RequestReader reader;
    Outcome out;
    std::string buffer;
    size_t pos = 0;
    for (size_t piece = 0; pos < size;) {
        size_t n = piece < pieces.size() ? pieces[piece++] : size - pos;
        if (n == 0) n = 1;
        if (n > size - pos) n = size - pos;
        buffer.append(reinterpret_cast<const char*>(data + pos), n);
        pos += n;
        if (!drain(reader, buffer, out)) break;
        // Never more than one record waits: the connection's buffer holds a whole one.
        if (buffer.size() > 2 * fcgi::kMaxRecordBytes) __builtin_trap();
    }
    out.params = reader.params();
    out.body = reader.body();
    out.error = reader.error();
    return out;
}

// The parameters written as records of 1,000 bytes (pairs cut across them) read back the same.
void roundTrip(const std::map<std::string, std::string>& params) {
    std::string pairs;
    for (const auto& [name, value] : params) fcgi::appendPair(pairs, name, value);
    const char begin[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    std::string records;
    fcgi::appendRecord(records, fcgi::kBeginRequest, 7, std::string_view(begin, 8));
    for (size_t at = 0; at < pairs.size(); at += 1000)
        fcgi::appendRecord(records, fcgi::kParams, 7, std::string_view(pairs).substr(at, 1000));
    fcgi::appendRecord(records, fcgi::kParams, 7, {});
    fcgi::appendRecord(records, fcgi::kStdin, 7, {});
    RequestReader reader;
    std::string buffer = records;
    Outcome out;
    drain(reader, buffer, out);
    if (out.events != std::vector<RequestReader::Event>{RequestReader::Event::Request} ||
        reader.params() != params)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QNFuzz::checkSplitReads(data, size, feed);
    if (size == 0) return 0;
    const Outcome whole = feed(data, size, {});
    if (!whole.events.empty() && whole.events.front() == RequestReader::Event::Request)
        roundTrip(whole.params);
    return 0;
}
