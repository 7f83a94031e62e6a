// The tests' and the ingest benchmark's owner of an RtspSocket.
#include "tests/rtsp/RtspTestOwner.h"

#include "QNLib/Container/QNString.h"

namespace QNTest {

using QNLib::Network::RtspSocket;
using QNLib::Network::RTP::RTPParser;
using QNLib::Network::RTP::UdpSocket;

int RtspTestOwner::start(const std::string& url, int transportType, const QNLib::Credentials& credentials) {
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    QNLib::String::splitUrl(url, scheme, host, path, port, RtspSocket::kDefaultRetryPort);
    parser_.setQuery(url);
    parser_.setTransportType(transportType);
    socket_ = std::make_shared<RtspSocket>(shared_from_this(), credentials, &parser_);
    framing_.reset();
    return socket_->connect(host, port);
}

void RtspTestOwner::close() {
    closed_ = true;
    if (socket_) socket_->close();
    closeUdp();
    if (rtpParser_) rtpParser_->clearDelegate();
}

void RtspTestOwner::sendKeepAlive() {
    if (socket_) socket_->sendKeepAlive();
}

void RtspTestOwner::closeUdp() {
    if (udp_) udp_->close();
    udp_.reset();
}

void RtspTestOwner::makeDepacketiser(int payloadType) {
    // One depacketiser per connection: it learns the SSRC once.
    if (!rtpParser_)
        rtpParser_ = std::make_shared<RTPParser>(shared_from_this(), parser_.getSsrc(), payloadType, 90000);
}

void RtspTestOwner::rtspSocketMediaType(int payloadType) {
    ++mediaTypeCalls;
    if (onCallback) onCallback("mediaType");
    if (closed_) return;
    makeDepacketiser(payloadType);
    rtpParser_->resetMediaType();
}

int RtspTestOwner::rtspSocketH264ParameterSets(int payloadType, const std::vector<uint8_t>& sps,
                                               const std::vector<uint8_t>& pps) {
    ++parameterSetCalls;
    if (onCallback) onCallback("parameterSets");
    if (closed_) return 0;
    makeDepacketiser(payloadType);
    parameterSetResult = rtpParser_->setSpsPps(sps, pps);
    return parameterSetResult;
}

void RtspTestOwner::rtspSocketClientPort(int mediaPort, int& clientPort) {
    ++clientPortCalls;
    if (onCallback) onCallback("clientPort");
    if (closed_) return;
    closeUdp();
    auto udp = std::make_shared<UdpSocket>(shared_from_this());
    if (socket_ && !socket_->getRemoteAddress().empty()) udp->setPeerAddress(socket_->getRemoteAddress());
    // Port 0: the next even port of the counter, whatever the camera's media line says.
    int bound = clientPort;
    if (udp->open(io_, 0, bound) == 0) {
        udp_ = udp;
        clientPort = bound;
        lastClientPort = bound;
    }
}

void RtspTestOwner::rtspSocketReceivedData(QNLib::Util::CircularBuffer& buffer) {
    ++receivedDataCalls;
    if (onCallback) onCallback("receivedData");
    if (closed_) return;
    if (!rtpParser_) {
        buffer.consume(buffer.size());
        return;
    }
    const int result = framing_.consume(buffer, *rtpParser_);
    if (result == RTPParser::kNotVersion2 || result == RTPParser::kOtherSsrc) {
        // The recorder's stream restarts here; the test owner stops and lets the test see it.
        ++restartRequests;
        close();
    }
}

void RtspTestOwner::rtspSocketConnectionLost() {
    ++connectionLost;
    if (onCallback) onCallback("connectionLost");
}

void RtspTestOwner::rtspSocketAccessDenied() {
    ++accessDenied;
    if (onCallback) onCallback("accessDenied");
}

void RtspTestOwner::rtspSocketFailed(const std::string& reason) {
    ++failed;
    lastFailure = reason;
    if (onCallback) onCallback("failed");
}

void RtspTestOwner::onRtpPacket(const std::shared_ptr<QNLib::Network::RTP::IRTPSocket>& socket,
                                QNLib::Util::CircularBuffer& buffer) {
    ++datagrams;
    if (rtpParser_) rtpParser_->parsePacket(buffer.data(), buffer.size());
}

void RtspTestOwner::onRTPSample(const QNLib::AutoVideoSample& sample) {
    ++sampleCount;
    sampleBytes += static_cast<size_t>(sample->getSize());
    if (onSample) onSample(sample);
    if (keepSamples) samples.push_back(sample);
}

}  // namespace QNTest
