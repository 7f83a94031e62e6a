// Interleaved RTP and RTSP replies on one playing RTSP connection.
#include "QNLib/Network/RTP/InterleavedFraming.h"

#include <algorithm>
#include <cstring>

#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::RTP {

namespace {

constexpr char kReplyMagic[] = "RTSP";
constexpr size_t kReplyMagicBytes = 4;

bool isReplyStart(const uint8_t* bytes, size_t available) {
    return std::memcmp(bytes, kReplyMagic, std::min(available, kReplyMagicBytes)) == 0;
}

// Where the next frame or reply may begin after a stray byte at 0: a "$", or "RTSP" (a prefix of
// it at the very end counts, to be completed by the next read). size when there is none.
size_t nextCandidate(const uint8_t* bytes, size_t size) {
    for (size_t i = 1; i < size; ++i) {
        if (bytes[i] == '$') return i;
        if (bytes[i] == 'R' && isReplyStart(bytes + i, size - i)) return i;
    }
    return size;
}

// "RTSP/1.0 454 Session Not Found" gives 454; 0 when the line does not read.
int statusOf(const std::string& headerBlock) {
    const size_t space = headerBlock.find(' ');
    if (space == std::string::npos || headerBlock.size() < space + 4) return 0;
    int status = 0;
    for (size_t i = space + 1; i < space + 4; ++i) {
        const char c = headerBlock[i];
        if (c < '0' || c > '9') return 0;
        status = status * 10 + (c - '0');
    }
    return status;
}

}  // namespace

bool readInterleavedHead(const uint8_t* bytes, size_t size, int& channel, size_t& length) {
    if (size < kInterleavedHeadBytes || bytes[0] != '$') return false;
    channel = bytes[1];
    length = (static_cast<size_t>(bytes[2]) << 8) | bytes[3];
    return true;
}

void InterleavedFraming::reset() {
    bodyBytesToSkip_ = 0;
    resynchronising_ = false;
    replyScanned_ = 0;
}

int InterleavedFraming::consume(Util::CircularBuffer& buffer, const PacketHandler& onPacket) {
    while (!buffer.empty()) {
        if (bodyBytesToSkip_ > 0) {
            const size_t skip = static_cast<size_t>(std::min<uint64_t>(bodyBytesToSkip_, buffer.size()));
            buffer.consume(skip);
            bodyBytesToSkip_ -= skip;
            continue;
        }
        const uint8_t* bytes = buffer.data();
        const size_t size = buffer.size();

        if (bytes[0] == '$') {
            int channel = 0;
            size_t length = 0;
            if (!readInterleavedHead(bytes, size, channel, length)) return 0;
            if (size - kInterleavedHeadBytes < length) return 0;
            const int result = onPacket(channel, bytes + kInterleavedHeadBytes, length);
            buffer.consume(kInterleavedHeadBytes + length);
            resynchronising_ = false;
            if (result == RTPParser::kNotVersion2 || result == RTPParser::kOtherSsrc) {
                logErrorCode(__FILE__, __LINE__, "rtsp TCP data parsing failed", result);
                return result;
            }
            continue;
        }

        if (bytes[0] == 'R' && isReplyStart(bytes, size)) {
            if (size < kReplyMagicBytes) return 0;
            RtspReplyHead head;
            const int result = readRtspReplyHead(bytes, size, head, &replyScanned_);
            if (result == 1) return 0;
            if (result != 0) {
                // The body's extent is unknown: drop the header block and resynchronise on what
                // follows.
                logError(__FILE__, __LINE__, "bad Content-Length in RTSP reply", head.lengthLine.c_str());
                buffer.consume(head.bodyOffset);
                resynchronising_ = true;
                continue;
            }
            buffer.consume(head.bodyOffset);
            bodyBytesToSkip_ = head.bodyLength;
            resynchronising_ = false;
            if (onReply_) onReply_(statusOf(head.headerBlock));
            continue;
        }

        if (!resynchronising_) {
            logErrorCode(__FILE__, __LINE__, "rtps missing magic", bytes[0]);
            resynchronising_ = true;
        }
        buffer.consume(nextCandidate(bytes, size));
    }
    return 0;
}

}  // namespace QNLib::Network::RTP
