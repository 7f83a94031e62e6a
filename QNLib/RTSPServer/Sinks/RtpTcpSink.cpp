// One RTP session's sample writer.
#include "QNLib/RTSPServer/Sinks/RtpTcpSink.h"

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/RTSPServer/Common/Responder.h"
#include "QNLib/RTSPServer/Common/UdpConnection.h"

namespace QNLib::RtspServer {

namespace H264 = Codecs::Video::H264;

// The initialisers after responder_ read the member, not the parameter, which has been moved from
// by then. This relies on responder_ being declared before packetiser_ and udp_. With a UDP
// channel the packetiser gets -1 and writes no frame heads.
RtpTcpSink::RtpTcpSink(IRtpTcpSinkDelegate* delegate, int cameraId, std::shared_ptr<Responder> responder,
                       uint32_t ssrc, uint16_t firstSequence, int channel, size_t maxQueueBytes)
    : delegate_(delegate),
      cameraId_(cameraId),
      responder_(std::move(responder)),
      packetiser_(ssrc, firstSequence, responder_ && responder_->udpConnection() ? -1 : channel),
      udp_(responder_ && responder_->udpConnection()),
      maxQueueBytes_(maxQueueBytes) {}

// Only detaches, leaving the connection open; closing it is the work of stop.
RtpTcpSink::~RtpTcpSink() {
    state_ = kFinished;
    if (responder_) responder_->detach();
}

int RtpTcpSink::play() {
    // Only the first PLAY restarts the clock; repeating it while playing leaves lastSample_ alone.
    if (state_ == kSetUp) lastSample_ = Clock::now();
    state_ = kPlaying;
    return 0;
}

void RtpTcpSink::stop() {
    // Cleared first, so a failure after this point is reported to nobody.
    delegate_ = nullptr;
    if (!responder_) return;
    // Taken out of the member before anything is closed, so onLiveSample and a second stop find no
    // responder and return at once.
    const std::shared_ptr<Responder> responder = std::move(responder_);
    responder_.reset();
    if (const auto& udp = responder->udpConnection()) udp->close();
    responder->closeConnection();
}

void RtpTcpSink::onEOS() {
    fail();
}

void RtpTcpSink::onLiveSample(VideoSample* sample) {
    if (state_ != kPlaying || !responder_ || !sample || sample->sampleType() != stH264) return;
    const uint8_t* nal = sample->getData();
    const size_t size = static_cast<size_t>(sample->getSize());
    // A unit with the forbidden bit set is damaged: no decoder would take it.
    if (size == 0 || (nal[0] & 0x80) != 0) return;
    lastSample_ = Clock::now();
    const bool vcl = H264::isVclUnit(nal, size);
    // Uses the previous unit's kind, so it must run before prevWasVcl_ is updated. Both happen
    // ahead of the drop checks, so access unit boundaries are still followed while samples are
    // being dropped.
    const bool startsUnit = H264::startsAccessUnit(nal, size, prevWasVcl_);
    prevWasVcl_ = vcl;
    // The first slice of an IDR picture (first_mb_in_slice 0): where a player can start.
    const bool keyStart = sample->isKeyFrame() && size >= 2 && (nal[1] & 0x80) != 0;

    // The bound is looked at where an access unit starts: a picture goes out whole or not at all.
    if (!udp_ && (startsUnit || keyStart)) {
        const auto& connection = responder_->connection();
        // A queue exactly at the bound still passes. The check comes before the key frame wait
        // ends, so even a key frame is dropped while the queue is over the bound.
        if (connection && connection->sendQueueBytes() > maxQueueBytes_) {
            ++droppedUnits_;
            waitingForKey_ = true;
            overBound_ = true;
            return;
        }
    }
    if (waitingForKey_) {
        if (!keyStart) {
            // Units skipped while waiting for the first key frame after PLAY are not counted as
            // dropped, only those that follow an overrun.
            if (overBound_ && startsUnit) ++droppedUnits_;
            return;
        }
        waitingForKey_ = false;
        overBound_ = false;
    }

    bytes_.clear();
    packets_.clear();
    const uint32_t timestamp = rtpTimestamp(sample->getTime());
    // The parameter sets come from the sample's media type, since any sent in the stream before
    // this slice were skipped if the sink was waiting. They share the picture's timestamp and
    // carry no marker.
    if (keyStart) {
        const MediaType* type = sample->getMediaType().get();
        if (const H264MediaType* h264 = type ? type->getH264() : nullptr) {
            packetiser_.addNal(h264->sprop1.data(), h264->sprop1.size(), timestamp, false, bytes_, packets_);
            packetiser_.addNal(h264->sprop2.data(), h264->sprop2.size(), timestamp, false, bytes_, packets_);
        }
    }
    packetiser_.addNal(nal, size, timestamp, vcl, bytes_, packets_);
    if (flush() != 0) fail();
}

// Over TCP the whole buffer, frame heads included, goes out as one piece. Over UDP each recorded
// packet becomes its own datagram, and the first real error ends the loop; a datagram dropped on a
// full socket returns 0 and the rest still go.
int RtpTcpSink::flush() {
    if (!udp_) {
        const boost::system::error_code error = responder_->sendMedia({boost::asio::buffer(bytes_)});
        return error ? error.value() : 0;
    }
    const auto& udp = responder_->udpConnection();
    for (const RtpPacketiser::Packet& packet : packets_) {
        if (const int error = udp->send({boost::asio::buffer(bytes_.data() + packet.offset, packet.size)}))
            return error;
    }
    return 0;
}

void RtpTcpSink::fail() {
    if (!delegate_) return;
    IRtpTcpSinkDelegate* delegate = delegate_;
    // The delegate may call stop from inside this call, which clears delegate_ and responder_; the
    // shared pointer passed keeps the sink alive meanwhile. Until stop is called, each further
    // failure is reported again.
    delegate->onSinkFailed(shared_from_this());
}

}  // namespace QNLib::RtspServer
