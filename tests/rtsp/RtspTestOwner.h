// The owner of an RtspSocket in the tests and the ingest benchmark: it answers the socket, the RTP
// socket and the depacketiser as the recorder's RTSP input stream does, without its timer and
// restart list, and counts or keeps what arrives.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "QNLib/Network/RTP/InterleavedFraming.h"
#include "QNLib/Network/RTP/QNRTPParser.h"
#include "QNLib/Network/RTP/QNRtpUdpSocket.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"

namespace QNTest {

// Everything runs on the thread that runs io (the loader factory's service). close() before the
// last reference goes: the socket, the RTP socket and the depacketiser hold the owner.
class RtspTestOwner : public QNLib::Network::RTP::IRTSPSocketDelegate,
                      public QNLib::Network::RTP::IRTPSocketDelegate,
                      public QNLib::Network::RTP::IRTPParserDelegate,
                      public std::enable_shared_from_this<RtspTestOwner> {
public:
    explicit RtspTestOwner(boost::asio::io_context& io) : io_(io) {}

    // Sets up the parser (URI, transport) and connects to the URL's host and port (554 when it
    // has none): the socket's connect result.
    int start(const std::string& url, int transportType, const QNLib::Credentials& credentials);
    // Closes the socket and the RTP socket and lets go of everything that holds the owner.
    void close();
    // close, and the owner's own reference to the socket goes too (as an owner may do from
    // inside any socket callback).
    void closeAndDrop() {
        close();
        socket_.reset();
    }
    // Playing: sends the keep-alive request.
    void sendKeepAlive();

    QNLib::Network::RtspParser& parser() { return parser_; }
    const QNLib::Network::RtspSocketPtr& socket() const { return socket_; }
    const QNLib::Network::RTP::RTPParserPtr& depacketiser() const { return rtpParser_; }
    bool isPlaying() const { return socket_ && socket_->getState() == QNLib::Network::RtspSocket::Playing; }

    // Called at the start of every delegate operation with its name ("mediaType",
    // "parameterSets", "clientPort", "receivedData", "connectionLost", "accessDenied", "failed"), e.g. to
    // close the socket from inside it.
    std::function<void(const std::string& operation)> onCallback;
    // Every sample; kept in samples unless keepSamples is false.
    std::function<void(const QNLib::AutoVideoSample& sample)> onSample;
    bool keepSamples = true;

    std::vector<QNLib::AutoVideoSample> samples;
    size_t sampleCount = 0;
    size_t sampleBytes = 0;
    int mediaTypeCalls = 0;
    int parameterSetCalls = 0;
    int parameterSetResult = 1;  // the last setSpsPps result
    int clientPortCalls = 0;
    int lastClientPort = 0;
    int receivedDataCalls = 0;
    int connectionLost = 0;
    int accessDenied = 0;
    int failed = 0;
    std::string lastFailure;
    int restartRequests = 0;  // the framing's not-RTP or other-SSRC results
    int datagrams = 0;

    void rtspSocketMediaType(int payloadType) override;
    int rtspSocketH264ParameterSets(int payloadType, const std::vector<uint8_t>& sps,
                                    const std::vector<uint8_t>& pps) override;
    void rtspSocketClientPort(int mediaPort, int& clientPort) override;
    void rtspSocketReceivedData(QNLib::Util::CircularBuffer& buffer) override;
    void rtspSocketConnectionLost() override;
    void rtspSocketAccessDenied() override;
    void rtspSocketFailed(const std::string& reason) override;
    void onRtpPacket(const std::shared_ptr<QNLib::Network::RTP::IRTPSocket>& socket,
                     QNLib::Util::CircularBuffer& buffer) override;
    void onRTPSample(const QNLib::AutoVideoSample& sample) override;

private:
    void makeDepacketiser(int payloadType);
    void closeUdp();

    boost::asio::io_context& io_;
    QNLib::Network::RtspParser parser_;
    QNLib::Network::RtspSocketPtr socket_;
    QNLib::Network::RTP::RTPParserPtr rtpParser_;
    QNLib::Network::RTP::UdpSocketPtr udp_;
    QNLib::Network::RTP::InterleavedFraming framing_;
    bool closed_ = false;
};

}  // namespace QNTest
