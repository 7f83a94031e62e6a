// The camera stream over the own RTSP client: connection list, tick watchdog, and the answers to
// the RTSP socket, the RTP socket and the depacketiser.
#include "QNLib/Network/InputStreams/RtspInputStream.h"

#include <algorithm>
#include <cassert>

#include "QNLib/Codecs/Audio/MuLawConverter.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Network::InputStreams {

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalFuA = 28;
constexpr size_t kRtpHeaderBytes = 12;
constexpr int kStatusSessionNotFound = 454;
constexpr uint8_t kRtcpBye = 203;

// Whether a compound RTCP packet holds a BYE.
bool rtcpHasBye(const uint8_t* packet, size_t length) {
    size_t pos = 0;
    while (length - pos >= 4) {
        if ((packet[pos] >> 6) != 2) return false;
        if (packet[pos + 1] == kRtcpBye) return true;
        const size_t words = (static_cast<size_t>(packet[pos + 2]) << 8) | packet[pos + 3];
        pos += 4 * (words + 1);
        if (pos > length) return false;
    }
    return false;
}

int otherTransport(int transport) {
    return transport == RtspParser::kTransportUdp ? RtspParser::kTransportTcp : RtspParser::kTransportUdp;
}

}  // namespace

// The delegate of one connection's socket, RTP socket and depacketiser. It holds the stream
// weakly, so none of them keeps the stream alive, and it goes quiet once its connection is
// replaced: a late callback of a closed connection cannot touch the next one.
class RtspInputStream::Link : public RTP::IRTSPSocketDelegate,
                              public RTP::IRTPSocketDelegate,
                              public RTP::IRTPParserDelegate {
public:
    explicit Link(std::weak_ptr<RtspInputStream> stream) : stream_(std::move(stream)) {}

    // The stream while this link is its current one; it stays alive as long as the caller holds
    // the result, whatever the delegate does meanwhile.
    std::shared_ptr<RtspInputStream> stream() const {
        auto stream = stream_.lock();
        if (!stream || stream->link_.get() != this) return nullptr;
        return stream;
    }

    void rtspSocketMediaType(int payloadType) override {
        if (auto s = stream()) s->onMediaType(payloadType);
    }
    int rtspSocketH264ParameterSets(int payloadType, const std::vector<uint8_t>& sps,
                                    const std::vector<uint8_t>& pps) override {
        if (auto s = stream()) return s->onParameterSets(payloadType, sps, pps);
        return 0;
    }
    void rtspSocketClientPort(int mediaPort, int& clientPort) override {
        if (auto s = stream()) s->onClientPort(mediaPort, clientPort);
    }
    void rtspSocketReceivedData(Util::CircularBuffer& buffer) override {
        if (auto s = stream()) {
            s->onReceivedData(buffer);
        } else {
            buffer.consume(buffer.size());
        }
    }
    void rtspSocketAudioTrack(int payloadType, const std::string& encoding, int& clientPort) override {
        if (auto s = stream()) s->onAudioTrack(payloadType, encoding, clientPort);
    }
    void rtspSocketConnectionLost() override {
        if (auto s = stream()) s->onConnectionLost();
    }
    void rtspSocketAccessDenied() override {
        if (auto s = stream()) s->onAccessDenied();
    }
    void rtspSocketFailed(const std::string& reason) override {
        if (auto s = stream()) s->onFailed(reason);
    }
    void onRtpPacket(const std::shared_ptr<RTP::IRTPSocket>& socket, Util::CircularBuffer& buffer) override {
        if (auto s = stream()) s->onDatagram(buffer);
    }
    void onRTPSample(const AutoVideoSample& sample) override {
        if (auto s = stream()) s->onSample(sample);
    }
    void onRtcp(const uint8_t* packet, size_t length) {
        if (auto s = stream()) s->onRtcp(packet, length);
    }

private:
    std::weak_ptr<RtspInputStream> stream_;
};

std::vector<RtspInputStream::Attempt> RtspInputStream::attemptList(int port, int transport) {
    const std::vector<Attempt> all = {{port, transport},
                                      {port, otherTransport(transport)},
                                      {kStandardRtspPort, transport},
                                      {kStandardRtspPort, otherTransport(transport)}};
    std::vector<Attempt> list;
    for (const Attempt& a : all) {
        if (a.port > 0 && std::find(list.begin(), list.end(), a) == list.end()) list.push_back(a);
    }
    return list;
}

RtspInputStream::RtspInputStream(const InitStreamParams& params, const RtspStreamSettings& settings)
    : delegate_(params.delegate),
      settings_(settings),
      timer_(*settings.ioService),
      retryTimer_(*settings.ioService) {
    assert(settings_.ioService && "ioService");
    std::string scheme;
    std::string path;
    int urlPort = 0;
    if (String::splitUrl(settings_.url, scheme, host_, path, urlPort, kStandardRtspPort) != 0) host_.clear();
    attempts_ = attemptList(settings_.port > 0 ? settings_.port : urlPort, settings_.transport);
    logName_ = settings_.logName.empty() ? "RTSP camera " + host_ : settings_.logName;
    parser_.setQuery(settings_.url);
    // A keep-alive answered 454: the camera forgot the session, though the media may still flow
    // for a while.
    framing_.setReplyHandler([this](int status) {
        if (status == kStatusSessionNotFound) sessionEnd_ = "the camera ended the session (454)";
    });
}

RtspInputStream::~RtspInputStream() {
    running_ = false;
    closeConnection();
}

int RtspInputStream::start() {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) {
        logError(__FILE__, __LINE__, "RTSP stream started after close", host_.c_str());
        return -1;
    }
    if (host_.empty() || attempts_.empty()) {
        // The comment carries no URL: it may hold a password.
        logError(__FILE__, __LINE__, "RTSP stream without host", "");
        return -1;
    }
    if (running_) return 0;
    running_ = true;
    attemptIndex_ = 0;
    failures_ = 0;
    openConnection();
    armTimer();
    return 0;
}

int RtspInputStream::stop() {
    QN_ASSERT_SERVICE_THREAD();
    running_ = false;
    timer_.cancel();
    retryTimer_.cancel();
    waitingRetry_ = false;
    closeConnection();
    return 0;
}

void RtspInputStream::close() {
    QN_ASSERT_SERVICE_THREAD();
    closed_ = true;
    stop();
    delegate_.reset();
}

void RtspInputStream::openConnection() {
    closeConnection();
    waitingRetry_ = false;
    ++connections_;
    const Attempt& attempt = attempts_[attemptIndex_];
    link_ = std::make_shared<Link>(weak_from_this());
    // A new depacketiser per connection (made at the first DESCRIBE answer): it learns the SSRC
    // once, and a rebooted camera comes back with another one.
    depacketiser_.reset();
    framing_.reset();
    delivered_ = false;
    droppedUnitLogged_ = false;
    sampleSinceTick_ = false;
    ticksWithoutSample_ = 0;
    sessionEnd_ = nullptr;
    audioConverter_.reset();
    times_.newConnection();
    parser_.setTransportType(attempt.transport);
    parser_.setSsrc(0);  // announced anew by this connection's exchange
    socket_ = std::make_shared<RtspSocket>(link_, settings_.credentials, &parser_);
    socket_->setAudioWanted(settings_.audio);
    // A failed connect is logged by the socket; the timer tries the next entry.
    socket_->connect(host_, attempt.port);
}

void RtspInputStream::closeConnection() {
    link_.reset();
    if (socket_) socket_->close();
    socket_.reset();
    if (udp_) udp_->close();
    udp_.reset();
    if (audioUdp_) audioUdp_->close();
    audioUdp_.reset();
    for (RTP::RtcpSocketPtr* rtcp : {&rtcp_, &audioRtcp_}) {
        if (*rtcp) (*rtcp)->close();
        rtcp->reset();
    }
    if (depacketiser_) depacketiser_->clearDelegate();
    depacketiser_.reset();
}

std::chrono::milliseconds RtspInputStream::retryDelay(End end) const {
    if (end == End::Silence || failures_ <= 1) return std::chrono::milliseconds(0);
    const std::chrono::milliseconds cap =
        end == End::Unreachable ? kMaxReconnectDelay : tickInterval_ * kTicksWithoutSample;
    std::chrono::milliseconds delay = kFirstRetryDelay;
    for (int i = 2; i < failures_ && delay < cap; ++i) delay *= 2;
    return std::min(delay, cap);
}

void RtspInputStream::restart(End end, const std::string& reason) {
    const auto self = shared_from_this();
    const bool delivered = delivered_;
    const std::string address = socket_ ? socket_->getAddress() : host_;
    std::string why = reason;
    if (socket_ && !socket_->lostReason().empty()) why += (why.empty() ? "" : ": ") + socket_->lostReason();
    closeConnection();
    if (delivered) {
        // The entry that delivered is tried again first; the loss is told once, here: the
        // connections after it have delivered nothing until media starts again.
        failures_ = 0;
        failureLog_.failed(__FILE__, __LINE__, logName_, "RTSP stream lost at " + address + " (" + why + ")");
        if (delegate_) delegate_->inputStreamConnectionLost(self);
        if (!running_) return;
    } else {
        ++failures_;
        if (end == End::Unreachable && attemptIndex_ == lastDelivered_) {
            // A camera away (restarting) says nothing against the entry that last delivered.
            failureLog_.failed(__FILE__, __LINE__, logName_,
                               "RTSP camera unreachable at " + address + " (" + why + "), trying again");
        } else {
            failureLog_.failed(
                __FILE__, __LINE__, logName_,
                "no RTSP media at " + address + " (" + why + "), trying the next port and transport");
            attemptIndex_ = (attemptIndex_ + 1) % attempts_.size();
        }
    }
    if (!reason.empty()) {
        lastError_ = reason;
        if (delegate_) delegate_->inputStreamFailed(self, reason);
        if (!running_) return;
    }
    const std::chrono::milliseconds delay = retryDelay(end);
    if (delay.count() == 0) return openConnection();
    waitingRetry_ = true;
    retryTimer_.expires_after(delay);
    retryTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        auto self = weak.lock();
        if (self && self->running_ && self->waitingRetry_) self->openConnection();
    });
}

void RtspInputStream::armTimer() {
    QN_ASSERT_SERVICE_THREAD();
    timer_.expires_after(tickInterval_);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
        if (ec) return;
        if (auto self = weak.lock()) self->onTick();
    });
}

void RtspInputStream::onTick() {
    if (!running_) return;
    const auto self = shared_from_this();
    const int transport = parser_.getTransportType();
    if (socket_ && (transport == RtspParser::kTransportUdp || transport == RtspParser::kTransportTcp ||
                    transport == RtspParser::kTransportRtsp))
        socket_->sendKeepAlive();
    // While a retry waits there is no connection to watch.
    ticksWithoutSample_ = sampleSinceTick_ || waitingRetry_ ? 0 : ticksWithoutSample_ + 1;
    sampleSinceTick_ = false;
    if (ticksWithoutSample_ >= kTicksWithoutSample) {
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(tickInterval_ * kTicksWithoutSample);
        restart(End::Silence, "no media for " + std::to_string(seconds.count()) + " s");
    }
    if (running_) armTimer();
}

void RtspInputStream::makeDepacketiser(int payloadType) {
    if (!depacketiser_)
        depacketiser_ = std::make_shared<RTP::RTPParser>(link_, parser_.getSsrc(), payloadType, kClockRate);
}

void RtspInputStream::onAudioTrack(int payloadType, const std::string& encoding, int& clientPort) {
    if (!depacketiser_) return;
    depacketiser_->setAudioPayloadType(payloadType);
    // The socket sets up PCMU, PCMA, G726-32 and G726-24 tracks only.
    audioConverter_ = Codecs::Audio::MuLawConverter::forEncoding(encoding);
    if (parser_.getTransportType() == RtspParser::kTransportUdp) openUdp(audioUdp_, audioRtcp_, clientPort);
}

void RtspInputStream::onMediaType(int payloadType) {
    makeDepacketiser(payloadType);
    depacketiser_->resetMediaType();
}

int RtspInputStream::onParameterSets(int payloadType, const std::vector<uint8_t>& sps,
                                     const std::vector<uint8_t>& pps) {
    makeDepacketiser(payloadType);
    return depacketiser_->setSpsPps(sps, pps);
}

void RtspInputStream::onClientPort(int mediaPort, int& clientPort) {
    openUdp(udp_, rtcp_, clientPort);
}

void RtspInputStream::openUdp(RTP::UdpSocketPtr& slot, RTP::RtcpSocketPtr& rtcpSlot, int& clientPort) {
    if (slot) slot->close();
    slot.reset();
    if (rtcpSlot) rtcpSlot->close();
    rtcpSlot.reset();
    const std::string camera = socket_ ? socket_->getRemoteAddress() : std::string();
    auto udp = std::make_shared<RTP::UdpSocket>(link_);
    if (!camera.empty()) udp->setPeerAddress(camera);
    // Always the next even port, never the SDP's media port: two cameras announcing one fixed
    // port would otherwise share a local port, and one camera's packets would reach the other.
    int bound = 0;
    if (udp->open(*settings_.ioService, 0, bound) != 0) return;
    slot = std::move(udp);
    clientPort = bound;
    // The port after it, which SETUP names for RTCP: the camera's BYE ends the session there.
    auto rtcp = std::make_shared<RTP::RtcpSocket>(
        [link = std::weak_ptr<Link>(link_)](const uint8_t* packet, size_t length) {
            if (auto l = link.lock()) l->onRtcp(packet, length);
        });
    if (camera.empty() || rtcp->setPeerAddress(camera) != 0 ||
        rtcp->open(*settings_.ioService, bound + 1) != 0) {
        logErrorCode(__FILE__, __LINE__,
                     "RTCP port not bound: the camera's end of the session shows as silence", bound + 1);
        return;
    }
    rtcpSlot = std::move(rtcp);
}

void RtspInputStream::onRtcp(const uint8_t* packet, size_t length) {
    if (running_ && rtcpHasBye(packet, length)) onSessionEnded("the camera ended the session (RTCP BYE)");
}

void RtspInputStream::onReceivedData(Util::CircularBuffer& buffer) {
    if (!depacketiser_) {
        buffer.consume(buffer.size());
        return;
    }
    const Link* link = link_.get();
    const int result =
        framing_.consume(buffer, [this, link](int channel, const uint8_t* packet, size_t length) {
            // A delegate that stopped or restarted the stream inside an earlier packet: the rest of
            // these bytes belong to a connection that is gone.
            if (!running_ || link_.get() != link) return 0;
            // Odd channels carry RTCP: a BYE ends the session.
            if ((channel & 1) != 0) {
                if (rtcpHasBye(packet, length)) sessionEnd_ = "the camera ended the session (RTCP BYE)";
                return 0;
            }
            return takePacket(packet, length);
        });
    if (!running_ || link_.get() != link) return;
    if (sessionEnd_) return onSessionEnded(sessionEnd_);
    if (result == RTP::RTPParser::kNotVersion2 || result == RTP::RTPParser::kOtherSsrc)
        restart(End::Refused, result == RTP::RTPParser::kNotVersion2 ? "the camera sent data that is not RTP"
                                                                     : "RTP packets of another SSRC");
}

void RtspInputStream::onSessionEnded(const char* why) {
    sessionEnd_ = nullptr;
    restart(End::Unreachable, why);
}

void RtspInputStream::onConnectionLost() {
    restart(End::Unreachable, "connection to the camera lost");
}

void RtspInputStream::onFailed(const std::string& reason) {
    restart(End::Refused, reason);
}

void RtspInputStream::onDatagram(Util::CircularBuffer& buffer) {
    if (!depacketiser_ || !running_) return;
    takePacket(buffer.data(), buffer.size());
}

int RtspInputStream::takePacket(const uint8_t* packet, size_t length) {
    const auto depacketiser = depacketiser_;
    // SETUP's reply may announce the SSRC after DESCRIBE made the depacketiser.
    depacketiser->setSsrc(parser_.getSsrc());
    const int result = depacketiser->parsePacket(packet, length);
    if (!droppedUnitLogged_ && !depacketiser->getMediaType() && link_ && depacketiser == depacketiser_)
        noteDroppedUnit(packet, length);
    return result;
}

// The depacketiser drops H.264 slices until it has the parameter sets; say so once a connection,
// since a camera that never sends them gives a stream without a single picture.
void RtspInputStream::noteDroppedUnit(const uint8_t* packet, size_t length) {
    if (length <= kRtpHeaderBytes + 1) return;
    const int payloadType = packet[1] & 0x7f;
    const int expected = depacketiser_->getExpectedPayloadType();
    if (expected == RTP::RTPParser::kPayloadJpeg || payloadType != expected) return;
    int nalType = packet[kRtpHeaderBytes] & 0x1f;
    if (nalType == kNalFuA) nalType = packet[kRtpHeaderBytes + 1] & 0x1f;
    if (nalType < 1 || nalType > 23 || nalType == kNalSps || nalType == kNalPps) return;
    droppedUnitLogged_ = true;
    logErrorCode(__FILE__, __LINE__, "H.264 data before the parameter sets dropped, NAL type", nalType);
}

void RtspInputStream::onAccessDenied() {
    const auto self = shared_from_this();
    failureLog_.failed(__FILE__, __LINE__, logName_,
                       "RTSP access denied at " + (socket_ ? socket_->getAddress() : host_));
    if (delegate_) delegate_->inputStreamAccessDenied(self, 401);
}

void RtspInputStream::onSample(const AutoVideoSample& input) {
    if (!running_ || !input) return;
    AutoVideoSample sample = input;
    if (sample->sampleType() == stAudio) {
        // A stream's first sample is a picture: the recording starts with one.
        if (!delivered_) return;
        if (audioConverter_) sample = audioConverter_->convert(input);
        if (!sample) return;
    }
    sample->setTime(times_.place(sample->getTime(), Util::Time::now().toReftime()));
    const auto self = shared_from_this();
    sampleSinceTick_ = true;
    const Link* link = link_.get();
    if (!delivered_) {
        delivered_ = true;
        failures_ = 0;
        lastDelivered_ = attemptIndex_;
        const std::string address = socket_ ? socket_->getAddress() : host_;
        if (!failureLog_.ended(__FILE__, __LINE__, logName_, "reachable again at " + address))
            logInfo(__FILE__, __LINE__, logName_ + ": RTSP stream connected", address);
        if (delegate_) delegate_->inputStreamMediaStarted(self, sample);
        if (!running_ || link_.get() != link) return;
    }
    if (delegate_) delegate_->inputStreamOnSample(self, sample);
}

}  // namespace QNLib::Network::InputStreams
