// The 'ftyp' and 'moov' boxes (ISO/IEC 14496-12 and -15, the QuickTime file format): one walk over
// the box tree that either counts bytes (from the stats) or writes them (from the tables).
#include "QNLib/QuickTime/MovieBoxWriter.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <vector>

#include "QNLib/Util/QNTime.h"

namespace QNLib::QuickTime {

namespace {

// Seconds from 1601-01-01 (the tick epoch) to 1904-01-01 (the movie epoch).
constexpr uint64_t kSecondsFrom1601To1904 = 9561628800ull;
constexpr uint32_t kFixedOne = 0x00010000;  // 16.16
// Three 5-bit letters, each its ASCII code less 0x60: 'u' 21, 'n' 14, 'd' 4 give 21 * 1024 + 14 *
// 32 + 4 = 21956, which is 0x55C4.
constexpr uint16_t kLanguageUndetermined = 0x55C4;
// A divisor of the timescale, not a length in units: 90000 / 25 = 3600 units for H.264, 1000 / 25
// = 40 for JPEG.
constexpr uint32_t kFirstVideoDuration = 25;  // a lone picture lasts 1/25 s

// Big-endian output into a bounded buffer, or a byte count when there is no buffer.
class BoxOut {
public:
    // A null out selects counting for the object's whole life; capacity is then not looked at.
    BoxOut(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}

    bool counting() const { return out_ == nullptr; }
    bool overflowed() const { return overflowed_; }
    size_t pos() const { return pos_; }

    // Counting only advances: the fit call sizes 'moov' once per sample of a long list.
    void u8(uint32_t v) {
        if (!out_) {
            ++pos_;
            return;
        }
        put(static_cast<uint8_t>(v));
    }
    void u16(uint32_t v) {
        if (!out_) {
            pos_ += 2;
            return;
        }
        put(static_cast<uint8_t>(v >> 8));
        put(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        if (!out_) {
            pos_ += 4;
            return;
        }
        u16(v >> 16);
        u16(v & 0xFFFF);
    }
    void u64(uint64_t v) {
        if (!out_) {
            pos_ += 8;
            return;
        }
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    void fourcc(const char* type) {
        if (!out_) {
            pos_ += 4;
            return;
        }
        for (int i = 0; i < 4; ++i) put(static_cast<uint8_t>(type[i]));
    }
    void bytes(const uint8_t* data, size_t n) {
        // All n bytes or none, unlike u32, which goes through put byte by byte and can stop half
        // way through a field. The n > 0 test below keeps memcpy from being handed the null data
        // pointer an empty vector may have.
        if (!room(n)) return;
        if (out_ && n > 0) std::memcpy(out_ + pos_, data, n);
        pos_ += n;
    }
    void zeros(size_t n) {
        if (!room(n)) return;
        if (out_) std::memset(out_ + pos_, 0, n);
        pos_ += n;
    }
    // Counting only: the bytes a table box holds, written later by the caller's loop.
    void skip(uint64_t n) { pos_ += static_cast<size_t>(n); }

    // Writes 0 where the size goes and returns that position; end() fills the size in once the
    // contents are known. Boxes nest by keeping the returned positions, the inner one ended before
    // the outer one.
    size_t begin(const char* type) {
        const size_t at = pos_;
        u32(0);
        fourcc(type);
        return at;
    }
    size_t beginFull(const char* type, uint8_t version, uint32_t flags) {
        const size_t at = begin(type);
        // Version in the top byte, flags in the lower 24 bits: version 1 with flags 3 gives
        // 0x01000003.
        u32((uint32_t{version} << 24) | (flags & 0xFFFFFF));
        return at;
    }
    void end(size_t at) {
        // After an overflow the four size bytes at this position may lie outside the buffer: a box
        // begun at 98 of 100 bytes got two of them written before pos_ stopped. So nothing is
        // patched, and the caller learns of the failure from overflowed().
        if (!out_ || overflowed_) return;
        // Measured from the size field itself, so the 8 header bytes count as part of the box.
        const uint32_t size = static_cast<uint32_t>(pos_ - at);
        out_[at] = static_cast<uint8_t>(size >> 24);
        out_[at + 1] = static_cast<uint8_t>(size >> 16);
        out_[at + 2] = static_cast<uint8_t>(size >> 8);
        out_[at + 3] = static_cast<uint8_t>(size);
    }

private:
    bool room(size_t n) {
        // Overflow is sticky: once one field has not fitted, a shorter one that would fit is
        // refused as well, or it would land at the wrong place. While writing, pos_ grows only
        // after this test has passed, so capacity_ - pos_ does not wrap.
        if (out_ && (overflowed_ || n > capacity_ - pos_)) {
            overflowed_ = true;
            return false;
        }
        return true;
    }
    void put(uint8_t v) {
        if (!room(1)) return;
        if (out_) out_[pos_] = v;
        ++pos_;
    }

    uint8_t* out_;
    size_t capacity_;
    size_t pos_ = 0;
    bool overflowed_ = false;
};

// What the functions below need to know of one track. The pointers borrow from the stats and
// tables handed to writeMovie, so a plan must not outlive that call.
struct TrackPlan {
    size_t index;  // kVideoTrack...
    uint32_t trackId;
    uint32_t timescale;
    const TrackStats* stats;
    const TrackTable* table;  // null when counting
    int64_t chunkUnits;       // the chunk length in the track's timescale; 0: one sample a chunk
};

// The track timescales of a movie.
uint32_t trackTimescale(const MovieDescription& movie, size_t track) {
    return track == kAudioTrack ? kAudioTimescale : movie.video.timescale();
}

int64_t chunkUnitsOf(const MovieDescription& movie, size_t track) {
    // 0 is a mode of its own (one sample a chunk), which is why a tiny positive length is raised
    // to 1 unit below instead of rounding down to it. Half a second is 4000 units for audio and
    // 45000 for H.264 video.
    if (movie.chunkSeconds <= 0) return 0;
    return std::max<int64_t>(1, std::llround(movie.chunkSeconds * trackTimescale(movie, track)));
}

// Calls chunk(first, count) for each chunk of the table, in order: runs of samples each starting
// where the one before it ended in the file, a new run at the first sample chunkUnits or more
// after the run's first; chunkUnits 0: one sample a chunk.
template <class Chunk>
void forEachChunk(const TrackTable& t, int64_t chunkUnits, Chunk&& chunk) {
    size_t first = 0;
    // i runs one past the last sample so that the final run is closed by the same code; an empty
    // table gives no call. With touching samples at 0, 3600 and 7200 and chunkUnits 7200 the calls
    // are chunk(0, 2) and chunk(2, 1).
    for (size_t i = 1; i <= t.size(); ++i) {
        if (i < t.size() && chunkUnits > 0 && t[i].offset == t[i - 1].offset + t[i - 1].size &&
            t[i].time - t[first].time < chunkUnits)
            continue;
        chunk(first, i - first);
        first = i;
    }
}

uint64_t creationSeconds(uint64_t startTicks) {
    const uint64_t seconds = startTicks / kTicksPerSecond;
    // A start before 1904 becomes 0 instead of wrapping to a huge unsigned number.
    return seconds > kSecondsFrom1601To1904 ? seconds - kSecondsFrom1601To1904 : 0;
}

// A time in one timescale in another, rounded.
uint64_t rescale(int64_t value, uint32_t from, uint32_t to) {
    // Negative times become 0, so the cast below sees positive values only.
    if (value <= 0) return 0;
    // Adding half of from before dividing rounds to the nearest unit: 7 units at 8000 are 0.875 ms
    // and give (7 * 1000 + 4000) / 8000 = 1, not 0.
    return (static_cast<uint64_t>(value) * to + from / 2) / from;
}

void writeMatrix(BoxOut& out) {
    // The identity matrix. Its last column is 2.30 fixed point, so the 1.0 there is 0x40000000,
    // while the other two ones are 16.16.
    const uint32_t matrix[9] = {kFixedOne, 0, 0, 0, kFixedOne, 0, 0, 0, 0x40000000};
    for (uint32_t v : matrix) out.u32(v);
}

// A 32-bit time or duration field, or a 64-bit one in a version-1 box.
void timeField(BoxOut& out, bool wide, uint64_t v) {
    if (wide)
        out.u64(v);
    else
        out.u32(static_cast<uint32_t>(v));
}

uint64_t trackEndInMovie(const TrackPlan& track, uint32_t movieTimescale) {
    const TrackStats& s = *track.stats;
    // The start and the duration are rounded separately and then added, just as writeTrack does
    // for 'tkhd'. Rounding their sum once could differ by a unit, and the movie's duration would
    // no longer equal that of its longest track.
    return rescale(s.firstTime, track.timescale, movieTimescale) +
           rescale(s.mediaDuration(track.index, track.timescale), track.timescale, movieTimescale);
}

// The fixed fields after the box header add up to 78 bytes, and child boxes follow them; the
// reader's kVisualEntryHeader relies on the same number. For H.264 the caller must provide a media
// type with H.264 data and an SPS of at least 4 bytes, since both are used here without a test.
void writeVisualEntry(BoxOut& out, const char* type, const VideoFormat& video) {
    const size_t entry = out.begin(type);
    out.zeros(6);
    out.u16(1);  // data reference index
    out.zeros(16);
    // The field has 16 bits: a width of 70000 is written as 65535, where a plain cut would leave
    // 4464, and a negative one as 0.
    out.u16(static_cast<uint32_t>(std::clamp(video.width, 0, 0xFFFF)));
    out.u16(static_cast<uint32_t>(std::clamp(video.height, 0, 0xFFFF)));
    out.u32(0x00480000);  // 72 dpi
    out.u32(0x00480000);
    out.u32(0);
    out.u16(1);       // frames per sample
    out.zeros(32);    // compressor name
    out.u16(0x18);    // depth
    out.u16(0xFFFF);  // no colour table
    if (video.kind == VideoKind::H264) {
        const H264MediaType& h = *video.mediaType->getH264();
        const size_t avcc = out.begin("avcC");
        out.u8(1);
        // Byte 0 of the SPS is its NAL header, so the three bytes wanted start at 1. This holds
        // for a unit stored without a start code or length in front.
        out.u8(h.sprop1[1]);  // profile, constraint flags and level from the SPS
        out.u8(h.sprop1[2]);
        out.u8(h.sprop1[3]);
        // The upper six bits are reserved ones, the lower two hold the length size minus one: 3
        // for 4 bytes. In the next byte three reserved ones stand above the SPS count, hence 0xE1
        // for one.
        out.u8(0xFF);  // 4-byte NAL lengths
        out.u8(0xE1);  // one SPS
        out.u16(static_cast<uint32_t>(h.sprop1.size()));
        out.bytes(h.sprop1.data(), h.sprop1.size());
        out.u8(1);
        out.u16(static_cast<uint32_t>(h.sprop2.size()));
        out.bytes(h.sprop2.data(), h.sprop2.size());
        out.end(avcc);
    }
    out.end(entry);
}

void writeSoundEntry(BoxOut& out) {
    const size_t entry = out.begin("ulaw");
    out.zeros(6);
    out.u16(1);
    out.u16(0);  // version 0
    out.u16(0);
    out.u32(0);
    out.u16(1);  // mono
    out.u16(8);  // bits per sample
    out.u16(0);
    out.u16(0);
    // 16.16 again: 8000 << 16 is 0x1F400000. The integer part has 16 bits, so a rate of 65536 or
    // more would not fit this field.
    out.u32(kAudioTimescale << 16);
    out.end(entry);
}

// The sample entry that ffmpeg's mov_text muxer writes: centred at the bottom, white on black,
// 16 points, one font.
void writeTextEntry(BoxOut& out) {
    static const uint8_t kFont[] = {'A', 'r', 'i', 'a', 'l'};
    const size_t entry = out.begin("tx3g");
    out.zeros(6);
    out.u16(1);
    out.u32(0);           // display flags
    out.u8(1);            // horizontal: centre
    out.u8(0xFF);         // vertical: bottom
    out.u32(0x000000FF);  // background RGBA
    out.zeros(8);         // default text box
    out.u16(0);           // style record: characters 0 to 0
    out.u16(0);
    out.u16(1);           // font id
    out.u8(0);            // face
    out.u8(16);           // size
    out.u32(0xFFFFFFFF);  // text RGBA
    const size_t ftab = out.begin("ftab");
    out.u16(1);
    // The id of the font table's single font; it has to equal the font id in the style record
    // above, which refers to it.
    out.u16(1);
    out.u8(sizeof(kFont));
    out.bytes(kFont, sizeof(kFont));
    out.end(ftab);
    out.end(entry);
}

// Durations as runs of equal values. The number of entries goes out ahead of them and comes from
// the stats, so the loop must split runs exactly as TrackStats::add and sttsEntries count them.
// Video times 0, 3600, 7200, 14400 have the differences 3600, 3600, 7200 and a last duration of
// 7200: two entries, (2, 3600) and (2, 7200).
void writeStts(BoxOut& out, const TrackPlan& track) {
    const TrackStats& s = *track.stats;
    const uint32_t entries = s.sttsEntries(track.index, track.timescale);
    const size_t box = out.beginFull("stts", 0, 0);
    out.u32(entries);
    if (out.counting()) {
        out.skip(uint64_t{entries} * 8);
    } else {
        const TrackTable& t = *track.table;
        const uint32_t last = s.lastDuration(track.index, track.timescale);
        uint32_t runCount = 0;
        uint32_t runDelta = 0;
        uint32_t written = 0;
        for (size_t i = 0; i < t.size(); ++i) {
            // A sample lasts until the next one starts. The last has no successor, so its duration
            // comes from the stats.
            const uint32_t d = i + 1 < t.size() ? static_cast<uint32_t>(t[i + 1].time - t[i].time) : last;
            if (runCount > 0 && d == runDelta) {
                ++runCount;
                continue;
            }
            if (runCount > 0) {
                out.u32(runCount);
                out.u32(runDelta);
                ++written;
            }
            runCount = 1;
            runDelta = d;
        }
        // The loop writes a run when the next one begins, which leaves the last run still to be
        // written here.
        if (runCount > 0) {
            out.u32(runCount);
            out.u32(runDelta);
            ++written;
        }
        assert(written == entries && "stts runs match the stats");
    }
    out.end(box);
}

// Composition offsets, in runs of equal offsets; only for a track that has any besides 0.
void writeCtts(BoxOut& out, const TrackPlan& track) {
    const TrackStats& s = *track.stats;
    if (s.cttsRuns == 0) return;
    const size_t box = out.beginFull("ctts", 0, 0);
    out.u32(s.cttsRuns);
    if (out.counting()) {
        out.skip(uint64_t{s.cttsRuns} * 8);
    } else {
        const TrackTable& t = *track.table;
        uint32_t written = 0;
        for (size_t i = 0; i < t.size();) {
            size_t j = i + 1;
            while (j < t.size() && t[j].composition == t[i].composition) ++j;
            // Run length first, then the shared offset. The box is version 0, whose offsets the
            // standard takes as unsigned; toDecodingTimes leaves them at 0 or more, so the cast
            // keeps their value.
            out.u32(static_cast<uint32_t>(j - i));
            out.u32(static_cast<uint32_t>(t[i].composition));
            ++written;
            i = j;
        }
        assert(written == s.cttsRuns && "ctts runs match the stats");
    }
    out.end(box);
}

void writeStss(BoxOut& out, const TrackPlan& track) {
    const TrackStats& s = *track.stats;
    const size_t box = out.beginFull("stss", 0, 0);
    out.u32(s.syncCount);
    if (out.counting()) {
        out.skip(uint64_t{s.syncCount} * 4);
    } else {
        const TrackTable& t = *track.table;
        // Sample numbers in 'stss' start at 1, table indices at 0.
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].sync) out.u32(static_cast<uint32_t>(i + 1));
    }
    out.end(box);
}

// 'stsc', 'stsz' and 'stco'. Samples grouped into chunks (the stats count them) or, as the
// whole-file writer has it, one sample a chunk: one 'stsc' run and an offset a sample.
void writeChunkTables(BoxOut& out, const TrackPlan& track) {
    const TrackStats& s = *track.stats;
    const uint32_t chunks = s.chunks > 0 ? s.chunks : s.count;
    const uint32_t runs = s.chunks > 0 ? s.chunkRuns : 1;
    const size_t stsc = out.beginFull("stsc", 0, 0);
    out.u32(runs);
    if (out.counting()) {
        out.skip(uint64_t{runs} * 12);
    } else {
        uint32_t chunk = 0, written = 0;
        size_t runCount = 0;
        forEachChunk(*track.table, track.chunkUnits, [&](size_t, size_t count) {
            ++chunk;
            // 'stsc' lists a chunk only where the sample count changes: chunks of 2, 2 and 1
            // samples give the entries (1, 2, 1) and (3, 1, 1). runCount starts at 0, which no
            // chunk has, so the first chunk is always listed.
            if (count == runCount) return;
            out.u32(chunk);
            out.u32(static_cast<uint32_t>(count));
            out.u32(1);  // the sample entry
            runCount = count;
            ++written;
        });
        assert(written == runs && "stsc runs match the stats");
    }
    out.end(stsc);

    const size_t stsz = out.beginFull("stsz", 0, 0);
    // A common sample size of 0 says that a size for each sample follows.
    out.u32(0);
    out.u32(s.count);
    if (out.counting()) {
        out.skip(uint64_t{s.count} * 4);
    } else {
        for (const TableEntry& e : *track.table) out.u32(e.size);
    }
    out.end(stsz);

    const size_t stco = out.beginFull("stco", 0, 0);
    out.u32(chunks);
    if (out.counting()) {
        out.skip(uint64_t{chunks} * 4);
    } else {
        const TrackTable& t = *track.table;
        // The offset of a chunk's first sample is enough: forEachChunk puts samples together only
        // when their bytes touch, so a reader finds the others by adding up sizes. It has to be
        // the same grouping that the 'stsc' above was written from.
        forEachChunk(t, track.chunkUnits,
                     [&](size_t first, size_t) { out.u32(static_cast<uint32_t>(t[first].offset)); });
    }
    out.end(stco);
}

void writeSampleTables(BoxOut& out, const TrackPlan& track, VideoKind movieKind) {
    writeStts(out, track);
    writeCtts(out, track);
    // Every H.264 file lists its key frames, even when all are: a box that vanished when the
    // last picture turned out a key frame would make a longer list give a smaller file, and the
    // fit call relies on sizes that only grow.
    if (track.index == kVideoTrack && movieKind == VideoKind::H264) writeStss(out, track);
    writeChunkTables(out, track);
}

void writeTrack(BoxOut& out, const MovieDescription& movie, const TrackPlan& track, uint32_t movieTimescale,
                bool wide) {
    const TrackStats& s = *track.stats;
    const uint64_t created = creationSeconds(movie.startTicks);
    // In the track's own timescale, for 'mdhd'; 'tkhd' and the edit list want the movie's. Audio
    // of 8000 bytes is 8000 units here and 90000 in an H.264 movie.
    const uint64_t mediaDuration = static_cast<uint64_t>(s.mediaDuration(track.index, track.timescale));
    const uint64_t shiftInMovie = rescale(s.firstTime, track.timescale, movieTimescale);
    const uint64_t durationInMovie =
        rescale(static_cast<int64_t>(mediaDuration), track.timescale, movieTimescale);
    const bool isVideo = track.index == kVideoTrack;

    const size_t trak = out.begin("trak");
    // Wide boxes have 64-bit times and durations. The counting pass gets the same flag from
    // writeMovie, which keeps both passes at one size.
    const size_t tkhd = out.beginFull("tkhd", wide ? 1 : 0, 0x3);  // enabled, in the movie
    timeField(out, wide, created);
    timeField(out, wide, created);
    out.u32(track.trackId);
    out.u32(0);
    timeField(out, wide, shiftInMovie + durationInMovie);
    out.zeros(8);
    out.u16(0);  // layer
    out.u16(0);  // alternate group
    // 8.8 fixed point: full volume for audio, 0 for tracks without sound.
    out.u16(track.index == kAudioTrack ? 0x0100 : 0);
    out.u16(0);
    writeMatrix(out);
    out.u32(isVideo ? static_cast<uint32_t>(std::clamp(movie.video.width, 0, 0xFFFF)) << 16 : 0);
    out.u32(isVideo ? static_cast<uint32_t>(std::clamp(movie.video.height, 0, 0xFFFF)) << 16 : 0);
    out.end(tkhd);

    if (s.firstTime > 0 || s.presentationStart > 0) {
        // The track starts after the movie: an empty edit, then the media from its start (with
        // B-frames, from the first picture shown).
        const size_t edts = out.begin("edts");
        const size_t elst = out.beginFull("elst", 0, 0);
        out.u32(s.firstTime > 0 ? 2 : 1);
        if (s.firstTime > 0) {
            // Durations in an edit list are in the movie's timescale, media times in the track's.
            // Audio that starts at unit 4000 of 8000 in an H.264 movie gets an empty edit of
            // 45000.
            out.u32(static_cast<uint32_t>(shiftInMovie));
            out.u32(0xFFFFFFFF);  // media time -1: empty
            out.u32(kFixedOne);
        }
        out.u32(static_cast<uint32_t>(durationInMovie));
        // Counted from the track's first sample, since 'stts' holds differences alone and so
        // places that sample at media time 0.
        out.u32(static_cast<uint32_t>(s.presentationStart));
        out.u32(kFixedOne);
        out.end(elst);
        out.end(edts);
    }

    const size_t mdia = out.begin("mdia");
    const size_t mdhd = out.beginFull("mdhd", wide ? 1 : 0, 0);
    timeField(out, wide, created);
    timeField(out, wide, created);
    out.u32(track.timescale);
    timeField(out, wide, mediaDuration);
    out.u16(kLanguageUndetermined);
    out.u16(0);
    out.end(mdhd);

    static const char* const kHandlers[kTrackCount] = {"vide", "soun", "sbtl"};
    static const char* const kNames[kTrackCount] = {"VideoHandler", "SoundHandler", "SubtitleHandler"};
    const size_t hdlr = out.beginFull("hdlr", 0, 0);
    out.u32(0);
    out.fourcc(kHandlers[track.index]);
    out.zeros(12);
    const char* name = kNames[track.index];
    // One byte more than the text, for the terminating zero.
    out.bytes(reinterpret_cast<const uint8_t*>(name), std::strlen(name) + 1);
    out.end(hdlr);

    const size_t minf = out.begin("minf");
    if (isVideo) {
        const size_t vmhd = out.beginFull("vmhd", 0, 1);
        out.zeros(8);
        out.end(vmhd);
    } else if (track.index == kAudioTrack) {
        const size_t smhd = out.beginFull("smhd", 0, 0);
        out.zeros(4);
        out.end(smhd);
    } else {
        out.end(out.beginFull("nmhd", 0, 0));
    }
    const size_t dinf = out.begin("dinf");
    const size_t dref = out.beginFull("dref", 0, 0);
    out.u32(1);
    out.end(out.beginFull("url ", 0, 1));  // the data is in this file
    out.end(dref);
    out.end(dinf);

    const size_t stbl = out.begin("stbl");
    const size_t stsd = out.beginFull("stsd", 0, 0);
    out.u32(1);
    if (isVideo)
        writeVisualEntry(out, movie.video.kind == VideoKind::H264 ? "avc1" : "jpeg", movie.video);
    else if (track.index == kAudioTrack)
        writeSoundEntry(out);
    else
        writeTextEntry(out);
    out.end(stsd);
    writeSampleTables(out, track, movie.video.kind);
    out.end(stbl);
    out.end(minf);
    out.end(mdia);
    out.end(trak);
}

// Both passes come through here: tables is null for the counting one. Anything that decides
// whether a box or a field is written must therefore follow from movie and stats, or the size
// computed ahead would differ from what is written.
void writeMovie(BoxOut& out, const MovieDescription& movie, const TrackStatsSet& stats,
                const TrackTableSet* tables) {
    const uint32_t movieTimescale = movie.video.timescale();
    const uint64_t created = creationSeconds(movie.startTicks);
    const bool wide = created > 0xFFFFFFFFull;  // past 2040: version-1 boxes

    TrackPlan plans[kTrackCount];
    size_t planCount = 0;
    uint32_t nextId = 1;
    for (size_t i = 0; i < kTrackCount; ++i) {
        // A track without samples gets neither a 'trak' nor an id: with video and subtitles but no
        // audio the ids are 1 and 2.
        if (stats[i].count == 0 || (i == kSubtitleTrack && !movie.hasSubtitles)) continue;
        plans[planCount++] = TrackPlan{i,
                                       nextId++,
                                       trackTimescale(movie, i),
                                       &stats[i],
                                       tables ? &(*tables)[i] : nullptr,
                                       chunkUnitsOf(movie, i)};
    }
    // Found before anything is written, because 'mvhd' carries it and precedes the tracks.
    uint64_t movieDuration = 0;
    for (size_t i = 0; i < planCount; ++i)
        movieDuration = std::max(movieDuration, trackEndInMovie(plans[i], movieTimescale));

    const size_t moov = out.begin("moov");
    const size_t mvhd = out.beginFull("mvhd", wide ? 1 : 0, 0);
    timeField(out, wide, created);
    timeField(out, wide, created);
    out.u32(movieTimescale);
    timeField(out, wide, movieDuration);
    out.u32(kFixedOne);  // rate
    out.u16(0x0100);     // volume
    out.zeros(10);
    writeMatrix(out);
    out.zeros(24);
    // The next free track id, one above the last one given out.
    out.u32(nextId);
    out.end(mvhd);
    for (size_t i = 0; i < planCount; ++i) writeTrack(out, movie, plans[i], movieTimescale, wide);
    out.end(moov);
}

}  // namespace

uint32_t VideoFormat::parameterSetBytes() const {
    // 0 for JPEG and when the parameter sets are missing. Otherwise the 8 added below is the two
    // 4-byte lengths: an SPS of 20 bytes and a PPS of 4 take 32.
    if (kind != VideoKind::H264 || !mediaType || !mediaType->getH264()) return 0;
    const H264MediaType& h = *mediaType->getH264();
    return static_cast<uint32_t>(8 + h.sprop1.size() + h.sprop2.size());
}

// Gathers in constant space what the box sizes depend on, so a caller can size 'moov' after each
// sample. The run counts have to follow the same rules as the loops in writeStts and writeCtts.
void TrackStats::add(int64_t time, uint32_t size, bool sync, int32_t composition) {
    if (count == 0 || composition != lastComposition) {
        // The first run is counted once another offset than 0 shows up.
        if (count > 0 && cttsRuns == 0) cttsRuns = 1;
        // For offsets 0, 0, -3600 the count stays 0 over the first two; the third first adds the
        // run of zeros already seen, then its own, giving 2. A first sample with an offset other
        // than 0 opens run 1 at once.
        if (count > 0 || composition != 0) ++cttsRuns;
        lastComposition = composition;
    }
    if (count == 0) {
        firstTime = time;
        presentationStart = composition;
    } else {
        presentationStart = std::min(presentationStart, time - firstTime + composition);
        assert(time >= lastTime && "table times never decrease");
        const uint32_t delta = static_cast<uint32_t>(time - lastTime);
        // lastRunDelta starts at 0, so without the runs == 0 test a first difference of 0 would
        // open no run.
        if (runs == 0 || delta != lastRunDelta) {
            ++runs;
            lastRunDelta = delta;
        }
    }
    lastTime = time;
    lastSize = size;
    ++count;
    if (sync) ++syncCount;
}

uint32_t TrackStats::lastDuration(size_t track, uint32_t timescale) const {
    // Audio has one byte per unit of time, so the size of the last block is its duration. The cap,
    // 18000 * 8000 = 144000000 units, keeps it within the 32-bit fields.
    if (track == kAudioTrack)
        return static_cast<uint32_t>(
            std::min<uint64_t>(lastSize, uint64_t{kMaxSpanSeconds} * kAudioTimescale));
    return runs > 0 ? lastRunDelta : timescale / kFirstVideoDuration;
}

uint32_t TrackStats::sttsEntries(size_t track, uint32_t timescale) const {
    if (count == 0) return 0;
    // The runs so far leave out the last sample. It joins the last run if its duration is equal,
    // else it adds an entry: audio blocks of 160, 160 and 80 bytes back to back have one run of
    // 160 and a last duration of 80, so 2 entries.
    return runs + ((runs == 0 || lastDuration(track, timescale) != lastRunDelta) ? 1 : 0);
}

int64_t TrackStats::mediaDuration(size_t track, uint32_t timescale) const {
    if (count == 0) return 0;
    return lastTime - firstTime + lastDuration(track, timescale);
}

TrackStats statsOf(const TrackTable& table) {
    TrackStats s;
    for (const TableEntry& e : table) s.add(e.time, e.size, e.sync, e.composition);
    return s;
}

// Example with pictures sent as they are to be decoded and shown at 0, 10800, 3600, 7200: the
// sorted times 0, 3600, 7200, 10800 become the decoding times. The third and fourth are shown 3600
// before they would be decoded, so the delay is 3600 and the offsets become 3600, 10800, 0, 0.
void toDecodingTimes(TrackTable& video) {
    bool reordered = false;
    for (const TableEntry& e : video) reordered = reordered || e.composition != 0;
    if (!reordered) return;
    std::vector<int64_t> shown(video.size());
    for (size_t i = 0; i < video.size(); ++i) shown[i] = video[i].time + video[i].composition;
    std::vector<int64_t> decoding = shown;
    std::sort(decoding.begin(), decoding.end());
    int64_t delay = 0;
    for (size_t i = 0; i < video.size(); ++i) {
        // Pictures with equal times are pulled apart by a unit: two shown at 100 decode at 100 and
        // 101.
        if (i > 0) decoding[i] = std::max(decoding[i], decoding[i - 1] + 1);
        // The smallest shift that leaves no offset below 0. It delays all pictures alike, and
        // presentationStart, later found from these offsets, lets the edit list take it out again.
        delay = std::max(delay, decoding[i] - shown[i]);
    }
    for (size_t i = 0; i < video.size(); ++i) {
        video[i].time = decoding[i];
        video[i].composition = static_cast<int32_t>(shown[i] - decoding[i] + delay);
    }
}

TrackStatsSet statsOfTables(const MovieDescription& movie, const TrackTableSet& tables) {
    TrackStatsSet stats;
    for (size_t i = 0; i < kTrackCount; ++i) {
        stats[i] = statsOf(tables[i]);
        const int64_t units = chunkUnitsOf(movie, i);
        // Leaves chunks and chunkRuns at 0, which writeChunkTables reads as one sample a chunk.
        if (units == 0 || tables[i].empty()) continue;
        size_t runCount = 0;
        // The same walk that writeChunkTables makes, so the counts match its entries.
        forEachChunk(tables[i], units, [&](size_t, size_t count) {
            ++stats[i].chunks;
            if (count != runCount) ++stats[i].chunkRuns;
            runCount = count;
        });
    }
    return stats;
}

uint64_t moovSize(const MovieDescription& movie, const TrackStatsSet& stats) {
    BoxOut out(nullptr, 0);
    writeMovie(out, movie, stats, nullptr);
    return out.pos();
}

size_t writeMoov(const MovieDescription& movie, const TrackTableSet& tables, uint8_t* out, size_t capacity) {
    const TrackStatsSet stats = statsOfTables(movie, tables);
    const uint64_t expected = moovSize(movie, stats);
    // Tested before the first byte goes out, so a buffer that is too short stays untouched.
    if (expected > capacity) return 0;
    BoxOut box(out, capacity);
    writeMovie(box, movie, stats, &tables);
    if (box.overflowed()) return 0;
    assert(box.pos() == expected && "moov written as sized");
    return box.pos();
}

void writeFtyp(uint8_t* out) {
    // out must hold kFtypBytes: an 8-byte header and five 4-byte fields make 28.
    BoxOut box(out, kFtypBytes);
    const size_t ftyp = box.begin("ftyp");
    box.fourcc("isom");
    box.u32(0x200);
    box.fourcc("mp41");
    box.fourcc("iso2");
    box.fourcc("isom");
    box.end(ftyp);
    assert(box.pos() == kFtypBytes && "ftyp size");
}

uint64_t videoEndTicks(const MovieDescription& movie, const TrackStats& video) {
    const uint32_t ts = movie.video.timescale();
    // firstTime plus the duration, as mediaDuration counts from the first sample. Stats without
    // samples give 0.
    const int64_t end = video.firstTime + video.mediaDuration(kVideoTrack, ts);
    return rescale(end, ts, static_cast<uint32_t>(kTicksPerSecond));
}

}  // namespace QNLib::QuickTime
