// The camera stream over the own RTSP client: connection list, tick watchdog, and the answers to
// the RTSP socket, the RTP socket and the depacketiser.
#include "QNLib/Network/InputStreams/RtspInputStream.h"

#include <algorithm>
#include <cassert>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::InputStreams {

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalFuA = 28;
constexpr size_t kRtpHeaderBytes = 12;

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
            buffer.clear();
        }
    }
    // The timer notices the silence and restarts; a refused connection waits for it too.
    void rtspSocketConnectionLost() override {}
    void rtspSocketAccessDenied() override {
        if (auto s = stream()) s->onAccessDenied();
    }
    void onRtpPacket(const std::shared_ptr<RTP::IRTPSocket>& socket, Util::CircularBuffer& buffer) override {
        if (auto s = stream()) s->onDatagram(buffer);
    }
    void onRTPSample(const AutoVideoSample& sample) override {
        if (auto s = stream()) s->onSample(sample);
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
    : delegate_(params.delegate), settings_(settings), timer_(*settings.ioService) {
    assert(settings_.ioService && "ioService");
    std::string scheme;
    std::string path;
    int urlPort = 0;
    if (String::splitUrl(settings_.url, scheme, host_, path, urlPort, kStandardRtspPort) != 0) host_.clear();
    attempts_ = attemptList(settings_.port > 0 ? settings_.port : urlPort, settings_.transport);
    parser_.setQuery(settings_.url);
}

RtspInputStream::~RtspInputStream() {
    running_ = false;
    closeConnection();
}

int RtspInputStream::start() {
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
    openConnection();
    armTimer();
    return 0;
}

int RtspInputStream::stop() {
    running_ = false;
    timer_.cancel();
    closeConnection();
    return 0;
}

void RtspInputStream::close() {
    closed_ = true;
    stop();
    delegate_.reset();
}

void RtspInputStream::openConnection() {
    closeConnection();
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
    parser_.setTransportType(attempt.transport);
    socket_ = std::make_shared<RtspSocket>(link_, settings_.credentials, &parser_);
    // A failed connect is logged by the socket; the timer tries the next entry.
    socket_->connect(host_, attempt.port);
}

void RtspInputStream::closeConnection() {
    link_.reset();
    if (socket_) socket_->close();
    socket_.reset();
    if (udp_) udp_->close();
    udp_.reset();
    if (depacketiser_) depacketiser_->clearDelegate();
    depacketiser_.reset();
}

void RtspInputStream::restart() {
    const auto self = shared_from_this();
    const bool delivered = delivered_;
    const std::string address = socket_ ? socket_->getAddress() : host_;
    closeConnection();
    if (delivered) {
        // The entry that delivered is tried again first; the loss is told once, here: the
        // connections after it have delivered nothing until media starts again.
        logError(__FILE__, __LINE__, "RTSP stream lost", address.c_str());
        if (delegate_) delegate_->inputStreamConnectionLost(self);
        if (!running_) return;
    } else {
        logError(__FILE__, __LINE__, "no RTSP media, trying the next port and transport", address.c_str());
        attemptIndex_ = (attemptIndex_ + 1) % attempts_.size();
    }
    openConnection();
}

void RtspInputStream::armTimer() {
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
    ticksWithoutSample_ = sampleSinceTick_ ? 0 : ticksWithoutSample_ + 1;
    sampleSinceTick_ = false;
    if (ticksWithoutSample_ >= kTicksWithoutSample) restart();
    if (running_) armTimer();
}

void RtspInputStream::makeDepacketiser(int payloadType) {
    if (!depacketiser_)
        depacketiser_ = std::make_shared<RTP::RTPParser>(link_, parser_.getSsrc(), payloadType, kClockRate);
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
    if (udp_) udp_->close();
    udp_.reset();
    auto udp = std::make_shared<RTP::UdpSocket>(link_);
    if (socket_ && !socket_->getRemoteAddress().empty()) udp->setPeerAddress(socket_->getRemoteAddress());
    // Always the next even port, never the SDP's media port: two cameras announcing one fixed
    // port would otherwise share a local port, and one camera's packets would reach the other.
    int bound = 0;
    if (udp->open(*settings_.ioService, 0, bound) != 0) return;
    udp_ = std::move(udp);
    clientPort = bound;
}

void RtspInputStream::onReceivedData(Util::CircularBuffer& buffer) {
    if (!depacketiser_) {
        buffer.clear();
        return;
    }
    const Link* link = link_.get();
    const int result = framing_.consume(buffer, [this, link](int, const uint8_t* packet, size_t length) {
        // A delegate that stopped or restarted the stream inside an earlier packet: the rest of
        // these bytes belong to a connection that is gone.
        if (!running_ || link_.get() != link) return 0;
        return takePacket(packet, length);
    });
    if (result == RTP::RTPParser::kNotVersion2 || result == RTP::RTPParser::kOtherSsrc) {
        if (running_ && link_.get() == link) restart();
    }
}

void RtspInputStream::onDatagram(Util::CircularBuffer& buffer) {
    if (!depacketiser_ || !running_) return;
    takePacket(buffer.data(), buffer.size());
}

int RtspInputStream::takePacket(const uint8_t* packet, size_t length) {
    const auto depacketiser = depacketiser_;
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
    logError(__FILE__, __LINE__, "RTSP access denied", socket_ ? socket_->getAddress().c_str() : "");
    if (delegate_) delegate_->inputStreamAccessDenied(self, 401);
}

void RtspInputStream::onSample(const AutoVideoSample& sample) {
    if (!running_ || !sample) return;
    const auto self = shared_from_this();
    sampleSinceTick_ = true;
    const Link* link = link_.get();
    if (!delivered_) {
        delivered_ = true;
        logError(__FILE__, __LINE__, "RTSP stream connected", socket_ ? socket_->getAddress().c_str() : "");
        if (delegate_) delegate_->inputStreamMediaStarted(self, sample);
        if (!running_ || link_.get() != link) return;
    }
    if (delegate_) delegate_->inputStreamOnSample(self, sample);
}

}  // namespace QNLib::Network::InputStreams
