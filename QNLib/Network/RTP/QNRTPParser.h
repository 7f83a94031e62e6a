// The RTP depacketiser of one camera stream: puts packets back in order within a small window,
// detects losses, and turns H.264 (RFC 6184: single NAL unit, STAP-A, FU-A), JPEG (RFC 2435) and
// G.711 mu-law audio (payload type 0) into samples for its delegate. No I/O.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Network/RTP/RtpLogThrottle.h"
#include "QNLib/Util/StreamClock.h"

namespace QNLib::Network::RTP {

class IRTPParserDelegate {
public:
    // A finished sample, stamped with the current time; called from inside parsePacket.
    virtual void onRTPSample(const AutoVideoSample& sample) = 0;
    virtual ~IRTPParserDelegate() = default;
};

using IRTPParserDelegatePtr = std::shared_ptr<IRTPParserDelegate>;

// One parser per stream connection: it takes the video SSRC the server announced (SETUP's
// Transport or the SDP) when there is one, and otherwise learns it and the audio SSRC from the
// first packets, and never forgets them, so a camera that changes its SSRC needs a new parser.
// Packet-level complaints are logged once of each kind, then as a count at most once a minute.
// Used by one thread at a time.
class RTPParser {
public:
    // parsePacket results. Only kNotVersion2 and kOtherSsrc mean the stream is not the one set up;
    // the others are single bad packets.
    static constexpr int kOk = 0;               // taken or ignored
    static constexpr int kNotVersion2 = -10;    // not RTP version 2
    static constexpr int kShortPacket = -11;    // shorter than the fixed 12-byte header
    static constexpr int kHeaderPastEnd = -12;  // CSRC list, extension or padding past the end
    static constexpr int kOtherSsrc = -30;      // another video SSRC than the learned one

    // Payload types with a meaning of their own.
    static constexpr int kPayloadPcmu = 0;
    static constexpr int kPcmuClockRate = 8000;
    static constexpr int kPayloadJpeg = 26;

    // Reorder window: with this many packets queued a missing one counts as lost.
    static constexpr size_t kReorderWindow = 11;
    // The largest NAL unit or picture assembled; a larger one is dropped. Far above any camera's
    // 4K key frame or JPEG picture.
    static constexpr size_t kMaxUnitBytes = 8 * 1024 * 1024;

    // One received packet waiting in the reorder queue.
    struct RecentSample {
        std::vector<uint8_t> packet;  // the whole RTP packet; released once handled
        uint16_t sequence = 0;
        uint32_t timestamp = 0;
        bool handled = false;
    };

    // ssrc: the video SSRC the server announced, 0 for none (then the first video packet's is
    // taken); expectedPayloadType is the video payload type of the session description (26 for
    // JPEG); clockRate: the rate of the video's RTP timestamps, which space the sample times
    // (G.711 audio runs at 8000).
    RTPParser(IRTPParserDelegatePtr delegate, uint32_t ssrc, int expectedPayloadType, int clockRate);
    RTPParser(const RTPParser&) = delete;
    RTPParser& operator=(const RTPParser&) = delete;

    // One RTP packet: 0, or one of the negative results above (each logged). Samples that it
    // completes reach the delegate before it returns.
    int parsePacket(const uint8_t* bytes, size_t length);

    // Makes the H.264 media type from parameter sets (NAL units without start codes, from the
    // session description or the stream): 0, or the negative code of parseSpsResolution, which
    // keeps the current media type.
    int setSpsPps(const uint8_t* sps, size_t spsLength, const uint8_t* pps, size_t ppsLength);
    int setSpsPps(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
        return setSpsPps(sps.data(), sps.size(), pps.data(), pps.size());
    }
    // Drops the current media type; H.264 units are discarded until the next parameter sets.
    void resetMediaType();
    const MediaTypePtr& getMediaType() const { return mediaType_; }

    // Drops the delegate (an owner that is its parser's delegate breaks the cycle here).
    void clearDelegate() { delegate_.reset(); }

    int getExpectedPayloadType() const { return expectedPayloadType_; }
    // The video SSRC announced after construction (SETUP's reply comes after the DESCRIBE that
    // made the parser); ignored once a video packet was taken or for 0.
    void setSsrc(uint32_t ssrc);
    // The payload type of the audio track (0 unless set: G.711 mu-law); its packets become audio
    // samples of their payload bytes.
    void setAudioPayloadType(int payloadType) { audioPayloadType_ = payloadType; }
    int getClockRate() const { return clockRate_; }

private:
    void workQueue();
    void handlePacket(const RecentSample& entry);
    void handleH264(const uint8_t* packet, size_t length);
    void handleFuA(const uint8_t* payload, size_t length, bool marker, uint32_t timestamp);
    void handleJpeg(const uint8_t* packet, size_t length);
    void handleAudio(const uint8_t* packet, size_t length);
    void emitNal(const uint8_t* nal, size_t length);
    void emitAssembledNal();
    void emitJpeg();
    void deliver(AutoVideoSample sample, Util::StreamClock& clock, uint32_t timestamp);
    bool appendToUnit(const void* bytes, size_t count);
    void dropUnit();
    void fullReset();
    void logLimited(int line, const char* message, int value);

    std::vector<std::shared_ptr<RecentSample>> queue_;
    uint32_t videoSsrc_ = 0;
    bool videoSsrcKnown_ = false;
    uint32_t audioSsrc_ = 0;
    int audioPayloadType_ = kPayloadPcmu;
    bool videoPacketSeen_ = false;
    LogThrottle logThrottle_;
    int expectedPayloadType_;
    int clockRate_;
    uint64_t unitBytes_ = 0;
    uint32_t fuaTimestamp_ = 0;
    // The RTP timestamp of the packet being handled: the time of the units it completes.
    uint32_t packetTimestamp_ = 0;
    Util::StreamClock videoClock_;
    Util::StreamClock audioClock_;
    bool onArrivalLogged_ = false;
    // The NAL unit or JPEG picture being put together from fragments.
    std::vector<uint8_t> unit_;
    // The size of the picture being put together, and the bytes of the last one.
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    size_t lastPictureBytes_ = 0;
    // Set when a unit was dropped mid-way: its remaining fragments are skipped.
    bool skippingUnit_ = false;
    // Set after a broken JPEG offset chain was logged, so one picture gives one line.
    bool jpegChainLogged_ = false;
    bool otherSsrcLogged_ = false;
    IRTPParserDelegatePtr delegate_;
    MediaTypePtr mediaType_;
    uint32_t sampleCounter_ = 0;
    std::vector<uint8_t> inbandSps_;
    std::vector<uint8_t> inbandPps_;
};

using RTPParserPtr = std::shared_ptr<RTPParser>;

}  // namespace QNLib::Network::RTP
