// The camera stream over libavformat's RTSP client: a reading thread of its own opens the URL,
// turns packets into samples (H.264 NAL units, JPEG pictures, and audio as G.711 mu-law, into
// which A-law and G.726 are turned) and posts them to the service thread, which hands them to the
// delegate.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "QNLib/Network/Client/UrlLoader/Credentials.h"
#include "QNLib/Network/InputStreams/IInputStream.h"
#include "QNLib/Network/InputStreams/InputStreamParams.h"

namespace QNLib::Network::InputStreams {

// Mode 3 with the RtspDriver value "1".
//
// Threads: made, started, stopped and closed on the service thread; every delegate call comes
// from there. Each start makes one reading thread, which never waits on the service thread:
// stop and close return at once, the interrupt callback ends a blocked open or read within a
// tenth of a second, the thread then ends by itself, and what it posted after the stop is
// dropped on the service thread. stopAllReaders ends and joins every reading thread at shutdown.
//
// Reconnection: a failed open or read is retried after 5 s (the first eight retries after a
// connection that delivered media sooner: 250 ms, doubling to 1 s; 30 s after a refused login, which
// is reported as access denied 401 and not as a loss). A connection that delivered media and
// ends is reported lost once; the retries after it stay unreported until media comes again. A
// read that brings nothing for 20 s ends the connection (libavformat itself waits far longer), as
// does a picture that grows past maxPictureBytes before it ends. Only video and audio tracks are
// asked for; an SDP of more than 8 of them fails the connection.
class FfmpegInputStream : public IInputStream, public std::enable_shared_from_this<FfmpegInputStream> {
public:
    struct Timing {
        std::chrono::milliseconds reconnectDelay{5000};
        std::chrono::milliseconds accessDeniedRetry{30000};
        std::chrono::milliseconds silenceTimeout{20000};
        // The video and audio tracks an SDP may announce: more than a camera has is refused
        // before any is set up (libavformat would set up every one).
        unsigned maxTracks = 8;
        // The most bytes that libavformat may gather for one picture before it hands the picture
        // over: a camera whose picture never ends (fragments without an end) is dropped past it.
        // Far above any camera's 4K key frame, as the own client's bound for one unit is.
        int64_t maxPictureBytes = 16 * 1024 * 1024;
    };

    // settings.url is the camera's RTSP URL; settings.port, when not 0, replaces its port, and the
    // credentials go into it percent-encoded. Transport 2 asks for interleaved TCP, falling back
    // at once to UDP (for the rest of the session) when the camera answers SETUP with 461; 1 asks
    // for UDP, falling back to TCP likewise.
    FfmpegInputStream(const InitStreamParams& params, const RtspStreamSettings& settings);
    ~FfmpegInputStream() override;

    // 0, or -1 (logged) after close.
    int start() override;
    int stop() override;
    bool isRunning() const override { return running_; }
    void close() override;

    // Tests shorten the waits; takes effect at the next start.
    void setTiming(const Timing& timing) { timing_ = timing; }
    // Connections the reading thread has begun to open since start.
    uint64_t connectionCount() const;

    // The URL as libavformat opens it: port replaced when port is not 0, user and password
    // percent-encoded into the user information (unless the URL already holds one).
    static std::string openUrl(const std::string& url, int port, const Credentials& credentials);

    // libavformat's and libavcodec's log lines (warnings and errors) into the logger, whose
    // redaction blanks the passwords of URLs. Idempotent; every start calls it.
    static void routeLibraryLog();

    // Reading threads not yet ended.
    static int runningReaders();
    // Ends every reading thread and joins it; the service thread calls it when it shuts down.
    static void stopAllReaders();

private:
    struct Session;
    struct Event;
    friend struct Session;

    void onEvent(const std::shared_ptr<Session>& session, Event& event);
    void endSession();

    IInputStreamDelegatePtr delegate_;
    RtspStreamSettings settings_;
    Timing timing_;
    std::shared_ptr<Session> session_;
    bool running_ = false;
    bool closed_ = false;
    // The connection (counted by the reading thread) whose media was last announced.
    uint64_t mediaConnection_ = 0;
};

}  // namespace QNLib::Network::InputStreams
