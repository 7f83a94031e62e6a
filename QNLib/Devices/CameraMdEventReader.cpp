#include "QNLib/Devices/CameraMdEventReader.h"

#include <stdexcept>
#include <utility>

#include "QNLib/Util/Log.h"

namespace QNLib::Devices {

int readCameraMdEvents(ICameraMdParser& parser, const char* data, size_t length, bool& reported, bool& motion,
                       size_t& consumed) {
    reported = false;
    motion = false;
    consumed = 0;
    int answer = 1;
    while (consumed < length) {
        bool callReported = false;
        bool callMotion = false;
        size_t callConsumed = 0;
        if (parser.parseEvents(data + consumed, length - consumed, callReported, callMotion, callConsumed) !=
            0)
            break;
        if (callConsumed > length - consumed) {
            logErrorCode(__FILE__, __LINE__, "motion-event parser consumed past its data",
                         static_cast<int>(callConsumed > 0x7fffffff ? 0x7fffffff : callConsumed));
            return -1;
        }
        answer = 0;
        if (callReported) {
            reported = true;
            motion = callMotion;
        }
        if (callConsumed == 0) break;
        consumed += callConsumed;
    }
    return answer;
}

CameraMdEventReader::CameraMdEventReader(std::shared_ptr<ICameraMdParser> parser, size_t maxPending)
    : parser_(std::move(parser)), maxPending_(maxPending) {
    if (!parser_) throw std::invalid_argument("parser");
}

int CameraMdEventReader::feed(const char* data, size_t length, bool& reported, bool& motion) {
    reported = false;
    motion = false;
    if (skippingLine_) {
        // The rest of a line too long to keep: nothing of it is read.
        size_t end = 0;
        while (end < length && data[end] != '\r' && data[end] != '\n') ++end;
        if (end == length) return 0;
        skippingLine_ = false;
        data += end;
        length -= end;
    }
    if (length > 0) pending_.append(data, length);
    size_t consumed = 0;
    if (readCameraMdEvents(*parser_, pending_.data(), pending_.size(), reported, motion, consumed) < 0) {
        pending_.clear();
        return -1;
    }
    pending_.erase(0, consumed);
    if (pending_.size() > maxPending_) {
        logErrorCode(__FILE__, __LINE__, "camera motion line too long, dropped; bytes",
                     static_cast<int>(pending_.size() > 0x7fffffff ? 0x7fffffff : pending_.size()));
        pending_.clear();
        skippingLine_ = true;
        return -1;
    }
    return 0;
}

}  // namespace QNLib::Devices
