// The recording readers over the FILES index and the movie reader. A reader holds a file's index,
// the first bytes of its entries and a window of about a megabyte of its samples, never the whole
// file.
#include "QNLib/Recorder/Playback/RecordingReaders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <limits>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/H264NalUnits.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/Util/FileDescriptor.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Recorder::Storage {

namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kDayTicks = 86400ull * kTicksPerSecond;
constexpr size_t kNeighbourRows = 8;
// The bytes of a file a reader holds at a time (more only for a larger sample).
constexpr size_t kWindowBytes = 1u << 20;

// One recording file open with its index: the index and each entry's first bytes are read at
// once, the samples' bytes a window at a time.
struct LoadedFile {
    DB::FileRecord row;
    FileIdentity identity;
    Util::FileDescriptor fd{-1};
    uint64_t length = 0;
    std::vector<MovieSample> entries;
    std::vector<QuickTime::EntryHead> heads;  // one per entry
    MediaTypePtr mediaType;
    std::vector<uint8_t> window;  // the file's bytes from windowAt on
    uint64_t windowAt = 0;
};

FileIdentity identityOf(const struct stat& st) {
    return FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                        static_cast<uint64_t>(st.st_size)};
}

// Opens and indexes the file of a row; false (logged) when it is missing or no movie.
bool loadFile(const DB::FileRecord& row, LoadedFile& file) {
    // The row is stored before anything can fail and the rest is emptied, because file after file
    // is loaded into the same LoadedFile; entries or window bytes left from the last file would be
    // taken for this one's.
    file.row = row;
    file.entries.clear();
    file.heads.clear();
    file.mediaType = MediaTypePtr();
    file.window.clear();
    file.windowAt = 0;
    file.fd.reset(::open(row.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (file.fd.get() < 0 || ::fstat(file.fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        logErrorStringCode(__FILE__, __LINE__, "recording cannot be opened: " + row.path, errno);
        file.fd.reset(-1);
        return false;
    }
    file.identity = identityOf(st);
    file.length = static_cast<uint64_t>(st.st_size);
    const int rc =
        QuickTime::readMovieUnits(file.fd.get(), file.length, file.entries, file.heads, file.mediaType);
    if (rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, "recording skipped, not readable: " + row.path, rc);
        file.fd.reset(-1);
        return false;
    }
    return true;
}

// The entry's bytes, read with their neighbours in the reading direction into the file's window
// unless it holds them; null (logged) when they cannot be read.
const uint8_t* bytesOf(LoadedFile& file, const MovieSample& entry, bool forward) {
    // The offset is compared before it is subtracted, as the unsigned difference would wrap. With
    // a window of 500 bytes at 1000, an entry at 1400 of 100 bytes just fits and one of 101 bytes
    // causes a new read.
    if (entry.offset >= file.windowAt && entry.offset - file.windowAt <= file.window.size() &&
        entry.size <= file.window.size() - (entry.offset - file.windowAt))
        return file.window.data() + (entry.offset - file.windowAt);
    const uint64_t end = entry.offset + entry.size;  // within the file: the index says so
    if (end > file.length) return nullptr;
    const uint64_t want = std::max<uint64_t>(kWindowBytes, entry.size);
    // Reading backward, the window ends where the entry ends, so the entries before it are in
    // memory for the next calls: an end at 5,000,000 gives a start at 3,951,424. Closer to the
    // file's start than one window, it begins at 0.
    const uint64_t from = forward ? entry.offset : (end > want ? end - want : 0);
    const uint64_t count = std::min(want, file.length - from);
    try {
        // A buffer grown for one very large sample is given up once less than half of it is
        // needed.
        if (file.window.capacity() > 2 * count) file.window = std::vector<uint8_t>();
        file.window.resize(static_cast<size_t>(count));
    } catch (const std::bad_alloc& ex) {
        logExceptionString(__FILE__, __LINE__, ex, file.row.path);
        file.window = std::vector<uint8_t>();
        return nullptr;
    }
    // A failed read leaves the window empty, so half-filled bytes are not served from it later;
    // windowAt moves only after a full read. The returned pointer holds until a later call refills
    // the window.
    if (readRecordedBytes(file.fd.get(), from, file.window.data(), file.window.size()) != 0) {
        file.window.clear();
        return nullptr;
    }
    file.windowAt = from;
    return file.window.data() + (entry.offset - from);
}

// The entry's absolute time in ticks: START plus its time (a negative time counts as 0).
uint64_t entryTicks(const LoadedFile& file, const MovieSample& entry) {
    // Rounded to the nearest tick: START 5,000,000 and 0.04 s give 5,400,000. The same value
    // decides whether an entry lies in a span and is stamped on its sample, so the two agree.
    const double offset = std::isfinite(entry.time) && entry.time > 0 ? entry.time : 0.0;
    return file.row.start +
           static_cast<uint64_t>(std::llround(offset * static_cast<double>(kTicksPerSecond)));
}

// bytesOf comes first because it may move the window; the copied entry's offset is then made
// relative to it, so 5,000,000 in a window at 4,500,000 becomes 500,000. The sample is empty when
// the bytes cannot be read.
AutoVideoSample makeSample(LoadedFile& file, const MovieSample& entry, bool forward) {
    if (!bytesOf(file, entry, forward)) return AutoVideoSample();
    MovieSample local = entry;
    local.offset -= file.windowAt;
    AutoVideoSample sample =
        QuickTime::createSampleFromEntry(local, file.mediaType, file.window.data(), file.window.size());
    if (sample) sample->setTime(filetimeToAbsoluteTime(entryTicks(file, entry)));
    return sample;
}

// Decided from the head alone, so searching a whole file reads no further sample bytes. The low
// five bits of the first byte are the NAL unit type: 0x65 & 0x1F is 5, an IDR slice.
bool isIdrEntry(const LoadedFile& file, size_t index) {
    const MovieSample& entry = file.entries[index];
    if (entry.isAudio || !file.mediaType || !file.mediaType->getIsH264() || entry.size == 0) return false;
    const QuickTime::EntryHead& head = file.heads[index];
    return head.size > 0 && (head.bytes[0] & 0x1F) == 5;
}

// The reference of the sample that makeSample would make of the entry, by the same rules as
// createSampleFromEntry; false when it makes none. H.264 flags come from the entry's head.
bool makeRef(LoadedFile& file, size_t index, SampleRef& ref) {
    const MovieSample& entry = file.entries[index];
    if (entry.size == 0 || entry.offset > file.length || entry.size > file.length - entry.offset)
        return false;
    ref = SampleRef();
    ref.offset = entry.offset;
    ref.size = entry.size;
    ref.time = filetimeToAbsoluteTime(entryTicks(file, entry));
    if (entry.isAudio) {
        ref.type = stAudio;
        return true;
    }
    if (file.mediaType && file.mediaType->getIsH264()) {
        if (entry.size > static_cast<uint32_t>(INT32_MAX)) return false;  // as createH264Sample
        ref.type = stH264;
        ref.width = static_cast<uint16_t>(file.mediaType->getWidth());
        ref.height = static_cast<uint16_t>(file.mediaType->getHeight());
        const QuickTime::EntryHead& head = file.heads[index];
        const uint8_t* p = head.bytes.data();
        namespace H264 = Codecs::Video::H264;
        if (H264::isKeyFrame(p, head.size)) ref.flags |= SampleRef::kKeyFrame;
        if (H264::isVclUnit(p, head.size)) ref.flags |= SampleRef::kVcl;
        if (H264::startsAccessUnit(p, head.size, true)) ref.flags |= SampleRef::kStartsAfterVcl;
        if (H264::isBSlice(p, head.size)) ref.flags |= SampleRef::kBSlice;
        return true;
    }
    // The picture may fill just part of its entry, so the bytes have to be parsed: an entry at
    // 10,000 with the picture from 40 to 5,900 gives offset 10,040 and size 5,860. The sample made
    // here supplies bounds and dimensions and is then let go.
    const uint8_t* p = bytesOf(file, entry, true);
    if (!p) return false;
    size_t start = 0, end = 0;
    const AutoVideoSample picture = createJpegSampleFromBuffer(p, entry.size, &start, &end);
    if (!picture) return false;
    ref.type = stJPEG;
    ref.offset = entry.offset + start;
    ref.size = static_cast<uint32_t>(end - start);
    ref.width = static_cast<uint16_t>(picture->getWidth());
    ref.height = static_cast<uint16_t>(picture->getHeight());
    return true;
}

// Loads the window's files one at a time (an export window may cover two hours of recordings) and
// hands each entry inside [from, to) to take; the number of files skipped.
template <class Take>
size_t readSpan(const std::vector<DB::FileRecord>& rows, uint64_t from, uint64_t to, Take take) {
    size_t skipped = 0;
    LoadedFile file;
    for (const DB::FileRecord& row : rows) {
        if (!loadFile(row, file)) {
            ++skipped;
            continue;
        }
        for (size_t i = 0; i < file.entries.size(); ++i) {
            const uint64_t ticks = entryTicks(file, file.entries[i]);
            if (ticks >= from && ticks < to) take(file, i);
        }
    }
    return skipped;
}

}  // namespace

size_t SampleRefSeries::tableBytes() const {
    // Capacities are counted rather than sizes, since they are what is allocated. The media types
    // the files point to are left out.
    size_t bytes =
        sizeof(*this) + refs.capacity() * sizeof(SampleRef) + files.capacity() * sizeof(RecordedFile);
    for (const RecordedFile& f : files) bytes += f.path.capacity();
    return bytes;
}

FileReader::FileReader(const std::shared_ptr<ILiveVideoDelegate>& delegate, int channel, uint64_t from,
                       uint64_t to) {
    std::vector<DB::FileRecord> rows;
    if (from < to) result_ = DB::RecFileDB::listFiles(channel, from, to, 0, rows);
    skipped_ = readSpan(rows, from, to, [&](LoadedFile& file, size_t index) {
        AutoVideoSample sample = makeSample(file, file.entries[index], true);
        if (!sample) return;
        delegate->onLiveSample(sample.get());
        ++delivered_;
    });
    delegate->onEOS();
}

FileReader::FileReader(SampleRefSeries& series, int channel, uint64_t from, uint64_t to) {
    series = SampleRefSeries();
    std::vector<DB::FileRecord> rows;
    if (from < to) result_ = DB::RecFileDB::listFiles(channel, from, to, 0, rows);
    const LoadedFile* last = nullptr;
    skipped_ = readSpan(rows, from, to, [&](LoadedFile& file, size_t index) {
        SampleRef ref;
        if (!makeRef(file, index, ref)) return;
        // readSpan passes the same LoadedFile for each file, so its address cannot show a change
        // of file, but the path does. A file enters the table with its first reference; one that
        // yields none takes no place.
        if (last != &file || series.files.empty() || series.files.back().path != file.row.path) {
            series.files.push_back(RecordedFile{file.row.path, file.identity, file.mediaType});
            last = &file;
        }
        ref.file = static_cast<uint32_t>(series.files.size() - 1);
        series.refs.push_back(ref);
        ++delivered_;
    });
    // tableBytes counts capacity, so spare room left by growth would be charged to the series.
    series.refs.shrink_to_fit();
}

int openRecordedFile(const RecordedFile& file) {
    Util::FileDescriptor fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        logErrorStringCode(__FILE__, __LINE__, "recording gone: " + file.path, errno);
        return -1;
    }
    if (!(identityOf(st) == file.identity)) {
        logErrorStringCode(__FILE__, __LINE__, "recording changed since it was read: " + file.path,
                           static_cast<int>(st.st_size));
        return -1;
    }
    // Ownership passes to the caller, who must close the descriptor; without release, fd would
    // close it on return, as it does on the failing returns above.
    const int out = fd.get();
    fd.release();
    return out;
}

int readRecordedBytes(int fd, uint64_t offset, uint8_t* out, size_t count) {
    size_t done = 0;
    // pread may return less than asked: 600 of 1000 bytes makes the next call ask for 400 at
    // offset + 600. Zero means the file ended early and counts as failure. The descriptor's own
    // position is neither used nor moved.
    while (done < count) {
        const ssize_t n = ::pread(fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logErrorCode(__FILE__, __LINE__, "short read from a recording", n < 0 ? errno : 0);
            return -1;
        }
        done += static_cast<size_t>(n);
    }
    return 0;
}

int readRecordedRanges(int fd, uint64_t offset, struct iovec* ranges, size_t count) {
    while (count > 0) {
        const ssize_t n = ::preadv(fd, ranges, static_cast<int>(std::min<size_t>(count, IOV_MAX)),
                                   static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            logErrorCode(__FILE__, __LINE__, "short read from a recording", n < 0 ? errno : 0);
            return -1;
        }
        offset += static_cast<uint64_t>(n);
        size_t left = static_cast<size_t>(n);
        // Ranges now full are passed over and a partly filled one is shortened in place: 150 bytes
        // into ranges of 100 and 200 finish the first and leave the second at base + 50 with 150
        // to go.
        while (count > 0 && left >= ranges->iov_len) {
            left -= ranges->iov_len;
            ++ranges;
            --count;
        }
        if (count > 0) {
            ranges->iov_base = static_cast<uint8_t*>(ranges->iov_base) + left;
            ranges->iov_len -= left;
        }
    }
    return 0;
}

int listRecordedSegments(int channel, uint64_t from, uint64_t to, std::vector<RecordedSpan>& out) {
    std::vector<DB::FileRecord> rows;
    const int rc = DB::RecFileDB::listFiles(channel, from, to, 0, rows);
    if (rc != 0) return rc;
    out.clear();
    for (const DB::FileRecord& row : rows) {
        // Relies on the rows coming in order of start. A file starting exactly 30 s after the
        // span's end still joins it; one tick more opens a new span. The maximum matters when a
        // file ends inside what is already covered: 20 to 60 after 0 to 100 leaves the end at 100.
        if (!out.empty() && row.start <= out.back().second + kSpanMergeTicks) {
            out.back().second = std::max(out.back().second, row.end);
        } else {
            out.emplace_back(row.start, row.end);
        }
    }
    return 0;
}

int getOldestRecording(int channel, uint64_t& start, uint64_t& end) {
    DB::FileRecord row;
    const int rc = DB::RecFileDB::getFirstFile(channel, row);
    if (rc != 0) return rc;
    start = row.start;
    end = row.end;
    return 0;
}

struct PullFileReader::State {
    int channel = 0;
    bool forward = true;
    LoadedFile file;
    bool loaded = false;
    size_t next = 0;  // forward: the entry to read; backward: one past it
};

PullFileReader::PullFileReader() : state_(std::make_unique<State>()) {}
// Defined here, after State, because the unique_ptr needs the complete type to delete it.
PullFileReader::~PullFileReader() = default;

MediaTypePtr PullFileReader::getMediaType() const {
    if (state_->loaded && state_->file.mediaType && state_->file.mediaType->getIsH264())
        return state_->file.mediaType;
    return MediaTypePtr();
}

namespace {

// The neighbouring file of row in the direction: false when there is none.
bool neighbour(int channel, const DB::FileRecord& row, bool forward, DB::FileRecord& out) {
    std::vector<DB::FileRecord> rows;
    if (forward) {
        if (DB::RecFileDB::listFiles(channel, row.start, kNoEnd, kNeighbourRows, rows) != 0) return false;
        for (const DB::FileRecord& candidate : rows) {
            // A strictly later start is required, so the current file, or another with the same
            // start, is not returned again and a walk from file to file moves on.
            if (candidate.start > row.start) {
                out = candidate;
                return true;
            }
        }
        return false;
    }
    // The day before is tried first to keep the query small; in the second round from becomes 0,
    // which takes in all earlier files. A start at day 5 queries from day 4, then from 0.
    for (uint64_t window : {kDayTicks, row.start}) {
        const uint64_t from = row.start > window ? row.start - window : 0;
        if (DB::RecFileDB::listFiles(channel, from, row.start, 0, rows) != 0) return false;
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (it->start < row.start) {
                out = *it;
                return true;
            }
        }
    }
    return false;
}

// The first file to read at ticks: the one holding it, else the next (forward) or previous one.
bool firstFile(int channel, uint64_t ticks, bool forward, DB::FileRecord& out) {
    std::vector<DB::FileRecord> rows;
    // A span of one tick asks for the files that hold the time. Where several overlap, forward
    // reading takes the first and backward reading the last.
    if (DB::RecFileDB::listFiles(channel, ticks, ticks + 1, 0, rows) == 0 && !rows.empty()) {
        out = forward ? rows.front() : rows.back();
        return true;
    }
    if (forward) {
        if (DB::RecFileDB::listFiles(channel, ticks, kNoEnd, 1, rows) != 0 || rows.empty()) return false;
        out = rows.front();
        return true;
    }
    // neighbour uses just the start of this row and wants an earlier one, so the probe sits one
    // tick later: for ticks 500 it is 501, and a file starting at 500 still qualifies.
    DB::FileRecord probe;
    probe.start = ticks + 1;
    return neighbour(channel, probe, false, out);
}

}  // namespace

int createPullFileReader(int channel, uint64_t ticks, bool forward, std::shared_ptr<PullFileReader>& reader) {
    DB::FileRecord row;
    if (!firstFile(channel, ticks, forward, row)) {
        logErrorCode(__FILE__, __LINE__, "no recording at that time, camera", channel);
        return PullFileReader::kNoRecording;
    }
    std::shared_ptr<PullFileReader> pull(new PullFileReader());
    PullFileReader::State& state = *pull->state_;
    state.channel = channel;
    state.forward = forward;
    // An unreadable file is skipped for its neighbour.
    while (!(state.loaded = loadFile(row, state.file))) {
        DB::FileRecord next;
        if (!neighbour(channel, row, forward, next)) {
            logErrorCode(__FILE__, __LINE__, "no readable recording at that time, camera", channel);
            return PullFileReader::kNoRecording;
        }
        row = next;
    }
    const std::vector<MovieSample>& entries = state.file.entries;
    if (forward) {
        // The entry count stands for no key frame found. With entries at 0, 1, 2 and 3 s and IDR
        // units at 0 and 2, a time of 2.5 s gives index 2. The early break counts on entries being
        // in time order.
        size_t start = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entryTicks(state.file, entries[i]) > ticks) break;
            if (isIdrEntry(state.file, i)) start = i;
        }
        if (start == entries.size()) {
            start = 0;
            while (start < entries.size() && entryTicks(state.file, entries[start]) < ticks) ++start;
        } else {
            // The key frame's access unit begins with the units that share its time.
            while (start > 0 && !entries[start - 1].isAudio && entries[start - 1].time == entries[start].time)
                --start;
        }
        state.next = start;
    } else {
        // One past the last entry at or before ticks: with entries at 0, 1, 2 and 3 s and 2.5 s
        // asked for, end is 3 and the first read takes index 2. If it is 0, the first read goes to
        // the file before.
        size_t end = 0;
        while (end < entries.size() && entryTicks(state.file, entries[end]) <= ticks) ++end;
        state.next = end;
    }
    reader = std::move(pull);
    return 0;
}

int PullFileReader::readNextSample(AutoVideoSample& sample) {
    State& state = *state_;
    for (;;) {
        const std::vector<MovieSample>& entries = state.file.entries;
        const bool more = state.loaded && (state.forward ? state.next < entries.size() : state.next > 0);
        if (more) {
            // The position moves before the sample is made, so an entry that gives none is passed
            // over instead of tried again. Backward steps down first because next is one past the
            // entry.
            const MovieSample& entry = state.forward ? entries[state.next++] : entries[--state.next];
            sample = makeSample(state.file, entry, state.forward);
            if (sample) return 0;
            continue;
        }
        // At the end of the recordings the position stays as it is, so a later call asks the
        // database again and a forward reader can go on once a newer file is listed.
        DB::FileRecord next;
        if (!neighbour(state.channel, state.file.row, state.forward, next)) {
            sample.reset();
            return kNoRecording;
        }
        state.loaded = loadFile(next, state.file);
        if (!state.loaded) state.file.row = next;  // skipped, but the walk goes on from it
        state.next = state.forward ? 0 : state.file.entries.size();
    }
}

}  // namespace QNLib::Recorder::Storage
