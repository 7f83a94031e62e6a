// One RTP session's media: a receiver of a camera's live samples that, once the session plays,
// sends the H.264 NAL units as RTP to the player, interleaved on the RTSP connection or over the
// session's UDP channel. It starts at a key frame and sends the stream's SPS and PPS before every
// IDR picture, so a player can decode from any key frame. It never waits: over TCP, while the
// connection holds more than the byte bound, whole access units are dropped up to the next key
// frame, and over UDP a datagram the socket cannot take is dropped. Held by shared pointer; runs
// on the recorder service thread, where the camera's graph delivers.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "QNLib/RTSPServer/Sinks/RtpPacketiser.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"

namespace QNLib::RtspServer {

class Responder;
class RtpTcpSink;

class IRtpTcpSinkDelegate {
public:
    // The session cannot go on (a send failed, or the camera's feed ended); called from inside
    // the sink's onLiveSample or onEOS.
    virtual void onSinkFailed(const std::shared_ptr<RtpTcpSink>& sink) = 0;

protected:
    ~IRtpTcpSinkDelegate() = default;
};

class RtpTcpSink : public Recorder::ILiveVideoDelegate, public std::enable_shared_from_this<RtpTcpSink> {
public:
    using Clock = std::chrono::steady_clock;
    enum State { kSetUp = 0, kPlaying = 1, kFinished = 2 };

    // delegate: not owned, told of failures until stop. responder: the SETUP's, which carries the
    // connection and, over UDP, the channel. channel: the interleaved RTP channel (unused over
    // UDP). maxQueueBytes: the connection's byte bound over TCP.
    RtpTcpSink(IRtpTcpSinkDelegate* delegate, int cameraId, std::shared_ptr<Responder> responder,
               uint32_t ssrc, uint16_t firstSequence, int channel, size_t maxQueueBytes);
    ~RtpTcpSink() override;
    RtpTcpSink(const RtpTcpSink&) = delete;
    RtpTcpSink& operator=(const RtpTcpSink&) = delete;

    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample* sample) override;
    void onEOS() override;

    // From now on samples go out, starting at the next key frame.
    int play();
    // Nothing more is sent; the delegate is forgotten; the responder closes its connection.
    void stop();

    int state() const { return state_; }
    int cameraId() const { return cameraId_; }
    const std::shared_ptr<Responder>& responder() const { return responder_; }
    // When the session last sent (or dropped) a sample; when PLAY came before that.
    Clock::time_point lastSample() const { return lastSample_; }
    // Access units dropped over the byte bound, and after it until the next key frame.
    uint64_t droppedUnits() const { return droppedUnits_; }
    uint16_t nextSequence() const { return packetiser_.nextSequence(); }

private:
    // Sends what the packetiser wrote: 0, or the send's error.
    int flush();
    void fail();

    IRtpTcpSinkDelegate* delegate_;
    int cameraId_;
    std::shared_ptr<Responder> responder_;
    RtpPacketiser packetiser_;
    bool udp_;
    size_t maxQueueBytes_;
    int state_ = kSetUp;
    bool waitingForKey_ = true;
    // The key frame is awaited because of the byte bound (not because PLAY came).
    bool overBound_ = false;
    bool prevWasVcl_ = false;
    uint64_t droppedUnits_ = 0;
    Clock::time_point lastSample_ = Clock::now();
    std::vector<uint8_t> bytes_;
    std::vector<RtpPacketiser::Packet> packets_;
};

}  // namespace QNLib::RtspServer
