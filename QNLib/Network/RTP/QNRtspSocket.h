// The system's own RTSP client: RtspParser writes the RTSP/1.0 requests of one stream and reads
// the DESCRIBE and SETUP replies; RtspSocket runs the OPTIONS, DESCRIBE, SETUP, PLAY exchange of
// one camera over a TCP loader and then hands everything that arrives to its delegate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Network/Client/UrlLoader/Credentials.h"
#include "QNLib/Network/Client/UrlLoader/IUrlLoader.h"
#include "QNLib/Util/QNCircularBuffer.h"

namespace QNLib::Network {

// The per-stream RTSP state every request needs, and the request texts. No I/O; one stream on one
// thread. The owner sets the URI and the transport, hands the parser to its RtspSocket by pointer
// and keeps it across reconnections (the CSeq only grows).
class RtspParser {
public:
    // What SETUP asks for; every value but kTransportUdp asks for RTP interleaved on the RTSP
    // connection (the owner's texts "UDP", "TCP", "RTSP", "HTTP").
    static constexpr int kTransportUdp = 1;
    static constexpr int kTransportTcp = 2;
    static constexpr int kTransportRtsp = 3;
    static constexpr int kTransportHttp = 4;

    // parseDescribeResponse results.
    static constexpr int kNoVideo = -1;            // no JPEG line and no H.264 rtpmap
    static constexpr int kBadJpegMediaLine = -2;   // the JPEG media line does not parse
    static constexpr int kBadVideoMediaLine = -3;  // H.264 without a readable video media line
    // parseMediaLine results.
    static constexpr int kTooFewTokens = -1;
    static constexpr int kBadNumber = -2;  // port not 0..65535 or format not 0..127
    // parseSetupResponse results.
    static constexpr int kNoSession = -1;

    RtspParser() = default;
    RtspParser(const RtspParser&) = delete;
    RtspParser& operator=(const RtspParser&) = delete;

    // The stream's full "rtsp://" URL: the target of OPTIONS, DESCRIBE, PLAY, TEARDOWN and
    // SET_PARAMETER, and the Digest URI of every request.
    void setQuery(const std::string& query) { query_ = query; }
    const std::string& getQuery() const { return query_; }
    void setTransportType(int type) { transportType_ = type; }
    int getTransportType() const { return transportType_; }
    // Track control values, absolute URLs or relative to the query (see trackUrl).
    void setSetupQuery(const std::string& control) { setupQuery_ = control; }
    const std::string& getSetupQuery() const { return setupQuery_; }
    void setAudioSetupQuery(const std::string& control) { audioSetupQuery_ = control; }
    const std::string& getAudioSetupQuery() const { return audioSetupQuery_; }
    const std::string& getSession() const { return session_; }
    const std::string& getAudioSession() const { return audioSession_; }
    // The video SSRC as the owner recorded it; the parser never sets it.
    void setSsrc(uint32_t ssrc) { ssrc_ = ssrc; }
    uint32_t getSsrc() const { return ssrc_; }
    // The CSeq the next request carries: 2 for a fresh parser.
    int getCSeq() const { return cseg_; }

    // "CSeq: N\r\n" with the current number, which then grows by one.
    std::string cseqHeader();
    // digestHeader when it is not empty (a complete Authorization line with its CR LF); else a
    // Basic line for credentials that are set; else "".
    static std::string authorizationHeader(const Credentials& credentials, const std::string& digestHeader);
    // A control value holding "://" is an absolute URL and is used as it is; any other is
    // appended to the query after a "/".
    std::string trackUrl(const std::string& control) const;

    // The complete request texts; each consumes one CSeq number.
    std::string createOptionsRequest(const Credentials& credentials, const std::string& digestHeader);
    std::string createDescribeRequest(const Credentials& credentials, const std::string& digestHeader);
    std::string createSetupRequest(int clientPort, const Credentials& credentials,
                                   const std::string& digestHeader);
    // Carries the video SETUP's session and asks for the interleaved channels 2-3.
    std::string createSetupAudioRequest(int clientPort, const Credentials& credentials,
                                        const std::string& digestHeader);
    std::string createPlayRequest(const Credentials& credentials, const std::string& digestHeader);
    // Neither carries an Authorization line.
    std::string createTeardownRequest();
    std::string createSetParameterRequest();
    // A keep-alive of the given method (SET_PARAMETER, GET_PARAMETER, OPTIONS) in the session.
    std::string createKeepAliveRequest(const std::string& method);

    // Reads the SDP of a DESCRIBE reply (all its lines, status line and headers included): the
    // port and payload type of the video media line (26 for JPEG) and, from "sprop-parameter-sets",
    // the decoded SPS and PPS (both left empty when the attribute has no ","). payloadType is also
    // an input: the payload type that rtpmap and fmtp lines before the first video line match.
    // Stores the video track's control value. 0, or kNoVideo, kBadJpegMediaLine,
    // kBadVideoMediaLine; on failure mediaPort, sps, pps and the control value are unchanged.
    int parseDescribeResponse(const std::vector<std::string>& lines, int& mediaPort, int& payloadType,
                              std::vector<uint8_t>& sps, std::vector<uint8_t>& pps);
    // The value of an "m=" line: "video 0 RTP/AVP 96". 0, kTooFewTokens or kBadNumber; the outputs
    // are set only on 0.
    static int parseMediaLine(const std::string& text, std::string& media, int& port, std::string& protocol,
                              int& format);
    // The session of a video SETUP reply ("Session: 3A6F2C81;timeout=60" gives "3A6F2C81"); the
    // last Session line wins. 0, or kNoSession with the session unchanged.
    int parseSetupResponse(const char* text, size_t length);
    // The session id of a Session header's value, as both ends of a connection read it: the text
    // after leading blanks and ";" up to the next blank or ";" ("3A6F2C81;timeout=60" gives
    // "3A6F2C81"); empty when there is none.
    static std::string sessionId(std::string_view value);
    int parseSetupResponseLines(const std::vector<std::string>& lines);
    // The same for the audio SETUP reply, into the audio session.
    int parseSetupAudioResponse(const char* text, size_t length);
    int parseSetupAudioResponseLines(const std::vector<std::string>& lines);

    // The first audio track of a DESCRIBE reply in a codec the recorder takes: payload type 0
    // "PCMU", 8 "PCMA", or a dynamic type whose rtpmap names "G726-32" or "G726-24". Stores the
    // track's control value (audioSetupQuery). 0, or kNoAudio with nothing changed.
    static constexpr int kNoAudio = -1;
    int parseAudioTrack(const std::vector<std::string>& lines, int& payloadType, std::string& encoding);

    // The stream's SSRC as the server announced it: the "ssrc=" of a SETUP reply's Transport line
    // (hexadecimal, RFC 2326) or the first "a=ssrc:" of the video section of the session
    // description (decimal, RFC 5576). true with the value, false when there is none.
    static bool readTransportSsrc(const std::vector<std::string>& lines, uint32_t& ssrc);
    static bool readSdpVideoSsrc(const std::vector<std::string>& lines, uint32_t& ssrc);

private:
    std::string transportLine(int clientPort, const char* interleavedChannels) const;
    static int readSession(const std::vector<std::string>& lines, std::string& session);

    int cseg_ = 2;
    std::string query_;
    std::string session_;
    std::string setupQuery_;
    int transportType_ = kTransportUdp;  // owners always set it before the first SETUP
    uint32_t ssrc_ = 0;
    std::string audioSession_;
    std::string audioSetupQuery_;
};

// The largest RTSP reply body taken: the TCP loader's receive buffer holds 1 MiB, so a longer one
// could never be read whole.
inline constexpr uint64_t kMaxRtspBodyBytes = 1024 * 1024;

// Where one RTSP reply lies in received bytes, from its header block alone.
struct RtspReplyHead {
    size_t headerBytes = 0;   // the header block up to the blank line that ends it
    size_t bodyOffset = 0;    // the first byte after that blank line
    uint64_t bodyLength = 0;  // Content-Length, 0 without one
    std::string headerBlock;  // the header block as text
    std::string lengthLine;   // the Content-Length line, when there is one
};

// Finds the header block of a reply at the front of bytes and reads its Content-Length into 64
// bits. 1 when the block is not complete yet; 0; -10 for a Content-Length that is not all digits
// or is above kMaxRtspBodyBytes. Logs nothing. scanned, when given, carries the search across
// calls over the same front of bytes growing at its end: the search resumes a few bytes before
// where the last one stopped, so a head arriving in many reads is scanned once; it is 0 again
// once the block was found (start at 0, and set it to 0 when the front of bytes changes).
int readRtspReplyHead(const uint8_t* bytes, size_t length, RtspReplyHead& head, size_t* scanned = nullptr);

}  // namespace QNLib::Network

namespace QNLib::Network::RTP {

// The owner of an RtspSocket (the RTSP input stream) hears through this what the session
// description announced and what arrives once playing. Every call comes on the I/O service's
// thread from inside a socket callback; the owner may close and drop the socket from any of them.
class IRTSPSocketDelegate {
public:
    // A DESCRIBE reply was read and carried no H.264 parameter sets (JPEG, or H.264 whose
    // parameter sets come in band).
    virtual void rtspSocketMediaType(int payloadType) = 0;
    // A DESCRIBE reply gave both parameter sets; the result is the depacketiser's setSpsPps result
    // (not used by the socket).
    virtual int rtspSocketH264ParameterSets(int payloadType, const std::vector<uint8_t>& sps,
                                            const std::vector<uint8_t>& pps) = 0;
    // Before every SETUP: prepare the RTP receiver for the media line's port and return the local
    // RTP port for "client_port" in clientPort (unchanged when none could be opened).
    virtual void rtspSocketClientPort(int mediaPort, int& clientPort) = 0;
    // Before the audio SETUP (only with setAudioWanted): the audio track's payload type and
    // encoding ("PCMU", "PCMA", "G726-32", "G726-24"); the owner prepares its audio receiver and,
    // for UDP, returns the local RTP port in clientPort. A clientPort left at 0 over UDP skips the
    // audio track.
    virtual void rtspSocketAudioTrack(int payloadType, const std::string& encoding, int& clientPort) {}
    // Playing: bytes arrived; consume from the front what was parsed (interleaved frames, replies).
    virtual void rtspSocketReceivedData(Util::CircularBuffer& buffer) = 0;
    // The connection ended or failed (other than the one retry on the retry port).
    virtual void rtspSocketConnectionLost() = 0;
    // A request that already carried the credentials was refused with 401.
    virtual void rtspSocketAccessDenied() = 0;
    // The exchange cannot go on: a refused or unreadable reply, a session description without a
    // usable track. reason is a short text for the camera's status ("DESCRIBE answered 404 Not
    // Found"). The socket is closed when this comes; nothing follows.
    virtual void rtspSocketFailed(const std::string& reason) = 0;
    virtual ~IRTSPSocketDelegate() = default;
};

using IRTSPSocketDelegatePtr = std::shared_ptr<IRTSPSocketDelegate>;

}  // namespace QNLib::Network::RTP

namespace QNLib::Network {

// The RTSP control exchange of one camera stream over a TCP loader without silence watchdog: it
// has no timer, so a silent camera is noticed only by its owner's timer.
//
// Threads: everything runs on the thread of the loader factory's I/O service; the owner calls
// connect, sendKeepAlive and close from there. Lifetime: always held by a shared pointer; the
// loader holds it as its delegate until close (or the end of the connection). Closed is final: to
// reconnect, the owner makes a new socket and keeps its RtspParser.
class RtspSocket : public Client::IUrlLoaderDelegate, public std::enable_shared_from_this<RtspSocket> {
public:
    enum State : int {
        Disconnected = 0,
        Connecting = 1,
        WaitingOptions = 2,
        WaitingDescribe = 3,
        WaitingDescribeWithCreds = 4,
        WaitingSetup = 5,
        WaitingPlay = 6,
        Playing = 7,
        Closed = 8,
        WaitingSetupAudio = 9,
    };

    // readResponse results.
    static constexpr int kReplyIncomplete = 1;  // no complete header block yet
    static constexpr int kBodyIncomplete = 3;   // the body is not complete yet
    static constexpr int kNoLines = -1;
    static constexpr int kNoStatusLine = -2;       // no line begins with "RTSP/1.0"
    static constexpr int kShortStatusLine = -3;    // fewer than two tokens
    static constexpr int kBadStatusCode = -4;      // the second token is not a number
    static constexpr int kBadContentLength = -10;  // not all digits, or above kMaxRtspBodyBytes

    static constexpr int kDefaultRetryPort = 554;

    // parser must outlive the socket. The delegate is held until close.
    RtspSocket(RTP::IRTSPSocketDelegatePtr delegate, Credentials credentials, RtspParser* parser);
    ~RtspSocket() override;
    RtspSocket(const RtspSocket&) = delete;
    RtspSocket& operator=(const RtspSocket&) = delete;

    // Starts the TCP connection (only in Disconnected, without a connection): 0; -1 "missing host"
    // for an empty host, -2 "missing port" for port 0, -3 when the loader factory has no I/O
    // service (all logged; the state stays).
    int connect(const std::string& host, int port);
    // Playing only: writes the keep-alive to the connection, unlogged. Elsewhere nothing. The
    // method is one the server listed in its OPTIONS reply's Public header: SET_PARAMETER where
    // listed, else GET_PARAMETER, else OPTIONS (also without a Public header).
    void sendKeepAlive();
    const std::string& getKeepAliveMethod() const { return keepAliveMethod_; }
    // Sets up the SDP's first G.711 or G.726 audio track beside the video (off by default).
    void setAudioWanted(bool wanted) { audioWanted_ = wanted; }
    // The control connection, for tests.
    const Client::IUrlLoaderPtr& connection() const { return connection_; }
    // Closed from any state: cancels the connection, drops the delegate; no TEARDOWN.
    void close();

    // The port of the one reconnection when the connection fails while OPTIONS is awaited on
    // another port; 554 unless set.
    void setRetryPort(int port) { retryPort_ = port; }
    int getRetryPort() const { return retryPort_; }

    int getState() const { return state_; }
    // host:port as given to connect, the message of every log line.
    const std::string& getAddress() const { return address_; }
    // The numeric address of the camera once connected ("" before): the only sender whose RTP
    // datagrams the owner should take.
    const std::string& getRemoteAddress() const { return remoteAddress_; }
    int getMediaPort() const { return mediaPort_; }
    int getPayloadType() const { return payloadType_; }
    // Why the connection was lost ("Connection refused", "the camera closed the connection"),
    // for the owner's log line; empty while it lasts.
    const std::string& lostReason() const { return lostReason_; }

    // Reads the RTSP reply at the front of bytes: 0 with its status and its lines (header block,
    // then the body's lines) and, when given, its total byte count in messageBytes; or one of the
    // results above. Failures are logged at the debug level with address as message (the owner
    // hears of them and logs the failure). Never throws.
    // For kBodyIncomplete messageBytes is the byte count the whole reply will have. scanned
    // carries the header search across calls (see readRtspReplyHead).
    static int readResponse(const uint8_t* bytes, size_t length, const std::string& address, int& status,
                            std::vector<std::string>& lines, size_t* messageBytes = nullptr,
                            size_t* scanned = nullptr);

    void urlLoaderComplete(const Client::IUrlLoaderPtr& loader) override;
    void urlLoaderFailed(const Client::IUrlLoaderPtr& loader,
                         const boost::system::error_code& error) override;
    void urlLoaderConnected(const Client::IUrlLoaderPtr& loader) override;
    void urlLoaderReceivedData(const Client::IUrlLoaderPtr& loader) override;
    // The owner hears of every failure and logs it (RtspInputStream, at most once a minute while
    // the camera stays away); the socket's own lines are detail, at the debug level.
    bool logsOwnFailures() const override { return true; }

private:
    int send(const std::string& request);
    void sendOptions(const Credentials& credentials, const std::string& digestHeader);
    void sendDescribe(const Credentials& credentials, const std::string& digestHeader);
    void sendSetup(const Credentials& credentials, const std::string& digestHeader);
    void sendPlay(const Credentials& credentials, const std::string& digestHeader);
    std::string makeDigestHeader(const std::vector<std::string>& lines, const char* method);
    void readOptionsReply(int status, const std::vector<std::string>& lines);
    void readDescribeReply(int status, const std::vector<std::string>& lines);
    void readSetupReply(int status, const std::vector<std::string>& lines);
    void readPlayReply(int status, const std::vector<std::string>& lines);
    void readSetupAudioReply(int status, const std::vector<std::string>& lines);
    void sendSetupAudio(const Credentials& credentials, const std::string& digestHeader);
    // Closes the socket and tells the owner why; nothing follows.
    void fail(const std::string& reason, const std::vector<std::string>& lines);
    // A 401 to a request that carried the credentials: the owner hears it, nothing more is sent.
    void denyAccess(const std::vector<std::string>& lines);
    // The reply's lines at the debug level.
    void logReply(const char* what, const std::vector<std::string>& lines) const;

    int state_ = Disconnected;
    RTP::IRTSPSocketDelegatePtr delegate_;
    Client::IUrlLoaderPtr connection_;
    RtspParser* parser_;
    Credentials creds_;
    int mediaPort_ = 0;
    int payloadType_ = 0;
    std::string address_;
    std::string host_;
    int port_ = 0;
    int retryPort_ = kDefaultRetryPort;
    std::string remoteAddress_;
    std::string lostReason_;
    // Whether the request now awaited carried the credentials, so its 401 is not answered again.
    bool sentCredentials_ = false;
    // The last Digest challenge of this connection, for the SETUP repeated after a 461.
    std::string digestChallenge_;
    // A 461 swaps the transport once per connection.
    bool transportSwapped_ = false;
    // Counts requests sent, so a reader can tell whether its reply is still in the buffer.
    uint64_t requestsSent_ = 0;
    std::string keepAliveMethod_ = "OPTIONS";
    bool audioWanted_ = false;
    // The audio track of the last DESCRIBE reply, when there is one to set up.
    bool audioTrack_ = false;
    int audioPayloadType_ = -1;
    std::string audioEncoding_;
    // The bytes of the awaited reply's head already searched for its end, and once the head was
    // read, the bytes the whole reply needs.
    size_t replyScanned_ = 0;
    size_t replyBytesNeeded_ = 0;
};

using RtspSocketPtr = std::shared_ptr<RtspSocket>;

}  // namespace QNLib::Network
