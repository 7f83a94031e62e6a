// The whole-file writer: one sequencer pass sizes the file (getFileInfo, the fit call), a second
// one writes it behind the 'moov' that the first pass sized.
#include "QNLib/QuickTime/QtFileFormat.h"

#include <cstring>

#include "QNLib/QuickTime/MovieBoxWriter.h"
#include "QNLib/QuickTime/SampleSequencer.h"
#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::QuickTime {

namespace {

// Counts what the sequencer hands on: the tracks' stats and the bytes of 'mdat'.
struct CountingSink {
    TrackStatsSet stats;
    uint64_t mdatBytes = 0;
    bool hasSubtitles = false;
    // The picture being collected.
    int64_t time = 0;
    uint64_t bytes = 0;
    uint32_t subtitleBytes = 0;
    bool sync = false;

    void openAccessUnit(int64_t t, uint32_t prefixBytes, uint32_t textBytes) {
        time = t;
        bytes = prefixBytes;
        subtitleBytes = textBytes;
        sync = false;
    }
    void addUnit(const VideoSample& sample, uint32_t lengthBytes, bool key) {
        bytes += lengthBytes + static_cast<uint64_t>(sample.getSize());
        sync = sync || key;
    }
    void closeAccessUnit() { addPicture(stats, mdatBytes); }
    void addAudio(const VideoSample& sample, int64_t t) {
        const auto size = static_cast<uint32_t>(sample.getSize());
        stats[kAudioTrack].add(t, size, true);
        mdatBytes += size;
    }

    void addPicture(TrackStatsSet& into, uint64_t& mdat) const {
        // Sizes past 32 bits only happen past the 4 GiB limit, which the caller checks.
        into[kVideoTrack].add(time, static_cast<uint32_t>(bytes), sync);
        mdat += bytes;
        if (hasSubtitles) {
            into[kSubtitleTrack].add(time, subtitleBytes, true);
            mdat += subtitleBytes;
        }
    }
};

}  // namespace

struct QtFileFormat::Layout {
    MovieDescription movie;
    TrackStatsSet stats;
    uint64_t moovBytes = 0;
    uint64_t mdatBytes = 0;
    uint64_t previewBytes = 0;  // the 'free' box with its header, or 0

    uint64_t moovOffset() const { return kFtypBytes; }
    uint64_t previewOffset() const { return kFtypBytes + moovBytes; }
    uint64_t mdatOffset() const { return previewOffset() + previewBytes; }
    uint64_t fileSize() const { return mdatOffset() + kMdatHeaderBytes + mdatBytes; }
};

namespace {

// The file's layout as if the samples fed so far were all: the picture being collected counts.
uint64_t sizeSoFar(const SampleSequencer& sequencer, const CountingSink& sink, uint64_t previewBytes,
                   QtFileFormat::Layout* layout) {
    QtFileFormat::Layout l;
    l.movie.startTicks = sequencer.startTicks();
    l.movie.video = sequencer.format();
    l.movie.hasSubtitles = sink.hasSubtitles;
    l.stats = sink.stats;
    l.mdatBytes = sink.mdatBytes;
    if (sequencer.accessUnitOpen()) sink.addPicture(l.stats, l.mdatBytes);
    l.previewBytes = previewBytes;
    l.moovBytes = moovSize(l.movie, l.stats);
    const uint64_t size = l.fileSize();
    if (layout) *layout = std::move(l);
    return size;
}

void fillInfo(const QtFileFormat::Layout& layout, int64_t size, FileInfo& info) {
    info = FileInfo();
    info.fileSize = size;
    info.startTicks = layout.movie.startTicks;
    info.endTicks = layout.movie.startTicks + videoEndTicks(layout.movie, layout.stats[kVideoTrack]);
    info.startTime = filetimeToAbsoluteTime(info.startTicks);
    info.endTime = filetimeToAbsoluteTime(info.endTicks);
    if (layout.previewBytes > 0) {
        info.previewOffset = static_cast<int64_t>(layout.previewOffset() + kBoxHeaderBytes);
        info.previewLength = static_cast<int64_t>(layout.previewBytes - kBoxHeaderBytes);
    }
    info.videoSamples = layout.stats[kVideoTrack].count;
    info.audioSamples = layout.stats[kAudioTrack].count;
    info.subtitleSamples = layout.stats[kSubtitleTrack].count;
}

using Util::writeBe32;

// Writes the samples into 'mdat' and records the tables. An audio block that comes while a
// picture is being collected waits until the picture is complete, so that every QuickTime sample
// is one run of bytes.
class WritingSink {
public:
    WritingSink(const SampleSequencer& sequencer, uint8_t* buffer, uint64_t cursor, uint64_t end,
                bool hasSubtitles)
        : sequencer_(sequencer), buffer_(buffer), cursor_(cursor), end_(end), hasSubtitles_(hasSubtitles) {}

    void openAccessUnit(int64_t t, uint32_t prefixBytes, uint32_t textBytes) {
        picture_ = TableEntry{cursor_, t, 0, false};
        textBytes_ = textBytes;
        if (prefixBytes > 0) {
            const H264MediaType& h = *sequencer_.format().mediaType->getH264();
            writeUnit(h.sprop1.data(), h.sprop1.size(), 4);
            writeUnit(h.sprop2.data(), h.sprop2.size(), 4);
        }
    }
    void addUnit(const VideoSample& sample, uint32_t lengthBytes, bool key) {
        writeUnit(sample.getData(), static_cast<size_t>(sample.getSize()), lengthBytes);
        picture_.sync = picture_.sync || key;
    }
    void closeAccessUnit() {
        picture_.size = static_cast<uint32_t>(cursor_ - picture_.offset);
        tables[kVideoTrack].push_back(picture_);
        if (hasSubtitles_) {
            const std::string& text = sequencer_.subtitleText();
            if (2 + text.size() != textBytes_) failed = true;
            TableEntry entry{cursor_, picture_.time, textBytes_, true};
            if (!failed && room(textBytes_)) {
                buffer_[cursor_] = static_cast<uint8_t>(text.size() >> 8);
                buffer_[cursor_ + 1] = static_cast<uint8_t>(text.size());
                std::memcpy(buffer_ + cursor_ + 2, text.data(), textBytes_ - 2);
                cursor_ += textBytes_;
            }
            tables[kSubtitleTrack].push_back(entry);
        }
        for (const Pending& p : waiting_) writeAudio(*p.sample, p.time);
        waiting_.clear();
    }
    void addAudio(const VideoSample& sample, int64_t t) {
        if (sequencer_.accessUnitOpen()) {
            waiting_.push_back(Pending{&sample, t});
            return;
        }
        writeAudio(sample, t);
    }

    uint64_t cursor() const { return cursor_; }

    TrackTableSet tables;
    bool failed = false;  // the second pass did not match the first

private:
    struct Pending {
        const VideoSample* sample;  // the caller's list keeps it alive
        int64_t time;
    };

    bool room(uint64_t n) {
        if (failed || n > end_ - cursor_) {
            failed = true;
            return false;
        }
        return true;
    }
    void writeUnit(const uint8_t* data, size_t size, uint32_t lengthBytes) {
        if (!room(lengthBytes + uint64_t{size})) return;
        if (lengthBytes == 4) writeBe32(buffer_ + cursor_, static_cast<uint32_t>(size));
        std::memcpy(buffer_ + cursor_ + lengthBytes, data, size);
        cursor_ += lengthBytes + size;
    }
    void writeAudio(const VideoSample& sample, int64_t t) {
        const auto size = static_cast<uint32_t>(sample.getSize());
        if (!room(size)) return;
        tables[kAudioTrack].push_back(TableEntry{cursor_, t, size, true});
        std::memcpy(buffer_ + cursor_, sample.getData(), size);
        cursor_ += size;
    }

    const SampleSequencer& sequencer_;
    uint8_t* buffer_;
    uint64_t cursor_;
    uint64_t end_;
    bool hasSubtitles_;
    TableEntry picture_;
    uint32_t textBytes_ = 0;
    std::vector<Pending> waiting_;
};

}  // namespace

QtFileFormat::QtFileFormat() = default;

uint64_t QtFileFormat::previewBoxBytes() const {
    return preview_.empty() ? 0 : kBoxHeaderBytes + preview_.size();
}
QtFileFormat::~QtFileFormat() = default;

int64_t QtFileFormat::getFileInfo(const SampleList& samples) const {
    FileInfo info;
    return getFileInfo(samples, info);
}

int64_t QtFileFormat::getFileInfo(const SampleList& samples, FileInfo& info) const {
    Layout layout;
    return layoutPass(samples, layout, info);
}

int64_t QtFileFormat::layoutPass(const SampleList& samples, Layout& layout, FileInfo& info) const {
    SampleSequencer sequencer(0, subtitleWriter_, &subtitleText_);
    CountingSink sink;
    sink.hasSubtitles = subtitleWriter_ != nullptr;
    for (const AutoVideoSample& s : samples)
        if (s) sequencer.feed(*s, sink);
    sequencer.finish(sink);
    info = FileInfo();
    if (!sequencer.started()) return -1;
    const uint64_t size = sizeSoFar(sequencer, sink, previewBoxBytes(), &layout);
    if (size > kMaxFileBytes) return -1;
    fillInfo(layout, static_cast<int64_t>(size), info);
    return static_cast<int64_t>(size);
}

size_t QtFileFormat::countSamplesThatFit(const SampleList& samples, int64_t limitBytes) const {
    SampleSequencer sequencer(0, subtitleWriter_, &subtitleText_);
    CountingSink sink;
    sink.hasSubtitles = subtitleWriter_ != nullptr;
    const uint64_t previewBytes = previewBoxBytes();
    const uint64_t limit =
        limitBytes <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(limitBytes), kMaxFileBytes);
    size_t fit = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (samples[i]) sequencer.feed(*samples[i], sink);
        if (!sequencer.started()) continue;  // no picture yet: no file
        // Each kept sample adds its bytes and at least as much table as a merged 'stts' run
        // saves, so the size never falls as samples are added: past the limit, stay past it.
        if (sizeSoFar(sequencer, sink, previewBytes, nullptr) > limit) break;
        fit = i + 1;
    }
    return fit;
}

int QtFileFormat::writeHeader(const SampleList& samples, uint8_t* buffer, size_t length) const {
    FileInfo info;
    return writeHeader(samples, buffer, length, info);
}

int QtFileFormat::writeHeader(const SampleList& samples, uint8_t* buffer, size_t length,
                              FileInfo& info) const {
    Layout layout;
    const int64_t size = layoutPass(samples, layout, info);
    if (size <= 0) return kWriteNothingToWrite;
    if (buffer == nullptr || length < static_cast<uint64_t>(size)) {
        logErrorCode(__FILE__, __LINE__, "movie buffer shorter than the file", static_cast<int>(size));
        return kWriteBufferTooShort;
    }
    const uint64_t previewBytes = layout.previewBytes;
    const uint64_t dataStart = layout.mdatOffset() + kMdatHeaderBytes;
    SampleSequencer sequencer(0, subtitleWriter_, &subtitleText_);
    WritingSink sink(sequencer, buffer, dataStart, static_cast<uint64_t>(size), subtitleWriter_ != nullptr);
    sink.tables[kVideoTrack].reserve(layout.stats[kVideoTrack].count);
    sink.tables[kAudioTrack].reserve(layout.stats[kAudioTrack].count);
    sink.tables[kSubtitleTrack].reserve(layout.stats[kSubtitleTrack].count);
    for (const AutoVideoSample& s : samples)
        if (s) sequencer.feed(*s, sink);
    sequencer.finish(sink);
    if (sink.failed || sink.cursor() != static_cast<uint64_t>(size)) {
        logError(__FILE__, __LINE__, "movie layout changed between sizing and writing",
                 "the subtitle writer answered differently");
        return kWriteLayoutChanged;
    }

    writeFtyp(buffer);
    const size_t moov = writeMoov(layout.movie, sink.tables, buffer + layout.moovOffset(), layout.moovBytes);
    if (moov != layout.moovBytes) {
        logErrorCode(__FILE__, __LINE__, "movie header not written as sized", static_cast<int>(moov));
        return kWriteLayoutChanged;
    }
    uint8_t* p = buffer + layout.previewOffset();
    if (previewBytes > 0) {
        writeBe32(p, static_cast<uint32_t>(previewBytes));
        std::memcpy(p + 4, "free", 4);
        std::memcpy(p + 8, preview_.data(), preview_.size());
        p += previewBytes;
    }
    writeBe32(p, static_cast<uint32_t>(kMdatHeaderBytes + layout.mdatBytes));
    std::memcpy(p + 4, "mdat", 4);
    if (sequencer.timesClamped())
        logError(__FILE__, __LINE__, "movie times stepped back or were unset and were clamped, file of",
                 Util::ticksTo3339Z(info.startTicks).c_str());
    return 0;
}

}  // namespace QNLib::QuickTime
