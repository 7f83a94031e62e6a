// Reading a QuickTime or MP4 movie held in memory: its sample index (one entry per H.264 NAL
// unit, JPEG picture or audio block) and its video media type, and a sample made from an entry.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"

namespace QNLib {

// One entry of a movie's sample index.
struct MovieSample {
    uint64_t offset = 0;  // of the bytes in the file
    uint32_t size = 0;
    // Seconds from the file's start: the presentation time (the decode time and the 'ctts'
    // offset) plus the track's edit-list shift. With B-frames, entries in decoding order step
    // back where a picture is shown before the one sent ahead of it.
    double time = 0.0;
    bool isAudio = false;
};

namespace QuickTime {

// Results of readMovieFile.
inline constexpr int kReadNoMovie = -1;         // no 'moov' box
inline constexpr int kReadNoVideo = -2;         // no video track
inline constexpr int kReadPastEnd = -3;         // a box, a sample or a NAL unit runs past its end
inline constexpr int kReadUnsupported = -4;     // fragments, an unknown video sample entry
inline constexpr int kReadBadSampleTable = -5;  // missing or inconsistent sample tables

// Reads the index of the first video track and the first audio track ('ulaw' or 'mp4a'); other
// tracks (the subtitle track among them) are skipped. 'moov' may lie before or after 'mdat';
// 'stco' or 'co64', runs in 'stsc', fixed or per-sample 'stsz', 'stts', 'ctts' and 'elst' are
// read. H.264 samples are split into their NAL units by
// the 'avcC' length size (1, 2 or 4 bytes), each entry one unit with the sample's time; SPS and
// PPS units are left out (the media type carries them). Fixed-size µ-law samples (one byte each)
// give one entry per chunk. Entries come in time order (video in decoding order), video before
// audio at equal times.
// The media type: H.264 from 'avcC' with the sample entry's size; for JPEG a plain size.
// Returns 0, or a kRead code above (logged); samples and mediaType are set only on success.
int readMovieFile(const uint8_t* bytes, size_t length, std::vector<MovieSample>& samples,
                  MediaTypePtr& mediaType);

// The largest 'moov' that readMovieIndex reads: many times that of a segment of the longest
// length recorded, far below what a damaged or foreign file could claim.
inline constexpr uint64_t kMaxMovieIndexBytes = 32u << 20;

// The index of a movie file on disk, reading only its box headers and its 'moov' (at most
// kMaxMovieIndexBytes), not its media: as readMovieFile, but an H.264 sample is one entry (not
// split into NAL units, so its SPS and PPS count in its size). Every entry lies within the
// file. 0 with the file's size, or a kRead code (logged).
int readMovieIndex(const std::string& path, std::vector<MovieSample>& samples, MediaTypePtr& mediaType,
                   uint64_t& fileSize);

// The first bytes of an entry: as many as telling an H.264 unit's kind, whether it starts an
// access unit and its slice type takes.
inline constexpr size_t kEntryHeadBytes = 16;
struct EntryHead {
    std::array<uint8_t, kEntryHeadBytes> bytes{};
    uint8_t size = 0;  // min(the entry's size, kEntryHeadBytes); 0 for audio and JPEG entries
};

// The index of an open movie file of length bytes as readMovieFile gives it (H.264 samples split
// into their NAL units), without reading its media: the box headers, the 'moov' (at most
// kMaxMovieIndexBytes) and a few bytes where each NAL unit starts, whose first bytes heads[i]
// gets for samples[i]. Every entry lies within the file. 0, or a kRead code (logged); nothing is
// set on failure.
int readMovieUnits(int fd, uint64_t length, std::vector<MovieSample>& samples, std::vector<EntryHead>& heads,
                   MediaTypePtr& mediaType);

// The sample of an entry: audio for an audio entry, an H.264 unit with the media type for an
// H.264 movie, else the JPEG picture found in the entry's bytes. The time is left unset: the
// caller adds the entry's time to the file's start. Null when the entry lies outside the bytes or
// no sample can be made of them.
AutoVideoSample createSampleFromEntry(const MovieSample& entry, const MediaTypePtr& mediaType,
                                      const uint8_t* bytes, size_t length);

}  // namespace QuickTime
}  // namespace QNLib
