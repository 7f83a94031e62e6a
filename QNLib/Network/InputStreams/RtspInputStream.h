// The camera stream over the system's own RTSP client (RtspSocket, the RTP socket and the RTP
// depacketiser): it connects, watches the stream on a timer, restarts a silent connection and
// works through a list of ports and transports until one delivers media.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/Network/InputStreams/IInputStream.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Network/InputStreams/ReconnectTimes.h"
#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/Network/RTP/QNRtcpUdpSocket.h"
#include "QNLib/Network/RTP/QNRtpUdpSocket.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "QNLib/Util/RepeatedFailureLog.h"

namespace QNLib::Codecs::Audio {
class MuLawConverter;
}

namespace QNLib::Network::InputStreams {

// Mode 3 with the RtspDriver values "0" and "2" (and any unknown one).
//
// Threads: made, started, stopped and closed on the service thread, whose I/O service runs the
// socket, the RTP socket and the timer; every delegate call comes from there. The loader factory's
// service must be that same service (RtspSocket makes its TCP loader there).
//
// Reconnection: every tick (5 s) sends the keep-alive; four ticks in a row without a sample close
// the connection and open the next one. A connection that ends by itself (the camera closes or
// refuses the control connection, ends the session with 454 or an RTCP BYE on the interleaved
// channels or on a UDP track's RTCP port, or refuses a step of
// the exchange) is closed and replaced at once, without waiting for the ticks. A connection that
// delivered media is reported lost (once: the retries after it stay unreported until media comes
// again) and is retried first with the same port and transport; a connection that never
// delivered moves on to the next entry of the list, except that the entry that last delivered is
// kept while the camera cannot be reached (a camera restarting). Every end of a connection that has a reason
// goes to the delegate's inputStreamFailed. Retries after undelivered ends back off: the first
// comes at once, then after kFirstRetryDelay, doubling up to kMaxReconnectDelay when the camera
// cannot be reached and up to four ticks when it answers with a refusal. A refused DESCRIBE is
// reported as access denied (401) and retried by the tick timer.
//
// Log: a loss or a failed attempt is a failure of the camera's run (RepeatedFailureLog): the
// first is logged, the repeats at most once a minute with their count, and the next media as
// "reachable again" with the run's length and attempts. The RTSP exchange itself is logged at the
// debug level only.
class RtspInputStream : public IInputStream, public std::enable_shared_from_this<RtspInputStream> {
public:
    static constexpr std::chrono::milliseconds kTickInterval{5000};
    static constexpr int kTicksWithoutSample = 4;
    static constexpr int kStandardRtspPort = 554;
    static constexpr int kClockRate = 90000;
    static constexpr std::chrono::milliseconds kFirstRetryDelay{250};
    static constexpr std::chrono::milliseconds kMaxReconnectDelay{1000};

    // One entry of the connection list.
    struct Attempt {
        int port = 0;
        int transport = 0;  // RtspParser::kTransportUdp or kTransportTcp
        bool operator==(const Attempt& other) const = default;
    };
    // (port, transport), (port, the other transport), (554, transport), (554, the other), without
    // duplicates.
    static std::vector<Attempt> attemptList(int port, int transport);

    // settings.url is the camera's RTSP URL (the request URI of every request); settings.port,
    // when not 0, is the port connected to, else the URL's (554 without one).
    RtspInputStream(const InitStreamParams& params, const RtspStreamSettings& settings);
    ~RtspInputStream() override;

    // 0, or -1 (logged) when the URL has no host or the stream was closed.
    int start() override;
    int stop() override;
    bool isRunning() const override { return running_; }
    void close() override;

    // The timer's period; tests shorten it. Takes effect from the next tick.
    void setTickInterval(std::chrono::milliseconds interval) { tickInterval_ = interval; }
    const std::vector<Attempt>& attempts() const { return attempts_; }
    // The entry the current (or next) connection uses.
    size_t currentAttempt() const { return attemptIndex_; }
    // Whether the camera's audio track is set up beside the video.
    bool setsUpAudio() const { return settings_.audio; }
    // Connections opened since start.
    uint64_t connectionCount() const { return connections_; }
    // The reason of the last failed attempt or ended connection; empty before the first.
    const std::string& lastError() const { return lastError_; }

private:
    class Link;
    friend class Link;

    // Why a connection ended: the ticks saw no media; the camera could not be reached or closed
    // the connection; the camera refused a step or sent what cannot be taken.
    enum class End { Silence, Unreachable, Refused };

    void openConnection();
    void closeConnection();
    void restart(End end, const std::string& reason);
    std::chrono::milliseconds retryDelay(End end) const;
    void armTimer();
    void onTick();

    // From the current connection's Link.
    void onMediaType(int payloadType);
    int onParameterSets(int payloadType, const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps);
    void onClientPort(int mediaPort, int& clientPort);
    // Replaces the socket in slot with one on the next even port, written to clientPort (left as
    // it was when none opens), and the RTCP socket in rtcpSlot with one on the port after it.
    void openUdp(RTP::UdpSocketPtr& slot, RTP::RtcpSocketPtr& rtcpSlot, int& clientPort);
    // A datagram of the camera on a track's RTCP port.
    void onRtcp(const uint8_t* packet, size_t length);
    void onReceivedData(Util::CircularBuffer& buffer);
    void onAccessDenied();
    void onFailed(const std::string& reason);
    void onConnectionLost();
    void onAudioTrack(int payloadType, const std::string& encoding, int& clientPort);
    // After a read of the connection: what the framing saw that ends the session.
    void onSessionEnded(const char* why);
    void onDatagram(Util::CircularBuffer& buffer);
    void onSample(const AutoVideoSample& sample);

    void makeDepacketiser(int payloadType);
    int takePacket(const uint8_t* packet, size_t length);
    void noteDroppedUnit(const uint8_t* packet, size_t length);

    IInputStreamDelegatePtr delegate_;
    RtspStreamSettings settings_;
    std::string host_;
    std::vector<Attempt> attempts_;
    size_t attemptIndex_ = 0;
    std::chrono::milliseconds tickInterval_ = kTickInterval;

    RtspParser parser_;  // kept across connections: the CSeq only grows
    RtspSocketPtr socket_;
    std::shared_ptr<Link> link_;  // the current connection's delegate; a new one per connection
    RTP::RTPParserPtr depacketiser_;
    RTP::UdpSocketPtr udp_;
    RTP::UdpSocketPtr audioUdp_;
    RTP::RtcpSocketPtr rtcp_;
    RTP::RtcpSocketPtr audioRtcp_;
    RTP::InterleavedFraming framing_;
    boost::asio::steady_timer timer_;
    boost::asio::steady_timer retryTimer_;
    bool waitingRetry_ = false;
    // Undelivered connection ends in a row: the back-off's exponent.
    int failures_ = 0;
    // The entry that last delivered media: retried, not left, while the camera cannot be reached.
    size_t lastDelivered_ = SIZE_MAX;
    std::string lastError_;
    // "camera 3", or the camera's host without an Id: the subject of the stream's lines.
    std::string logName_;
    Util::RepeatedFailureLog failureLog_;
    // Turns the audio track's samples into mu-law when it is of another encoding.
    std::unique_ptr<Codecs::Audio::MuLawConverter> audioConverter_;
    // Keeps the times of each connection after those of the one before.
    ReconnectTimes times_;
    // Set by the framing while it reads: the session ended (454 to a keep-alive, RTCP BYE).
    const char* sessionEnd_ = nullptr;

    bool running_ = false;
    bool closed_ = false;
    uint64_t connections_ = 0;
    // This connection's state.
    bool delivered_ = false;
    bool droppedUnitLogged_ = false;
    // Between two ticks.
    bool sampleSinceTick_ = false;
    int ticksWithoutSample_ = 0;
};

}  // namespace QNLib::Network::InputStreams
