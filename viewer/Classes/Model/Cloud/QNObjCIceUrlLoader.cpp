/*
 * Carries one HTTP exchange over an ICE channel as UDP packets, doing the ordering, confirming and
 * resending that a TCP connection would otherwise provide. connect builds the request text, wraps
 * it in one packet and sends it; after that the channel drives the exchange through handlePacket
 * and onTimer. Reply payloads are put in sequence, appended to totalData_, split into head and
 * body, and announced to the delegate or, in the streamer, cut into media samples. A non-empty
 * sendPacket_ means that the request is still unconfirmed. The request's URL, headers and body
 * must be set before connect, which reads them once.
 */
#include "viewer/Classes/Model/Cloud/QNObjCIceUrlLoader.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <sstream>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/Client/UrlLoader/HttpRequestString.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Util/Log.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/ObjC/QNIMainLoop.h"
#include "viewer/Classes/ObjC/QNObjCTools.h"
#include "viewer/Classes/ObjC/UrlLoader/QNUdpSocket.h"
#include "viewer/Classes/ObjC/UrlLoader/QNUrlLoaderStream.h"

namespace ice = QNLib::Network::ICE;

namespace {

// Both marks are replaced when connect builds the request, not when the body or headers are set:
// the first in the body by the current time, the second in header values by the base64 form of
// user:password.
constexpr const char* kTimePlaceholder = "{10102}";
constexpr const char* kCredentialsPlaceholder = "{10101}";

// The range from tab to carriage return covers the codes 9 to 13, so line feed, vertical tab and
// form feed count too, whatever the locale.
bool isWhiteSpace(uint8_t c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A Content-Length value: decimal digits only.
long long readContentLength(const std::string& text) {
    // At most 18 digits keeps stoll from overflowing: the largest such value, 10^18 - 1, fits in a
    // long long. An unusable value such as "12a" gives -1, the same as no Content-Length, so the
    // length check at the end of the reply is skipped.
    if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), ::isdigit)) return -1;
    return std::stoll(text);
}

}  // namespace

// Registration happens here and not in the constructor, because the channel needs a shared_ptr to
// the loader and none exists until construction is over.
std::shared_ptr<QNObjCIceUrlLoader> QNObjCIceUrlLoader::initWithCallback(
    std::shared_ptr<QNUrlLoaderCallback> delegate, int key, const QNLib::Credentials* creds,
    const std::shared_ptr<QNIceHttpChannel>& httpChannel) {
    std::shared_ptr<QNObjCIceUrlLoader> loader(
        new QNObjCIceUrlLoader(std::move(delegate), key, creds, httpChannel));
    if (httpChannel) httpChannel->addLoader(loader);
    return loader;
}

QNObjCIceUrlLoader::QNObjCIceUrlLoader(std::shared_ptr<QNUrlLoaderCallback> delegate, int key,
                                       const QNLib::Credentials* creds,
                                       const std::shared_ptr<QNIceHttpChannel>& httpChannel)
    : delegate_(std::move(delegate)), key_(key), httpChannel_(httpChannel) {
    if (creds) credentials_ = *creds;
    // Times are taken from the channel's clock when it has one, so a test or caller that replaces
    // that clock also moves this loader's timeouts.
    clock_ = httpChannel && httpChannel->clock() ? httpChannel->clock() : ice::IceClock(&ice::steadyTime);
    lastActivityTime_ = now();
}

QNObjCIceUrlLoader::~QNObjCIceUrlLoader() = default;

uint64_t QNObjCIceUrlLoader::now() const {
    return clock_().getTicks();
}

// The URL is encoded once, here: stringRequest() returns the encoded form, and buildRequestText
// uses it as it stands.
void QNObjCIceUrlLoader::setStringRequest(const std::string& url) {
    stringRequest_ = QNLib::String::urlEncode(url);
}

// Returns -1 only when an exchange is already under way. Other failures return 0 and reach the
// delegate through postFailure, so a caller must not take 0 as proof that the request was sent.
int QNObjCIceUrlLoader::connect() {
    assert(!isWorking_ && "reentry to UrlLoader");
    if (isWorking_) return -1;
    isWorking_ = true;
    totalData_.clear();
    responseStatusCode_ = -1;
    sendPacket_.clear();
    receivedPackets_.clear();
    receivedPacketIds_.clear();
    packetIdToDeliverToOwner_ = 0;
    areHeadersParsed_ = false;
    isFailed_ = false;
    resentCount_ = 0;
    confirmationSentCount_ = 0;
    contentLength_ = -1;
    bodyReceived_ = 0;
    // With id 0 handlePacket refuses every packet, so late packets of an earlier exchange cannot
    // enter this one before its own id is known.
    requestId_ = 0;
    lastActivityTime_ = now();

    std::string text;
    if (!buildRequestText(text)) {
        postFailure("Could not parse URI");
        return 0;
    }
    // A request travels as one datagram; a larger one cannot be carried at all.
    if (ice::kPacketHeaderSize + text.size() > kMaxDatagram) {
        QNLib::logErrorCode(__FILE__, __LINE__, "request too large for one datagram",
                            static_cast<int>(text.size()));
        postFailure("Overflow");
        return 0;
    }
    if (ice::generateRequest(text, sendPacket_) != 0) {
        postFailure("Overflow");
        return 0;
    }
    // The id is read back from the packet just made; handlePacket matches the reply's packets
    // against it.
    requestId_ = ice::getRequestId(sendPacket_);
    send(sendPacket_);
    // Counts sendings, the first included. onTimer resends only while this is 1, which limits the
    // request to two sendings.
    resentCount_ = 1;
    return 0;
}

// The method is chosen in this order: one set by setHttpMethod, else POST when there is a body,
// else the default of Request. The explicit method is therefore assigned after the body has been
// handled.
bool QNObjCIceUrlLoader::buildRequestText(std::string& text) {
    QNLib::HttpServer::Request request;
    request.uri = stringRequest_;
    if (!bodyString_.empty()) {
        if (!httpMethodSet_) request.method = "POST";
        // The time goes into a copy, so bodyString_ keeps its mark and a later connect gets a
        // fresh time.
        std::string body = bodyString_;
        if (body.find(kTimePlaceholder) != std::string::npos) {
            const double nowDate = QNLib::filetimeToAbsoluteTime(QNLib::nowFiletime());
            body = QNLib::String::replaceAll(body, kTimePlaceholder,
                                             QNObjCTools::string3339ZFromDate(nowDate).c_str());
        }
        request.body = body;
    }
    if (httpMethodSet_) request.method = httpMethod_;
    std::string basic;
    for (const auto& [name, value] : headers_) {
        if (value.find(kCredentialsPlaceholder) == std::string::npos) {
            request.headers[name] = value;
            continue;
        }
        // Encoded at the first header that needs it and reused for the others.
        if (basic.empty()) basic = QNLib::String::base64Encode(credentials_.user + ":" + credentials_.passw);
        request.headers[name] = QNLib::String::replaceAll(value, kCredentialsPlaceholder, basic.c_str());
    }
    std::ostringstream out;
    if (QNLib::Network::Client::buildHttpRequestString(out, request, 80) != 0) return false;
    text = out.str();
    return true;
}

// Without a channel or its loop the delegate is called at once, before connect returns. Otherwise
// the posted call holds the loader weakly, so a loader released in the meantime reports nothing.
void QNObjCIceUrlLoader::postFailure(const std::string& reason) {
    const auto channel = httpChannel_.lock();
    const auto loop = channel ? channel->loop() : nullptr;
    if (!loop) {
        fireFailure(reason);
        return;
    }
    // Not from inside connect: the caller hears of the failure after its call returned.
    std::weak_ptr<QNObjCIceUrlLoader> weak = weak_from_this();
    loop->post([weak, reason] {
        if (const auto self = weak.lock()) self->fireFailure(reason);
    });
}

// The result is not looked at: a lost request is covered by the resend in onTimer, a lost
// confirmation by the recorder sending the part again.
void QNObjCIceUrlLoader::send(std::span<const uint8_t> bytes) {
    if (const auto channel = httpChannel_.lock()) channel->sendPacket(bytes);
}

// Empties the request and reply data but leaves the delegate and the packet state alone;
// clearDelegate is what ends the calls to the delegate.
void QNObjCIceUrlLoader::cancel() {
    stringRequest_.clear();
    totalData_.clear();
    bodyString_.clear();
    bodyData_.clear();
    headers_.clear();
    allResponseHeaderFields_.clear();
    userData2_.reset();
}

void QNObjCIceUrlLoader::clearDelegate() {
    delegate_.reset();
}

// The second condition lets a request whose owner has already let go stay registered until it is
// confirmed, so it can still be resent.
bool QNObjCIceUrlLoader::isOpen() const {
    return delegate_ != nullptr || (isWorking_ && !isFailed_ && !sendPacket_.empty());
}

void QNObjCIceUrlLoader::removeDataBeginning(size_t n) {
    assert(n <= totalData_.size() && "mut data boundary");
    totalData_.erase(totalData_.begin(),
                     totalData_.begin() + static_cast<long>(std::min(n, totalData_.size())));
}

// The result says whether the packet belongs to this exchange, not whether it was used: a late
// packet after completion or failure is claimed and dropped.
bool QNObjCIceUrlLoader::handlePacket(std::span<const uint8_t> packet) {
    if (!ice::isValid(packet) || requestId_ == 0 || ice::getRequestId(packet) != requestId_) return false;
    if (isFailed_ || !isWorking_) return true;
    const auto self = shared_from_this();  // a callback may let go of the loader
    const ice::PacketHeader header = ice::PacketHeader::read(packet);
    switch (header.type) {
        case ice::kConfirmationPacket:
            // Emptying the packet is the mark of confirmation: it stops the resend and no longer
            // keeps the loader open.
            sendPacket_.clear();
            break;
        case ice::kOnePacketResponse:
            handleOnePacketResponse(packet);
            break;
        case ice::kResponsePart:
            handleResponsePart(header.sequence, packet);
            break;
        default:
            // Leaves before the activity time is renewed, so packets of an unknown type cannot put
            // off the timeout.
            return true;
    }
    // Repeated packets renew it as well. With the last packet at second 10, the timeout moves from
    // second 15 to second 25.
    lastActivityTime_ = now();
    return true;
}

void QNObjCIceUrlLoader::handleOnePacketResponse(std::span<const uint8_t> packet) {
    if (!receivedPacketIds_.empty()) {
        reportSNsOfReceivedPackets();
        return;
    }
    // The reply confirms the request too.
    sendPacket_.clear();
    parseReceivedBytes(ice::getPayload(packet));
    receivedPacketIds_.push_back(0);
    // Sent even when the reply was a failure, such as status 404, since the packet did arrive. In
    // that case the delegate has already been told, and the check below keeps finish from
    // reporting completion as well.
    reportSNsOfReceivedPackets();
    if (!isWorking_ || isFailed_) return;
    finish();
}

// Parts may come in any order. If part 1 comes first it waits in receivedPackets_; when part 0
// comes, both are delivered in turn and packetIdToDeliverToOwner_ becomes 2. An arriving part also
// proves that the request got through, so the resend is called off.
void QNObjCIceUrlLoader::handleResponsePart(uint16_t sequence, std::span<const uint8_t> packet) {
    sendPacket_.clear();
    const bool repeated = sequence < packetIdToDeliverToOwner_ || receivedPackets_.count(sequence) ||
                          std::binary_search(receivedPacketIds_.begin(), receivedPacketIds_.end(), sequence);
    if (repeated) {
        // Its confirmation lists it, whether or not it is among the highest kept: the recorder
        // stops resending it.
        reportSNsOfReceivedPackets(sequence);
        return;
    }
    // The awaited part is let in even when 41 are waiting, because it is the one that lets the
    // waiting parts drain.
    if (receivedPackets_.size() >= kMaxWaitingParts && sequence != packetIdToDeliverToOwner_) {
        fireFailure("Overflow");
        return;
    }
    // The list stays sorted, which the binary searches here and in reportSNsOfReceivedPackets
    // depend on. Past 32 ids the lowest is dropped: after parts 0 to 32 it holds 1 to 32.
    receivedPacketIds_.insert(
        std::lower_bound(receivedPacketIds_.begin(), receivedPacketIds_.end(), sequence), sequence);
    if (receivedPacketIds_.size() > kConfirmedKept) receivedPacketIds_.erase(receivedPacketIds_.begin());
    receivedPackets_[sequence].assign(packet.begin(), packet.end());
    while (!receivedPackets_.empty() && receivedPackets_.begin()->first == packetIdToDeliverToOwner_ &&
           isWorking_) {
        // The counter and the map are brought up to date before the payload is parsed, because
        // parsing can call the delegate. The end part clears isWorking_ and so stops the loop.
        ++packetIdToDeliverToOwner_;
        const std::vector<uint8_t> part = std::move(receivedPackets_.begin()->second);
        receivedPackets_.erase(receivedPackets_.begin());
        parseReceivedBytes(ice::getPayload(part));
        if (isFailed_) return;
    }
    // One confirmation covers the whole batch and is also sent after the end part has completed
    // the exchange; a failure returns earlier without one.
    reportSNsOfReceivedPackets();
}

// The repeated id is added to a copy, so it is reported once and not kept. With 5 to 36 kept and
// part 2 repeated, the packet lists 2 and 5 to 36.
void QNObjCIceUrlLoader::reportSNsOfReceivedPackets(std::optional<uint16_t> repeated) {
    std::vector<uint16_t> ids = receivedPacketIds_;
    if (repeated && !std::binary_search(ids.begin(), ids.end(), *repeated))
        ids.insert(std::lower_bound(ids.begin(), ids.end(), *repeated), *repeated);
    std::vector<uint8_t> packet;
    if (ice::generatePacketConfirmation(requestId_, ids, packet) != 0) return;
    send(packet);
    ++confirmationSentCount_;
}

void QNObjCIceUrlLoader::finish() {
    // Cleared before the callback so that the delegate may call connect again from inside it. The
    // local copy of the pointer keeps the delegate alive if it calls clearDelegate meanwhile.
    isWorking_ = false;
    if (const auto delegate = delegate_) delegate->urlLoaderComplete(*this);
}

void QNObjCIceUrlLoader::parseReceivedBytes(std::span<const uint8_t> payload) {
    if (isFailed_) return;
    if (payload.empty()) {
        // The end part. A reply cut short by the recorder (its flow limit) is no whole reply.
        if (!areHeadersParsed_ || (contentLength_ >= 0 && bodyReceived_ < contentLength_)) {
            fireFailure("Overflow");
            return;
        }
        finish();
        return;
    }
    totalData_.insert(totalData_.end(), payload.begin(), payload.end());
    if (areHeadersParsed_) {
        // Counted apart from totalData_, whose size shrinks as the owner takes bytes out. With a
        // Content-Length of 1000 and 600 counted, an end part means failure.
        bodyReceived_ += static_cast<long long>(payload.size());
    } else if (!parseHead()) {
        return;
    }
    if (areHeadersParsed_) onDataReceived();
}

// True also means that the head is still incomplete; the caller tells the cases apart by
// areHeadersParsed_ and announces no data until it is set.
bool QNObjCIceUrlLoader::parseHead() {
    const char* data = reinterpret_cast<const char*>(totalData_.data());
    const char* bodyStart = nullptr;
    const char* end = QNLib::String::findHeaderEnd(data, totalData_.size(), &bodyStart);
    if (!end) {
        if (totalData_.size() > kMaxHeadBytes) {
            responseStatusCode_ = 400;
            fireFailure("Error in header");
            return false;
        }
        return true;  // wait for more
    }
    areHeadersParsed_ = true;
    responseHeaders_ = QNLib::String::splitLines(std::string(data, end));
    if (responseHeaders_.empty()) {
        responseStatusCode_ = 400;
        fireFailure("Empty header");
        return false;
    }
    const std::string statusLine = responseHeaders_.front();
    responseHeaders_.erase(responseHeaders_.begin());
    for (const std::string& line : responseHeaders_) {
        std::string name, value;
        if (QNLib::String::splitPair(line, ':', name, value) != 0) continue;
        allResponseHeaderFields_[name] = value;
    }
    int status = 0;
    responseStatusCode_ = QNLib::String::parseHttpStatusLine(statusLine, status) == 0 ? status : 400;
    // The header fields are already stored here, so a delegate told of the failure can read them
    // along with the status. totalData_ then still begins with the raw head.
    if (responseStatusCode_ != 200) {
        fireFailure("Error in header");
        return false;
    }
    if (const std::string* length = headerField("Content-Length"))
        contentLength_ = readContentLength(*length);
    const size_t headBytes = static_cast<size_t>(bodyStart - data);
    // Taken before white space is skipped, because Content-Length counts those bytes too. With 300
    // bytes received and a head of 250, the count starts at 50 even if the first 2 body bytes are
    // blank and leave the buffer.
    bodyReceived_ = static_cast<long long>(totalData_.size() - headBytes);
    size_t bodyAt = headBytes;
    while (bodyAt < totalData_.size() && isWhiteSpace(totalData_[bodyAt])) ++bodyAt;
    totalData_.erase(totalData_.begin(), totalData_.begin() + static_cast<long>(bodyAt));
    return true;
}

void QNObjCIceUrlLoader::onDataReceived() {
    if (const auto delegate = delegate_) delegate->urlLoaderDidReceiveData(*this);
}

// The flag is set before the callback, so a second failure raised from inside it is ignored.
// isWorking_ stays set, which is why the handlers test both flags. The local shared pointer keeps
// the loader alive should the delegate release it.
void QNObjCIceUrlLoader::fireFailure(const std::string& reason) {
    if (isFailed_) return;
    isFailed_ = true;
    const auto self = weak_from_this().lock();
    if (const auto delegate = delegate_) delegate->urlLoaderDidFailWithError(*this, makeLoaderError(reason));
}

// Both limits run from the last accepted packet, or from connect if there was none. An unanswered
// request is resent at the first tick past 2 s and fails at the first tick past 15 s; the resend
// does not renew the time.
void QNObjCIceUrlLoader::onTimer(uint64_t now) {
    if (isFailed_ || !isWorking_) return;
    if (lastActivityTime_ + kTimeoutTicks < now) {
        fireFailure("timeout");
        return;
    }
    if (resentCount_ == 1 && !sendPacket_.empty() && lastActivityTime_ + kResendTicks < now) {
        send(sendPacket_);
        resentCount_ = 2;
    }
}

std::shared_ptr<QNObjCIceUrlLoaderStreamer> QNObjCIceUrlLoaderStreamer::initWithCallback(
    std::shared_ptr<QNUrlLoaderCallback> delegate, std::weak_ptr<QNUrlLoaderStreamCallback> streamDelegate,
    int key, const QNLib::Credentials* creds, const std::shared_ptr<QNIceHttpChannel>& httpChannel) {
    std::shared_ptr<QNObjCIceUrlLoaderStreamer> loader(
        new QNObjCIceUrlLoaderStreamer(std::move(delegate), key, creds, httpChannel));
    // Set before registration, so the channel never holds a streamer that lacks its stream
    // delegate.
    loader->streamDelegate_ = std::move(streamDelegate);
    if (httpChannel) httpChannel->addLoader(loader);
    return loader;
}

int QNObjCIceUrlLoaderStreamer::connect() {
    isJpegReceived_ = false;
    mediatype_ = QNLib::MediaTypePtr();
    partState_ = {};
    return QNObjCIceUrlLoader::connect();
}

void QNObjCIceUrlLoaderStreamer::deliver(const QNLib::AutoVideoSample& sample) {
    // The parser can consume bytes without yielding a sample; such a step ends here.
    if (!sample) return;
    if (const auto delegate = streamDelegate_.lock()) delegate->urlLoaderGotSample(*this, sample);
}

// Replaces the base notification, so the delegate gets no urlLoaderDidReceiveData from a streamer.
// Each pass removes bytes from the buffer or leaves the loop, and what remains waits for the next
// arrival. data refers to totalData_ itself, so a cancel from inside a sample callback empties it
// and ends the loop.
void QNObjCIceUrlLoaderStreamer::onDataReceived() {
    const auto self = shared_from_this();
    std::vector<uint8_t>& data = mutableTotalData();
    while (!isFailed() && !data.empty()) {
        // The kind of stream is settled once: a recognized part header selects the sample parser,
        // a first whole JPEG the image reader. Until one of them succeeds, each pass tries both
        // again.
        if (!isJpegReceived_ && !mediatype_) {
            std::string boundary = QNLib::Network::InputStreams::boundaryOfContentType(responseContentType());
            if (auto type = QNUrlLoaderStream::parseHeaders(data.data(), data.size(), boundary)) {
                mediatype_ = type;
                partState_.boundary = boundary;
            }
        }
        if (mediatype_) {
            long parsed = 0;
            const QNLib::AutoVideoSample sample =
                QNUrlLoaderStream::parseH264Sample(data.data(), data.size(), parsed, partState_);
            if (parsed < 0) {
                fireFailure("Error in stream");
                return;
            }
            // Zero means that the part is not complete yet; a negative value, handled above, ends
            // the exchange.
            if (parsed == 0) break;
            removeDataBeginning(static_cast<size_t>(parsed));
            deliver(sample);
            continue;
        }
        size_t start = 0;
        size_t end = 0;
        const QNLib::AutoVideoSample sample =
            QNLib::createJpegSampleFromBuffer(data.data(), data.size(), &start, &end);
        if (!sample) break;
        isJpegReceived_ = true;
        // Everything up to the end of the image goes, including any bytes that stood before it.
        removeDataBeginning(end);
        deliver(sample);
    }
    // A stream whose parts never complete must not grow without end.
    if (data.size() > QNLib::Network::InputStreams::kMaxPartBytes) fireFailure("Overflow");
}

QNObjCIceSendQueue::QNObjCIceSendQueue(std::shared_ptr<QNUdpSocket> socket, uint32_t ipv4Address, int port)
    : socket_(std::move(socket)), ipv4Address_(ipv4Address), port_(port) {
    assert(socket_ && "expected non-null socket");
}

int QNObjCIceSendQueue::send(const std::vector<uint8_t>& data) {
    packets_.push_back(data);
    return socket_ ? socket_->send(data.data(), data.size(), ipv4Address_, port_) : -1;
}
