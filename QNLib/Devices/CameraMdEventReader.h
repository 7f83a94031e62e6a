// The caller's side of a camera motion-event parser: the bytes of a camera's motion stream
// (request 300) go in as they arrive, and what the complete lines among them tell comes out.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "QNLib/Container/QNString.h"
#include "QNLib/Devices/ICameraMdParser.h"

namespace QNLib::Devices {

// The line reading of the motion-event parsers: calls line(text) for each complete line of
// data[0, length) in order (leading white space skipped, ended by a CR or LF) until it answers
// false. The bytes up to and including the end of the last line it was given; 0 when there was
// no complete line.
template <class Line>
size_t forEachCompleteLine(const char* data, size_t length, Line line) {
    size_t pos = 0;
    const char* start = nullptr;
    const char* end = nullptr;
    while (pos < length && String::findLine(data + pos, length - pos, start, end) == 0) {
        pos = static_cast<size_t>(end - data) + 1;
        if (!line(std::string_view(start, static_cast<size_t>(end - start)))) break;
    }
    return pos;
}

// Runs the parser over data until it has read every complete line: a parser may stop after the
// first event it finds (the CNB one does), and the lines behind it must not wait for more data,
// which a quiet camera never sends. Calls parseEvents again while it answers 0 and consumed
// bytes. reported tells whether any call reported a state, motion the last reported state;
// consumed the bytes read in all (never more than length). 0 when complete lines were read, 1 when
// there was none; -1 when the parser broke its contract (consumed past the data), which ends the
// reading there.
int readCameraMdEvents(ICameraMdParser& parser, const char* data, size_t length, bool& reported, bool& motion,
                       size_t& consumed);

// One open motion stream's reader: keeps what the camera sent after its last complete line until
// the line ends, up to maxPending bytes.
class CameraMdEventReader {
public:
    static constexpr size_t kMaxPending = 64 * 1024;

    explicit CameraMdEventReader(std::shared_ptr<ICameraMdParser> parser, size_t maxPending = kMaxPending);

    // The bytes that arrived. 0, with reported and motion as readCameraMdEvents gives them for
    // everything held; -1 when a line ran past maxPending without ending (what came of it is
    // dropped, and so is the rest of it up to its line end) or the parser failed (what it left is
    // dropped). Both are logged.
    int feed(const char* data, size_t length, bool& reported, bool& motion);

    size_t pendingBytes() const { return pending_.size(); }

private:
    std::shared_ptr<ICameraMdParser> parser_;
    size_t maxPending_;
    std::string pending_;
    bool skippingLine_ = false;  // dropping the rest of a line that ran past maxPending_
};

}  // namespace QNLib::Devices
