// One HTTP exchange over an ICE channel on the recorder: the connection of one request id. It
// puts the request packets together in sequence order, confirms what arrived (at once and every
// 0.15 s while it is open), hands the parsed request to its delegate like any connection of the
// recorder's servers, and sends the handler's reply as numbered packets: one packet for a small
// whole reply, else parts of at most 60000 bytes ended by an empty part. Sent packets are kept
// until confirmed and resent after 0.75 s, three times at most.
//
// Flow: canSend says no while 5 packets wait for their confirmation; at 41 the reply is cut (the
// end part goes out and the chunk fails with ECONNABORTED, so that a streamer stops). The send
// queue is the unconfirmed packets: sendQueueBytes counts their bytes, and the written handler
// hears of each packet when it is confirmed (or given up).
//
// Runs on the recorder service thread; made and held by its HttpManager (and by the handler
// while it answers), never shared with another thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionData.h"
#include "QNLib/Network/ICE/IIceChannelSender.h"
#include "QNLib/Network/ICE/QNIceClock.h"

namespace QNLib::HttpServer {
class IConnectionDelegate;
}

namespace QNLib::Network::ICE {

// The limits of HTTP over one ICE channel.
struct IceHttpSettings {
    // Open connections of one channel at most, live streams included; packets that would open
    // another are dropped.
    size_t maxConnections = 64;
    // A request still incomplete this long after its first packet is given up (the viewer's own
    // time-out).
    uint64_t requestTimeoutTicks = 15 * kTicksPerSecond;
    // The pause after each packet of a body chunk but the last: it gives the socket's buffer and
    // the path time to carry the packet away.
    std::chrono::microseconds packetPause{1000};
};

class HttpConnection : public HttpServer::IConnection, public std::enable_shared_from_this<HttpConnection> {
public:
    static constexpr size_t kCanSendLimit = 5;
    static constexpr size_t kOverflowLimit = 41;
    static constexpr uint64_t kResendTicks = 7'500'000;  // 0.75 s
    static constexpr int kMaxResends = 3;
    static constexpr uint64_t kConfirmationTicks = 1'500'000;  // 0.15 s
    // Request packets ahead of their turn held at most, and the sequence numbers a request may use.
    static constexpr size_t kMaxEarlyPackets = 16;
    static constexpr uint16_t kMaxRequestSequence = 63;

    // requestId: of the packet that opens the connection; remoteAddress: its source, for access
    // control's failed-check limit. sender must live on; delegate until detachDelegate.
    HttpConnection(uint64_t requestId, std::weak_ptr<IIceChannelSender> sender,
                   HttpServer::IConnectionDelegate* delegate, std::string remoteAddress, IceClock clock,
                   const IceHttpSettings& settings);
    ~HttpConnection() override;
    HttpConnection(const HttpConnection&) = delete;
    HttpConnection& operator=(const HttpConnection&) = delete;

    // False for a packet that is not valid or of another request id. Request packets are put
    // together and confirmed, confirmations remove what they list from the unconfirmed packets,
    // other types are logged ("unexpected packet") and dropped.
    bool handlePacket(std::span<const uint8_t> packet);
    // Resends what waits too long, gives up what was resent three times, repeats the confirmation
    // every 0.15 s, and gives up a request that is still incomplete after the time-out.
    void onTimer(uint64_t now);

    uint64_t requestId() const { return requestId_; }
    // The manager may let go: the end packet went out and nothing waits for its confirmation, or
    // the connection was released (a rejected, abandoned or overrunning request).
    bool isFinished() const;
    // Sends nothing more and tells the written handler it closed.
    void release();
    bool isReleased() const { return released_; }
    // Until then the handler has not been given the request.
    bool isRequestComplete() const { return requestComplete_; }

    // IConnection
    boost::system::error_code start() override { return {}; }
    // Sends the end part when some packet was sent and the end packet was not.
    boost::system::error_code close() override;
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int status, const HttpServer::HeaderList& headers) override;
    boost::system::error_code sendBodyChunk(const HttpServer::ByteRanges& body) override;
    // A whole reply of up to 65136 bytes (head and body) is one packet, and ends the exchange.
    boost::system::error_code sendAndClose(int status, const HttpServer::HeaderList& headers,
                                           const HttpServer::ByteRanges& body) override;
    bool canSend() override { return unconfirmed_.size() < kCanSendLimit; }
    bool isClosed() const override { return released_ || (isClosePacketSent_ && unconfirmed_.empty()); }
    size_t sendQueueSize() const override { return connectionData_.sendBufferCount(); }
    size_t sendQueueBytes() const override { return unconfirmedBytes_; }
    bool setWrittenHandler(HttpServer::WrittenHandler handler) override;
    void detachDelegate() override { delegate_ = nullptr; }

    // For tests and logs.
    size_t unconfirmedCount() const { return unconfirmed_.size(); }
    uint64_t sentPacketCount() const { return sentPacketCount_; }
    const std::vector<uint16_t>& receivedSequences() const { return receivedSequences_; }

private:
    struct Packet {
        uint64_t time = 0;
        std::shared_ptr<std::vector<uint8_t>> bytes;
        int resendCount = 0;
    };

    void handleRequestPacket(uint16_t sequence, std::span<const uint8_t> packet);
    // Appends a delivered packet's payload and runs the parser.
    void deliver(std::span<const uint8_t> payload);
    void runParser();
    void reject(const boost::system::error_code& error);
    void sendConfirmation();
    void sendPacket(std::vector<uint8_t> bytes);
    void transmit(const std::vector<uint8_t>& bytes);
    // The written handler for each packet that left the unconfirmed set.
    void reportWritten(const std::vector<size_t>& sizes);
    uint64_t now() const { return clock_().getTicks(); }

    uint64_t requestId_;
    std::weak_ptr<IIceChannelSender> sender_;
    HttpServer::IConnectionDelegate* delegate_;
    HttpServer::ConnectionData connectionData_;
    IceClock clock_;
    IceHttpSettings settings_;
    uint16_t nextRequestSequence_ = 0;
    uint16_t nextResponseSequence_ = 0;
    uint64_t sentPacketCount_ = 0;
    bool isClosePacketSent_ = false;
    bool requestComplete_ = false;
    bool released_ = false;
    std::map<uint16_t, Packet> earlyPackets_;
    std::map<uint16_t, Packet> unconfirmed_;
    size_t unconfirmedBytes_ = 0;
    std::vector<uint16_t> receivedSequences_;
    uint64_t lastConfirmationTime_ = 0;
    uint64_t firstPacketTime_ = 0;
    HttpServer::WrittenHandler writtenHandler_;
};

}  // namespace QNLib::Network::ICE
