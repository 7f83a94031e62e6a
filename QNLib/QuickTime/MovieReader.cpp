// The movie reader: a bounded walk over the boxes of a file held in memory, the sample tables of
// one video and one audio track expanded into entries, H.264 samples split into NAL units.
// Every count and offset is checked against its box and the file before anything is sized from it.
#include "QNLib/QuickTime/MovieReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <limits>

#include "QNLib/Util/ByteOrder.h"
#include "QNLib/Util/FileDescriptor.h"
#include "QNLib/Util/Log.h"

namespace QNLib::QuickTime {

namespace {

// The number readBe32 gives for the same four letters, so types compare as integers: "moov" is
// 0x6D6F6F76. The step through uint8_t keeps a char above 127 from spreading its sign bit over the
// other bytes.
constexpr uint32_t fourcc(const char* s) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}

constexpr size_t kVisualEntryHeader = 78;  // after the entry's 8-byte box header, to its child boxes

using Util::readBe16;
using Util::readBe32;
using Util::readBe64;

// Logs and hands the code back, so that an error path is a single return. Callers test for rc < 0,
// which means code has to be negative. The logged line number is that of this function, so the
// text in what must tell the failures apart.
int fail(int code, const char* what) {
    logErrorCode(__FILE__, __LINE__, what, code);
    return code;
}

// A view into bytes held by someone else: copying a Box copies no payload, and the buffer it was
// read from must live as long as any Box taken from it.
struct Box {
    uint32_t type = 0;
    const uint8_t* data = nullptr;  // the payload, after the header
    size_t size = 0;
};

// The boxes of one level, in order.
class BoxCursor {
public:
    BoxCursor(const uint8_t* begin, size_t size, bool topLevel)
        : p_(begin), left_(size), topLevel_(topLevel) {}
    // skip passes over fixed fields that precede the child boxes. It is clamped to the parent's
    // size, so a parent that is too short gives an empty level and no pointer past its end.
    explicit BoxCursor(const Box& parent, size_t skip = 0)
        : p_(parent.data + std::min(skip, parent.size)), left_(parent.size - std::min(skip, parent.size)) {}

    // 1 with the next box, 0 at the end, kReadPastEnd for a box that does not fit its parent.
    int next(Box& box) {
        if (left_ == 0) return 0;
        if (left_ < 8) {
            if (topLevel_) return 0;  // a few stray bytes after the last box
            return fail(kReadPastEnd, "movie box header past the end of its parent");
        }
        uint64_t size = readBe32(p_);
        size_t header = 8;
        if (size == 1) {
            if (left_ < 16) return fail(kReadPastEnd, "movie box 64-bit size past the end");
            size = readBe64(p_ + 8);
            header = 16;
        } else if (size == 0) {
            if (!topLevel_) return fail(kReadPastEnd, "movie box of size 0 inside another box");
            size = left_;  // the last box of the file runs to its end
        }
        // A size below the header's would move the cursor by less than the header just read, and a
        // 64-bit size of 0 would not move it at all. The comparison is made in 64 bits, before
        // size is narrowed to size_t.
        if (size < header || size > left_)
            return fail(kReadPastEnd, "movie box runs past the end of its parent");
        box.type = readBe32(p_ + 4);
        box.data = p_ + header;
        box.size = static_cast<size_t>(size) - header;
        p_ += size;
        left_ -= static_cast<size_t>(size);
        return 1;
    }

private:
    const uint8_t* p_;
    size_t left_;
    bool topLevel_ = false;
};

// The first child of the given type; 0 and no box when there is none.
int findChild(const Box& parent, uint32_t type, Box& out, size_t skip = 0) {
    // Stops at the first match, so a damaged box behind it goes unnoticed while one before it is
    // an error. out changes only when 1 is returned.
    BoxCursor cursor(parent, skip);
    Box box;
    int rc;
    while ((rc = cursor.next(box)) == 1) {
        if (box.type == type) {
            out = box;
            return 1;
        }
    }
    return rc;
}

// What readTrak collects from one 'trak'. The sample tables stay unparsed views until
// expandTables; the has flags tell a table that is absent from one that is empty. shiftSeconds is
// what is added to a media time to get a time in the movie.
struct Track {
    uint32_t handler = 0;
    uint32_t timescale = 0;
    double shiftSeconds = 0.0;
    uint32_t entryType = 0;
    int width = 0;
    int height = 0;
    Box avcC;
    bool hasAvcC = false;
    Box stts, stsc, stsz, stco, ctts;
    bool hasStts = false, hasStsc = false, hasStsz = false, hasStco = false, hasCtts = false;
    bool co64 = false;
};

int readFullBoxVersion(const Box& box, size_t minPayload, uint8_t& version) {
    // minPayload has to cover the version byte read below and whatever the caller goes on to read
    // without a test of its own, such as the entry count in readElst.
    if (box.size < minPayload) return fail(kReadPastEnd, "movie full box shorter than its fields");
    version = box.data[0];
    return 0;
}

int readMdhd(const Box& box, Track& track) {
    uint8_t version = 0;
    if (int rc = readFullBoxVersion(box, 4, version); rc < 0) return rc;
    // 4 bytes of version and flags, then two times of 8 bytes each (20) or of 4 (12).
    const size_t at = version == 1 ? 20 : 12;  // after the creation and modification times
    if (box.size < at + 4) return fail(kReadPastEnd, "movie mdhd shorter than its fields");
    track.timescale = readBe32(box.data + at);
    return 0;
}

int readElst(const Box& box, uint32_t movieTimescale, Track& track) {
    uint8_t version = 0;
    if (int rc = readFullBoxVersion(box, 8, version); rc < 0) return rc;
    const size_t entryBytes = version == 1 ? 20 : 12;
    const uint32_t count = readBe32(box.data + 4);
    // Divides the space left instead of multiplying count, so a huge count cannot overflow its way
    // past the test. The subtraction holds because at least 8 bytes were asked for above.
    if (count > (box.size - 8) / entryBytes) return fail(kReadPastEnd, "movie elst count past its box");
    double emptySeconds = 0.0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = box.data + 8 + size_t{i} * entryBytes;
        const uint64_t duration = version == 1 ? readBe64(e) : readBe32(e);
        const int64_t mediaTime =
            version == 1 ? static_cast<int64_t>(readBe64(e + 8)) : static_cast<int32_t>(readBe32(e + 4));
        // In version 0 the field went through int32_t, so 0xFFFFFFFF arrives here as -1 and not as
        // 4294967295.
        if (mediaTime == -1) {
            if (movieTimescale > 0) emptySeconds += static_cast<double>(duration) / movieTimescale;
            continue;
        }
        // The first edit that shows media: the track starts at its media time.
        track.shiftSeconds =
            emptySeconds - (track.timescale > 0 ? static_cast<double>(mediaTime) / track.timescale : 0);
        return 0;
    }
    // Reached when no edit shows media; a list without entries leaves the shift at 0.
    track.shiftSeconds = emptySeconds;
    return 0;
}

int readStsd(const Box& box, Track& track) {
    if (box.size < 8) return fail(kReadPastEnd, "movie stsd shorter than its fields");
    // entryType stays 0, which readMoov turns down for video and passes over for audio.
    if (readBe32(box.data + 4) == 0) return 0;  // no entry: an unknown entry type below
    // The entries are laid out like child boxes, but behind the version, flags and count; a Box
    // starting 8 bytes later lets the cursor walk them. Only the first entry is used.
    Box stsd{box.type, box.data + 8, box.size - 8};
    BoxCursor cursor(stsd);
    Box entry;
    const int rc = cursor.next(entry);
    if (rc <= 0) return rc < 0 ? rc : fail(kReadPastEnd, "movie stsd without its entry");
    track.entryType = entry.type;
    // Needs the handler, so readTrak has to read 'hdlr' before it comes to 'stbl'.
    if (track.handler == fourcc("vide")) {
        if (entry.size < kVisualEntryHeader) return fail(kReadPastEnd, "movie visual sample entry too short");
        // Width and height follow 6 reserved bytes, the data reference index and 16 more bytes: 6
        // + 2 + 16 = 24.
        track.width = readBe16(entry.data + 24);
        track.height = readBe16(entry.data + 26);
        Box avcC;
        const int found = findChild(entry, fourcc("avcC"), avcC, kVisualEntryHeader);
        if (found < 0) return found;
        if (found == 1) {
            track.avcC = avcC;
            track.hasAvcC = true;
        }
    }
    return 0;
}

int readStbl(const Box& stbl, Track& track) {
    // Notes where the sample tables are without parsing them, so their order in the file does not
    // matter. If one of them is repeated, the first is kept.
    BoxCursor cursor(stbl);
    Box box;
    int rc;
    while ((rc = cursor.next(box)) == 1) {
        if (box.type == fourcc("stsd")) {
            if (int r = readStsd(box, track); r < 0) return r;
        } else if (box.type == fourcc("stts") && !track.hasStts) {
            track.stts = box;
            track.hasStts = true;
        } else if (box.type == fourcc("ctts") && !track.hasCtts) {
            track.ctts = box;
            track.hasCtts = true;
        } else if (box.type == fourcc("stsc") && !track.hasStsc) {
            track.stsc = box;
            track.hasStsc = true;
        } else if (box.type == fourcc("stsz") && !track.hasStsz) {
            track.stsz = box;
            track.hasStsz = true;
        } else if ((box.type == fourcc("stco") || box.type == fourcc("co64")) && !track.hasStco) {
            track.stco = box;
            track.hasStco = true;
            track.co64 = box.type == fourcc("co64");
        }
        // 'ctts' (composition offsets), 'stss' and the rest are not needed.
    }
    return rc;
}

// The order of reading matters: 'mdhd' before the edit list, which divides by the track's
// timescale, and 'hdlr' before 'stbl', whose sample entry is read according to the handler. A
// return of 0 means no damage was found, not that the track is complete; readMoov and expandTables
// check for what they need.
int readTrak(const Box& trak, uint32_t movieTimescale, Track& track) {
    Box mdia;
    int rc = findChild(trak, fourcc("mdia"), mdia);
    if (rc <= 0) return rc < 0 ? rc : 0;  // a track without media: skipped
    Box mdhd, hdlr, minf, stbl;
    if ((rc = findChild(mdia, fourcc("mdhd"), mdhd)) < 0) return rc;
    if (rc == 1 && (rc = readMdhd(mdhd, track)) < 0) return rc;
    if ((rc = findChild(mdia, fourcc("hdlr"), hdlr)) < 0) return rc;
    if (rc == 1) {
        if (hdlr.size < 12) return fail(kReadPastEnd, "movie hdlr shorter than its fields");
        track.handler = readBe32(hdlr.data + 8);
    }
    // Subtitle and other tracks end here, so damage in their edit list or sample tables does not
    // fail the file.
    if (track.handler != fourcc("vide") && track.handler != fourcc("soun")) return 0;
    Box edts, elst;
    if ((rc = findChild(trak, fourcc("edts"), edts)) < 0) return rc;
    if (rc == 1) {
        if ((rc = findChild(edts, fourcc("elst"), elst)) < 0) return rc;
        if (rc == 1 && (rc = readElst(elst, movieTimescale, track)) < 0) return rc;
    }
    if ((rc = findChild(mdia, fourcc("minf"), minf)) < 0) return rc;
    // A video track cut short like this has entryType 0 and makes readMoov fail; an audio track is
    // passed over.
    if (rc == 0) return 0;
    if ((rc = findChild(minf, fourcc("stbl"), stbl)) < 0) return rc;
    if (rc == 0) return 0;
    return readStbl(stbl, track);
}

// One sample of a track's tables.
struct RawSample {
    // The time is in seconds because tracks of different timescales are merged by it later. The
    // size has 64 bits because a grouped chunk adds up many samples.
    uint64_t offset;
    uint64_t size;
    double time;
};

// Expands the tables into samples, chunk by chunk. groupChunks: one sample per chunk (µ-law
// tables that count single bytes).
int expandTables(const Track& track, size_t fileLength, bool groupChunks, std::vector<RawSample>& out) {
    // The timescale is a divisor further down, so 0 cannot go on.
    if (!track.hasStts || !track.hasStsc || !track.hasStsz || !track.hasStco || track.timescale == 0)
        return fail(kReadBadSampleTable, "movie track without its sample tables");
    const Box& stsz = track.stsz;
    if (stsz.size < 12) return fail(kReadPastEnd, "movie stsz shorter than its fields");
    const uint32_t fixedSize = readBe32(stsz.data + 4);
    const uint32_t count = readBe32(stsz.data + 8);
    // With no common size, each sample has a 4-byte entry after the 12 bytes of fixed fields.
    // Either this test or the next one bounds count, and with it the memory reserved below.
    if (fixedSize == 0 && count > (stsz.size - 12) / 4)
        return fail(kReadPastEnd, "movie stsz count past its box");
    // Samples of a fixed size lie in the file: no more of them than it holds.
    if (fixedSize != 0 && count > fileLength / fixedSize)
        return fail(kReadPastEnd, "movie stsz samples past the file");

    const Box& stts = track.stts;
    if (stts.size < 8) return fail(kReadPastEnd, "movie stts shorter than its fields");
    const uint32_t sttsCount = readBe32(stts.data + 4);
    // 8 bytes of fixed fields, then 8 per run: a sample count and a duration.
    if (sttsCount > (stts.size - 8) / 8) return fail(kReadPastEnd, "movie stts count past its box");

    const Box& stco = track.stco;
    const size_t offsetBytes = track.co64 ? 8 : 4;
    if (stco.size < 8) return fail(kReadPastEnd, "movie chunk offsets shorter than their fields");
    const uint32_t chunkCount = readBe32(stco.data + 4);
    if (chunkCount > (stco.size - 8) / offsetBytes)
        return fail(kReadPastEnd, "movie chunk count past its box");

    const Box& stsc = track.stsc;
    if (stsc.size < 8) return fail(kReadPastEnd, "movie stsc shorter than its fields");
    const uint32_t runCount = readBe32(stsc.data + 4);
    if (runCount > (stsc.size - 8) / 12) return fail(kReadPastEnd, "movie stsc count past its box");
    // The chunk loop reads run 0 without asking whether it exists. With no samples at all that
    // loop does not start, so an empty 'stsc' is accepted then.
    if (runCount == 0 && count > 0) return fail(kReadBadSampleTable, "movie stsc without runs");
    for (uint32_t i = 0; i < runCount; ++i) {
        const uint32_t first = readBe32(stsc.data + 8 + size_t{i} * 12);
        const uint32_t previous = i == 0 ? 0 : readBe32(stsc.data + 8 + size_t{i - 1} * 12);
        // Runs that start at chunk 1 and rise let the chunk loop get by with a single index that
        // moves forward.
        if (first == 0 || first <= previous || (i == 0 && first != 1))
            return fail(kReadBadSampleTable, "movie stsc runs do not rise from chunk 1");
    }

    out.clear();
    out.reserve(groupChunks ? std::min<uint32_t>(chunkCount, count) : count);
    uint32_t sample = 0;
    uint32_t sttsIndex = 0;
    uint32_t sttsLeft = 0;
    uint32_t delta = 0;
    uint64_t decodeTime = 0;
    // The next sample's decode time, from the time-to-sample runs.
    auto nextTime = [&](uint64_t& t) -> bool {
        // A loop and not an if, since a run may have a sample count of 0 and has to be stepped
        // over.
        while (sttsLeft == 0) {
            if (sttsIndex >= sttsCount) return false;
            sttsLeft = readBe32(stts.data + 8 + size_t{sttsIndex} * 8);
            delta = readBe32(stts.data + 12 + size_t{sttsIndex} * 8);
            ++sttsIndex;
        }
        --sttsLeft;
        // The time is taken before delta is added, so the first sample starts at 0.
        t = decodeTime;
        decodeTime += delta;
        return true;
    };
    // The next sample's composition offset (B-frames), from its runs; 0 past them or without any.
    // Signed, as version 1 has it and as version 0 offsets are in practice read.
    const uint32_t cttsCount = track.hasCtts && track.ctts.size >= 8
                                   ? std::min<uint32_t>(readBe32(track.ctts.data + 4),
                                                        static_cast<uint32_t>((track.ctts.size - 8) / 8))
                                   : 0;
    uint32_t cttsIndex = 0;
    uint32_t cttsLeft = 0;
    int32_t offsetNow = 0;
    // Must be called exactly once per sample, or later offsets slip to the wrong samples. A 'ctts'
    // that claims more runs than its box holds is cut to those that fit and does not fail the
    // file, unlike the tables above.
    auto nextOffset = [&]() -> int32_t {
        while (cttsLeft == 0) {
            if (cttsIndex >= cttsCount) return 0;
            cttsLeft = readBe32(track.ctts.data + 8 + size_t{cttsIndex} * 8);
            offsetNow = static_cast<int32_t>(readBe32(track.ctts.data + 12 + size_t{cttsIndex} * 8));
            ++cttsIndex;
        }
        --cttsLeft;
        return offsetNow;
    };
    uint32_t run = 0;
    // Ends when the samples run out, so surplus chunks at the end are ignored; too few chunks are
    // caught after the loop.
    for (uint32_t chunk = 1; chunk <= chunkCount && sample < count; ++chunk) {
        while (run + 1 < runCount && readBe32(stsc.data + 8 + size_t{run + 1} * 12) <= chunk) ++run;
        // A run holds until the first chunk of the next one. With runs (1, 2) and (3, 1), chunks 1
        // and 2 have two samples each and those from 3 on have one.
        const uint32_t perChunk = readBe32(stsc.data + 12 + size_t{run} * 12);
        const uint8_t* o = stco.data + 8 + size_t{chunk - 1} * offsetBytes;
        uint64_t offset = track.co64 ? readBe64(o) : readBe32(o);
        RawSample grouped{offset, 0, 0.0};
        for (uint32_t j = 0; j < perChunk && sample < count; ++j, ++sample) {
            const uint64_t size = fixedSize != 0 ? fixedSize : readBe32(stsz.data + 12 + size_t{sample} * 4);
            uint64_t t = 0;
            if (!nextTime(t)) return fail(kReadBadSampleTable, "movie stts covers fewer samples than stsz");
            // Two steps, because offset + size could wrap for a 64-bit offset from 'co64'.
            // splitNalUnits reads from these places without checking them against the file again.
            if (offset > fileLength || size > fileLength - offset)
                return fail(kReadPastEnd, "movie sample past the end of the file");
            // With a decode time of 3600, an offset of 10800, a timescale of 90000 and a shift of
            // -0.04 this is 14400 / 90000 - 0.04 = 0.12 s.
            const double seconds =
                (static_cast<double>(t) + nextOffset()) / track.timescale + track.shiftSeconds;
            // A chunk of 160 one-byte samples becomes one entry of 160 bytes with the time of its
            // first byte. nextTime and nextOffset have still run for each of them, which keeps the
            // run counters in step.
            if (groupChunks) {
                if (j == 0) grouped.time = seconds;
                grouped.size += size;
            } else {
                out.push_back(RawSample{offset, size, seconds});
            }
            // Samples of a chunk lie back to back; the table gives the place of the first alone.
            offset += size;
        }
        // A chunk that received no bytes gives no entry.
        if (groupChunks && grouped.size > 0) out.push_back(grouped);
    }
    if (sample < count) return fail(kReadBadSampleTable, "movie chunks hold fewer samples than stsz");
    return 0;
}

// The NAL units of H.264 samples as entries; parameter sets left out.
int splitNalUnits(const std::vector<RawSample>& raw, const uint8_t* bytes, size_t lengthSize,
                  std::vector<MovieSample>& out) {
    // A sample is a row of units, each behind its big-endian length. One of 1036 bytes with an SPS
    // of 20, a PPS of 4 and a slice of 1000, all with 4-byte lengths, gives a single entry: 1000
    // bytes at the sample's offset + 36. The entries of one sample share its time.
    for (const RawSample& s : raw) {
        const uint8_t* p = bytes + s.offset;
        uint64_t pos = 0;
        while (pos < s.size) {
            if (s.size - pos < lengthSize) return fail(kReadPastEnd, "movie NAL length past its sample");
            uint64_t length = 0;
            for (size_t i = 0; i < lengthSize; ++i) length = (length << 8) | p[pos + i];
            pos += lengthSize;
            // pos is not past s.size here, so the subtraction does not wrap; it is also what keeps
            // pos within the sample after length is added below.
            if (length > s.size - pos) return fail(kReadPastEnd, "movie NAL unit past its sample");
            // A unit of length 0 has no header byte to read a type from and is stepped over.
            if (length > 0) {
                const int type = p[pos] & 0x1F;
                // Types 7 and 8 are the SPS and the PPS; readMoov takes the parameter sets from
                // 'avcC' instead.
                if (type != 7 && type != 8)
                    out.push_back(MovieSample{s.offset + pos, static_cast<uint32_t>(length), s.time, false});
            }
            pos += length;
        }
    }
    return 0;
}

bool readAt(int fd, uint8_t* out, size_t n, uint64_t offset);

// As splitNalUnits, reading the units' lengths and heads from an open file: one read of a few
// dozen bytes where a unit starts, none for a unit whose length and head that read already holds.
int splitNalUnitsFromFile(const std::vector<RawSample>& raw, int fd, size_t lengthSize,
                          std::vector<MovieSample>& out, std::vector<EntryHead>& heads) {
    // Has to be at least lengthSize + kEntryHeadBytes, so that a fresh read covers all that is
    // wanted for one unit.
    constexpr size_t kRead = 64;
    uint8_t buffer[kRead];
    for (const RawSample& s : raw) {
        uint64_t bufferAt = 0;  // from the sample's start
        // Nothing held yet, so the first unit of each sample causes a read; bytes are not carried
        // over from the sample before.
        size_t held = 0;
        uint64_t pos = 0;
        while (pos < s.size) {
            if (s.size - pos < lengthSize) return fail(kReadPastEnd, "movie NAL length past its sample");
            const size_t wanted =
                static_cast<size_t>(std::min<uint64_t>(s.size - pos, lengthSize + kEntryHeadBytes));
            // Reads again only if the buffer does not cover this unit's length and head. Several
            // small units in a row can be served by one read, while a large one moves pos out of
            // the buffer.
            if (pos < bufferAt || pos + wanted > bufferAt + held) {
                // Limited to the rest of the sample, so that a sample at the end of the file does
                // not ask for bytes beyond it.
                held = static_cast<size_t>(std::min<uint64_t>(s.size - pos, kRead));
                bufferAt = pos;
                if (!readAt(fd, buffer, held, s.offset + pos))
                    return fail(kReadPastEnd, "movie NAL unit could not be read");
            }
            const uint8_t* p = buffer + (pos - bufferAt);
            uint64_t length = 0;
            for (size_t i = 0; i < lengthSize; ++i) length = (length << 8) | p[i];
            pos += lengthSize;
            if (length > s.size - pos) return fail(kReadPastEnd, "movie NAL unit past its sample");
            if (length > 0) {
                // pos has moved past the length but p has not, so the unit starts at p +
                // lengthSize.
                const int type = p[lengthSize] & 0x1F;
                if (type != 7 && type != 8) {
                    out.push_back(MovieSample{s.offset + pos, static_cast<uint32_t>(length), s.time, false});
                    EntryHead head;
                    head.size = static_cast<uint8_t>(std::min<uint64_t>(length, kEntryHeadBytes));
                    std::memcpy(head.bytes.data(), p + lengthSize, head.size);
                    // Pushed together with the entry above: heads[i] belongs to out[i], and the
                    // merge in readMoov depends on that.
                    heads.push_back(head);
                }
            }
            pos += length;
        }
    }
    return 0;
}

// The index of the movie whose 'moov' box is given, in a file of length bytes. bytes: the whole
// file, whose H.264 samples are split into their NAL units; null: one entry per sample, unless
// heads is given: then they are split reading the file fd, and heads gets every entry's head.
int readMoov(const Box& moov, const uint8_t* bytes, size_t length, std::vector<MovieSample>& samples,
             MediaTypePtr& mediaType, int fd = -1, std::vector<EntryHead>* heads = nullptr) {
    int rc;
    Box box;
    uint32_t movieTimescale = 0;
    Box mvhd, mvex;
    if ((rc = findChild(moov, fourcc("mvex"), mvex)) < 0) return rc;
    // 'mvex' announces samples kept in fragments, which the tables in this 'moov' would not list.
    if (rc == 1) return fail(kReadUnsupported, "fragmented movies are not read");
    if ((rc = findChild(moov, fourcc("mvhd"), mvhd)) < 0) return rc;
    if (rc == 1) {
        uint8_t version = 0;
        if ((rc = readFullBoxVersion(mvhd, 4, version)) < 0) return rc;
        const size_t at = version == 1 ? 20 : 12;
        if (mvhd.size < at + 4) return fail(kReadPastEnd, "movie mvhd shorter than its fields");
        // Without an 'mvhd' it stays 0, and readElst then counts empty edits as no time.
        movieTimescale = readBe32(mvhd.data + at);
    }

    Track video, audio;
    bool haveVideo = false, haveAudio = false;
    BoxCursor tracks(moov);
    while ((rc = tracks.next(box)) == 1) {
        if (box.type != fourcc("trak")) continue;
        // A new one for each 'trak', so that no flag or table of the track before carries over.
        Track track;
        if (int r = readTrak(box, movieTimescale, track); r < 0) return r;
        // The first video track is used whatever its sample entry, and it fails further down if
        // that is not supported. An audio track of another format does not take the place, so a
        // later one that can be read still does.
        if (track.handler == fourcc("vide") && !haveVideo) {
            video = track;
            haveVideo = true;
        } else if (track.handler == fourcc("soun") && !haveAudio &&
                   (track.entryType == fourcc("ulaw") || track.entryType == fourcc("mp4a"))) {
            audio = track;
            haveAudio = true;
        }
    }
    if (rc < 0) return rc;
    if (!haveVideo) return fail(kReadNoVideo, "movie without a video track");

    MediaTypePtr type;
    // Stays 0 for JPEG, which sends the samples down the branch that does not split them.
    size_t lengthSize = 0;
    if (video.entryType == fourcc("avc1")) {
        if (!video.hasAvcC || video.avcC.size < 7)
            return fail(kReadUnsupported, "movie avc1 entry without avcC");
        // The low two bits hold the size minus one: 0xFF gives 4. The value 2 would mean 3 bytes,
        // refused on the next line.
        lengthSize = (video.avcC.data[4] & 0x03) + 1;
        if (lengthSize == 3) return fail(kReadUnsupported, "movie avcC with 3-byte NAL lengths");
        type = MediaType::fromH264Extradata(video.avcC.data, video.avcC.size, video.width, video.height);
        if (!type) return fail(kReadUnsupported, "movie avcC without usable parameter sets");
    } else if (video.entryType == fourcc("jpeg") || video.entryType == fourcc("mjpa")) {
        type = MediaType::createRaw(video.width, video.height);
    } else {
        return fail(kReadUnsupported, "movie video sample entry not read");
    }

    // Used for video first and then again for audio; expandTables empties it before filling it.
    std::vector<RawSample> raw;
    if ((rc = expandTables(video, length, false, raw)) < 0) return rc;
    std::vector<MovieSample> videoEntries;
    std::vector<EntryHead> videoHeads;
    if (lengthSize > 0 && bytes != nullptr) {
        if ((rc = splitNalUnits(raw, bytes, lengthSize, videoEntries)) < 0) return rc;
    } else if (lengthSize > 0 && heads != nullptr) {
        if ((rc = splitNalUnitsFromFile(raw, fd, lengthSize, videoEntries, videoHeads)) < 0) return rc;
    } else {
        videoEntries.reserve(raw.size());
        for (const RawSample& s : raw) {
            if (s.size > std::numeric_limits<uint32_t>::max())
                return fail(kReadPastEnd, "movie picture too large");
            // Samples without bytes are dropped, so an entry always has a size above 0.
            if (s.size > 0)
                videoEntries.push_back(MovieSample{s.offset, static_cast<uint32_t>(s.size), s.time, false});
        }
    }
    std::vector<MovieSample> audioEntries;
    if (haveAudio) {
        // A µ-law track with one common size counts tiny samples, and an entry for each would be a
        // flood, so its chunks become the entries. With a size per sample, as writeChunkTables
        // writes them, the blocks are kept as they are.
        const bool group = audio.entryType == fourcc("ulaw") && audio.hasStsz && audio.stsz.size >= 12 &&
                           readBe32(audio.stsz.data + 4) != 0;
        if ((rc = expandTables(audio, length, group, raw)) < 0) return rc;
        audioEntries.reserve(raw.size());
        for (const RawSample& s : raw) {
            if (s.size > std::numeric_limits<uint32_t>::max())
                return fail(kReadPastEnd, "movie audio block too large");
            if (s.size > 0)
                audioEntries.push_back(MovieSample{s.offset, static_cast<uint32_t>(s.size), s.time, true});
        }
    }
    std::vector<MovieSample> all;
    all.reserve(videoEntries.size() + audioEntries.size());
    if (heads == nullptr) {
        std::merge(videoEntries.begin(), videoEntries.end(), audioEntries.begin(), audioEntries.end(),
                   std::back_inserter(all),
                   [](const MovieSample& a, const MovieSample& b) { return a.time < b.time; });
    } else {
        // The same merge, the heads going along (audio and JPEG entries have empty ones).
        videoHeads.resize(videoEntries.size());
        std::vector<EntryHead> allHeads;
        allHeads.reserve(all.capacity());
        size_t v = 0, a = 0;
        // Each track keeps its own order. Audio goes ahead only if it is strictly earlier, so at
        // equal times video comes first, as std::merge does with its first range.
        while (v < videoEntries.size() || a < audioEntries.size()) {
            if (a < audioEntries.size() &&
                (v == videoEntries.size() || audioEntries[a].time < videoEntries[v].time)) {
                all.push_back(audioEntries[a++]);
                allHeads.emplace_back();
            } else {
                all.push_back(videoEntries[v]);
                allHeads.push_back(videoHeads[v++]);
            }
        }
        *heads = std::move(allHeads);
    }
    // The outputs are assigned at the very end, so a call that fails leaves the caller's samples,
    // media type and heads as they were.
    samples = std::move(all);
    mediaType = type;
    return 0;
}

int readMovie(const uint8_t* bytes, size_t length, std::vector<MovieSample>& samples,
              MediaTypePtr& mediaType) {
    // The walk goes on to the end of the file after 'moov' has been found: a 'moof' behind it is
    // refused, and a last box that is cut off is an error. 'moov' may come before or after the
    // media data.
    BoxCursor top(bytes, length, true);
    Box box, moov;
    bool haveMoov = false;
    int rc;
    while ((rc = top.next(box)) == 1) {
        if (box.type == fourcc("moof")) return fail(kReadUnsupported, "fragmented movies are not read");
        if (box.type == fourcc("moov") && !haveMoov) {
            moov = box;
            haveMoov = true;
        }
    }
    if (rc < 0) return rc;
    if (!haveMoov) return fail(kReadNoMovie, "movie without a moov box");
    return readMoov(moov, bytes, length, samples, mediaType);
}

// Repeats pread until n bytes are there, as one call may return fewer. An interrupted call is
// tried again; an error or the end of the file gives false, with out perhaps partly filled. The
// descriptor's own position is neither used nor moved.
bool readAt(int fd, uint8_t* out, size_t n, uint64_t offset) {
    while (n > 0) {
        const ssize_t got = ::pread(fd, out, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        n -= static_cast<size_t>(got);
        offset += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

int readMovieFile(const uint8_t* bytes, size_t length, std::vector<MovieSample>& samples,
                  MediaTypePtr& mediaType) {
    // Null with length 0 goes on as an empty file and ends with the same code, for want of a
    // 'moov'.
    if (bytes == nullptr && length > 0) return fail(kReadNoMovie, "movie without bytes");
    return readMovie(bytes, length, samples, mediaType);
}

namespace {

// The index of an open movie file of length bytes, as readMovieIndex and readMovieUnits give it.
int readIndexOf(int fd, uint64_t length, std::vector<MovieSample>& samples, MediaTypePtr& mediaType,
                std::vector<EntryHead>* heads) {
    // The top level, box header by box header, as the walk over bytes in memory does it.
    uint64_t at = 0, moovAt = 0, moovBytes = 0;
    bool haveMoov = false;
    // at cannot pass length, because each size is checked against the rest before it is added.
    // Fewer than 8 bytes left over are ignored, as BoxCursor does at the top level.
    while (length - at >= 8) {
        uint8_t h[16];
        if (!readAt(fd, h, 8, at)) return fail(kReadPastEnd, "movie box header could not be read");
        uint64_t size = readBe32(h);
        uint64_t header = 8;
        if (size == 1) {
            if (length - at < 16 || !readAt(fd, h + 8, 8, at + 8))
                return fail(kReadPastEnd, "movie box 64-bit size past the end");
            size = readBe64(h + 8);
            header = 16;
        } else if (size == 0) {
            size = length - at;
        }
        // Besides keeping the box within the file, this makes at grow by 8 or more on each round,
        // so the loop ends.
        if (size < header || size > length - at)
            return fail(kReadPastEnd, "movie box runs past the end of the file");
        const uint32_t type = readBe32(h + 4);
        if (type == fourcc("moof")) return fail(kReadUnsupported, "fragmented movies are not read");
        if (type == fourcc("moov") && !haveMoov) {
            moovAt = at + header;
            moovBytes = size - header;
            haveMoov = true;
        }
        at += size;
    }
    if (!haveMoov) return fail(kReadNoMovie, "movie without a moov box");
    // Checked before the buffer is allocated, since the size comes from the file.
    if (moovBytes > kMaxMovieIndexBytes) return fail(kReadUnsupported, "movie index too large to read");
    std::vector<uint8_t> moov(static_cast<size_t>(moovBytes));
    if (!readAt(fd, moov.data(), moov.size(), moovAt))
        return fail(kReadPastEnd, "movie index could not be read");
    // Matters where size_t has 32 bits and the cast of length below would cut it.
    if (length > std::numeric_limits<size_t>::max()) return fail(kReadUnsupported, "movie file too large");
    // Points into the vector above, as do the boxes readMoov finds inside it, so moov has to live
    // until that call returns.
    const Box box{fourcc("moov"), moov.data(), moov.size()};
    return readMoov(box, nullptr, static_cast<size_t>(length), samples, mediaType, fd, heads);
}

}  // namespace

int readMovieIndex(const std::string& path, std::vector<MovieSample>& samples, MediaTypePtr& mediaType,
                   uint64_t& fileSize) {
    Util::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // For a pipe, a device or a directory st_size does not tell how many bytes can be read, and
    // the walk depends on that length, so only regular files go on.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        logErrorString(__FILE__, __LINE__, "movie file could not be opened", path.c_str());
        return kReadNoMovie;
    }
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    // No heads are asked for, so an H.264 sample stays one entry with its units and their lengths
    // inside. readMovieUnits is the call that splits them.
    if (int rc = readIndexOf(fd.get(), length, samples, mediaType, nullptr); rc < 0) return rc;
    fileSize = length;
    return 0;
}

int readMovieUnits(int fd, uint64_t length, std::vector<MovieSample>& samples, std::vector<EntryHead>& heads,
                   MediaTypePtr& mediaType) {
    // Filled first and handed over on success, so the three outputs change together or not at all.
    // fd stays open and remains the caller's.
    std::vector<MovieSample> entries;
    std::vector<EntryHead> entryHeads;
    MediaTypePtr type;
    if (int rc = readIndexOf(fd, length, entries, type, &entryHeads); rc < 0) return rc;
    samples = std::move(entries);
    heads = std::move(entryHeads);
    mediaType = type;
    return 0;
}

AutoVideoSample createSampleFromEntry(const MovieSample& entry, const MediaTypePtr& mediaType,
                                      const uint8_t* bytes, size_t length) {
    // An entry without bytes in range gives an empty sample. The size is compared with what is
    // left after offset, as a sum of the two could wrap.
    if (bytes == nullptr || entry.size == 0 || entry.offset > length || entry.size > length - entry.offset)
        return AutoVideoSample();
    const uint8_t* p = bytes + entry.offset;
    // The bytes are copied into a vector of their own, so the audio sample does not refer to the
    // file's buffer.
    if (entry.isAudio) return VideoSample::create(stAudio, 0, 0, std::vector<uint8_t>(p, p + entry.size));
    if (mediaType && mediaType->getIsH264()) return createH264Sample(p, entry.size, mediaType);
    // Whatever is not audio and has no H.264 media type ends up here, a null mediaType included.
    return createJpegSampleFromBuffer(p, entry.size);
}

}  // namespace QNLib::QuickTime
