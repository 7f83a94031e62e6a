// The boxes of a movie that the writers of this folder share: 'ftyp', and 'moov' with its video,
// audio and subtitle tracks, sized from sample counts alone or written from the sample tables.
// One code path does both, so a size computed before writing is the size written.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Container/QNMediaType.h"

namespace QNLib::QuickTime {

inline constexpr uint32_t kH264Timescale = 90000;
inline constexpr uint32_t kJpegTimescale = 1000;
inline constexpr uint32_t kAudioTimescale = 8000;  // µ-law, one byte per sample
// Table times stay within this span of the file's start, so that every duration and time of a
// file fits the 32-bit fields at 90000 units per second, the one-unit steps of clamped samples
// and a last sample as long as the span included.
inline constexpr int64_t kMaxSpanSeconds = 5 * 3600;
// Every offset and size of a file is 32-bit: files stay below 4 GiB.
inline constexpr uint64_t kMaxFileBytes = 0xFFFFFFFFull;

inline constexpr size_t kFtypBytes = 28;
inline constexpr size_t kMdatHeaderBytes = 8;        // 32-bit size
inline constexpr size_t kLargeMdatHeaderBytes = 16;  // size 1, then the 64-bit size
inline constexpr size_t kBoxHeaderBytes = 8;

enum class VideoKind : uint8_t { None, H264, Jpeg };
enum TrackIndex : size_t { kVideoTrack = 0, kAudioTrack = 1, kSubtitleTrack = 2, kTrackCount = 3 };

// What a file's video is, as its first video sample says.
struct VideoFormat {
    VideoKind kind = VideoKind::None;
    int width = 0;
    int height = 0;
    MediaTypePtr mediaType;  // H.264: the first unit's media type, whose SPS and PPS go into 'avcC'

    uint32_t timescale() const { return kind == VideoKind::Jpeg ? kJpegTimescale : kH264Timescale; }
    // The SPS and PPS written before the first access unit, each with a 4-byte length.
    uint32_t parameterSetBytes() const;
};

// One QuickTime sample as the tables keep it.
struct TableEntry {
    uint64_t offset = 0;  // in the file
    int64_t time = 0;     // in the track's timescale, from the file's start
    uint32_t size = 0;
    bool sync = false;
    // The presentation time minus `time` (the 'ctts' offset), in the same units. A picture sent
    // before the ones it is shown after (B-frames) is collected with the latest presentation
    // time so far as `time` and a negative offset; toDecodingTimes makes the offsets final.
    int32_t composition = 0;
};
using TrackTable = std::vector<TableEntry>;

// What the size of a track's boxes and its durations follow from, gathered sample by sample.
struct TrackStats {
    uint32_t count = 0;
    uint32_t runs = 0;  // 'stts' runs among the durations known so far (all but the last sample's)
    uint32_t lastRunDelta = 0;
    uint32_t syncCount = 0;
    uint32_t lastSize = 0;
    int64_t firstTime = 0;
    int64_t lastTime = 0;
    uint32_t cttsRuns = 0;  // 0: every composition offset is 0, and no 'ctts' is written
    int32_t lastComposition = 0;
    int64_t presentationStart = 0;  // the earliest time + composition, from firstTime
    // Chunks, for a movie that groups its samples (statsOfTables): their count and the 'stsc'
    // runs among them; 0 and 0: one sample a chunk.
    uint32_t chunks = 0;
    uint32_t chunkRuns = 0;

    // Times never decrease (the writers clamp them before they get here).
    void add(int64_t time, uint32_t size, bool sync, int32_t composition = 0);
    // The last sample lasts as long as the one before it (alone: 1/25 s); an audio sample, its
    // byte count at 8000 Hz.
    uint32_t lastDuration(size_t track, uint32_t timescale) const;
    uint32_t sttsEntries(size_t track, uint32_t timescale) const;
    // From the track's first sample to the end of its last.
    int64_t mediaDuration(size_t track, uint32_t timescale) const;
};

// Everything 'moov' says besides the tables.
struct MovieDescription {
    uint64_t startTicks = 0;  // START, for the creation times
    VideoFormat video;
    bool hasSubtitles = false;
    // 0: every sample is its own chunk. Else the samples of a track that follow each other in
    // the file are grouped into chunks, a new one starting at the first sample at least this long
    // after its chunk's first, or where another track's bytes come in between.
    double chunkSeconds = 0;
};

using TrackStatsSet = std::array<TrackStats, kTrackCount>;
using TrackTableSet = std::array<TrackTable, kTrackCount>;

// The size of 'moov' for tracks of these counts.
uint64_t moovSize(const MovieDescription& movie, const TrackStatsSet& stats);

// Writes 'moov' from the tables (offsets already final) into out, which holds capacity bytes.
// Returns the bytes written (equal to moovSize of the tables' stats), or 0 when out is too short.
size_t writeMoov(const MovieDescription& movie, const TrackTableSet& tables, uint8_t* out, size_t capacity);

// The stats of a table, as moovSize wants them, with one sample a chunk.
TrackStats statsOf(const TrackTable& table);
// The stats of every track of the movie, its chunks counted as it groups them.
TrackStatsSet statsOfTables(const MovieDescription& movie, const TrackTableSet& tables);

// Turns a video table collected in decoding order with presentation times (see TableEntry) into
// decoding times: the presentation times in rising order, each at least one unit after the one
// before, and composition offsets of 0 or more (the first picture shown gets the largest delay
// of any picture; the edit list starts the track there). A table whose offsets are all 0 stays
// as it is, byte for byte.
void toDecodingTimes(TrackTable& video);

// 'ftyp': major "isom", minor 0x200, compatible "mp41", "iso2", "isom" (kFtypBytes).
void writeFtyp(uint8_t* out);

// The end of the video, in ticks from START, for the file's end time.
uint64_t videoEndTicks(const MovieDescription& movie, const TrackStats& video);

}  // namespace QNLib::QuickTime
