// The streaming segment writer, the index file beside it, and the finishing of cut segments.
//
// "<name>.part": 'ftyp', an 'mdat' header with a 64-bit size (written as 0, patched at close), the
// samples in the order they are complete, then 'moov'. "<name>.part.idx" (little-endian, only this
// system reads it): a header (magic "QNSX", version, sizes, START, the video kind, size and
// parameter sets, a CRC-32), then one 32-byte record per QuickTime sample (offset, time in the
// track's timescale, size, kind, CRC-32 of those, a picture's composition offset), appended after
// the sample's bytes. The records are in the order of the bytes, each starting where the one
// before it ended, so a record whose bytes are wholly in the ".part" vouches for everything
// before it. The texts of a text track follow
// the last sample at close, one run of bytes that no record names.
#include "QNLib/QuickTime/SegmentFileWriter.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "QNLib/QuickTime/MovieBoxWriter.h"
#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/QuickTime/SampleSequencer.h"
#include "QNLib/Util/Log.h"

namespace QNLib::QuickTime {

namespace {

constexpr char kIndexMagic[4] = {'Q', 'N', 'S', 'X'};
constexpr uint32_t kIndexVersion = 1;
constexpr size_t kIndexFixedHeader = 48;  // up to the parameter sets
constexpr size_t kRecordBytes = 32;
constexpr uint64_t kDataStart = kFtypBytes + kLargeMdatHeaderBytes;
// How far ahead of what a segment needs its disk blocks are allocated: one call a few seconds.
constexpr uint64_t kRoomStep = 1024 * 1024;
// Written data is handed to the disk in steps of this size as it comes, so that a flush (the
// periodic one, the one at close) finds little left to write when a burst of samples arrives.
constexpr uint64_t kWriteBackStep = 4 * 1024 * 1024;
// Files larger than this are not indexes of ours (a 4 GiB segment has far fewer records).
constexpr off_t kMaxIndexBytes = 256 << 20;
// The samples of a track are grouped into chunks of about this long. Audio waits in memory for
// the end of the video's chunk (or until kMaxPendingAudio seconds or bytes of it have come), so
// that the pictures of a chunk follow each other in the file; a crash loses no more of it than
// that.
constexpr double kChunkSeconds = 1.0;
constexpr int64_t kMaxPendingAudioUnits = 2 * kAudioTimescale;
constexpr uint64_t kMaxPendingAudioBytes = 64 * 1024;

enum RecordKind : uint32_t { kRecordVideo = 1, kRecordVideoKey = 2, kRecordAudio = 3 };
enum IndexVideoKind : uint32_t { kIndexH264 = 1, kIndexJpeg = 2 };

void putLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void putLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
uint64_t le64(const uint8_t* p) {
    return uint64_t{le32(p)} | (uint64_t{le32(p + 4)} << 32);
}
uint32_t crcOf(const uint8_t* p, size_t n) {
    return static_cast<uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}
void putBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}
void putBe64(uint8_t* p, uint64_t v) {
    putBe32(p, static_cast<uint32_t>(v >> 32));
    putBe32(p + 4, static_cast<uint32_t>(v));
}

int ioFailure(const char* what, const std::string& path) {
    const int err = errno;
    logErrorString(__FILE__, __LINE__, std::string(what) + " (" + std::strerror(err) + ")", path.c_str());
    return kSegmentIoError;
}

// Writes all of the buffers at offset; false on an error or a short write that makes no progress.
bool writeAllAt(int fd, iovec* iov, int count, uint64_t offset) {
    while (count > 0) {
        const ssize_t n = pwritev(fd, iov, count, static_cast<off_t>(offset));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        offset += static_cast<uint64_t>(n);
        size_t done = static_cast<size_t>(n);
        while (count > 0 && done >= iov->iov_len) {
            done -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<uint8_t*>(iov->iov_base) + done;
            iov->iov_len -= done;
        }
    }
    return true;
}

bool writeAllAt(int fd, const uint8_t* data, size_t size, uint64_t offset) {
    iovec iov{const_cast<uint8_t*>(data), size};
    return writeAllAt(fd, &iov, 1, offset);
}

bool readAllAt(int fd, uint8_t* data, size_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<size_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}

struct FileCloser {
    int fd = -1;
    ~FileCloser() {
        if (fd >= 0) ::close(fd);
    }
};

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::mutex hooksMutex;
SegmentFileTestHooks hooks;

SegmentFileTestHooks currentHooks() {
    std::lock_guard<std::mutex> lock(hooksMutex);
    return hooks;
}

// The folder's entry of a renamed file reaches the disk only with the folder itself: 0, or
// kSegmentNotDurable when the folder could not be flushed. A file system that cannot flush a
// folder at all (EINVAL, ENOTSUP) leaves nothing more to do; that is logged once.
int syncFolder(const std::string& path) {
    const std::string folder = folderOf(path);
    FileCloser dir{::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (dir.fd < 0) {
        ioFailure("could not open the segment folder to flush it", folder);
        return kSegmentNotDurable;
    }
    int err = 0;
    if (const SegmentFileTestHooks h = currentHooks(); h.folderSync)
        err = h.folderSync(folder);
    else if (::fsync(dir.fd) != 0)
        err = errno;
    if (err == 0) return 0;
    errno = err;
    if (err == EINVAL || err == ENOTSUP || err == EOPNOTSUPP) {
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true))
            ioFailure("segment folders cannot be flushed on this file system", folder);
        return 0;
    }
    ioFailure("could not flush the segment folder", folder);
    return kSegmentNotDurable;
}

int renameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno == EEXIST) {
        logError(__FILE__, __LINE__, "segment name already taken", to.c_str());
        return kSegmentNameTaken;
    }
    if (errno != EINVAL && errno != ENOSYS) return ioFailure("could not rename the segment", to);
    // Some removable and network file systems refuse the flag: check, then rename. Nothing else
    // writes into a camera's day folder, so the name cannot be taken in between.
    struct stat st;
    if (::lstat(to.c_str(), &st) == 0) {
        logError(__FILE__, __LINE__, "segment name already taken", to.c_str());
        return kSegmentNameTaken;
    }
    if (errno != ENOENT) return ioFailure("could not check the segment name", to);
    if (::rename(from.c_str(), to.c_str()) != 0) return ioFailure("could not rename the segment", to);
    return 0;
}

MovieDescription describe(uint64_t startTicks, const VideoFormat& video, bool hasSubtitles = false) {
    MovieDescription movie;
    movie.startTicks = startTicks;
    movie.video = video;
    movie.hasSubtitles = hasSubtitles;
    movie.chunkSeconds = kChunkSeconds;
    return movie;
}

// Cuts the ".part" to dataEnd, appends 'moov', patches 'mdat' and flushes. 0 with the file's size.
int completePart(int fd, const std::string& partPath, uint64_t dataEnd, const MovieDescription& movie,
                 const TrackTableSet& tables, uint64_t& fileSize) {
    const uint64_t moovBytes = moovSize(movie, statsOfTables(movie, tables));
    if (dataEnd + moovBytes > kMaxFileBytes) {
        logError(__FILE__, __LINE__, "segment would reach 4 GiB", partPath.c_str());
        return kSegmentTooLarge;
    }
    std::vector<uint8_t> moov(static_cast<size_t>(moovBytes));
    if (writeMoov(movie, tables, moov.data(), moov.size()) != moov.size()) {
        logError(__FILE__, __LINE__, "segment header not written as sized", partPath.c_str());
        return kSegmentIoError;
    }
    // The header goes into the room kept ahead of the data before the file is cut to its end:
    // cutting first would give that room back to a disk that may be full by now.
    if (!writeAllAt(fd, moov.data(), moov.size(), dataEnd))
        return ioFailure("could not write the segment header", partPath);
    if (::ftruncate(fd, static_cast<off_t>(dataEnd + moovBytes)) != 0)
        return ioFailure("could not cut the segment", partPath);
    uint8_t size[8];
    putBe64(size, dataEnd - kFtypBytes);
    if (!writeAllAt(fd, size, sizeof(size), kFtypBytes + 8))
        return ioFailure("could not patch the segment data size", partPath);
    if (::fdatasync(fd) != 0) return ioFailure("could not flush the segment", partPath);
    fileSize = dataEnd + moovBytes;
    return 0;
}

// The index header for a file of this START and video.
std::vector<uint8_t> indexHeader(uint64_t startTicks, const VideoFormat& video) {
    std::vector<uint8_t> sps, pps;
    if (video.kind == VideoKind::H264) {
        sps = video.mediaType->getH264()->sprop1;
        pps = video.mediaType->getH264()->sprop2;
    }
    std::vector<uint8_t> h(kIndexFixedHeader + sps.size() + pps.size() + 4);
    std::memcpy(h.data(), kIndexMagic, 4);
    putLe32(&h[4], kIndexVersion);
    putLe32(&h[8], static_cast<uint32_t>(h.size()));
    putLe32(&h[12], kRecordBytes);
    putLe64(&h[16], startTicks);
    putLe32(&h[24], video.kind == VideoKind::H264 ? kIndexH264 : kIndexJpeg);
    putLe32(&h[28], static_cast<uint32_t>(video.width));
    putLe32(&h[32], static_cast<uint32_t>(video.height));
    putLe32(&h[36], static_cast<uint32_t>(sps.size()));
    putLe32(&h[40], static_cast<uint32_t>(pps.size()));
    putLe32(&h[44], 0);
    std::copy(sps.begin(), sps.end(), h.begin() + kIndexFixedHeader);
    std::copy(pps.begin(), pps.end(), h.begin() + kIndexFixedHeader + static_cast<long>(sps.size()));
    putLe32(&h[h.size() - 4], crcOf(h.data(), h.size() - 4));
    return h;
}

void encodeRecord(uint8_t* r, const TableEntry& e, uint32_t kind) {
    putLe64(r, e.offset);
    putLe64(r + 8, static_cast<uint64_t>(e.time));
    putLe32(r + 16, e.size);
    putLe32(r + 20, kind);
    putLe32(r + 24, crcOf(r, 24));
    putLe32(r + 28, static_cast<uint32_t>(e.composition));
}

// The 'ftyp' and the 'mdat' header that open every ".part".
void partHead(uint8_t* out) {
    writeFtyp(out);
    putBe32(out + kFtypBytes, 1);  // the 64-bit size follows
    std::memcpy(out + kFtypBytes + 4, "mdat", 4);
    putBe64(out + kFtypBytes + 8, 0);
}

}  // namespace

std::string segmentPartPath(const std::string& finalPath) {
    return finalPath + ".part";
}
std::string segmentIndexPath(const std::string& finalPath) {
    return finalPath + ".part.idx";
}

struct SegmentFileWriter::Impl {
    explicit Impl(const SegmentWriterSettings& s) : settings(s) {}

    // The sequencer's sink.
    void openAccessUnit(int64_t t, uint32_t prefixBytes, uint32_t textBytes) {
        units.clear();
        pictureTextBytes = textBytes;
        picture = TableEntry{0, t, 0, false};
        pictureBytes = prefixBytes;
        withParameterSets = prefixBytes > 0;
        dropped = false;
    }
    void addUnit(const VideoSample& sample, uint32_t lengthBytes, bool key) {
        if (dropped) return;
        units.emplace_back(const_cast<VideoSample*>(&sample));
        pictureBytes += lengthBytes + static_cast<uint64_t>(sample.getSize());
        picture.sync = picture.sync || key;
    }
    void closeAccessUnit() {
        if (dropped) return;
        writePicture();
        units.clear();
    }
    void addAudio(const VideoSample& sample, int64_t t) {
        if (result != 0) return;
        if (!pendingAudio.empty() &&
            (t - pendingAudio.front().time >= kMaxPendingAudioUnits ||
             pendingAudioBytes + static_cast<uint64_t>(sample.getSize()) > kMaxPendingAudioBytes))
            writePendingAudio();
        pendingAudio.push_back(PendingAudio{AutoVideoSample(const_cast<VideoSample*>(&sample)), t});
        pendingAudioBytes += static_cast<uint64_t>(sample.getSize());
    }

    // The audio held back, as one run of bytes.
    void writePendingAudio() {
        for (const PendingAudio& a : pendingAudio) {
            iovec iov{const_cast<uint8_t*>(a.sample->getData()), static_cast<size_t>(a.sample->getSize())};
            appendSample(kAudioTrack, &iov, 1,
                         TableEntry{0, a.time, static_cast<uint32_t>(a.sample->getSize()), true});
        }
        pendingAudio.clear();
        pendingAudioBytes = 0;
    }

    void writePicture() {
        if (units.empty() && !withParameterSets) return;
        const bool h264 = sequencer->format().kind == VideoKind::H264;
        std::vector<iovec> iov;
        lengths.assign((units.size() + 2) * 4, 0);
        iov.reserve(units.size() * 2 + 4);
        size_t nextLength = 0;
        auto addUnitBytes = [&](const uint8_t* data, size_t size) {
            if (h264) {
                putBe32(&lengths[nextLength], static_cast<uint32_t>(size));
                iov.push_back(iovec{&lengths[nextLength], 4});
                nextLength += 4;
            }
            iov.push_back(iovec{const_cast<uint8_t*>(data), size});
        };
        if (withParameterSets) {
            const H264MediaType& h = *sequencer->format().mediaType->getH264();
            addUnitBytes(h.sprop1.data(), h.sprop1.size());
            addUnitBytes(h.sprop2.data(), h.sprop2.size());
        }
        for (const AutoVideoSample& u : units) addUnitBytes(u->getData(), static_cast<size_t>(u->getSize()));
        if (pictureBytes > 0xFFFFFFFFull) {
            fail(kSegmentTooLarge, "segment picture too large");
            return;
        }
        picture.size = static_cast<uint32_t>(pictureBytes);
        picture.time = sequencer->pictureTime();
        picture.composition = sequencer->pictureComposition();
        const size_t before = tables[kVideoTrack].size();
        // Where the chunk of pictures ends, as the tables will group it, the audio goes in.
        const bool chunkFull = before > 0 && picture.time - videoChunkStart >= videoChunkUnits();
        if (chunkFull) writePendingAudio();
        if (before == 0 || chunkFull || cursor != videoEnd) videoChunkStart = picture.time;
        appendSample(kVideoTrack, iov.data(), static_cast<int>(iov.size()), picture);
        videoEnd = cursor;
        if (subtitles && tables[kVideoTrack].size() > before) keepText();
        if (picture.sync && result == 0) syncIfDue();
    }

    // The text of the picture just written, laid out as the whole-file writer writes it (a 2-byte
    // length, then the text) at an offset within the texts, made final at close.
    void keepText() {
        const std::string& text = sequencer->subtitleText();
        assert(2 + text.size() == pictureTextBytes && "the text is the one sized when the picture opened");
        // A picture out of order shares the latest time: its text follows the one before by a unit.
        TrackTable& textTable = tables[kSubtitleTrack];
        const int64_t at =
            textTable.empty() ? picture.time : std::max(picture.time, textTable.back().time + 1);
        textTable.push_back(TableEntry{texts.size(), at, static_cast<uint32_t>(2 + text.size()), true});
        texts.push_back(static_cast<char>(text.size() >> 8));
        texts.push_back(static_cast<char>(text.size() & 0xFF));
        texts += text;
    }

    // Appends the texts after the last sample. A segment whose texts cannot be written is kept
    // without its text track: the pictures and sound already on the disk matter more.
    bool writeTexts() {
        if (!subtitles || tables[kSubtitleTrack].empty()) return false;
        const auto* data = reinterpret_cast<const uint8_t*>(texts.data());
        if (!writeAllAt(partFd, data, texts.size(), cursor)) {
            ioFailure("could not write the segment texts, kept without them", partPath);
            return false;
        }
        for (TableEntry& e : tables[kSubtitleTrack]) e.offset += cursor;
        cursor += texts.size();
        return true;
    }

    // Writes one sample's bytes and its index record; on failure both files are cut back to the
    // last complete sample and the writer takes nothing more.
    void appendSample(size_t track, iovec* iov, int count, TableEntry entry) {
        if (result != 0) return;
        if (!indexStarted && !startIndex()) return;
        // Room for the header and, with a text track, for the texts still to come at close.
        const uint64_t entries = tables[0].size() + tables[1].size() + tables[2].size() + 2;
        uint64_t moovBound = 4096 + 32 * entries + sequencer->format().parameterSetBytes();
        if (subtitles) moovBound += 1024 + texts.size() + (track == kVideoTrack ? pictureTextBytes : 0);
        if (cursor + entry.size + moovBound > kMaxFileBytes) {
            fail(kSegmentTooLarge, "segment would reach 4 GiB");
            return;
        }
        if (!keepRoom(cursor + entry.size + moovBound)) {
            result = ioFailure("no room left to go on with the segment", partPath);
            return;
        }
        entry.offset = cursor;
        if (!writeAllAt(partFd, iov, count, cursor)) {
            cutBack("could not write the segment");
            return;
        }
        uint8_t record[kRecordBytes];
        const uint32_t kind =
            track == kAudioTrack ? kRecordAudio : (entry.sync ? kRecordVideoKey : kRecordVideo);
        encodeRecord(record, entry, kind);
        if (!writeAllAt(idxFd, record, sizeof(record), indexCursor)) {
            cutBack("could not write the segment index");
            return;
        }
        indexCursor += kRecordBytes;
        cursor += entry.size;
        tables[track].push_back(entry);
        startWriteBack();
    }

    // Starts the disk's write of the data since the last step, without waiting for it; the
    // flushes still decide what is durable, so a failure here only means they do the work.
    void startWriteBack() {
        if (cursor - writeBackFrom < kWriteBackStep) return;
        ::sync_file_range(partFd, static_cast<off_t>(writeBackFrom),
                          static_cast<off_t>(cursor - writeBackFrom), SYNC_FILE_RANGE_WRITE);
        writeBackFrom = cursor;
    }

    // Keeps the disk blocks up to `end` allocated beyond the file's end (the data written so far,
    // this sample, the texts and the header), a step at a time, so that a disk that fills up
    // still lets the segment be finished. False when the disk has no room for them; a file
    // system without preallocation goes on without it.
    bool keepRoom(uint64_t end) {
        if (!preallocates || end <= keptEnd) return true;
        const uint64_t from = keptEnd;
        for (const uint64_t to : {end + kRoomStep, end}) {
            if (::fallocate(partFd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(from),
                            static_cast<off_t>(to - from)) == 0) {
                keptEnd = to;
                return true;
            }
            if (errno != ENOSPC) break;
        }
        if (errno == ENOSPC) return false;
        if (errno != EOPNOTSUPP && errno != ENOSYS)
            ioFailure("could not keep room for the segment, going on without", partPath);
        preallocates = false;
        return true;
    }

    bool startIndex() {
        const std::vector<uint8_t> header = indexHeader(startTicks, sequencer->format());
        if (!writeAllAt(idxFd, header.data(), header.size(), 0)) {
            result = ioFailure("could not write the segment index", idxPath);
            return false;
        }
        indexCursor = header.size();
        indexStarted = true;
        return true;
    }

    void cutBack(const char* what) {
        result = ioFailure(what, partPath);
        if (::ftruncate(partFd, static_cast<off_t>(cursor)) != 0)
            ioFailure("could not cut the segment back", partPath);
        if (::ftruncate(idxFd, static_cast<off_t>(indexCursor)) != 0)
            ioFailure("could not cut the segment index back", idxPath);
    }

    void fail(int code, const char* what) {
        logError(__FILE__, __LINE__, what, partPath.c_str());
        result = code;
    }

    void syncIfDue() {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastSync < std::chrono::duration<double>(settings.syncIntervalSeconds)) return;
        syncBoth();
        lastSync = now;
    }

    bool syncBoth() {
        // The data first: a record must never reach the disk before the bytes it names.
        if (::fdatasync(partFd) != 0) {
            result = ioFailure("could not flush the segment", partPath);
            return false;
        }
        if (::fdatasync(idxFd) != 0) {
            result = ioFailure("could not flush the segment index", idxPath);
            return false;
        }
        return true;
    }

    void closeFiles() {
        if (partFd >= 0) ::close(partFd);
        if (idxFd >= 0) ::close(idxFd);
        partFd = idxFd = -1;
    }

    void removeFiles() {
        closeFiles();
        if (::unlink(partPath.c_str()) != 0 && errno != ENOENT)
            ioFailure("could not remove the segment", partPath);
        if (::unlink(idxPath.c_str()) != 0 && errno != ENOENT)
            ioFailure("could not remove the segment index", idxPath);
    }

    int64_t videoChunkUnits() const { return std::llround(kChunkSeconds * sequencer->format().timescale()); }

    void reset() {
        closeFiles();
        sequencer.reset();
        pendingAudio.clear();
        pendingAudioBytes = 0;
        videoChunkStart = 0;
        videoEnd = 0;
        for (auto& t : tables) t.clear();
        units.clear();
        subtitles.reset();
        texts.clear();
        open = finished = indexStarted = false;
        result = 0;
        cursor = kDataStart;
        indexCursor = 0;
        keptEnd = 0;
        preallocates = true;
    }

    SegmentWriterSettings settings;
    std::string finalPath, partPath, idxPath;
    int partFd = -1;
    int idxFd = -1;
    uint64_t startTicks = 0;
    std::shared_ptr<ISubtitleWriter> subtitles;  // null: no text track
    std::unique_ptr<SampleSequencer> sequencer;
    TrackTableSet tables;
    std::string texts;  // the text samples' bytes, written at close
    uint64_t cursor = kDataStart;
    uint64_t indexCursor = 0;
    uint64_t keptEnd = 0;                 // the blocks up to here are allocated, ahead of the file's end
    uint64_t writeBackFrom = kDataStart;  // the disk was asked to write the data before this
    bool preallocates = true;
    bool open = false;
    bool finished = false;  // moov written: only the rename is left
    bool indexStarted = false;
    int result = 0;  // the first failure, after which nothing more is written
    uint64_t fileSize = 0;
    std::chrono::steady_clock::time_point lastSync;
    // The picture being collected.
    std::vector<AutoVideoSample> units;
    std::vector<uint8_t> lengths;
    TableEntry picture;
    uint64_t pictureBytes = 0;
    uint32_t pictureTextBytes = 0;
    bool withParameterSets = false;
    bool dropped = false;
    // Audio held back until the chunk of pictures ends.
    struct PendingAudio {
        AutoVideoSample sample;
        int64_t time;
    };
    std::vector<PendingAudio> pendingAudio;
    uint64_t pendingAudioBytes = 0;
    int64_t videoChunkStart = 0;  // the time of the first picture of the chunk being written
    uint64_t videoEnd = 0;        // where the last picture's bytes end
};

SegmentFileWriter::SegmentFileWriter(const SegmentWriterSettings& settings)
    : impl_(std::make_unique<Impl>(settings)) {}

SegmentFileWriter::~SegmentFileWriter() {
    if (!impl_->open) return;
    if (impl_->finished) {
        // Only the rename was left (its name was taken): the finished ".part" and its index stay
        // for the start-up recovery, which renames it under a free name.
        impl_->closeFiles();
        return;
    }
    SegmentSummary summary;
    close(summary);
}

bool SegmentFileWriter::isOpen() const {
    return impl_->open;
}

int SegmentFileWriter::open(const std::string& finalPath, uint64_t startTicks,
                            std::shared_ptr<ISubtitleWriter> subtitles) {
    Impl& m = *impl_;
    if (m.open) {
        logError(__FILE__, __LINE__, "segment writer already has an open segment", m.partPath.c_str());
        return kSegmentIoError;
    }
    m.reset();
    m.finalPath = finalPath;
    m.partPath = segmentPartPath(finalPath);
    m.idxPath = segmentIndexPath(finalPath);
    m.startTicks = startTicks;
    m.partFd = ::open(m.partPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m.partFd < 0) return ioFailure("could not create the segment", m.partPath);
    m.idxFd = ::open(m.idxPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (m.idxFd < 0) {
        const int rc = ioFailure("could not create the segment index", m.idxPath);
        ::close(m.partFd);
        m.partFd = -1;
        ::unlink(m.partPath.c_str());
        return rc;
    }
    uint8_t head[kDataStart];
    partHead(head);
    if (!writeAllAt(m.partFd, head, sizeof(head), 0)) {
        const int rc = ioFailure("could not write the segment", m.partPath);
        m.removeFiles();
        return rc;
    }
    m.subtitles = std::move(subtitles);
    m.sequencer = std::make_unique<SampleSequencer>(startTicks, m.subtitles.get());
    m.sequencer->keepPictureOrder(true);
    m.lastSync = std::chrono::steady_clock::now();
    m.open = true;
    return 0;
}

int SegmentFileWriter::addSample(const AutoVideoSample& sample) {
    Impl& m = *impl_;
    if (!m.open || m.finished) return kSegmentNotOpen;
    if (m.result != 0) return m.result;
    if (sample) m.sequencer->feed(*sample, m);
    return m.result;
}

void SegmentFileWriter::dropPendingAccessUnit() {
    Impl& m = *impl_;
    if (!m.open || !m.sequencer || !m.sequencer->accessUnitOpen()) return;
    m.dropped = true;
    m.units.clear();
}

int SegmentFileWriter::close(SegmentSummary& summary) {
    Impl& m = *impl_;
    summary = SegmentSummary();
    if (!m.open) return kSegmentNotOpen;
    if (m.finished) return renameTo(m.finalPath, summary);
    const int failure = m.result;
    if (failure != 0) {
        // After a failed write or a refused sample the picture being collected is left out; what
        // was written before stands.
        m.dropped = true;
        m.units.clear();
    }
    m.result = 0;
    m.sequencer->finish(m);
    if (failure == 0)
        m.writePendingAudio();
    else
        m.pendingAudio.clear();
    m.result = 0;  // a last picture that could not be written is lost; the ones before it stand
    if (m.sequencer->timesClamped())
        logError(__FILE__, __LINE__, "segment times stepped back or were unset and were clamped",
                 m.partPath.c_str());
    if (m.tables[kVideoTrack].empty()) {
        if (failure == 0)
            logError(__FILE__, __LINE__, "segment without a complete picture, removed", m.partPath.c_str());
        m.removeFiles();
        m.reset();
        return kSegmentNothingToKeep;
    }
    const bool withTexts = m.writeTexts();
    if (!withTexts) m.tables[kSubtitleTrack].clear();
    toDecodingTimes(m.tables[kVideoTrack]);
    const MovieDescription movie = describe(m.startTicks, m.sequencer->format(), withTexts);
    int rc = completePart(m.partFd, m.partPath, m.cursor, movie, m.tables, m.fileSize);
    if (rc == 0 && !m.syncBoth()) rc = kSegmentIoError;
    if (rc != 0) {
        logError(__FILE__, __LINE__, "segment could not be finished, removed", m.partPath.c_str());
        m.removeFiles();
        m.reset();
        return rc;
    }
    m.finished = true;
    return renameTo(m.finalPath, summary);
}

int SegmentFileWriter::renameTo(const std::string& finalPath, SegmentSummary& summary) {
    Impl& m = *impl_;
    summary = SegmentSummary();
    if (!m.open || !m.finished) return kSegmentNotOpen;
    const MovieDescription movie = describe(m.startTicks, m.sequencer->format());
    summary.path = finalPath;
    summary.startTicks = m.startTicks;
    summary.endTicks = m.startTicks + videoEndTicks(movie, statsOf(m.tables[kVideoTrack]));
    summary.fileSize = m.fileSize;
    summary.videoSamples = static_cast<uint32_t>(m.tables[kVideoTrack].size());
    summary.audioSamples = static_cast<uint32_t>(m.tables[kAudioTrack].size());
    const int rc = renameNoReplace(m.partPath, finalPath);
    if (rc == kSegmentNameTaken) return rc;
    if (rc != 0) {
        m.removeFiles();
        m.reset();
        return rc;
    }
    // Renamed but not known to be on the disk: the ".idx" stays, so that the start-up recovery
    // can finish the ".part" should the rename be lost.
    const int synced = syncFolder(finalPath);
    m.finalPath = finalPath;
    m.closeFiles();
    m.reset();
    return synced;
}

void SegmentFileWriter::abandon() {
    Impl& m = *impl_;
    if (!m.open) return;
    m.removeFiles();
    m.reset();
}

int finishCutSegment(const std::string& partBase, const std::string& finalPath, SegmentSummary& summary) {
    summary = SegmentSummary();
    const std::string partPath = segmentPartPath(partBase);
    const std::string idxPath = segmentIndexPath(partBase);
    FileCloser part{::open(partPath.c_str(), O_RDWR | O_CLOEXEC)};
    FileCloser idx{::open(idxPath.c_str(), O_RDONLY | O_CLOEXEC)};
    if (part.fd < 0 || idx.fd < 0) {
        logError(__FILE__, __LINE__, "cut segment without its part or index file", partPath.c_str());
        return kSegmentNoFiles;
    }
    struct stat partStat, idxStat;
    if (::fstat(part.fd, &partStat) != 0 || ::fstat(idx.fd, &idxStat) != 0)
        return ioFailure("could not read the cut segment", partPath);
    // A segment cut just after it opened has no whole index header yet: nothing was recorded.
    if (idxStat.st_size < static_cast<off_t>(kIndexFixedHeader + 4)) {
        logError(__FILE__, __LINE__, "cut segment ended before its first sample", idxPath.c_str());
        return kSegmentBadIndex;
    }
    if (idxStat.st_size > kMaxIndexBytes) {
        logError(__FILE__, __LINE__, "cut segment index of an impossible size", idxPath.c_str());
        return kSegmentBadIndex;
    }
    std::vector<uint8_t> index(static_cast<size_t>(idxStat.st_size));
    if (!readAllAt(idx.fd, index.data(), index.size(), 0))
        return ioFailure("could not read the cut segment index", idxPath);

    // The header.
    const uint8_t* h = index.data();
    const size_t headerBytes = le32(h + 8);
    if (std::memcmp(h, kIndexMagic, 4) != 0 || le32(h + 4) != kIndexVersion || le32(h + 12) != kRecordBytes ||
        headerBytes < kIndexFixedHeader + 4 || headerBytes > index.size() ||
        le32(h + 36) + uint64_t{le32(h + 40)} + kIndexFixedHeader + 4 != headerBytes ||
        crcOf(h, headerBytes - 4) != le32(h + headerBytes - 4)) {
        logError(__FILE__, __LINE__, "cut segment index header unreadable", idxPath.c_str());
        return kSegmentBadIndex;
    }
    const uint64_t startTicks = le64(h + 16);
    VideoFormat video;
    video.width = static_cast<int>(le32(h + 28));
    video.height = static_cast<int>(le32(h + 32));
    if (le32(h + 24) == kIndexH264) {
        H264MediaType h264;
        h264.width = video.width;
        h264.height = video.height;
        const uint8_t* sps = h + kIndexFixedHeader;
        h264.sprop1.assign(sps, sps + le32(h + 36));
        h264.sprop2.assign(sps + le32(h + 36), sps + le32(h + 36) + le32(h + 40));
        video.kind = VideoKind::H264;
        video.mediaType = MediaType::createH264(h264);
        if (!video.mediaType) {
            logError(__FILE__, __LINE__, "cut segment index with unusable parameter sets", idxPath.c_str());
            return kSegmentBadIndex;
        }
    } else if (le32(h + 24) == kIndexJpeg) {
        video.kind = VideoKind::Jpeg;
    } else {
        logError(__FILE__, __LINE__, "cut segment index of an unknown video kind", idxPath.c_str());
        return kSegmentBadIndex;
    }

    // The records whose bytes are wholly in the ".part" and look sound, up to the first that is not.
    const uint64_t partSize = static_cast<uint64_t>(partStat.st_size);
    uint8_t head[kDataStart];
    uint8_t expected[kDataStart];
    partHead(expected);
    TrackTableSet tables;
    uint64_t cursor = kDataStart;
    if (partSize >= kDataStart && readAllAt(part.fd, head, sizeof(head), 0) &&
        std::memcmp(head, expected, kFtypBytes + 8) == 0) {
        std::vector<uint8_t> bytes;
        for (size_t at = headerBytes; index.size() - at >= kRecordBytes; at += kRecordBytes) {
            const uint8_t* r = index.data() + at;
            if (crcOf(r, 24) != le32(r + 24)) break;
            TableEntry e{le64(r), static_cast<int64_t>(le64(r + 8)), le32(r + 16),
                         le32(r + 20) != kRecordVideo};
            // Not under the CRC: an offset out of its range (a torn record) is taken as none.
            e.composition = static_cast<int32_t>(le32(r + 28));
            if (e.composition > 0 || e.composition < -static_cast<int32_t>(video.timescale()))
                e.composition = 0;
            const uint32_t kind = le32(r + 20);
            const size_t track = kind == kRecordAudio ? kAudioTrack : kVideoTrack;
            if (kind < kRecordVideo || kind > kRecordAudio || e.offset != cursor || e.size == 0 ||
                e.size > partSize - cursor || e.time < 0 ||
                (!tables[track].empty() && e.time < tables[track].back().time))
                break;
            if (track == kVideoTrack) {
                // The bytes themselves: unit lengths that add up (H.264), a picture start (JPEG).
                bytes.resize(e.size);
                if (!readAllAt(part.fd, bytes.data(), bytes.size(), e.offset)) break;
                bool sound = true;
                if (video.kind == VideoKind::H264) {
                    size_t pos = 0;
                    while (sound && pos < bytes.size()) {
                        if (bytes.size() - pos < 4) {
                            sound = false;
                            break;
                        }
                        const uint32_t n = (uint32_t{bytes[pos]} << 24) | (uint32_t{bytes[pos + 1]} << 16) |
                                           (uint32_t{bytes[pos + 2]} << 8) | bytes[pos + 3];
                        pos += 4;
                        sound = n > 0 && n <= bytes.size() - pos;
                        pos += n;
                    }
                } else {
                    sound = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
                }
                if (!sound) break;
            }
            tables[track].push_back(e);
            cursor += e.size;
        }
    }
    summary.bytesCut = partSize > cursor ? partSize - cursor : 0;
    if (tables[kVideoTrack].empty()) {
        logError(__FILE__, __LINE__, "cut segment without a complete picture", partPath.c_str());
        return kSegmentNothingToKeep;
    }
    toDecodingTimes(tables[kVideoTrack]);
    const MovieDescription movie = describe(startTicks, video);
    uint64_t fileSize = 0;
    if (int rc = completePart(part.fd, partPath, cursor, movie, tables, fileSize); rc != 0) return rc;
    summary.path = finalPath;
    summary.startTicks = startTicks;
    summary.endTicks = startTicks + videoEndTicks(movie, statsOf(tables[kVideoTrack]));
    summary.fileSize = fileSize;
    summary.videoSamples = static_cast<uint32_t>(tables[kVideoTrack].size());
    summary.audioSamples = static_cast<uint32_t>(tables[kAudioTrack].size());
    if (int rc = renameNoReplace(partPath, finalPath); rc != 0) return rc;
    return syncFolder(finalPath);
}

int describeSegmentFile(const std::string& path, uint64_t startTicks, SegmentSummary& summary) {
    summary = SegmentSummary();
    std::vector<MovieSample> entries;
    MediaTypePtr type;
    uint64_t fileSize = 0;
    if (int rc = readMovieIndex(path, entries, type, fileSize); rc != 0) return rc;
    // Our files: pictures at distinct times (B-frames among them shown before pictures sent ahead
    // of them), the last one shown lasting as long as the one shown before it.
    double last = -1.0, previous = -1.0, entryTime = -1.0;
    uint32_t pictures = 0, audio = 0;
    for (const MovieSample& e : entries) {
        if (e.isAudio) {
            ++audio;
        } else if (e.time != entryTime) {
            entryTime = e.time;
            ++pictures;
            if (e.time > last) {
                previous = last;
                last = e.time;
            } else if (e.time > previous) {
                previous = e.time;
            }
        }
    }
    if (pictures == 0) {
        logError(__FILE__, __LINE__, "segment file without a picture", path.c_str());
        return kSegmentNothingToKeep;
    }
    const double duration = previous >= 0 ? last - previous : 1.0 / 25;
    summary.path = path;
    summary.startTicks = startTicks;
    summary.endTicks = startTicks + static_cast<uint64_t>(std::llround((last + duration) * kTicksPerSecond));
    summary.fileSize = fileSize;
    summary.videoSamples = pictures;
    summary.audioSamples = audio;
    return 0;
}

int syncSegmentFolder(const std::string& path) {
    return syncFolder(path);
}

int removeSegmentIndex(const std::string& finalPath) {
    const std::string idxPath = segmentIndexPath(finalPath);
    if (const SegmentFileTestHooks h = currentHooks(); h.removingIndex) h.removingIndex(idxPath);
    if (::unlink(idxPath.c_str()) != 0 && errno != ENOENT)
        return ioFailure("could not remove the segment index", idxPath);
    return 0;
}

void setSegmentFileTestHooks(SegmentFileTestHooks h) {
    std::lock_guard<std::mutex> lock(hooksMutex);
    hooks = std::move(h);
}

}  // namespace QNLib::QuickTime
