// The RTSP live stream handler: descriptions, sessions and their expiry.
#include "QNLib/RTSPServer/UriHandlers/UriHandlerLive.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/Network/RTP/QNRtspSocket.h"
#include "QNLib/RTSPServer/Common/Responder.h"
#include "QNLib/RTSPServer/Common/TransportHeader.h"
#include "QNLib/RTSPServer/Common/UdpConnection.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/LogText.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::RtspServer {
namespace {

using HttpServer::Request;

// A number from the system's cryptographic source that is not 0 (the ids, SSRCs and first
// sequence numbers of sessions must not be guessable). Throws when the source fails.
uint32_t randomNonZero(uint32_t mask) {
    // A draw that masks to 0 is thrown away and repeated, which keeps the other values equally
    // likely. With mask 0xFFFF a drawn 0x12340000 becomes 0 and is drawn again. The mask needs at
    // least one bit set, or the loop would not end.
    for (;;) {
        uint32_t value = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&value), sizeof value) != 1)
            throw std::runtime_error("no random bytes for an RTP session");
        value &= mask;
        if (value != 0) return value;
    }
}

std::string hex8(uint32_t value) {
    // Eight digits and the terminating zero. Leading zeros are kept, so 0x1a2b gives "00001a2b"
    // and every id has the same length.
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

// A camera id as the path gives it: decimal digits only, within 32 bits.
bool readCameraId(const std::string& text, int& id) {
    // At most ten digits reach stoll, so it cannot throw or overflow. The range check then refuses
    // what does not fit an int: "2147483647" passes, "2147483648" does not. Leading zeros are
    // accepted, so "007" is camera 7.
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const long long value = std::stoll(text);
    if (value > INT32_MAX) return false;
    id = static_cast<int>(value);
    return true;
}

}  // namespace

// The timer is built from ioService_, not from loop, which has been moved from by then. This
// relies on ioService_ being declared before timer_ in the class.
UriHandlerLive::UriHandlerLive(BoostIoServicePtr loop, Recorder::CRUD::ILiveImages* liveImages,
                               LiveSessionLimits limits)
    : ioService_(std::move(loop)), liveImages_(liveImages), limits_(limits), timer_(*ioService_) {}

UriHandlerLive::~UriHandlerLive() {
    stop();
}

// The handler must already be held by a shared_ptr here: the timer callback takes
// weak_from_this(), which is empty before that, and the sweep would then do nothing and not be
// scheduled again.
void UriHandlerLive::start() {
    stopped_ = false;
    scheduleSweep();
}

void UriHandlerLive::stop() {
    // Set before the cancel, because a timer callback that is already queued still runs without an
    // error. It finds no sessions to sweep, and this flag keeps it from arming the timer again.
    stopped_ = true;
    timer_.cancel();
    while (!sessions_.empty()) endSession(sessions_.begin());
}

std::shared_ptr<RtpTcpSink> UriHandlerLive::sink(const std::string& sessionId) const {
    const auto it = sessions_.find(sessionId);
    return it == sessions_.end() ? nullptr : it->second.sink;
}

// On false the 404 has already been sent, so callers return without answering. On true mediaType
// is not null and has an H.264 part, which describe() dereferences without a further check.
bool UriHandlerLive::liveCamera(const Request& request, const ResponderPtr& responder,
                                const std::string& resource, int& cameraId, MediaTypePtr& mediaType) {
    if (!readCameraId(resource, cameraId)) {
        logErrorString(__FILE__, __LINE__, "RTSP camera id not a number",
                       Util::clippedForLog(request.query).c_str());
        responder->sendNotFound(request);
        return false;
    }
    // A camera the caller may not see answers as one that does not exist, and so does one that
    // sends nothing a player could be given.
    if (!HttpServer::cameraAccessAllowed(cameraId, request.user.get()) ||
        liveImages_->getLiveMediaType(cameraId, mediaType) != 0 || !mediaType || !mediaType->getH264()) {
        responder->sendNotFound(request);
        return false;
    }
    return true;
}

// Sessions are matched by connection and not by the Session header, so a request for one session
// also keeps the others of that connection alive. Handlers call this before they check anything,
// so even a request answered 404 counts as a sign of life.
void UriHandlerLive::touch(const ResponderPtr& responder) {
    const HttpServer::IConnection* connection = responder->connection().get();
    const Clock::time_point now = Clock::now();
    for (auto& [id, session] : sessions_)
        if (session.owner == connection) session.lastRequest = now;
}

// Returns sessions_.end() for a missing header, an unknown id and another connection's session
// alike. Nothing has been answered then: the caller sends the 404, so a client cannot tell a
// foreign session from one that does not exist.
std::map<std::string, UriHandlerLive::Session>::iterator UriHandlerLive::ownSession(
    const Request& request, const ResponderPtr& responder) {
    const std::string* value = request.header("Session");
    if (!value) {
        logErrorString(__FILE__, __LINE__, request.method + " without Session",
                       Util::clippedForLog(request.query).c_str());
        return sessions_.end();
    }
    const auto it = sessions_.find(Network::RtspParser::sessionId(*value));
    // Another connection's session is no business of this one.
    if (it == sessions_.end() || it->second.owner != responder->connection().get()) {
        logErrorString(__FILE__, __LINE__, "RTSP session not found: " + Util::clippedForLog(*value),
                       Util::clippedForLog(request.query).c_str());
        return sessions_.end();
    }
    return it;
}

void UriHandlerLive::options(Request& request, const ResponderPtr& responder, const std::string& resource) {
    touch(responder);
    int cameraId = 0;
    MediaTypePtr mediaType;
    if (!liveCamera(request, responder, resource, cameraId, mediaType)) return;
    responder->sendOk(request, {{"Public", kPublic}});
}

void UriHandlerLive::describe(Request& request, const ResponderPtr& responder, const std::string& resource) {
    touch(responder);
    int cameraId = 0;
    MediaTypePtr mediaType;
    if (!liveCamera(request, responder, resource, cameraId, mediaType)) return;
    const H264MediaType& h264 = *mediaType->getH264();
    std::string address = "0.0.0.0";
    if (const auto& connection = responder->connection(); connection && connection->socket()) {
        boost::system::error_code error;
        const auto local = connection->socket()->local_endpoint(error);
        if (!error) address = local.address().to_string();
    }
    const std::vector<uint8_t> profile = h264.getProfileLevelId();
    // Six hex digits and the terminating zero: the bytes 0x42, 0x00, 0x1F give "42001F".
    char profileText[7] = "";
    if (profile.size() == 3)
        std::snprintf(profileText, sizeof profileText, "%02X%02X%02X", profile[0], profile[1], profile[2]);
    // The session and its only media line carry the same control URL, the one that was described,
    // so the client's SETUP comes back with the same camera id in its path. The media port is 0
    // because ports are agreed in SETUP.
    const std::string& url = request.url;
    const std::string sdp =
        "v=0\r\no=- " + std::to_string(cameraId) + " 1 IN IP4 " + address +
        "\r\ns=Media Presentation\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:" + url +
        "\r\na=range:npt=0.000000-\r\nm=video 0 RTP/AVP 96\r\na=control:" + url +
        "\r\na=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1;profile-level-id=" + profileText +
        ";sprop-parameter-sets=" + String::base64Encode(h264.sprop1.data(), h264.sprop1.size()) + "," +
        String::base64Encode(h264.sprop2.data(), h264.sprop2.size()) + "\r\n";
    responder->sendOk(request, {{"Content-Base", url}, {"Content-Type", "application/sdp"}}, sdp);
}

void UriHandlerLive::getParameter(Request& request, const ResponderPtr& responder, const std::string&) {
    keepAlive(request, responder);
}

void UriHandlerLive::setParameter(Request& request, const ResponderPtr& responder, const std::string&) {
    keepAlive(request, responder);
}

// The Session header is echoed as it came, without a lookup. The refresh itself is done by
// touch(), so a client that leaves the header out keeps its sessions alive too.
void UriHandlerLive::keepAlive(Request& request, const ResponderPtr& responder) {
    touch(responder);
    std::map<std::string, std::string> headers;
    if (const std::string* session = request.header("Session")) headers["Session"] = *session;
    responder->sendOk(request, headers);
}

void UriHandlerLive::setup(Request& request, const ResponderPtr& responder, const std::string& resource) {
    touch(responder);
    int cameraId = 0;
    MediaTypePtr mediaType;
    if (!liveCamera(request, responder, resource, cameraId, mediaType)) return;
    const std::string path = Util::clippedForLog(request.query);
    const HttpServer::IConnection* owner = responder->connection().get();
    // The count comes from sessions_ itself, so there is no separate counter to keep in step when
    // a session ends in one of the other ways. With the default limit of 4, a connection holding
    // four sessions has its fifth SETUP refused.
    const size_t own =
        static_cast<size_t>(std::count_if(sessions_.begin(), sessions_.end(), [owner](const auto& entry) {
            return entry.second.owner == owner;
        }));
    if (own >= limits_.sessionsPerConnection) {
        logErrorStringCode(__FILE__, __LINE__, "RTSP sessions per connection at the limit: " + path,
                           static_cast<int>(own));
        responder->sendNotFound(request);
        return;
    }
    const std::string* transportValue = request.header("Transport");
    if (!transportValue) {
        logErrorString(__FILE__, __LINE__, "missing Transport", path.c_str());
        responder->sendNotFound(request);
        return;
    }
    TransportRequest transport;
    if (parseTransport(*transportValue, transport) != 0) {
        logErrorString(__FILE__, __LINE__,
                       "RTSP Transport not served: " + Util::clippedForLog(*transportValue), path.c_str());
        responder->sendNotFound(request);
        return;
    }
    std::string serverPorts;
    if (!transport.tcp) {
        // Only the port is taken from the Transport header. The address is that of the RTSP
        // connection, so a client cannot name another host as the receiver of the stream.
        const boost::asio::ip::udp::endpoint peer(responder->getRemoteEndpoint().address(),
                                                  static_cast<uint16_t>(transport.clientRtpPort));
        try {
            // The UDP connection is stored in the responder, which the sink is given below;
            // sweep() reaches it the same way to learn when the client was last heard.
            responder->setUdpConnection(UdpConnection::open(*ioService_, peer));
        } catch (const std::exception& e) {
            logExceptionString(__FILE__, __LINE__, e, path);
            responder->sendNotFound(request);
            return;
        }
        // RTP uses the port and RTCP the next one: 50000 gives "server_port=50000-50001;". The
        // closing semicolon belongs here because the ssrc part is appended directly when the
        // answer is built.
        const int port = responder->udpConnection()->rtpPort();
        serverPorts = "server_port=" + std::to_string(port) + "-" + std::to_string(port + 1) + ";";
    }

    std::string sessionId;
    // Drawn again while the id is in use; otherwise the assignment into sessions_ below would
    // replace a running session without stopping its sink.
    do {
        sessionId = hex8(randomNonZero(0xFFFFFFFFu));
    } while (sessions_.count(sessionId) != 0);
    const uint32_t ssrc = randomNonZero(0xFFFFFFFFu);
    // The mask keeps the value within 16 bits, so the cast loses nothing and the number stays
    // non-zero.
    const auto firstSequence = static_cast<uint16_t>(randomNonZero(0xFFFFu));
    auto sink = std::make_shared<RtpTcpSink>(this, cameraId, responder, ssrc, firstSequence,
                                             transport.channel, limits_.maxQueueBytes);
    // The sink is registered before the session is stored, so a refusal leaves no entry in
    // sessions_ to undo; only the sink has to be stopped.
    if (liveImages_->addLiveVideoDelegate(cameraId, sink) != 0) {
        sink->stop();
        responder->sendNotFound(request);
        return;
    }
    const Clock::time_point now = Clock::now();
    // Both times start at now: the first measures how long the session stays unplayed, the second
    // how long a UDP client has been silent.
    sessions_[sessionId] = Session{sink, responder->connection(), owner, now, now};

    const std::string mode = "ssrc=" + hex8(ssrc) + ";mode=\"PLAY\"";
    std::string answer;
    if (transport.tcp) {
        // Channel 0 gives "interleaved=0-1": RTP on the first channel, RTCP on the next.
        answer = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(transport.channel) + "-" +
                 std::to_string(transport.channel + 1) + ";" + mode;
    } else {
        answer = "RTP/AVP;unicast;" + transport.clientPortPart + ";" + serverPorts + mode;
    }
    // The 60 is fixed text that equals the default of the unplayed and udpSilence limits. Other
    // limits passed to the constructor do not change what the client is told here.
    responder->sendOk(request, {{"Session", sessionId + ";timeout=60"}, {"Transport", answer}});
}

void UriHandlerLive::play(Request& request, const ResponderPtr& responder, const std::string&) {
    touch(responder);
    const auto it = ownSession(request, responder);
    if (it == sessions_.end()) {
        responder->sendNotFound(request);
        return;
    }
    // The answer goes out before the sink starts, so that the client gets the reply to PLAY ahead
    // of the first media packets, which over TCP share this connection.
    responder->sendOk(request, {{"Range", "npt=0.000-"}, {"Session", it->first}});
    it->second.sink->play();
}

void UriHandlerLive::teardown(Request& request, const ResponderPtr& responder, const std::string&) {
    const auto it = ownSession(request, responder);
    if (it == sessions_.end()) {
        responder->sendNotFound(request);
        return;
    }
    // The id is read from the map entry, so the answer has to be made before endSession() erases
    // it.
    responder->sendOk(request, {{"Session", it->first}});
    // The connection closes once the answer is written.
    endSession(it);
}

void UriHandlerLive::onSinkFailed(const std::shared_ptr<RtpTcpSink>& sink) {
    // Searched by sink, since the caller knows no session id. A sink whose session has already
    // ended is not found and is ignored. The loop must stop after endSession(), which makes the
    // iterator invalid.
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        if (it->second.sink != sink) continue;
        endSession(it);
        return;
    }
}

void UriHandlerLive::endSession(std::map<std::string, Session>::iterator it) {
    // This copy keeps the sink alive after its entry is gone. Erasing first means that an
    // onSinkFailed() arriving during the steps below finds no session and cannot end it twice.
    const std::shared_ptr<RtpTcpSink> sink = it->second.sink;
    sessions_.erase(it);
    sink->stop();
    liveImages_->removeLiveVideoDelegate(sink->cameraId(), sink.get());
}

void UriHandlerLive::scheduleSweep() {
    if (stopped_) return;
    timer_.expires_after(limits_.sweepInterval);
    // A weak pointer, so that the waiting timer does not keep the handler alive. A cancelled wait
    // arrives with an error and ends the chain; otherwise each run arms the next one after its
    // sweep.
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) {
            self->sweep();
            self->scheduleSweep();
        }
    });
}

void UriHandlerLive::sweep() {
    QN_ASSERT_SERVICE_THREAD();
    const Clock::time_point now = Clock::now();
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        const Session& session = it->second;
        const auto connection = session.connection.lock();
        const RtpTcpSink& sink = *session.sink;
        // A session whose connection is gone or closed ends at the next sweep, whatever its times
        // say.
        bool expired = !connection || connection->isClosed();
        // Before PLAY only the time since SETUP counts; after it, the time since the last sample.
        // With the default 20 seconds and a sweep each second, a stalled camera's session ends
        // roughly 20 to 21 seconds after its last sample.
        if (sink.state() == RtpTcpSink::kSetUp) {
            expired = expired || now - session.setupTime > limits_.unplayed;
        } else {
            expired = expired || now - sink.lastSample() > limits_.noSample;
        }
        // Only with a UDP connection is the client's silence measured, from the later of its last
        // RTSP request and the last time it was heard over UDP. A request 70 seconds ago and a
        // report 10 seconds ago give 10 seconds, so the session stays.
        if (const auto& responder = sink.responder(); responder && responder->udpConnection()) {
            const Clock::time_point heard =
                std::max(session.lastRequest, responder->udpConnection()->lastHeard());
            expired = expired || now - heard > limits_.udpSilence;
        }
        if (!expired) {
            ++it;
            continue;
        }
        logInfo(__FILE__, __LINE__, "RTSP session ended", it->first);
        // The iterator moves on before the entry is erased; erasing from a map leaves iterators to
        // the other entries valid.
        endSession(it++);
    }
}

}  // namespace QNLib::RtspServer
