// The libavformat RTSP engine: the reading thread, its registry, the packet-to-sample conversion
// and the routing of the libraries' log lines into the logger.
#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include "QNLib/Codecs/Audio/MuLawConverter.h"
#include "QNLib/Codecs/Ffmpeg/FfmpegLibraries.h"
#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Codecs/Video/H264.h"
#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/H264NalUnits.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/RepeatedFailureLog.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/StreamClock.h"

namespace QNLib::Network::InputStreams {

namespace {

using Clock = std::chrono::steady_clock;
using Codecs::Ffmpeg::avcodec;
using Codecs::Ffmpeg::avformat;

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kStandardRtspPort = 554;
// find_stream_info waits this long at most for streams it cannot describe yet (microseconds);
// the SDP already names every codec, and the SPS gives the picture size.
constexpr const char* kAnalyzeDuration = "1000000";
// RTP over UDP: the socket buffer of the own client (most of a second of 40 Mbit/s video, as far
// as net.core.rmem_max allows), and a reorder queue of half a second at that rate.
constexpr const char* kUdpReceiveBufferBytes = "4194304";
constexpr const char* kUdpReorderPackets = "2048";

struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat()->closeInput(&context); }
};
using FormatContextPtr = std::unique_ptr<AVFormatContext, CloseInput>;
struct FreePacket {
    void operator()(AVPacket* packet) const { avcodec()->packetFree(&packet); }
};
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
struct FreeDictionary {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

std::string errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// RFC 3986 user information: everything but the unreserved characters percent-encoded, so that
// "@", ":", "/" and "%" in a password cannot change where the host begins.
std::string encodeUserInfo(const std::string& text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (isUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

double nowReftime() {
    return Util::Time::now().toReftime();
}

// The packet's presentation time on its stream's clock, held to the wall clock; the clock keeps
// the times of pictures sent in decoding order (B-frames), which the recording needs.
// libavformat's RTP streams count from the first packet's timestamp but give that packet no time:
// it is the clock's tick 0. Stamped on arrival instead, a picture sent first and shown after the
// B-frames that follow it would be shown after them.
// The first packet came while the stream was being probed, when PLAY had just been answered:
// stamped with the time of its read, a second after, the stream would run that far ahead of the
// live packets that follow the probed ones, and be slowed for many seconds.
double packetTime(Util::StreamClock& clock, const AVPacket& packet, bool first, double playing) {
    int64_t ticks = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (ticks == AV_NOPTS_VALUE && first) ticks = 0;
    const double now = nowReftime();
    return ticks == AV_NOPTS_VALUE ? now : clock.stamp(ticks, first ? std::min(now, playing) : now);
}

// ---- log routing ----

// One line may arrive in several calls (libavformat prints "a", then "b\n"); the pieces are kept
// per thread until the line ends. Each reading thread is one camera's: its lines of one kind (the
// place in libavformat that prints them, told by the format of the line's first piece) are
// limited as a camera's repeating failures are: the first is written, then at most one a minute
// with the count of the others. A lossy link makes libavformat report every gap it skips.
void routeLogLine(void* context, int level, const char* format, va_list arguments) {
    if (level < 0 || level > AV_LOG_WARNING) return;
    thread_local std::string pending;
    thread_local std::string kind;
    thread_local Util::RepeatedFailureLog repeats;
    thread_local int printPrefix = 1;
    if (pending.empty()) {
        kind = format ? format : "";
        while (!kind.empty() && (kind.back() == '\n' || kind.back() == '\r')) kind.pop_back();
    }
    char piece[1024];
    va_list copy;
    va_copy(copy, arguments);
    const int written = av_log_format_line2(context, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    if (written < 0) return;
    pending += piece;
    const bool lineEnded = !pending.empty() && pending.back() == '\n';
    if (!lineEnded && pending.size() < 4096) return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r')) pending.pop_back();
    // The logger blanks the password of any URL in the line.
    if (!pending.empty()) {
        if (const std::optional<std::string> end = repeats.due(kind))
            logError(__FILE__, __LINE__, "libav", (pending + *end).c_str());
    }
    pending.clear();
}

}  // namespace

// ---- session: what the reading thread and the service thread share ----

struct FfmpegInputStream::Event {
    enum Kind { Samples, Lost, Denied };
    Kind kind = Samples;
    uint64_t connection = 0;
    std::vector<AutoVideoSample> samples;
};

struct FfmpegInputStream::Session : std::enable_shared_from_this<Session> {
    std::weak_ptr<FfmpegInputStream> stream;
    Client::BoostIoServicePtr io;
    std::string url;      // with the credentials: never logged
    std::string address;  // host:port, for log lines
    bool tcp = false;
    bool tcpRefused = false;  // a SETUP over TCP was answered 461: UDP from then on
    // The camera's sound is of no kind the engine takes: its pictures alone are set up from then on.
    bool videoOnly = false;
    Timing timing;

    std::atomic<bool> cancelled{false};
    std::atomic<bool> finished{false};
    std::atomic<int64_t> lastProgress{0};  // steady clock, nanoseconds
    std::atomic<bool> silent{false};
    // The context being opened, and whether it announced too many tracks; the reading thread's.
    AVFormatContext* opening = nullptr;
    bool tooManyTracks = false;
    // The context being read, and whether a picture grew past its bound; the reading thread's.
    AVFormatContext* reading = nullptr;
    bool pictureTooLarge = false;
    std::mutex mutex;  // guards only the wait between connections
    std::condition_variable wake;

    // Written by the reading thread only.
    std::atomic<uint64_t> connection{0};
    bool delivered = false;      // the current connection gave samples
    int retriesSinceMedia = -1;  // -1 until a connection delivered

    void cancel() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            cancelled = true;
        }
        wake.notify_all();
    }

    void markProgress() { lastProgress = Clock::now().time_since_epoch().count(); }

    // Sleeps the delay unless cancelled first.
    void pause(std::chrono::milliseconds delay) {
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait_for(lock, delay, [this] { return cancelled.load(); });
    }

    void post(Event::Kind kind, std::vector<AutoVideoSample> samples = {}) {
        auto event = std::make_shared<Event>();
        event->kind = kind;
        event->connection = connection;
        event->samples = std::move(samples);
        boost::asio::post(*io, [self = shared_from_this(), event] {
            // Dropped on the loop once stopped or closed: close has already returned.
            if (self->cancelled) return;
            if (auto owner = self->stream.lock()) owner->onEvent(self, *event);
        });
    }

    static int interrupt(void* opaque) {
        auto* self = static_cast<Session*>(opaque);
        if (self->cancelled) return 1;
        const auto idle = Clock::now().time_since_epoch() - Clock::duration(self->lastProgress.load());
        if (idle > self->timing.silenceTimeout) {
            self->silent = true;
            return 1;
        }
        // Opening creates a stream per track of the SDP, then sets each up: the first request
        // after the SDP stops it.
        if (self->opening && self->opening->nb_streams > self->timing.maxTracks) {
            self->tooManyTracks = true;
            return 1;
        }
        // Once too large, the connection is over: the reads that flush what was gathered fail too.
        if (self->pictureTooLarge || (self->reading && self->pictureGrownTooLarge())) {
            self->pictureTooLarge = true;
            return 1;
        }
        return 0;
    }

    // Whether a parser of the context being read holds more of one picture than the bound: the
    // bytes it took since it last handed a picture over. The interrupt callback runs inside the
    // reads on the reading thread, which is the parsers' thread.
    bool pictureGrownTooLarge() const {
        for (unsigned i = 0; i < reading->nb_streams; ++i) {
            const AVCodecParserContext* parser = avformat()->streamGetParser(reading->streams[i]);
            if (parser && parser->cur_offset - parser->next_frame_offset > timing.maxPictureBytes)
                return true;
        }
        return false;
    }

    void run();
    enum Outcome { Failed, Refused, Retry };
    Outcome readConnection();
};

namespace {

// Every reading thread, so that shutdown can end and join them all; finished threads are joined
// whenever a new one starts. Never destroyed: a thread still running at exit must not meet a
// destroyed registry.
class ReaderRegistry {
public:
    static ReaderRegistry& instance() {
        static ReaderRegistry* registry = new ReaderRegistry;
        return *registry;
    }

    template <class Session>
    void launch(const std::shared_ptr<Session>& session) {
        std::lock_guard<std::mutex> lock(mutex_);
        reapLocked();
        Entry entry;
        entry.cancel = [session] { session->cancel(); };
        entry.finished = [session] { return session->finished.load(); };
        entry.thread = std::thread([session] { session->run(); });
        entries_.push_back(std::move(entry));
    }

    int running() {
        std::lock_guard<std::mutex> lock(mutex_);
        int count = 0;
        for (const Entry& e : entries_) count += e.finished() ? 0 : 1;
        return count;
    }

    void stopAll() {
        std::list<Entry> all;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            all.swap(entries_);
        }
        for (Entry& e : all) e.cancel();
        for (Entry& e : all) {
            if (e.thread.joinable()) e.thread.join();
        }
    }

private:
    struct Entry {
        std::function<void()> cancel;
        std::function<bool()> finished;
        std::thread thread;
    };

    void reapLocked() {
        for (auto it = entries_.begin(); it != entries_.end();) {
            if (it->finished()) {
                if (it->thread.joinable()) it->thread.join();
                it = entries_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;  // guards entries_ only; no join happens under it except of ended threads
    std::list<Entry> entries_;
};

// The H.264 state of one video stream: its media type and the parameter sets seen in band, as
// the RTP depacketiser keeps them, so that both engines give one camera equal media types.
class H264Track {
public:
    H264Track(const AVCodecParameters& parameters, const std::string& address) : address_(address) {
        if (parameters.extradata && parameters.extradata_size > 0) {
            const uint8_t* extra = parameters.extradata;
            const size_t size = static_cast<size_t>(parameters.extradata_size);
            // An AVC decoder configuration record means length-prefixed packets.
            if (extra[0] == 1 && size >= 7) prefixSize_ = (extra[4] & 0x03) + 1;
            const MediaTypePtr sets = MediaType::fromH264Extradata(extra, size, 0, 0);
            if (sets && sets->getH264()) applySets(sets->getH264()->sprop1, sets->getH264()->sprop2);
        }
    }

    // Every unit of the packet is one picture's and carries its time. The units before the first
    // one that opens an access unit belong to a picture whose start was never read: dropped.
    void take(const uint8_t* data, size_t size, double time, std::vector<AutoVideoSample>& out) {
        std::vector<Codecs::Video::H264::NalUnitView> units;
        if (prefixSize_ == 0) {
            units = Codecs::Video::H264::splitAnnexB(data, size);
        } else if (Codecs::Video::H264::splitLengthPrefixed(data, size, prefixSize_, units) != 0) {
            if (!badPacketLogged_)
                logError(__FILE__, __LINE__, "bad length-prefixed H.264 packet", address_.c_str());
            badPacketLogged_ = true;
            return;
        }
        for (const auto& unit : units) takeUnit(unit.data, unit.size, time, out);
    }

private:
    void takeUnit(const uint8_t* nal, size_t size, double time, std::vector<AutoVideoSample>& out) {
        if (size == 0) return;
        const int type = nal[0] & 0x1f;
        if (type == kNalSps || type == kNalPps) {
            (type == kNalSps ? sps_ : pps_).assign(nal, nal + size);
            return;
        }
        if (!started_) {
            if (!Codecs::Video::H264::startsAccessUnit(nal, size, true)) return;
            started_ = true;
        }
        // Parameter sets seen in band count only for the key frame they open, and are forgotten at
        // any other picture: libavformat joins the fragments of a unit whose first fragment was
        // lost to the unit before it, and a parameter set with a slice's bytes after it must not
        // become the media type, now or with the sets of a later key frame.
        if (size > 1 && (nal[1] & 0x80) != 0 && Codecs::Video::H264::isVclUnit(nal, size)) {
            if (!sps_.empty() && !pps_.empty() && Codecs::Video::H264::isKeyFrame(nal, size))
                applySets(sps_, pps_);
            sps_.clear();
            pps_.clear();
        }
        if (!mediaType_) {
            // createH264Sample needs a media type: a camera that has sent no SPS and PPS yet
            // gives nothing to decode.
            if (!droppedLogged_)
                logErrorCode(__FILE__, __LINE__, "H.264 data before the parameter sets dropped, NAL type",
                             type);
            droppedLogged_ = true;
            return;
        }
        AutoVideoSample sample = createH264Sample(nal, size, mediaType_);
        if (!sample) return;
        sample->setTime(time);
        out.push_back(std::move(sample));
    }

    // The size comes from the SPS, not the stream parameters, as the RTP depacketiser does.
    int applySets(const std::vector<uint8_t>& sps, const std::vector<uint8_t>& pps) {
        if (mediaType_ && mediaType_->getH264() && mediaType_->getH264()->sprop1 == sps &&
            mediaType_->getH264()->sprop2 == pps)
            return 0;
        std::vector<uint8_t> plain(sps.size());
        size_t plainSize = 0;
        int width = 0;
        int height = 0;
        int rc =
            Codecs::Video::H264::removeEmulationPrevention(sps.data(), sps.size(), plain.data(), plainSize);
        if (rc == 0) rc = Codecs::Video::H264::parseSpsResolution(plain.data(), plainSize, width, height);
        if (rc != 0) {
            logErrorCode(__FILE__, __LINE__, "unreadable H.264 SPS", rc);
            return rc;
        }
        H264MediaType h264;
        h264.width = width;
        h264.height = height;
        h264.sprop1 = sps;
        h264.sprop2 = pps;
        MediaTypePtr next = MediaType::createH264(h264);
        if (!next) {
            logError(__FILE__, __LINE__, "H.264 parameter sets make no media type", address_.c_str());
            return -1;
        }
        mediaType_ = std::move(next);
        return 0;
    }

    std::string address_;
    int prefixSize_ = 0;  // 0: Annex B
    MediaTypePtr mediaType_;
    std::vector<uint8_t> sps_;
    std::vector<uint8_t> pps_;
    bool droppedLogged_ = false;
    bool badPacketLogged_ = false;
    bool started_ = false;  // a unit that opens an access unit has come
};

}  // namespace

void FfmpegInputStream::Session::run() {
    // After media ends the camera is most likely restarting: the first retries come quickly
    // (250 ms, doubling to 1 s) before the usual delay.
    constexpr std::chrono::milliseconds kFirstRetry{250};
    constexpr std::chrono::milliseconds kQuickRetryCap{1000};
    constexpr int kQuickRetries = 8;
    while (!cancelled) {
        delivered = false;
        const Outcome outcome = readConnection();
        if (cancelled) break;
        if (outcome == Retry) continue;  // at once, with the other transport
        if (delivered) retriesSinceMedia = 0;
        std::chrono::milliseconds delay = timing.reconnectDelay;
        if (outcome == Refused) {
            delay = timing.accessDeniedRetry;
        } else if (retriesSinceMedia >= 0 && retriesSinceMedia < kQuickRetries) {
            delay = std::min(kFirstRetry * (1 << std::min(retriesSinceMedia, 4)), kQuickRetryCap);
            delay = std::min(delay, timing.reconnectDelay);
            ++retriesSinceMedia;
        }
        pause(delay);
    }
    finished = true;
}

FfmpegInputStream::Session::Outcome FfmpegInputStream::Session::readConnection() {
    ++connection;
    silent = false;
    pictureTooLarge = false;
    markProgress();
    if (!avformat() || !avcodec()) return Failed;  // logged once by the loader
    AVFormatContext* raw = avformat()->allocContext();
    if (!raw) {
        logError(__FILE__, __LINE__, "no memory for an RTSP session", address.c_str());
        return Failed;
    }
    raw->interrupt_callback.callback = &Session::interrupt;
    raw->interrupt_callback.opaque = this;
    AVDictionary* options = nullptr;
    // "udp+tcp" tries UDP first and takes TCP when the camera refuses UDP with 461, as the own
    // client swaps its transport. libavformat tries UDP before TCP whatever the order, so a
    // camera that refuses TCP is asked again for UDP alone.
    const bool askTcp = tcp && !tcpRefused;
    av_dict_set(&options, "rtsp_transport", askTcp ? "tcp" : "udp+tcp", 0);
    av_dict_set(&options, "analyzeduration", kAnalyzeDuration, 0);
    // Data and subtitle tracks are neither set up nor read.
    av_dict_set(&options, "allowed_media_types", videoOnly ? "video" : "video+audio", 0);
    opening = raw;
    tooManyTracks = false;
    if (!askTcp) {
        // libavformat's 64 KiB socket buffer overflows within one picture of a 1080p camera.
        av_dict_set(&options, "buffer_size", kUdpReceiveBufferBytes, 0);
        av_dict_set(&options, "reorder_queue_size", kUdpReorderPackets, 0);
    }
    int rc = avformat()->openInput(&raw, url.c_str(), nullptr, &options);
    opening = nullptr;
    av_dict_free(&options);
    if (rc < 0) {
        // avformat_open_input has freed the context.
        if (cancelled) return Failed;
        if (tooManyTracks) {
            logErrorCode(__FILE__, __LINE__,
                         (address + " SDP with more video and audio tracks than a camera has, "
                                    "the most taken")
                             .c_str(),
                         static_cast<int>(timing.maxTracks));
            post(Event::Lost);
            return Failed;
        }
        if (askTcp && rc == AVERROR(EPROTONOSUPPORT)) {
            // The camera answered SETUP with 461: it offers no interleaved transport.
            logError(__FILE__, __LINE__, "RTSP camera refuses TCP; trying UDP", address.c_str());
            tcpRefused = true;
            return Retry;
        }
        if (rc == AVERROR_HTTP_UNAUTHORIZED) {
            logError(__FILE__, __LINE__, "RTSP access denied", address.c_str());
            post(Event::Denied);
            return Refused;
        }
        logErrorString(__FILE__, __LINE__, address + " could not open the RTSP stream",
                       silent ? "no answer" : errorText(rc).c_str());
        post(Event::Lost);
        return Failed;
    }
    FormatContextPtr context(raw);
    markProgress();
    const double playing = nowReftime();
    // From here the parsers gather pictures, the probing's reads first.
    reading = context.get();
    const struct NotReading {
        Session* session;
        ~NotReading() { session->reading = nullptr; }
    } notReading{this};
    const auto tooLarge = [&] {
        logErrorCode(
            __FILE__, __LINE__,
            (address + " RTSP picture larger than the bound without an end: connection dropped, bytes")
                .c_str(),
            static_cast<int>(std::min<int64_t>(timing.maxPictureBytes, INT32_MAX)));
        post(Event::Lost);
        return Failed;
    };
    rc = avformat()->findStreamInfo(context.get(), nullptr);
    // A read that fails ends the probing as the stream's end would: it then succeeds.
    if (pictureTooLarge && !cancelled) return tooLarge();
    if (rc < 0) {
        if (cancelled) return Failed;
        logErrorString(__FILE__, __LINE__, address + " no stream information", errorText(rc).c_str());
        post(Event::Lost);
        return Failed;
    }
    // No av_read_play: opening has sent PLAY already, and a second PLAY carries a Range that makes
    // a server seek (a key frame out of turn, and on TCP a stream that stalls).

    enum class Kind { Drop, Video, Jpeg, Audio };
    std::vector<Kind> kinds(context->nb_streams, Kind::Drop);
    std::vector<std::unique_ptr<H264Track>> tracks(context->nb_streams);
    std::vector<std::unique_ptr<Codecs::Audio::MuLawConverter>> converters(context->nb_streams);
    // Samples are spaced by the stream's time stamps, not by when the reads return: the packets
    // read while probing the stream come all at once.
    std::vector<Util::StreamClock> clocks;
    std::vector<bool> timed(context->nb_streams, false);
    bool usable = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        AVStream* stream = context->streams[i];
        clocks.emplace_back(stream->time_base.num > 0 ? av_q2d(av_inv_q(stream->time_base)) : 0.0);
        switch (stream->codecpar->codec_id) {
            case AV_CODEC_ID_H264:
                kinds[i] = Kind::Video;
                tracks[i] = std::make_unique<H264Track>(*stream->codecpar, address);
                break;
            case AV_CODEC_ID_MJPEG:
                kinds[i] = Kind::Jpeg;
                break;
            // A sample carries no codec: the audio chain takes G.711 mu-law only, and the other
            // G.711 and G.726 kinds are turned into it, as the own client does.
            case AV_CODEC_ID_PCM_MULAW:
                kinds[i] = Kind::Audio;
                break;
            case AV_CODEC_ID_PCM_ALAW:
                converters[i] = Codecs::Audio::MuLawConverter::forEncoding("PCMA");
                kinds[i] = Kind::Audio;
                break;
            case AV_CODEC_ID_ADPCM_G726LE:
            case AV_CODEC_ID_ADPCM_G726: {
                // Codewords of 2 to 5 bits at 8000 Hz: 16 to 40 kbit/s.
                const int kbits = stream->codecpar->bits_per_coded_sample * 8;
                converters[i] = Codecs::Audio::MuLawConverter::forEncoding(
                    "G726-" + std::to_string(kbits), stream->codecpar->codec_id == AV_CODEC_ID_ADPCM_G726
                                                         ? Codecs::Audio::G726Packing::BigEndian
                                                         : Codecs::Audio::G726Packing::LittleEndian);
                if (converters[i]) {
                    kinds[i] = Kind::Audio;
                } else {
                    logErrorCode(__FILE__, __LINE__, "G.726 track of no known rate left out, kbit/s", kbits);
                }
                break;
            }
            default:
                break;
        }
        if (kinds[i] == Kind::Drop) {
            stream->discard = AVDISCARD_ALL;
        } else {
            usable = true;
        }
    }
    if (!usable) {
        logError(__FILE__, __LINE__, "RTSP stream with no H.264, JPEG, G.711 or G.726 track",
                 address.c_str());
        post(Event::Lost);
        return Failed;
    }
    bool soundTaken = false;
    bool soundLeftOut = false;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (context->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
        (kinds[i] == Kind::Audio ? soundTaken : soundLeftOut) = true;
    }
    if (soundLeftOut && !soundTaken && !videoOnly) {
        // With more than one track set up, libavformat times every track by the sender reports'
        // wall clock, which steps the pictures' times apart from their own spacing whenever a
        // report comes: a track that is not recorded is better not set up at all.
        logError(__FILE__, __LINE__,
                 "RTSP camera sound of a kind not recorded: its pictures alone are set up", address.c_str());
        videoOnly = true;
        return Retry;
    }

    PacketPtr packet(avcodec()->packetAlloc());
    if (!packet) return Failed;
    bool badJpegLogged = false;
    bool onArrivalLogged = false;
    while (!cancelled) {
        rc = avformat()->readFrame(context.get(), packet.get());
        // A failed read first hands out what the parsers gathered: not a picture, when too large.
        if (pictureTooLarge && !cancelled) return tooLarge();
        if (rc < 0) {
            if (cancelled) return Failed;
            logErrorString(__FILE__, __LINE__, address + " RTSP read ended",
                           silent ? "no data within the silence time-out" : errorText(rc).c_str());
            post(Event::Lost);
            return Failed;
        }
        markProgress();
        std::vector<AutoVideoSample> samples;
        const int index = packet->stream_index;
        if (index >= 0 && static_cast<unsigned>(index) < kinds.size() && packet->data && packet->size > 0) {
            const size_t size = static_cast<size_t>(packet->size);
            const double time = packetTime(clocks[index], *packet, !timed[index], playing);
            timed[index] = true;
            if (clocks[index].stampsOnArrival() && !onArrivalLogged) {
                onArrivalLogged = true;
                logError(__FILE__, __LINE__, "RTSP time stamps do not follow; samples stamped on arrival",
                         address.c_str());
            }
            switch (kinds[index]) {
                case Kind::Video:
                    tracks[index]->take(packet->data, size, time, samples);
                    break;
                case Kind::Jpeg:
                    if (AutoVideoSample jpeg = createJpegSampleFromBuffer(packet->data, size)) {
                        jpeg->setTime(time);
                        samples.push_back(std::move(jpeg));
                    } else if (!badJpegLogged) {
                        badJpegLogged = true;
                        logErrorCode(__FILE__, __LINE__, "RTSP JPEG packet without a picture, bytes",
                                     packet->size);
                    }
                    break;
                case Kind::Audio:
                    if (AutoVideoSample audio = createAudioSample(packet->data, size)) {
                        audio->setTime(time);
                        if (converters[index]) audio = converters[index]->convert(audio);
                        if (audio) samples.push_back(std::move(audio));
                    }
                    break;
                case Kind::Drop:
                    break;
            }
        }
        avcodec()->packetUnref(packet.get());
        if (!samples.empty()) {
            delivered = true;
            post(Event::Samples, std::move(samples));
        }
    }
    return Failed;
}

// ---- the stream ----

std::string FfmpegInputStream::openUrl(const std::string& url, int port, const Credentials& credentials) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return url;
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    const size_t at = authority.rfind('@');
    std::string userInfo = at == std::string::npos ? "" : authority.substr(0, at + 1);
    const std::string hostPort = at == std::string::npos ? authority : authority.substr(at + 1);
    std::string host = hostPort;
    if (!hostPort.empty() && hostPort[0] == '[') {
        const size_t close = hostPort.find(']');
        if (close != std::string::npos) host = hostPort.substr(0, close + 1);
    } else if (const size_t colon = hostPort.rfind(':'); colon != std::string::npos) {
        host = hostPort.substr(0, colon);
    }
    const std::string portText = port > 0 ? ":" + std::to_string(port) : hostPort.substr(host.size());
    if (userInfo.empty() && credentials.isSet())
        userInfo = encodeUserInfo(credentials.user) + ":" + encodeUserInfo(credentials.passw) + "@";
    return url.substr(0, authorityStart) + userInfo + host + portText + url.substr(authorityEnd);
}

void FfmpegInputStream::routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_callback(&routeLogLine); });
}

int FfmpegInputStream::runningReaders() {
    return ReaderRegistry::instance().running();
}

void FfmpegInputStream::stopAllReaders() {
    ReaderRegistry::instance().stopAll();
}

FfmpegInputStream::FfmpegInputStream(const InitStreamParams& params, const RtspStreamSettings& settings)
    : delegate_(params.delegate), settings_(settings) {
    assert(settings_.ioService && "ioService");
}

FfmpegInputStream::~FfmpegInputStream() {
    endSession();
}

int FfmpegInputStream::start() {
    QN_ASSERT_SERVICE_THREAD();
    if (closed_) {
        logError(__FILE__, __LINE__, "RTSP stream started after close", "");
        return -1;
    }
    if (running_) return 0;
    std::string scheme;
    std::string host;
    std::string path;
    int port = 0;
    if (String::splitUrl(settings_.url, scheme, host, path, port, kStandardRtspPort) != 0 || host.empty()) {
        // The comment carries no URL: it may hold a password.
        logError(__FILE__, __LINE__, "RTSP stream without host", "");
        return -1;
    }
    routeLibraryLog();
    auto session = std::make_shared<Session>();
    session->stream = weak_from_this();
    session->io = settings_.ioService;
    session->url = openUrl(settings_.url, settings_.port, settings_.credentials);
    session->address = host + ":" + std::to_string(settings_.port > 0 ? settings_.port : port);
    session->tcp = settings_.transport == 2;
    session->timing = timing_;
    session_ = session;
    running_ = true;
    mediaConnection_ = 0;
    ReaderRegistry::instance().launch(session);
    return 0;
}

int FfmpegInputStream::stop() {
    QN_ASSERT_SERVICE_THREAD();
    running_ = false;
    endSession();
    return 0;
}

void FfmpegInputStream::close() {
    QN_ASSERT_SERVICE_THREAD();
    closed_ = true;
    stop();
    delegate_.reset();
}

uint64_t FfmpegInputStream::connectionCount() const {
    return session_ ? session_->connection.load() : 0;
}

void FfmpegInputStream::endSession() {
    if (session_) session_->cancel();
    session_.reset();
}

void FfmpegInputStream::onEvent(const std::shared_ptr<Session>& session, Event& event) {
    if (session != session_ || !running_ || !delegate_) return;
    const auto self = shared_from_this();
    const auto current = [&] { return running_ && session_ == session && delegate_; };
    switch (event.kind) {
        case Event::Samples:
            for (const AutoVideoSample& sample : event.samples) {
                if (event.connection != mediaConnection_) {
                    mediaConnection_ = event.connection;
                    logInfo(__FILE__, __LINE__, "RTSP stream connected", session->address);
                    delegate_->inputStreamMediaStarted(self, sample);
                    if (!current()) return;
                }
                delegate_->inputStreamOnSample(self, sample);
                if (!current()) return;
            }
            break;
        case Event::Lost:
            // Only the connection that delivered is reported; the retries after it are part of
            // the same outage.
            if (event.connection == mediaConnection_) delegate_->inputStreamConnectionLost(self);
            break;
        case Event::Denied:
            delegate_->inputStreamAccessDenied(self, 401);
            break;
    }
}

}  // namespace QNLib::Network::InputStreams
