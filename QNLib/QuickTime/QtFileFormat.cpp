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
    // Starts at the parameter set length and grows with each unit. Kept in 64 bits so that a huge
    // picture still pushes the total over the limit instead of wrapping round to a small size.
    uint64_t bytes = 0;
    uint32_t subtitleBytes = 0;
    bool sync = false;
    uint32_t index = 0;  // unused: the pieces sink needs it

    void openAccessUnit(int64_t t, uint32_t prefixBytes, uint32_t textBytes) {
        time = t;
        // The parameter sets count as part of the first picture, as PieceSink also puts them
        // inside that picture's run of bytes. Both sinks must agree on this or the second pass
        // ends at a different cursor.
        bytes = prefixBytes;
        subtitleBytes = textBytes;
        sync = false;
    }
    template <class Sample>
    void addUnit(const Sample& sample, uint32_t lengthBytes, bool key) {
        bytes += lengthBytes + static_cast<uint64_t>(sample.getSize());
        // One key unit makes the whole picture a sync sample, wherever it stands among the
        // picture's units.
        sync = sync || key;
    }
    // Audio needs no waiting list here, unlike in PieceSink: the sum of 'mdat' is the same in
    // whatever order the bytes are laid out.
    void closeAccessUnit() { addPicture(stats, mdatBytes); }
    template <class Sample>
    void addAudio(const Sample& sample, int64_t t) {
        const auto size = static_cast<uint32_t>(sample.getSize());
        stats[kAudioTrack].add(t, size, true);
        mdatBytes += size;
    }

    // Const, with the totals passed in, so that sizeSoFar can add the unfinished picture to copies
    // while the sink goes on collecting it.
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

// The result of the sizing pass, from which the writing pass takes its offsets. They follow from
// the order 'ftyp', 'moov', preview box, 'mdat', each one building on the box before it, so
// moovBytes and previewBytes must be final before mdatOffset is used.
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
    // After finish() no picture is open and this adds nothing; countFit calls in the middle of a
    // picture, whose units so far must count. Only the copies in l change, so the same picture is
    // not counted twice when it closes.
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
    // videoEndTicks gives a distance from the start, hence the addition. The end depends on video
    // alone; audio that runs longer does not move it.
    info.endTicks = layout.movie.startTicks + videoEndTicks(layout.movie, layout.stats[kVideoTrack]);
    info.startTime = filetimeToAbsoluteTime(info.startTicks);
    info.endTime = filetimeToAbsoluteTime(info.endTicks);
    if (layout.previewBytes > 0) {
        // The reported range covers the preview bytes alone, so the box header is added to the
        // offset and taken off the length. Without a preview both stay 0 from the reset above.
        info.previewOffset = static_cast<int64_t>(layout.previewOffset() + kBoxHeaderBytes);
        info.previewLength = static_cast<int64_t>(layout.previewBytes - kBoxHeaderBytes);
    }
    info.videoSamples = layout.stats[kVideoTrack].count;
    info.audioSamples = layout.stats[kAudioTrack].count;
    info.subtitleSamples = layout.stats[kSubtitleTrack].count;
}

using Util::writeBe32;

// Lays the samples out in 'mdat' as pieces and records the tables. An audio block that comes
// while a picture is being collected waits until the picture is complete, so that every QuickTime
// sample is one run of bytes.
class PieceSink {
public:
    // cursor is the file offset of the first payload byte and end the file size found by the first
    // pass. The sequencer is held by reference and must be the one that feeds this sink, since its
    // open state, format and subtitle text are read during the callbacks.
    PieceSink(const SampleSequencer& sequencer, StreamLayout& out, uint64_t cursor, uint64_t end,
              bool hasSubtitles)
        : sequencer_(sequencer), out_(out), cursor_(cursor), end_(end), hasSubtitles_(hasSubtitles) {}

    void openAccessUnit(int64_t t, uint32_t prefixBytes, uint32_t textBytes) {
        // The offset is taken before the parameter sets are added, so the first picture's sample
        // begins with them. The size stays 0 until closeAccessUnit knows it.
        picture_ = TableEntry{cursor_, t, 0, false};
        textBytes_ = textBytes;
        if (prefixBytes > 0) {
            // A prefix is announced only for the first picture of an H.264 file, and the sequencer
            // let that picture in only with an H.264 media type, so both pointers are set.
            const H264MediaType& h = *sequencer_.format().mediaType->getH264();
            std::vector<uint8_t>& sets = out_.parameterSets;
            sets.resize(prefixBytes);
            // With an sprop1 of 10 bytes and an sprop2 of 4, the lengths go to offsets 0 and 14
            // and the data to 4 and 18, 22 bytes in all. prefixBytes must equal this sum.
            writeBe32(sets.data(), static_cast<uint32_t>(h.sprop1.size()));
            std::memcpy(sets.data() + 4, h.sprop1.data(), h.sprop1.size());
            writeBe32(sets.data() + 4 + h.sprop1.size(), static_cast<uint32_t>(h.sprop2.size()));
            std::memcpy(sets.data() + 8 + h.sprop1.size(), h.sprop2.data(), h.sprop2.size());
            add(PayloadPiece{PayloadPiece::kParameterSets, 0, 0, prefixBytes});
        }
    }
    template <class Sample>
    void addUnit(const Sample& sample, uint32_t lengthBytes, bool key) {
        // Only the index is kept, not the bytes: whoever writes the piece later fetches the
        // payload from the same sample list.
        add(PayloadPiece{PayloadPiece::kSample, static_cast<uint8_t>(lengthBytes), index,
                         static_cast<uint32_t>(lengthBytes + static_cast<uint64_t>(sample.getSize()))});
        picture_.sync = picture_.sync || key;
    }
    void closeAccessUnit() {
        // Everything added since the picture opened, length fields included: a first picture with
        // 22 bytes of parameter sets and one unit of 1000 bytes gets 22 + 4 + 1000 = 1026.
        picture_.size = static_cast<uint32_t>(cursor_ - picture_.offset);
        tables[kVideoTrack].push_back(picture_);
        if (hasSubtitles_) {
            const std::string& text = sequencer_.subtitleText();
            if (2 + text.size() != textBytes_) failed = true;
            // The entry takes the cursor before the text's piece is added, so it points at the
            // 2-byte length. The text goes right behind its picture and shares the picture's time.
            tables[kSubtitleTrack].push_back(TableEntry{cursor_, picture_.time, textBytes_, true});
            if (!failed) {
                add(PayloadPiece{PayloadPiece::kSubtitle, 2, static_cast<uint32_t>(out_.texts.size()),
                                 textBytes_});
                out_.texts += text;
            }
        }
        // The held-back audio follows the picture and its text in arrival order, so the audio
        // table's times still rise. finish() closes the last picture, which also flushes audio
        // waiting at the end of the list.
        for (const Pending& p : waiting_) addAudioPiece(p.index, p.size, p.time);
        waiting_.clear();
    }
    template <class Sample>
    void addAudio(const Sample& sample, int64_t t) {
        const auto size = static_cast<uint32_t>(sample.getSize());
        // This happens only with H.264, as a JPEG picture opens and closes within one feed. The
        // index is stored with the block because the member will have moved on to a later sample
        // by the time the block is written.
        if (sequencer_.accessUnitOpen()) {
            waiting_.push_back(Pending{index, size, t});
            return;
        }
        addAudioPiece(index, size, t);
    }

    uint64_t cursor() const { return cursor_; }

    uint32_t index = 0;  // of the sample being fed
    TrackTableSet tables;
    bool failed = false;  // the second pass did not match the first

private:
    struct Pending {
        uint32_t index;
        uint32_t size;
        int64_t time;
    };

    void add(const PayloadPiece& piece) {
        // cursor_ never passes end_, so the subtraction cannot wrap. Once failed is set no more
        // pieces are taken and the cursor stands still; the tables may still grow, but
        // layoutStreamOf then throws the whole layout away.
        if (failed || piece.size > end_ - cursor_) {
            failed = true;
            return;
        }
        out_.pieces.push_back(piece);
        cursor_ += piece.size;
    }
    void addAudioPiece(uint32_t sample, uint32_t size, int64_t t) {
        tables[kAudioTrack].push_back(TableEntry{cursor_, t, size, true});
        add(PayloadPiece{PayloadPiece::kSample, 0, sample, size});
    }

    const SampleSequencer& sequencer_;
    StreamLayout& out_;
    uint64_t cursor_;
    uint64_t end_;
    bool hasSubtitles_;
    TableEntry picture_;
    uint32_t textBytes_ = 0;
    std::vector<Pending> waiting_;
};

// Feeds a list's samples, or the described ones, to the sequencer, telling the sink each one's
// index first.
template <class Sink>
void feedOne(SampleSequencer& sequencer, const SampleList& samples, size_t i, Sink& sink) {
    // A null entry is skipped but keeps its place, so the index in a piece is still the position
    // in the caller's list.
    if (!samples[i]) return;
    sink.index = static_cast<uint32_t>(i);
    sequencer.feed(*samples[i], sink);
}
size_t countOf(const SampleList& samples) {
    return samples.size();
}

// Lets a SampleDescriptors source go through the same templates as a SampleList. One descriptor is
// refilled for each sample, hence mutable, so nothing may hold on to a reference to it after feed
// returns.
struct DescribedSamples {
    const SampleDescriptors& samples;
    mutable SampleDescriptor current;
};
template <class Sink>
void feedOne(SampleSequencer& sequencer, const DescribedSamples& source, size_t i, Sink& sink) {
    source.samples.describe(i, source.current);
    sink.index = static_cast<uint32_t>(i);
    sequencer.feed(source.current, sink);
}
size_t countOf(const DescribedSamples& source) {
    return source.samples.count();
}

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

int64_t QtFileFormat::getFileInfo(const SampleDescriptors& samples, FileInfo& info) const {
    Layout layout;
    return layoutPass(DescribedSamples{samples, {}}, layout, info);
}

template <class Source>
int64_t QtFileFormat::layoutPass(const Source& samples, Layout& layout, FileInfo& info) const {
    // Start 0 makes the sequencer take the file's start from the first picture that has a time.
    // The text buffer is a member, so its capacity carries over from call to call.
    SampleSequencer sequencer(0, subtitleWriter_, &subtitleText_);
    CountingSink sink;
    sink.hasSubtitles = subtitleWriter_ != nullptr;
    const size_t n = countOf(samples);
    for (size_t i = 0; i < n; ++i) feedOne(sequencer, samples, i, sink);
    sequencer.finish(sink);
    // Reset before the early returns, so that on -1 the caller sees fileSize -1 and not the
    // figures of an earlier call.
    info = FileInfo();
    if (!sequencer.started()) return -1;
    const uint64_t size = sizeSoFar(sequencer, sink, previewBoxBytes(), &layout);
    if (size > kMaxFileBytes) return -1;
    fillInfo(layout, static_cast<int64_t>(size), info);
    return static_cast<int64_t>(size);
}

size_t QtFileFormat::countSamplesThatFit(const SampleList& samples, int64_t limitBytes) const {
    return countFit(samples, limitBytes);
}

size_t QtFileFormat::countSamplesThatFit(const SampleDescriptors& samples, int64_t limitBytes) const {
    return countFit(DescribedSamples{samples, {}}, limitBytes);
}

template <class Source>
size_t QtFileFormat::countFit(const Source& samples, int64_t limitBytes) const {
    SampleSequencer sequencer(0, subtitleWriter_, &subtitleText_);
    CountingSink sink;
    sink.hasSubtitles = subtitleWriter_ != nullptr;
    const uint64_t previewBytes = previewBoxBytes();
    // Zero and negative limits become 0, which no file fits; cast directly, a negative limit would
    // turn into a huge one.
    const uint64_t limit =
        limitBytes <= 0 ? 0 : std::min<uint64_t>(static_cast<uint64_t>(limitBytes), kMaxFileBytes);
    size_t fit = 0;
    const size_t n = countOf(samples);
    for (size_t i = 0; i < n; ++i) {
        feedOne(sequencer, samples, i, sink);
        if (!sequencer.started()) continue;  // no picture yet: no file
        // Each kept sample adds its bytes and at least as much table as a merged 'stts' run
        // saves, so the size never falls as samples are added: past the limit, stay past it.
        if (sizeSoFar(sequencer, sink, previewBytes, nullptr) > limit) break;
        // Samples that were left out count too once a picture has started. With two audio blocks
        // before the first picture, fit goes from 0 straight to 3. The cut may fall inside a
        // picture, whose units so far then form the last sample.
        fit = i + 1;
    }
    return fit;
}

int QtFileFormat::layoutStream(const SampleDescriptors& samples, StreamLayout& layout) const {
    return layoutStreamOf(DescribedSamples{samples, {}}, layout);
}

int QtFileFormat::layoutStream(const SampleList& samples, StreamLayout& layout) const {
    return layoutStreamOf(samples, layout);
}

template <class Source>
int QtFileFormat::layoutStreamOf(const Source& samples, StreamLayout& out) const {
    out = StreamLayout();
    Layout layout;
    const int64_t size = layoutPass(samples, layout, out.info);
    if (size <= 0) return kWriteNothingToWrite;
    const uint64_t previewBytes = layout.previewBytes;
    const uint64_t dataStart = layout.mdatOffset() + kMdatHeaderBytes;
    // A fresh sequencer with the same settings, as the first one's clocks and grouping state are
    // used up. It asks the subtitle writer for every text again, which is why the two passes can
    // differ.
    SampleSequencer sequencer(0, subtitleWriter_, &subtitleText_);
    PieceSink sink(sequencer, out, dataStart, static_cast<uint64_t>(size), subtitleWriter_ != nullptr);
    sink.tables[kVideoTrack].reserve(layout.stats[kVideoTrack].count);
    sink.tables[kAudioTrack].reserve(layout.stats[kAudioTrack].count);
    sink.tables[kSubtitleTrack].reserve(layout.stats[kSubtitleTrack].count);
    const size_t n = countOf(samples);
    for (size_t i = 0; i < n; ++i) feedOne(sequencer, samples, i, sink);
    sequencer.finish(sink);
    // Running past the end is caught in add; the cursor test catches ending short. If a text had
    // 10 bytes in the first pass and 8 in the second, the cursor stops 2 bytes before size.
    if (sink.failed || sink.cursor() != static_cast<uint64_t>(size)) {
        logError(__FILE__, __LINE__, "movie layout changed between sizing and writing",
                 "the subtitle writer answered differently");
        out = StreamLayout();
        return kWriteLayoutChanged;
    }
    out.head.assign(static_cast<size_t>(dataStart), 0);
    uint8_t* head = out.head.data();
    writeFtyp(head);
    // The tables already hold final file offsets, because dataStart was fixed from the sized
    // 'moov'. A 'moov' of another length would make all of them wrong, hence the check that
    // follows.
    const size_t moov = writeMoov(layout.movie, sink.tables, head + layout.moovOffset(), layout.moovBytes);
    if (moov != layout.moovBytes) {
        logErrorCode(__FILE__, __LINE__, "movie header not written as sized", static_cast<int>(moov));
        out = StreamLayout();
        return kWriteLayoutChanged;
    }
    uint8_t* p = head + layout.previewOffset();
    if (previewBytes > 0) {
        writeBe32(p, static_cast<uint32_t>(previewBytes));
        std::memcpy(p + 4, "free", 4);
        std::memcpy(p + 8, preview_.data(), preview_.size());
        p += previewBytes;
    }
    // The box size counts its own header as well as the payload. Without a preview p still stands
    // right behind 'moov', where mdatOffset puts this box.
    writeBe32(p, static_cast<uint32_t>(kMdatHeaderBytes + layout.mdatBytes));
    std::memcpy(p + 4, "mdat", 4);
    if (sequencer.timesClamped())
        logError(__FILE__, __LINE__, "movie times stepped back or were unset and were clamped, file of",
                 Util::ticksTo3339Z(out.info.startTicks).c_str());
    return 0;
}

void StreamLayout::writePiece(const PayloadPiece& piece, const uint8_t* payload, uint8_t* out) const {
    switch (piece.kind) {
        case PayloadPiece::kParameterSets:
            std::memcpy(out, parameterSets.data(), piece.size);
            return;
        case PayloadPiece::kSample:
            // The length field does not count itself: a unit of 1000 bytes is a piece of 1004 and
            // gets the length 1000. For pictures and audio lengthBytes is 0, so the payload starts
            // at out.
            if (piece.lengthBytes == 4) writeBe32(out, piece.size - 4);
            std::memcpy(out + piece.lengthBytes, payload, piece.size - piece.lengthBytes);
            return;
        case PayloadPiece::kSubtitle:
            // Big-endian length of the text alone: 300 bytes of text make a piece of 302 and are
            // written as 0x01, 0x2C. The sequencer cuts texts at 0xFFFF bytes, so two bytes are
            // enough.
            out[0] = static_cast<uint8_t>((piece.size - 2) >> 8);
            out[1] = static_cast<uint8_t>(piece.size - 2);
            std::memcpy(out + 2, texts.data() + piece.index, piece.size - 2);
            return;
    }
}

SampleDescriptor SampleDescriptor::of(const VideoSample& sample) {
    SampleDescriptor d;
    d.time = sample.getTime();
    d.size = static_cast<uint32_t>(sample.getSize());
    d.type = sample.sampleType();
    d.width = sample.getWidth();
    d.height = sample.getHeight();
    d.mediaType = sample.getMediaType();
    if (sample.isKeyFrame()) d.flags |= kKeyFrame;
    if (unitIsVcl(sample)) d.flags |= kVcl;
    // The unit before is not known here, so the answer is stored as if it had been a slice.
    // unitStartsAccessUnit for descriptors combines the flag with what really came before.
    if (unitStartsAccessUnit(sample, true)) d.flags |= kStartsAfterVcl;
    if (unitIsBSlice(sample)) d.flags |= kBSlice;
    return d;
}

int QtFileFormat::writeHeader(const SampleList& samples, uint8_t* buffer, size_t length) const {
    FileInfo info;
    return writeHeader(samples, buffer, length, info);
}

int QtFileFormat::writeHeader(const SampleList& samples, uint8_t* buffer, size_t length,
                              FileInfo& info) const {
    StreamLayout layout;
    int rc = layoutStream(samples, layout);
    // Copied before the result is checked, so a caller whose buffer turns out too short can read
    // the needed size from info.fileSize. When the layout failed, fileSize is -1.
    info = layout.info;
    if (rc != 0) return rc;
    const int64_t size = info.fileSize;
    if (buffer == nullptr || length < static_cast<uint64_t>(size)) {
        logErrorCode(__FILE__, __LINE__, "movie buffer shorter than the file", static_cast<int>(size));
        return kWriteBufferTooShort;
    }
    std::memcpy(buffer, layout.head.data(), layout.head.size());
    uint8_t* p = buffer + layout.head.size();
    for (const PayloadPiece& piece : layout.pieces) {
        const uint8_t* payload =
            piece.kind == PayloadPiece::kSample ? samples[piece.index]->getData() : nullptr;
        layout.writePiece(piece, payload, p);
        p += piece.size;
    }
    return 0;
}

}  // namespace QNLib::QuickTime
