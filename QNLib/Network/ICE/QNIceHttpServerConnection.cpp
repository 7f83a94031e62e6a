/*
 * Runs one HTTP exchange over datagrams that may be lost, repeated or reordered. handlePacket puts
 * request packets back in order, feeds their payloads to the parser and passes the complete
 * request to the delegate; the reply goes out through sendHeaders, sendBodyChunk and close, or
 * through sendAndClose. Each response packet passes through sendPacket, which keeps it in
 * unconfirmed_ until the viewer confirms it or onTimer gives it up, so onTimer has to be called
 * regularly. release ends the exchange from any state; after it nothing more is sent or delivered.
 */
#include "QNLib/Network/ICE/QNIceHttpServerConnection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Network::ICE {
namespace {

boost::system::error_code systemError(int value) {
    return boost::system::error_code(value, boost::system::system_category());
}

}  // namespace

HttpConnection::HttpConnection(uint64_t requestId, std::weak_ptr<IIceChannelSender> sender,
                               HttpServer::IConnectionDelegate* delegate, std::string remoteAddress,
                               IceClock clock, const IceHttpSettings& settings)
    : requestId_(requestId),
      sender_(std::move(sender)),
      delegate_(delegate),
      clock_(std::move(clock)),
      settings_(settings) {
    connectionData_.remoteAddress = std::move(remoteAddress);
    firstPacketTime_ = now();
}

HttpConnection::~HttpConnection() {
    if (writtenHandler_) {
        const auto handler = std::move(writtenHandler_);
        handler(0, true);
    }
}

bool HttpConnection::handlePacket(std::span<const uint8_t> packet) {
    if (!isValid(packet) || getRequestId(packet) != requestId_) return false;
    // True means that the packet is this connection's, even when it is dropped here.
    if (released_) return true;
    const PacketHeader header = PacketHeader::read(packet);
    if (header.type == kRequestPacket) {
        handleRequestPacket(header.sequence, packet);
    } else if (header.type == kConfirmationPacket) {
        std::vector<size_t> confirmed;
        for (const uint16_t sequence : readConfirmation(packet)) {
            const auto found = unconfirmed_.find(sequence);
            // Confirmations may repeat sequence numbers already settled; skipping those keeps
            // unconfirmedBytes_ from being reduced twice.
            if (found == unconfirmed_.end()) continue;
            confirmed.push_back(found->second.bytes->size());
            unconfirmedBytes_ -= found->second.bytes->size();
            unconfirmed_.erase(found);
        }
        // Reported only after the loop: a handler may send or close, which changes unconfirmed_.
        reportWritten(confirmed);
    } else {
        logErrorCode(__FILE__, __LINE__, "unexpected packet", header.type);
    }
    return true;
}

void HttpConnection::handleRequestPacket(uint16_t sequence, std::span<const uint8_t> packet) {
    if (sequence > kMaxRequestSequence) {
        logErrorCode(__FILE__, __LINE__, "request packet beyond the sequence limit", sequence);
        reject({});
        return;
    }
    // Say 0, 2, 1 arrive: 0 is delivered, 2 waits in earlyPackets_, 1 is delivered and the loop
    // below then takes 2, leaving nextRequestSequence_ at 3.
    if (sequence == nextRequestSequence_) {
        ++nextRequestSequence_;
        deliver(getPayload(packet));
    } else if (sequence < nextRequestSequence_) {
        // A repeat of a delivered packet: confirmed again below, delivered never.
    } else if (earlyPackets_.count(sequence)) {
        logErrorCode(__FILE__, __LINE__, "duplicated packet", sequence);
    } else if (earlyPackets_.size() >= kMaxEarlyPackets) {
        logErrorCode(__FILE__, __LINE__, "too many request packets ahead of their turn", sequence);
        reject({});
        return;
    } else {
        earlyPackets_[sequence] =
            Packet{now(), std::make_shared<std::vector<uint8_t>>(packet.begin(), packet.end()), 0};
    }
    while (!released_ && !earlyPackets_.empty() && earlyPackets_.begin()->first == nextRequestSequence_) {
        // Taken out of the map before deliver runs, because a completed request or a release
        // clears earlyPackets_.
        const Packet early = std::move(earlyPackets_.begin()->second);
        earlyPackets_.erase(earlyPackets_.begin());
        ++nextRequestSequence_;
        deliver(getPayload(*early.bytes));
    }
    if (released_) return;
    // Kept sorted and without duplicates. Each confirmation lists the whole set, so a lost one is
    // made good by the next, and a repeated packet draws a fresh one.
    const auto at = std::lower_bound(receivedSequences_.begin(), receivedSequences_.end(), sequence);
    if (at == receivedSequences_.end() || *at != sequence) receivedSequences_.insert(at, sequence);
    sendConfirmation();
}

void HttpConnection::deliver(std::span<const uint8_t> payload) {
    if (requestComplete_ || released_) return;  // one request per connection; the rest is ignored
    if (!payload.empty() && connectionData_.buffer().append(payload.data(), payload.size()) != 0) {
        logErrorCode(__FILE__, __LINE__, "request too large",
                     static_cast<int>(connectionData_.buffer().size()));
        reject({});
        return;
    }
    runParser();
}

void HttpConnection::runParser() {
    switch (connectionData_.parseRequest()) {
        case HttpServer::ParseResult::Complete: {
            // Set before the delegate is called: it may answer or close at once, and a close
            // without a reply releases the connection only when this is set.
            requestComplete_ = true;
            earlyPackets_.clear();
            if (delegate_) delegate_->onRequest(shared_from_this(), connectionData_);
            break;
        }
        case HttpServer::ParseResult::Malformed:
        case HttpServer::ParseResult::HeadTooLarge:
            reject(systemError(EINVAL));
            break;
        default:
            break;
    }
}

void HttpConnection::reject(const boost::system::error_code& error) {
    auto self = shared_from_this();  // the delegate may let go of it
    // Comes first, so the delegate hears of a connection that already refuses to send, and no
    // error reply can go out on it. An empty error stands for a packet or buffer limit, EINVAL for
    // a request the parser refused.
    release();
    if (delegate_) {
        delegate_->onConnectionError(self, error);
        if (delegate_) delegate_->onConnectionClosed(self);
    }
}

void HttpConnection::release() {
    if (released_) return;
    // Set before the handler runs, so that a close or send from inside it is turned away.
    released_ = true;
    earlyPackets_.clear();
    unconfirmed_.clear();
    unconfirmedBytes_ = 0;
    if (writtenHandler_) {
        const auto handler = std::move(writtenHandler_);
        handler(0, true);
    }
}

bool HttpConnection::isFinished() const {
    // After the end of the reply the connection lingers while packets await confirmation, so that
    // onTimer can still resend them.
    return released_ || (isClosePacketSent_ && unconfirmed_.empty());
}

void HttpConnection::sendConfirmation() {
    std::vector<uint8_t> packet;
    if (generatePacketConfirmation(requestId_, receivedSequences_, packet) != 0) return;
    transmit(packet);
    lastConfirmationTime_ = now();
}

void HttpConnection::transmit(const std::vector<uint8_t>& bytes) {
    if (const auto sender = sender_.lock()) sender->send(bytes);
}

// The header in bytes must already carry nextResponseSequence_, because that is the key under
// which the packet waits for its confirmation.
void HttpConnection::sendPacket(std::vector<uint8_t> bytes) {
    auto stored = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
    unconfirmedBytes_ += stored->size();
    unconfirmed_[nextResponseSequence_] = Packet{now(), stored, 0};
    ++nextResponseSequence_;
    ++sentPacketCount_;
    transmit(*stored);
}

void HttpConnection::reportWritten(const std::vector<size_t>& sizes) {
    for (const size_t size : sizes) {
        if (!writtenHandler_) return;
        // A copy: the handler may replace itself.
        const auto handler = writtenHandler_;
        handler(size, false);
    }
}

void HttpConnection::onTimer(uint64_t now) {
    if (released_) return;
    // The first comparison keeps the subtraction from wrapping below zero. The delegate is not
    // told of this end; onRequest was never called for the request.
    if (!requestComplete_ && now > firstPacketTime_ &&
        now - firstPacketTime_ > settings_.requestTimeoutTicks) {
        logErrorCode(__FILE__, __LINE__, "request incomplete: given up",
                     static_cast<int>(nextRequestSequence_));
        release();
        return;
    }
    std::vector<size_t> givenUp;
    for (auto it = unconfirmed_.begin(); it != unconfirmed_.end();) {
        Packet& packet = it->second;
        if (packet.resendCount >= kMaxResends) {
            givenUp.push_back(packet.bytes->size());
            unconfirmedBytes_ -= packet.bytes->size();
            it = unconfirmed_.erase(it);
            continue;
        }
        if (packet.time + kResendTicks < now) {
            ++packet.resendCount;
            ++sentPacketCount_;
            packet.time = now;
            transmit(*packet.bytes);
        }
        ++it;
    }
    // Repeats the confirmation at intervals even without new packets, in case the previous one was
    // lost.
    if (lastConfirmationTime_ + kConfirmationTicks < now) sendConfirmation();
    // Packets given up are reported like confirmed ones, so a writer that paces itself by these
    // sizes does not go on waiting for them.
    reportWritten(givenUp);
}

boost::system::error_code HttpConnection::close() {
    if (released_ || isClosePacketSent_) return {};
    if (nextResponseSequence_ == 0) {
        // Closed without a reply (the handler gave up): nothing will come, the manager lets go.
        if (requestComplete_) release();
        return {};
    }
    isClosePacketSent_ = true;
    // A part with no payload marks the end of the reply; it is numbered, stored and resent like
    // the others.
    std::vector<uint8_t> end(kPacketHeaderSize);
    generateResponseHeader(requestId_, nextResponseSequence_, end.data());
    sendPacket(std::move(end));
    return {};
}

boost::system::error_code HttpConnection::sendHeaders(int status, const HttpServer::HeaderList& headers) {
    std::string head;
    if (auto error = HttpServer::ConnectionData::formatResponseHeader(status, headers, head)) return error;
    return sendBodyChunk({boost::asio::buffer(head)});
}

// Cuts the ranges as one stream, so a part may span two of them: ranges of 100000 and 30000 bytes
// give payloads of 59984, 59984 and 10032, the second joining 40016 bytes of the first range to
// 19968 of the other.
boost::system::error_code HttpConnection::sendBodyChunk(const HttpServer::ByteRanges& body) {
    size_t range = 0;   // the range being cut
    size_t offset = 0;  // bytes of it already sent
    size_t remaining = 0;
    for (const auto& piece : body) remaining += piece.size();
    for (;;) {
        if (released_ || isClosePacketSent_) {
            logErrorString(__FILE__, __LINE__, "closed", connectionData_.url.c_str());
            return systemError(ECONNABORTED);
        }
        if (unconfirmed_.size() >= kOverflowLimit) {
            logErrorString(__FILE__, __LINE__, "overflow", connectionData_.url.c_str());
            close();
            return systemError(ECONNABORTED);
        }
        // An empty body must not send a part: it would read as the end of the reply.
        if (remaining == 0) return {};
        std::vector<uint8_t> packet(kPacketHeaderSize);
        packet.reserve(MAX_SIZE);
        generateResponseHeader(requestId_, nextResponseSequence_, packet.data());
        while (range < body.size() && packet.size() < MAX_SIZE) {
            const auto* bytes = static_cast<const uint8_t*>(body[range].data());
            const size_t take = std::min(body[range].size() - offset, MAX_SIZE - packet.size());
            packet.insert(packet.end(), bytes + offset, bytes + offset + take);
            offset += take;
            remaining -= take;
            // True at once for an empty range, which is thus passed over.
            if (offset == body[range].size()) {
                ++range;
                offset = 0;
            }
        }
        sendPacket(std::move(packet));
        if (remaining > 0 && settings_.packetPause.count() > 0)
            std::this_thread::sleep_for(settings_.packetPause);
    }
}

boost::system::error_code HttpConnection::sendAndClose(int status, const HttpServer::HeaderList& headers,
                                                       const HttpServer::ByteRanges& body) {
    if (released_ || isClosePacketSent_) return systemError(ECONNABORTED);
    std::string head;
    if (auto error = HttpServer::ConnectionData::formatResponseHeader(status, headers, head)) return error;
    size_t total = head.size();
    for (const auto& range : body) total += range.size();
    // Only a reply not yet begun can go as one packet, since that takes sequence 0. At the limit,
    // 65136 bytes and 16 of header make 65152, below kOnePacketLimit, so generateOnePacketResponse
    // accepts it.
    if (total <= kMaxOnePacketText && nextResponseSequence_ == 0) {
        std::vector<uint8_t> text(head.begin(), head.end());
        text.reserve(total);
        for (const auto& range : body) {
            const auto* bytes = static_cast<const uint8_t*>(range.data());
            text.insert(text.end(), bytes, bytes + range.size());
        }
        std::vector<uint8_t> packet;
        if (generateOnePacketResponse(requestId_, 0, text, packet) != 0) return systemError(EMSGSIZE);
        isClosePacketSent_ = true;
        sendPacket(std::move(packet));
        return {};
    }
    if (auto error = sendBodyChunk({boost::asio::buffer(head)})) return error;
    const boost::system::error_code result = sendBodyChunk(body);
    // Ends the reply even when the body failed; after an overflow, which has closed it already,
    // this does nothing.
    close();
    return result;
}

bool HttpConnection::setWrittenHandler(HttpServer::WrittenHandler handler) {
    writtenHandler_ = std::move(handler);
    return true;
}

}  // namespace QNLib::Network::ICE
