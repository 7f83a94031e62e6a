// Turns samples, in the order they come, into the QuickTime samples of one movie: groups H.264
// NAL units into access units, places every sample on its track's time line and leaves out what
// a file cannot hold. The whole-file writer runs it over a list (to size and then to write the
// file) and the segment writer runs it sample by sample, so both follow the same rules.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/QuickTime/MovieBoxWriter.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::QuickTime {

// A sample time (seconds since 2001) as ticks, rounded; false for an unset (negative), non-finite
// or absurdly late time.
bool sampleTimeToTicks(double reftime, uint64_t& ticks);

// What the sequencer reads of a sample beyond its kind, size, time and media type, from its bytes
// for a VideoSample; a SampleDescriptor (QtFileFormat.h) carries the same answers as flags.
inline bool unitIsVcl(const VideoSample& s) {
    return Codecs::Video::H264::isVclUnit(s.getData(), static_cast<size_t>(s.getSize()));
}
inline bool unitStartsAccessUnit(const VideoSample& s, bool prevWasVcl) {
    return Codecs::Video::H264::startsAccessUnit(s.getData(), static_cast<size_t>(s.getSize()), prevWasVcl);
}
inline bool unitIsBSlice(const VideoSample& s) {
    return Codecs::Video::H264::isBSlice(s.getData(), static_cast<size_t>(s.getSize()));
}

// One track's time line: table times in the track's timescale from START. Times rise by at least
// one unit from sample to sample: a time that is unset, not finite, equal to or before the
// previous one goes one unit after it. Times stay within kMaxSpanSeconds (plus those units).
class TrackClock {
public:
    void reset(uint64_t startTicks, uint32_t timescale) {
        startTicks_ = startTicks;
        timescale_ = timescale;
        last_ = -1;
    }

    // False: leave the sample out (no time to give it yet, or audio before the start).
    bool place(double reftime, bool isVideo, int64_t& units) {
        uint64_t ticks = 0;
        if (!sampleTimeToTicks(reftime, ticks)) {
            if (last_ < 0) return false;
            clamped_ = true;
            units = ++last_;
            return true;
        }
        int64_t rel = static_cast<int64_t>(ticks - startTicks_);
        if (ticks < startTicks_) {
            if (last_ < 0 && !isVideo) return false;
            rel = 0;
        }
        constexpr int64_t kMaxTicks = kMaxSpanSeconds * static_cast<int64_t>(kTicksPerSecond);
        if (rel > kMaxTicks) {
            rel = kMaxTicks;
            clamped_ = true;
        }
        constexpr int64_t kTicks = static_cast<int64_t>(kTicksPerSecond);
        int64_t u = (rel * timescale_ + kTicks / 2) / kTicks;
        if (u <= last_) {
            // Decode times must rise: players and muxers refuse two samples at one time, so a
            // sample at or before the previous one goes one unit after it.
            if (u < last_) clamped_ = true;
            u = last_ + 1;
        }
        last_ = u;
        units = u;
        return true;
    }

    // A picture's place when pictures may come in decoding order: a time up to a second before
    // the latest one is a picture shown before pictures sent ahead of it (B-frames). It is
    // placed at the latest time so far, with its own time as a negative composition offset.
    bool placePicture(double reftime, bool keepOrder, int64_t& units, int32_t& composition) {
        composition = 0;
        if (keepOrder && last_ >= 0) {
            uint64_t ticks = 0;
            if (sampleTimeToTicks(reftime, ticks) && ticks >= startTicks_) {
                constexpr int64_t kTicks = static_cast<int64_t>(kTicksPerSecond);
                const int64_t rel = static_cast<int64_t>(ticks - startTicks_);
                const int64_t u = (rel * timescale_ + kTicks / 2) / kTicks;
                if (u < last_ && last_ - u < static_cast<int64_t>(timescale_)) {
                    units = last_;
                    composition = static_cast<int32_t>(u - last_);
                    return true;
                }
            }
        }
        return place(reftime, true, units);
    }

    // A picture placed out of order that is not a B-frame after all: one unit after the latest,
    // as any time that steps back.
    int64_t clampAfterLatest() {
        clamped_ = true;
        return ++last_;
    }

    bool clamped() const { return clamped_; }

private:
    uint64_t startTicks_ = 0;
    uint32_t timescale_ = kH264Timescale;
    int64_t last_ = -1;
    bool clamped_ = false;
};

// The sink receives, in order:
//   openAccessUnit(int64_t time, uint32_t prefixBytes, uint32_t subtitleBytes): a new picture;
//     prefixBytes > 0 for the first one of an H.264 file (its SPS and PPS go first),
//     subtitleBytes > 0 when a text goes with it (subtitleText() holds it until the next one);
//   addUnit(const VideoSample& sample, uint32_t lengthBytes, bool key): one NAL unit (written
//     after a 4-byte length) or one JPEG picture (lengthBytes 0) of the open picture;
//   closeAccessUnit(): the open picture is complete;
//   addAudio(const VideoSample& sample, int64_t time): an audio block, between pictures or
//     while one is open.
class SampleSequencer {
public:
    static constexpr size_t kMaxSubtitleBytes = 0xFFFF;

    // startTicks 0: START is taken from the first access unit that has a time. subtitles may be
    // null; textBuffer, when given, holds the texts (a caller that keeps it between files keeps
    // its capacity too).
    explicit SampleSequencer(uint64_t startTicks = 0, ISubtitleWriter* subtitles = nullptr,
                             std::string* textBuffer = nullptr)
        : startTicks_(startTicks), subtitles_(subtitles), text_(textBuffer ? *textBuffer : ownText_) {}
    SampleSequencer(const SampleSequencer&) = delete;
    SampleSequencer& operator=(const SampleSequencer&) = delete;

    // Sample: a VideoSample, or any type with its accessors (sampleType, getSize, getTime,
    // getMediaType, getWidth, getHeight, isKeyFrame) and the three unit tests above.
    template <class Sample, class Sink>
    void feed(const Sample& sample, Sink& sink) {
        const int type = sample.sampleType();
        if (sample.getSize() <= 0) return;
        if (type == stAudio) {
            if (!started_) return;  // the file starts with its first picture
            int64_t units = 0;
            if (audioClock_.place(sample.getTime(), false, units)) sink.addAudio(sample, units);
            return;
        }
        if (type == stH264) {
            const MediaTypePtr& mt = sample.getMediaType();
            if (!mt || !mt->getH264() || mt->getH264()->sprop1.size() < 4) return;
            if (!chooseKind(VideoKind::H264, sample)) return;
            const bool boundary = !anyUnit_ || unitStartsAccessUnit(sample, prevWasVcl_);
            anyUnit_ = true;
            prevWasVcl_ = unitIsVcl(sample);
            if (boundary) {
                if (open_) close(sink);
                if (!openPicture(sample, sink)) return;
            }
            if (open_ && composition_ != 0 && prevWasVcl_ && !orderChecked_) {
                // Only a B-frame is shown before pictures sent ahead of it: any other picture
                // whose time steps back is clamped, as it always was.
                orderChecked_ = true;
                if (!unitIsBSlice(sample)) {
                    pictureTime_ = videoClock_.clampAfterLatest();
                    composition_ = 0;
                }
            }
            if (open_) sink.addUnit(sample, 4, sample.isKeyFrame());
            return;
        }
        if (type == stJPEG) {
            if (!chooseKind(VideoKind::Jpeg, sample)) return;
            if (open_) close(sink);
            if (!openPicture(sample, sink)) return;
            sink.addUnit(sample, 0, true);
            close(sink);
        }
    }

    template <class Sink>
    void finish(Sink& sink) {
        if (open_) close(sink);
    }

    // Pictures may come in decoding order (H.264 only): a picture up to a second before the
    // latest keeps its time as a composition offset instead of being clamped. The segment writer
    // asks for it; the whole-file writer's callers give times in decoding order.
    void keepPictureOrder(bool keep) { keepOrder_ = keep; }
    // The open picture's time and composition offset (see TableEntry; the offset is 0 unless it
    // is a B-frame that came out of order), final once its first slice has come.
    int64_t pictureTime() const { return pictureTime_; }
    int32_t pictureComposition() const { return composition_; }

    // Whether a picture is collecting units.
    bool accessUnitOpen() const { return open_; }
    bool started() const { return started_; }
    uint64_t startTicks() const { return startTicks_; }
    const VideoFormat& format() const { return format_; }
    const std::string& subtitleText() const { return text_; }
    bool timesClamped() const { return videoClock_.clamped() || audioClock_.clamped(); }

private:
    template <class Sample>
    bool chooseKind(VideoKind kind, const Sample& sample) {
        if (format_.kind == VideoKind::None) {
            format_.kind = kind;
            if (kind == VideoKind::H264) {
                format_.mediaType = sample.getMediaType();
                format_.width = format_.mediaType->getWidth();
                format_.height = format_.mediaType->getHeight();
            } else {
                format_.width = sample.getWidth();
                format_.height = sample.getHeight();
            }
        }
        return format_.kind == kind;
    }

    template <class Sample, class Sink>
    bool openPicture(const Sample& sample, Sink& sink) {
        if (!started_) {
            if (startTicks_ == 0) {
                uint64_t ticks = 0;
                if (!sampleTimeToTicks(sample.getTime(), ticks)) return false;  // left out, unit by unit
                startTicks_ = ticks;
            }
            videoClock_.reset(startTicks_, format_.timescale());
            audioClock_.reset(startTicks_, kAudioTimescale);
        }
        int64_t units = 0;
        const bool keepOrder = keepOrder_ && format_.kind == VideoKind::H264;
        if (!videoClock_.placePicture(sample.getTime(), keepOrder, units, composition_)) return false;
        pictureTime_ = units;
        orderChecked_ = false;
        const uint32_t prefix = started_ ? 0 : format_.parameterSetBytes();
        started_ = true;
        uint32_t subtitleBytes = 0;
        if (subtitles_) {
            double when = sample.getTime();
            if (!std::isfinite(when) || when < 0)
                when = filetimeToAbsoluteTime(startTicks_) + static_cast<double>(units) / format_.timescale();
            subtitles_->getSubtitle(when, text_);
            if (text_.size() > kMaxSubtitleBytes) {
                size_t cut = kMaxSubtitleBytes;
                while (cut > 0 && (static_cast<uint8_t>(text_[cut]) & 0xC0) == 0x80)
                    --cut;  // whole UTF-8 characters
                text_.resize(cut);
            }
            subtitleBytes = static_cast<uint32_t>(2 + text_.size());
        }
        sink.openAccessUnit(units, prefix, subtitleBytes);
        open_ = true;
        return true;
    }

    template <class Sink>
    void close(Sink& sink) {
        open_ = false;
        sink.closeAccessUnit();
    }

    uint64_t startTicks_;
    ISubtitleWriter* subtitles_;
    VideoFormat format_;
    TrackClock videoClock_;
    TrackClock audioClock_;
    std::string ownText_;
    std::string& text_;
    bool started_ = false;
    bool open_ = false;
    bool anyUnit_ = false;
    bool prevWasVcl_ = false;
    bool keepOrder_ = false;
    int64_t pictureTime_ = 0;
    int32_t composition_ = 0;
    bool orderChecked_ = false;
};

}  // namespace QNLib::QuickTime
