// The RTP depacketiser: header checks, the reorder queue, H.264 (RFC 6184), JPEG (RFC 2435) and
// mu-law audio.
#include "QNLib/Network/RTP/QNRTPParser.h"

#include <array>
#include <cassert>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Codecs/Video/H264.h"
#include "QNLib/Codecs/Video/JPEG.h"
#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::RTP {

namespace {

// Turns the RTP packets of one camera stream into timed samples. parsePacket checks each packet,
// hands audio on at once and puts video into a queue sorted by sequence number, from which
// workQueue feeds the H.264 or JPEG path in order. Both paths gather fragments in the same unit_,
// while unitBytes_ and skippingUnit_ record how far it has come and whether its remaining
// fragments are to be skipped. Finished units pass through deliver, which stamps them for the
// delegate. H.264 units yield samples only once parameter sets have made a media type. Losses go
// through dropUnit, so the next unit starts empty.
constexpr size_t kFixedHeaderBytes = 12;
constexpr uint8_t kRtcpSenderReport = 200;  // second byte of an RTCP SR: payload type 72 with the marker
constexpr size_t kJpegMainHeaderBytes = 8;
constexpr size_t kJpegRestartHeaderBytes = 4;
constexpr size_t kJpegTableHeaderBytes = 4;
constexpr int kJpegFirstRestartType = 64;
constexpr int kJpegFirstTableQ = 128;

// NAL unit types of RFC 6184 and H.264 Table 7-1.
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalStapA = 24;
constexpr int kNalFuA = 28;

// The largest JPEG header rtpJpegMakeHeaders writes (two tables and a restart interval).
constexpr size_t kMaxJpegHeaderBytes = 640;

// A byte count for a log line.
int logCount(uint64_t count) {
    // Clamped because the log takes an int: a plain cast of 3000000000 would come out negative.
    return count > uint64_t{INT_MAX} ? INT_MAX : static_cast<int>(count);
}

// a is older than b: smaller both as they are and shifted by 1000, so that numbers just past a
// wrap (0, 1 after 65535) count as newer.
bool isOlder(uint16_t a, uint16_t b) {
    // With a = 5 and b = 7 both tests hold, so 5 is older. With a = 0 and b = 65535 the second
    // compares 1000 with 999 and fails, so 0 counts as newer.
    return a < b && static_cast<uint16_t>(a + 1000) < static_cast<uint16_t>(b + 1000);
}

bool follows(uint16_t a, uint16_t b) {
    // The cast wraps the sum back to 16 bits, so 0 follows 65535; without it the int sum 65536
    // would match nothing.
    return b == static_cast<uint16_t>(a + 1);
}

struct Header {
    bool padding;
    bool extension;
    size_t csrcCount;
    bool marker;
    int payloadType;
    uint16_t sequence;
    uint32_t timestamp;
    uint32_t ssrc;
};

// The fixed header of a packet of at least 12 bytes.
Header readHeader(const uint8_t* p) {
    Header h;
    // A first byte of 0xb2 reads as version 2, padding, extension and two CSRC entries.
    h.padding = (p[0] & 0x20) != 0;
    h.extension = (p[0] & 0x10) != 0;
    h.csrcCount = p[0] & 0x0f;
    h.marker = (p[1] & 0x80) != 0;
    h.payloadType = p[1] & 0x7f;
    h.sequence = Util::readBe16(p + 2);
    h.timestamp = Util::readBe32(p + 4);
    h.ssrc = Util::readBe32(p + 8);
    return h;
}

// Where the payload lies: after the CSRC list and, when withExtension, the header extension;
// before the padding. False when any of them runs past the end.
bool payloadBounds(const uint8_t* p, size_t length, bool withExtension, size_t& begin, size_t& end) {
    const Header h = readHeader(p);
    size_t pos = kFixedHeaderBytes;
    // pos never exceeds length here, so the subtractions cannot wrap; this relies on the caller
    // having checked for 12 bytes. Each limit is compared with what is left before pos moves on.
    if (4 * h.csrcCount > length - pos) return false;
    pos += 4 * h.csrcCount;
    if (withExtension && h.extension) {
        if (length - pos < 4) return false;
        // The extension's length field counts 32-bit words after its own 4-byte header. With two
        // CSRC entries and one such word the payload begins at 12 + 8 + 4 + 4 = 28.
        const size_t words = Util::readBe16(p + pos + 2);
        pos += 4;
        if (4 * words > length - pos) return false;
        pos += 4 * words;
    }
    size_t last = length;
    if (withExtension && h.padding) {
        // The count includes itself, so 0 is malformed.
        const size_t padding = p[length - 1];
        // Padding may fill everything after the headers, which gives begin == end; callers must
        // expect an empty payload.
        if (padding == 0 || padding > length - pos) return false;
        last -= padding;
    }
    begin = pos;
    end = last;
    return true;
}

// The steady clock does not jump when the system time is set, so the throttle's intervals stay
// true.
double steadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// The message text is the kind the throttle counts by, so changing values belong in value and not
// in the text. When lines were held back, their number is added to the next one let through.
void RTPParser::logLimited(int line, const char* message, int value) {
    int held = 0;
    if (!logThrottle_.allow(message, steadySeconds(), held)) return;
    if (held == 0) return logErrorCode(__FILE__, line, message, value);
    logErrorStringCode(__FILE__, line,
                       std::string(message) + " (and " + std::to_string(held) + " more in the last minute)",
                       value);
}

// An ssrc of 0 means none was announced. Whether it is known has its own flag, because a learned
// SSRC may itself be 0.
RTPParser::RTPParser(IRTPParserDelegatePtr delegate, uint32_t ssrc, int expectedPayloadType, int clockRate)
    : videoSsrc_(ssrc),
      videoSsrcKnown_(ssrc != 0),
      expectedPayloadType_(expectedPayloadType),
      clockRate_(clockRate),
      videoClock_(clockRate),
      audioClock_(kPcmuClockRate),
      delegate_(std::move(delegate)) {
    fullReset();
}

// The checks run from cheap to costly and must all pass before anything is queued, since the
// handlers later read the stored packet without checking its header bounds again.
int RTPParser::parsePacket(const uint8_t* bytes, size_t length) {
    if (!bytes || length == 0) {
        logLimited(__LINE__, "RTP packet empty", 0);
        return kShortPacket;
    }
    if ((bytes[0] >> 6) != 2) {
        logLimited(__LINE__, "not an RTP version 2 packet, first byte", bytes[0]);
        return kNotVersion2;
    }
    // Must come before the payload type is looked at: the report is no fault and takes no place in
    // the video sequence.
    if (length >= 2 && bytes[1] == kRtcpSenderReport) return kOk;
    if (length < kFixedHeaderBytes) {
        logLimited(__LINE__, "RTP packet shorter than its header, bytes", logCount(length));
        return kShortPacket;
    }
    size_t begin = 0;
    size_t end = 0;
    if (!payloadBounds(bytes, length, true, begin, end)) {
        logLimited(__LINE__, "RTP header runs past the packet's end, bytes", logCount(length));
        return kHeaderPastEnd;
    }
    const Header h = readHeader(bytes);

    if (h.payloadType != expectedPayloadType_) {
        // The first audio packet with a nonzero SSRC fixes the audio SSRC. Audio skips the reorder
        // queue, so it is delivered in order of arrival and its sequence numbers never count as
        // video losses.
        if (h.payloadType == audioPayloadType_ && h.ssrc != 0 && (audioSsrc_ == 0 || h.ssrc == audioSsrc_)) {
            audioSsrc_ = h.ssrc;
            handleAudio(bytes, length);
            return kOk;
        }
        // A JPEG camera's stray payload-type-0 packets go on as video.
        if (!(expectedPayloadType_ == kPayloadJpeg && h.payloadType == kPayloadPcmu)) return kOk;
    }

    // Without an announced SSRC the first video packet decides which one the parser follows; from
    // then on others are turned away.
    if (!videoSsrcKnown_) {
        videoSsrc_ = h.ssrc;
        videoSsrcKnown_ = true;
    } else if (h.ssrc != videoSsrc_) {
        // Logged once for the parser's lifetime, but every such packet still returns kOtherSsrc,
        // so the caller can count them.
        if (!otherSsrcLogged_) {
            otherSsrcLogged_ = true;
            logLimited(__LINE__, "RTP packets of another SSRC dropped, SSRC", static_cast<int>(h.ssrc));
        }
        return kOtherSsrc;
    }
    videoPacketSeen_ = true;

    // The last handled packet stays at the front of the queue, so a repeat of it is caught here
    // too.
    for (const auto& entry : queue_) {
        if (entry->sequence == h.sequence) return kOk;  // a duplicate
    }
    // The front was already handled, so anything older comes too late: its place was given up as
    // lost or has been passed.
    if (!queue_.empty() && queue_.front()->handled && isOlder(h.sequence, queue_.front()->sequence))
        return kOk;

    // The bytes are copied because the packet may wait in the queue long after the caller's buffer
    // is gone.
    auto entry = std::make_shared<RecentSample>();
    entry->packet.assign(bytes, bytes + length);
    entry->sequence = h.sequence;
    entry->timestamp = h.timestamp;
    // Goes in before the first entry it is older than. With 100, 103 and 104 queued, 102 lands
    // between 100 and 103.
    auto at = queue_.begin();
    while (at != queue_.end() && !isOlder(h.sequence, (*at)->sequence)) ++at;
    queue_.insert(at, std::move(entry));

    workQueue();
    return kOk;
}

// Handles packets as long as they are consecutive. The front entry, once handled, stays as the
// mark of the last sequence number reached; the next one is taken only if it follows that mark. An
// unhandled front, as at the start or after a loss, is taken without such a test and becomes the
// new mark.
void RTPParser::workQueue() {
    while (!queue_.empty()) {
        // Held by value: handling may reset the parser and empty the queue.
        std::shared_ptr<RecentSample> entry;
        if (!queue_.front()->handled) {
            entry = queue_.front();
        } else if (queue_.size() > 1 && follows(queue_.front()->sequence, queue_[1]->sequence)) {
            queue_.erase(queue_.begin());
            entry = queue_.front();
        }
        if (entry) {
            handlePacket(*entry);
            entry->handled = true;
            // Swapping with an empty vector frees the memory, which clear() would keep; the entry
            // itself remains for its sequence number.
            std::vector<uint8_t>().swap(entry->packet);
            continue;
        }
        // The handled front counts towards the window. With 100 handled and 102 to 111 waiting,
        // the size is 11: 100 is removed, 101 is given up, and the loop goes on with 102.
        if (queue_.size() < kReorderWindow) return;
        const uint16_t lost = queue_.front()->sequence;
        queue_.erase(queue_.begin());
        static constexpr char kLossKind[] = "rtp lost";
        int held = 0;
        if (logThrottle_.allow(kLossKind, steadySeconds(), held)) {
            std::fprintf(stderr, "rtp lost %d, %d, have-%d\n", lost, static_cast<uint16_t>(lost + 1),
                         queue_.front()->sequence);
            if (held > 0) std::fprintf(stderr, "rtp lost %d more packets in the last minute\n", held);
        }
        // The missing packet may have belonged to the unit being assembled, so that unit cannot be
        // completed.
        dropUnit();
    }
}

void RTPParser::handlePacket(const RecentSample& entry) {
    const uint8_t* p = entry.packet.data();
    const size_t length = entry.packet.size();
    // Set before the handlers run, because deliver is given this value for whatever unit the
    // packet completes. A unit of several fragments thus carries the time of its last one.
    packetTimestamp_ = entry.timestamp;
    if (readHeader(p).payloadType == kPayloadJpeg)
        handleJpeg(p, length);
    else
        handleH264(p, length);
}

void RTPParser::handleH264(const uint8_t* packet, size_t length) {
    size_t begin = 0;
    size_t end = 0;
    payloadBounds(packet, length, true, begin, end);  // checked when the packet came in
    const Header h = readHeader(packet);
    if (begin >= end) {
        logLimited(__LINE__, "H.264 packet without payload, sequence", h.sequence);
        return;
    }
    const uint8_t* payload = packet + begin;
    const size_t size = end - begin;
    // The low five bits of the first byte hold the type: 0x67 gives 7, an SPS. Types 1 to 23 are
    // whole NAL units, higher ones are RTP packaging.
    const int type = payload[0] & 0x1f;

    if (type >= 1 && type <= 23) {
        if (!unit_.empty()) {
            logLimited(__LINE__, "unfinished H.264 unit dropped, bytes", logCount(unitBytes_));
            dropUnit();
        }
        // A whole unit shows that the fragments being skipped are over.
        skippingUnit_ = false;
        emitNal(payload, size);
        return;
    }
    if (type == kNalStapA) {
        if (!unit_.empty()) {
            logLimited(__LINE__, "unfinished H.264 unit dropped, bytes", logCount(unitBytes_));
            dropUnit();
        }
        skippingUnit_ = false;
        // Byte 0 is the STAP-A header; after it each unit has a 16-bit size in front. Units of 10
        // and 4 bytes therefore start at 3 and 15. Those ahead of a bad size have already been
        // emitted and stay so.
        size_t pos = 1;
        while (pos < size) {
            if (size - pos < 2) {
                logLimited(__LINE__, "STAP-A cut short in a unit size, bytes", logCount(size));
                return;
            }
            const size_t unit = Util::readBe16(payload + pos);
            pos += 2;
            if (unit == 0 || unit > size - pos) {
                logLimited(__LINE__, "STAP-A unit size past the packet's end", logCount(unit));
                return;
            }
            emitNal(payload + pos, unit);
            pos += unit;
        }
        return;
    }
    if (type == kNalFuA) {
        handleFuA(payload, size, h.marker, h.timestamp);
        return;
    }
    logLimited(__LINE__, "unexpected h264 NAL type", type);
}

// Rebuilds one NAL unit from its fragments: a start fragment opens it, the others are appended,
// and the end bit or the RTP marker closes it. A fragment without an open unit is dropped, since
// the unit's beginning is lost.
void RTPParser::handleFuA(const uint8_t* payload, size_t size, bool marker, uint32_t timestamp) {
    if (size < 2) {
        logLimited(__LINE__, "FU-A packet without FU header, bytes", logCount(size));
        return;
    }
    const uint8_t indicator = payload[0];
    const uint8_t fuHeader = payload[1];
    const bool start = (fuHeader & 0x80) != 0;
    const bool last = (fuHeader & 0x40) != 0 || marker;

    if (skippingUnit_) {
        if (!start) {
            if (last) skippingUnit_ = false;
            return;
        }
        skippingUnit_ = false;
    }
    // The unit's own header: F and NRI from the indicator, the type from the FU header.
    const uint8_t nalHeader = static_cast<uint8_t>((indicator & 0xe0) | (fuHeader & 0x1f));
    if (unit_.empty()) {
        if (!start) {
            dropUnit();
            return;
        }
        if (!appendToUnit(&nalHeader, 1)) return;
    } else if (start && timestamp != fuaTimestamp_) {
        logLimited(__LINE__, "unfinished H.264 unit dropped, bytes", logCount(unitBytes_));
        dropUnit();
        if (!appendToUnit(&nalHeader, 1)) return;
    }
    if (!appendToUnit(payload + 2, size - 2)) {
        // appendToUnit has just set the flag; if this was the last fragment, nothing is left to
        // skip and the next unit must not suffer.
        if (last) skippingUnit_ = false;
        return;
    }
    fuaTimestamp_ = timestamp;
    if (last) emitAssembledNal();
}

bool RTPParser::appendToUnit(const void* bytes, size_t count) {
    if (count == 0) return true;
    // unit_ never grows past the bound, so the subtraction cannot wrap, whereas adding count to
    // the size first could.
    if (count > kMaxUnitBytes - unit_.size()) {
        logLimited(__LINE__, "unit larger than the assembly bound dropped, bytes",
                   logCount(unit_.size() + count));
        dropUnit();
        // Must follow dropUnit, which clears the flag.
        skippingUnit_ = true;
        return false;
    }
    const auto* b = static_cast<const uint8_t*>(bytes);
    unit_.insert(unit_.end(), b, b + count);
    // Counts only bytes that came through here. The JPEG header is written to unit_ directly, so
    // for JPEG this is the fragment offset expected next: after a first fragment of 1400 bytes,
    // 1400.
    unitBytes_ += count;
    return true;
}

void RTPParser::emitAssembledNal() {
    if (!unit_.empty()) emitNal(unit_.data(), unit_.size());
    unit_.clear();
    unitBytes_ = 0;
}

// Parameter sets become the media type and not samples; other units become one sample each. A pair
// that cannot be read is kept, and the next SPS or PPS replaces its half and tries again.
void RTPParser::emitNal(const uint8_t* nal, size_t length) {
    assert(length > 0 && "nal unit not empty");
    const int type = nal[0] & 0x1f;
    if (type == kNalSps || type == kNalPps) {
        (type == kNalSps ? inbandSps_ : inbandPps_).assign(nal, nal + length);
        if (!inbandSps_.empty() && !inbandPps_.empty() && setSpsPps(inbandSps_, inbandPps_) == 0) {
            inbandSps_.clear();
            inbandPps_.clear();
        }
        return;
    }
    if (!mediaType_) return;  // no parameter sets yet
    AutoVideoSample sample = createH264Sample(nal, length, mediaType_);
    if (!sample) {
        logLimited(__LINE__, "could not make an H.264 sample, bytes", logCount(length));
        // Also empties the queue, which ends the loop in workQueue; the next video packet starts a
        // new sequence.
        fullReset();
        return;
    }
    sample->setSequence(sampleCounter_++);
    deliver(std::move(sample), videoClock_, packetTimestamp_);
}

void RTPParser::handleJpeg(const uint8_t* packet, size_t length) {
    const Header h = readHeader(packet);
    if (h.extension) {
        logLimited(__LINE__, "JPEG packet with a header extension skipped", -40);
        return;
    }
    if (h.padding) {
        logLimited(__LINE__, "JPEG packet with padding skipped", -50);
        return;
    }
    size_t begin = 0;
    size_t end = 0;
    payloadBounds(packet, length, false, begin, end);
    const uint8_t* p = packet + begin;
    const size_t size = end - begin;
    if (size < kJpegMainHeaderBytes) {
        logLimited(__LINE__, "JPEG packet shorter than its main header, bytes", logCount(size));
        return;
    }
    const uint32_t offset = Util::readBe24(p + 1);
    const int type = p[4];
    const int q = p[5];
    // Sizes come in units of 8 pixels: 240 means 1920, and 255 gives the largest possible, 2040.
    const int width = p[6] * 8;
    const int height = p[7] * 8;
    size_t pos = kJpegMainHeaderBytes;

    if (skippingUnit_) {
        if (offset != 0) {
            if (h.marker) skippingUnit_ = false;
            return;
        }
        skippingUnit_ = false;
    }
    // A gap or repeat in the offsets means that the picture cannot be completed. Offset 0 still
    // goes on after the reset, because it begins a new picture.
    if (offset != unitBytes_) {
        if (!jpegChainLogged_) {
            jpegChainLogged_ = true;
            logLimited(__LINE__, "JPEG fragment offset does not follow, offset", logCount(offset));
        }
        fullReset();
        if (offset != 0) return;  // -100: wait for the next picture
    }
    if (offset == 0) jpegChainLogged_ = false;

    // Drops the picture and its remaining fragments.
    auto refuse = [&](const char* why, int value) {
        logLimited(__LINE__, why, value);
        dropUnit();
        // Set after dropUnit, which clears it. If the refused packet has the marker, no fragments
        // remain to be skipped.
        skippingUnit_ = !h.marker;
    };

    int restartInterval = 0;
    // Read for every fragment, not just the first, or its four bytes would end up in the picture
    // data.
    if (type >= kJpegFirstRestartType) {
        if (size - pos < kJpegRestartHeaderBytes)
            return refuse("JPEG packet without its restart header, type", type);
        restartInterval = Util::readBe16(p + pos);
        pos += kJpegRestartHeaderBytes;
    }

    if (offset == 0) {
        if (!Codecs::Video::Jpeg::isSupportedRtpJpegType(type))
            return refuse("JPEG picture of unknown type", type);
        if (width == 0 || height == 0) return refuse("JPEG picture without a size, width", width);
        std::array<uint8_t, 128> computed;
        const uint8_t* tables = nullptr;
        int tableLength = 0;
        // From 128 on, the first fragment has a table header; lower values stand for tables
        // computed from q.
        if (q >= kJpegFirstTableQ) {
            if (size - pos < kJpegTableHeaderBytes)
                return refuse("JPEG packet without its table header, bytes", logCount(size));
            const int precision = p[pos + 1];
            const size_t length = Util::readBe16(p + pos + 2);
            pos += kJpegTableHeaderBytes;
            if (length != 0) {
                if (precision != 0) return refuse("JPEG tables of 16-bit precision", precision);
                if (length != Codecs::Video::Jpeg::kRtpJpegOneTable &&
                    length != Codecs::Video::Jpeg::kRtpJpegTwoTables)
                    return refuse("JPEG table length not 64 or 128", logCount(length));
                if (length > size - pos) return refuse("JPEG tables past the packet's end", logCount(length));
                tables = p + pos;
                tableLength = static_cast<int>(length);
                pos += length;
            }
        }
        if (!tables) {
            Codecs::Video::Jpeg::rtpJpegMakeTables(computed.data(), q);
            tables = computed.data();
            tableLength = Codecs::Video::Jpeg::kRtpJpegTwoTables;
        }
        std::array<uint8_t, kMaxJpegHeaderBytes> header;
        const int headerSize = Codecs::Video::Jpeg::rtpJpegMakeHeaders(header.data(), type, width, height,
                                                                       tables, tableLength, restartInterval);
        if (headerSize < 0) return refuse("JPEG header could not be made, type", type);
        // The picture is built in the storage its sample takes over: room for one about as
        // large as the last, so that the fragments are copied once.
        unit_.clear();
        unit_.reserve(static_cast<size_t>(headerSize) + lastPictureBytes_ + lastPictureBytes_ / 8);
        // Bypasses appendToUnit so that unitBytes_ stays 0 and the scan data starts at offset 0.
        unit_.assign(header.data(), header.data() + headerSize);
        pictureWidth_ = width;
        pictureHeight_ = height;
    }

    if (pos < size && !appendToUnit(p + pos, size - pos)) {
        if (h.marker) skippingUnit_ = false;
        return;
    }
    if (h.marker) emitJpeg();
}

void RTPParser::emitJpeg() {
    // RFC 2435 senders may leave out the end-of-image marker; the picture needs it.
    static constexpr uint8_t kEndOfImage[2] = {0xff, 0xd9};
    const size_t size = unit_.size();
    if (size < 2 || std::memcmp(unit_.data() + size - 2, kEndOfImage, 2) != 0) {
        // Leaves room for the two marker bytes, so that the finished picture keeps to the bound as
        // well.
        if (size > kMaxUnitBytes - 2) {
            logLimited(__LINE__, "JPEG picture too large for its end marker, bytes", logCount(size));
            dropUnit();
            return;
        }
        unit_.insert(unit_.end(), kEndOfImage, kEndOfImage + 2);
    }
    // The picture is the header made here from a checked main header, the fragments whose
    // offsets followed one another, and the end marker: it needs no search. A picture much
    // smaller than the room kept for it gives the room back.
    if (unit_.capacity() - unit_.size() > unit_.size() / 4) unit_.shrink_to_fit();
    lastPictureBytes_ = unit_.size();
    AutoVideoSample sample = VideoSample::create(stJPEG, pictureWidth_, pictureHeight_, std::move(unit_));
    // The moved-from vector is replaced by a fresh one, and the count returns to 0 so that the
    // next picture's first offset matches.
    unit_ = std::vector<uint8_t>();
    unitBytes_ = 0;
    sample->keepCrc32();
    deliver(std::move(sample), videoClock_, packetTimestamp_);
}

void RTPParser::handleAudio(const uint8_t* packet, size_t length) {
    size_t begin = 0;
    size_t end = 0;
    payloadBounds(packet, length, true, begin, end);
    if (begin >= end) return;  // nothing to play
    AutoVideoSample sample = createAudioSample(packet + begin, end - begin);
    // Takes the time from the packet itself, since packetTimestamp_ belongs to the video packet
    // last handled.
    if (sample) deliver(std::move(sample), audioClock_, readHeader(packet).timestamp);
}

void RTPParser::deliver(AutoVideoSample sample, Util::StreamClock& clock, uint32_t timestamp) {
    sample->setTime(clock.stampRtp(timestamp, Util::Time::now().toReftime()));
    // Video and audio share this flag, so only the first clock to fall back is logged.
    if (clock.stampsOnArrival() && !onArrivalLogged_) {
        onArrivalLogged_ = true;
        logErrorCode(__FILE__, __LINE__,
                     "RTP timestamps do not follow; samples stamped on arrival, payload type",
                     &clock == &audioClock_ ? kPayloadPcmu : expectedPayloadType_);
    }
    // A copy: the delegate may clear itself from the parser during the call.
    auto delegate = delegate_;
    if (delegate) delegate->onRTPSample(sample);
}

int RTPParser::setSpsPps(const uint8_t* sps, size_t spsLength, const uint8_t* pps, size_t ppsLength) {
    // Cameras may repeat their parameter sets; equal ones keep the current media type object,
    // because a new object marks a gap to whoever receives the samples.
    if (mediaType_ && mediaType_->getIsH264()) {
        const H264MediaType* current = mediaType_->getH264();
        if (current->sprop1.size() == spsLength && current->sprop2.size() == ppsLength &&
            (spsLength == 0 || std::memcmp(current->sprop1.data(), sps, spsLength) == 0) &&
            (ppsLength == 0 || std::memcmp(current->sprop2.data(), pps, ppsLength) == 0))
            return 0;
    }
    if (spsLength > 0 && (sps[0] & 0x1f) != kNalSps)
        logLimited(__LINE__, "SPS without the SPS NAL type, first byte", sps[0]);
    // Removing the emulation prevention bytes only shortens the SPS (00 00 03 becomes 00 00), so
    // its own length is room enough. The media type keeps the sets as they came.
    std::vector<uint8_t> raw(spsLength);
    size_t rawLength = 0;
    int rc = Codecs::Video::H264::removeEmulationPrevention(sps, spsLength, raw.data(), rawLength);
    int width = 0;
    int height = 0;
    if (rc == 0) rc = Codecs::Video::H264::parseSpsResolution(raw.data(), rawLength, width, height);
    if (rc != 0) {
        logLimited(__LINE__, "SPS could not be read", rc);
        return rc;
    }
    H264MediaType h264;
    h264.width = width;
    h264.height = height;
    h264.sprop1.assign(sps, sps + spsLength);
    if (ppsLength > 0) h264.sprop2.assign(pps, pps + ppsLength);
    mediaType_ = MediaType::createH264(h264);
    if (!mediaType_)
        logLimited(__LINE__, "parameter sets make no H.264 media type, PPS bytes", logCount(ppsLength));
    return 0;
}

void RTPParser::setSsrc(uint32_t ssrc) {
    if (ssrc == 0 || videoPacketSeen_) return;
    videoSsrc_ = ssrc;
    videoSsrcKnown_ = true;
}

// With no type to compare against, even the same parameter sets build a new one afterwards.
void RTPParser::resetMediaType() {
    mediaType_.reset();
}

void RTPParser::dropUnit() {
    unit_.clear();
    unitBytes_ = 0;
    skippingUnit_ = false;
    // A new media type object tells the samples after a gap from those before it.
    if (mediaType_ && mediaType_->getIsH264()) mediaType_ = MediaType::createH264(*mediaType_->getH264());
}

// Forgets packets and the open unit, but keeps the SSRCs, the clocks and the parameter sets.
void RTPParser::fullReset() {
    queue_.clear();
    sampleCounter_ = 0;
    dropUnit();
}

}  // namespace QNLib::Network::RTP
