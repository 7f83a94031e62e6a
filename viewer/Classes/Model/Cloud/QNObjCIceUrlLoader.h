// One HTTP exchange of the viewer over an ICE channel, with the loader interface of the viewer's
// other loaders, so that the recorder client and its requests use it unchanged. The request goes
// as one packet (sent again once after 2 s without a confirmation); the reply comes as one packet
// or as parts, which are put in order (up to 41 waiting for an earlier one), confirmed, and read
// as the reply's head and body. The exchange fails after 15 s without a packet of it, on a status
// other than 200 ("Error in header", the status kept), on a reply cut before its Content-Length,
// or when it cannot be carried ("Overflow"); after a failure the delegate hears nothing more.
//
// QNObjCIceUrlLoaderStreamer reads the recorder's multipart media streams from the body and hands
// their samples to its stream delegate.
//
// On the main loop only. Registered with its HTTP channel, which keeps it while it has a delegate
// or its request waits for confirmation; it holds the channel weakly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QNLib/Network/ICE/QNIceClock.h"
#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "viewer/Classes/ObjC/UrlLoader/QNIObjCUrlLoader.h"

class QNIceHttpChannel;
class QNUdpSocket;

class QNObjCIceUrlLoader : public QNIObjCUrlLoader, public std::enable_shared_from_this<QNObjCIceUrlLoader> {
public:
    static constexpr size_t kMaxWaitingParts = 41;
    static constexpr size_t kConfirmedKept = 32;
    static constexpr uint64_t kTimeoutTicks = 15 * QNLib::kTicksPerSecond;
    static constexpr uint64_t kResendTicks = 2 * QNLib::kTicksPerSecond;
    // The largest UDP payload over IPv4.
    static constexpr size_t kMaxDatagram = 65507;
    // A reply head that has not ended within this many bytes is not read.
    static constexpr size_t kMaxHeadBytes = 64 * 1024;

    // Registers with channel. creds may be null.
    static std::shared_ptr<QNObjCIceUrlLoader> initWithCallback(
        std::shared_ptr<QNUrlLoaderCallback> delegate, int key, const QNLib::Credentials* creds,
        const std::shared_ptr<QNIceHttpChannel>& httpChannel);
    ~QNObjCIceUrlLoader() override;

    // QNIObjCUrlLoader
    int connect() override;
    void cancel() override;
    void clearDelegate() override;
    void removeDataBeginning(size_t n) override;
    void setStringRequest(const std::string& url) override;
    const std::string& stringRequest() const override { return stringRequest_; }
    void setHttpMethod(const std::string& method) override {
        httpMethod_ = method;
        httpMethodSet_ = true;
    }
    const std::string& httpMethod() const override { return httpMethod_; }
    int key() const override { return key_; }
    void setUserData2(std::shared_ptr<void> data) override { userData2_ = std::move(data); }
    const std::shared_ptr<void>& userData2() const override { return userData2_; }
    void setBodyString(const std::string& body) override { bodyString_ = body; }
    const std::string& bodyString() const override { return bodyString_; }
    // Kept for the interface; the exchange sends the body text only.
    void setBodyData(const std::vector<uint8_t>& body) override { bodyData_ = body; }
    const std::vector<uint8_t>& bodyData() const override { return bodyData_; }
    void setCUserData(void* data) override { cUserData_ = data; }
    void* CUserData() const override { return cUserData_; }
    void setLimit(int limit) override { limit_ = limit; }
    int limit() const override { return limit_; }
    void setHeaders(const std::map<std::string, std::string>& headers) override { headers_ = headers; }
    const std::map<std::string, std::string>& headers() const override { return headers_; }
    bool isAuthenticationChallengeCancelled() const override { return false; }
    int responseStatusCode() const override { return responseStatusCode_; }
    void setAllResponseHeaderFields(const QNHeaderFields& fields) override {
        allResponseHeaderFields_ = fields;
    }
    const std::vector<uint8_t>& totalData() const override { return totalData_; }
    const QNHeaderFields& allResponseHeaderFields() const override { return allResponseHeaderFields_; }

    void setTimeoutInSeconds(int seconds) { timeoutInSeconds_ = seconds; }
    int timeoutInSeconds() const { return timeoutInSeconds_; }
    const QNLib::Credentials& credentials() const { return credentials_; }
    long long expectedContentLength() const { return 0; }

    // Called by the channel. False for a packet of another exchange.
    bool handlePacket(std::span<const uint8_t> packet);
    void onTimer(uint64_t now);
    // The channel keeps the loader: a delegate is set, or its request waits for confirmation.
    bool isOpen() const;

    bool isWorking() const { return isWorking_; }
    bool isFailed() const { return isFailed_; }
    uint64_t requestId() const { return requestId_; }
    int resentCount() const { return resentCount_; }
    int confirmationSentCount() const { return confirmationSentCount_; }
    const std::vector<uint16_t>& receivedPacketIds() const { return receivedPacketIds_; }
    // The request packet as sent; empty once confirmed.
    const std::vector<uint8_t>& sendPacket() const { return sendPacket_; }

protected:
    QNObjCIceUrlLoader(std::shared_ptr<QNUrlLoaderCallback> delegate, int key,
                       const QNLib::Credentials* creds, const std::shared_ptr<QNIceHttpChannel>& httpChannel);
    // After each arrival of body bytes.
    virtual void onDataReceived();
    void fireFailure(const std::string& reason);
    std::vector<uint8_t>& mutableTotalData() { return totalData_; }

private:
    // The request's text; false (failed) when it cannot be made.
    bool buildRequestText(std::string& text);
    void handleOnePacketResponse(std::span<const uint8_t> packet);
    void handleResponsePart(uint16_t sequence, std::span<const uint8_t> packet);
    void parseReceivedBytes(std::span<const uint8_t> payload);
    // Reads the head once it is complete: false when the exchange failed.
    bool parseHead();
    void finish();
    void reportSNsOfReceivedPackets(std::optional<uint16_t> repeated = std::nullopt);
    void send(std::span<const uint8_t> bytes);
    void postFailure(const std::string& reason);
    uint64_t now() const;

    std::string stringRequest_;
    std::vector<uint8_t> totalData_;
    std::shared_ptr<QNUrlLoaderCallback> delegate_;
    int key_;
    bool isWorking_ = false;
    void* cUserData_ = nullptr;
    std::shared_ptr<void> userData2_;
    std::string bodyString_;
    std::vector<uint8_t> bodyData_;
    QNLib::Credentials credentials_;
    std::map<std::string, std::string> headers_;
    int limit_ = 0;
    int responseStatusCode_ = -1;
    QNHeaderFields allResponseHeaderFields_;
    std::string httpMethod_;
    bool httpMethodSet_ = false;
    int timeoutInSeconds_ = 15;
    std::weak_ptr<QNIceHttpChannel> httpChannel_;
    QNLib::Network::ICE::IceClock clock_;
    std::vector<uint8_t> sendPacket_;
    std::map<uint16_t, std::vector<uint8_t>> receivedPackets_;
    std::vector<uint16_t> receivedPacketIds_;
    uint16_t packetIdToDeliverToOwner_ = 0;
    uint64_t requestId_ = 0;
    bool areHeadersParsed_ = false;
    bool isFailed_ = false;
    int resentCount_ = 0;
    int confirmationSentCount_ = 0;
    uint64_t lastActivityTime_ = 0;
    std::vector<std::string> responseHeaders_;
    // The reply's Content-Length (-1 without one) and the body bytes received so far.
    long long contentLength_ = -1;
    long long bodyReceived_ = 0;
};

class QNObjCIceUrlLoaderStreamer : public QNObjCIceUrlLoader {
public:
    static std::shared_ptr<QNObjCIceUrlLoaderStreamer> initWithCallback(
        std::shared_ptr<QNUrlLoaderCallback> delegate,
        std::weak_ptr<QNUrlLoaderStreamCallback> streamDelegate, int key, const QNLib::Credentials* creds,
        const std::shared_ptr<QNIceHttpChannel>& httpChannel);

    int connect() override;
    bool isJpegReceived() const { return isJpegReceived_; }
    const QNLib::MediaTypePtr& mediatype() const { return mediatype_; }

protected:
    void onDataReceived() override;

private:
    using QNObjCIceUrlLoader::QNObjCIceUrlLoader;
    void deliver(const QNLib::AutoVideoSample& sample);

    std::weak_ptr<QNUrlLoaderStreamCallback> streamDelegate_;
    bool isJpegReceived_ = false;
    QNLib::MediaTypePtr mediatype_;
    QNLib::Network::InputStreams::PartReaderState partState_;
};

// A viewer UDP socket with one destination; nothing uses it yet.
class QNObjCIceSendQueue {
public:
    // socket must not be null (asserted "expected non-null socket"); ipv4Address in network order.
    QNObjCIceSendQueue(std::shared_ptr<QNUdpSocket> socket, uint32_t ipv4Address, int port);
    // Remembers data and sends it to the destination: the socket's result.
    int send(const std::vector<uint8_t>& data);
    bool handlePacket(std::span<const uint8_t> packet) const {
        (void)packet;
        return false;
    }
    const std::vector<std::vector<uint8_t>>& packets() const { return packets_; }

private:
    std::shared_ptr<QNUdpSocket> socket_;
    uint32_t ipv4Address_;
    int port_;
    std::vector<std::vector<uint8_t>> packets_;
};
