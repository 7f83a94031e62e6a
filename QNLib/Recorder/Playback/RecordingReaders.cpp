// The recording readers over the FILES index and the movie reader.
#include "QNLib/Recorder/Playback/RecordingReaders.h"

#include <cmath>
#include <limits>

#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Recorder::Storage {

namespace {

constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kDayTicks = 86400ull * kTicksPerSecond;
constexpr size_t kNeighbourRows = 8;

// One recording file in memory with its index.
struct LoadedFile {
    DB::FileRecord row;
    std::vector<uint8_t> bytes;
    std::vector<MovieSample> entries;
    MediaTypePtr mediaType;
};

// Reads and indexes the file of a row; false (logged) when it is missing or no movie.
bool loadFile(const DB::FileRecord& row, LoadedFile& file) {
    file.row = row;
    file.bytes.clear();
    file.entries.clear();
    file.mediaType = MediaTypePtr();
    if (readFile(row.path, file.bytes) != 0) return false;  // logged by readFile
    const int rc =
        QuickTime::readMovieFile(file.bytes.data(), file.bytes.size(), file.entries, file.mediaType);
    if (rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, "recording skipped, not readable: " + row.path, rc);
        file.bytes = std::vector<uint8_t>();
        return false;
    }
    return true;
}

// The entry's absolute time in ticks: START plus its time (a negative time counts as 0).
uint64_t entryTicks(const LoadedFile& file, const MovieSample& entry) {
    const double offset = std::isfinite(entry.time) && entry.time > 0 ? entry.time : 0.0;
    return file.row.start +
           static_cast<uint64_t>(std::llround(offset * static_cast<double>(kTicksPerSecond)));
}

AutoVideoSample makeSample(const LoadedFile& file, const MovieSample& entry) {
    AutoVideoSample sample =
        QuickTime::createSampleFromEntry(entry, file.mediaType, file.bytes.data(), file.bytes.size());
    if (sample) sample->setTime(filetimeToAbsoluteTime(entryTicks(file, entry)));
    return sample;
}

bool isIdrEntry(const LoadedFile& file, const MovieSample& entry) {
    if (entry.isAudio || !file.mediaType || !file.mediaType->getIsH264() || entry.size == 0) return false;
    if (entry.offset >= file.bytes.size()) return false;
    return (file.bytes[entry.offset] & 0x1F) == 5;
}

}  // namespace

FileReader::FileReader(const std::shared_ptr<ILiveVideoDelegate>& delegate, int channel, uint64_t from,
                       uint64_t to) {
    std::vector<DB::FileRecord> rows;
    if (from < to) result_ = DB::RecFileDB::listFiles(channel, from, to, 0, rows);
    LoadedFile file;
    for (const DB::FileRecord& row : rows) {
        // One file at a time: an export window may cover two hours of recordings.
        if (!loadFile(row, file)) {
            ++skipped_;
            continue;
        }
        for (const MovieSample& entry : file.entries) {
            const uint64_t ticks = entryTicks(file, entry);
            if (ticks < from || ticks >= to) continue;
            AutoVideoSample sample = makeSample(file, entry);
            if (!sample) continue;
            delegate->onLiveSample(sample.get());
            ++delivered_;
        }
    }
    delegate->onEOS();
}

int listRecordedSegments(int channel, uint64_t from, uint64_t to, std::vector<RecordedSpan>& out) {
    std::vector<DB::FileRecord> rows;
    const int rc = DB::RecFileDB::listFiles(channel, from, to, 0, rows);
    if (rc != 0) return rc;
    out.clear();
    for (const DB::FileRecord& row : rows) {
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
            if (candidate.start > row.start) {
                out = candidate;
                return true;
            }
        }
        return false;
    }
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
    if (DB::RecFileDB::listFiles(channel, ticks, ticks + 1, 0, rows) == 0 && !rows.empty()) {
        out = forward ? rows.front() : rows.back();
        return true;
    }
    if (forward) {
        if (DB::RecFileDB::listFiles(channel, ticks, kNoEnd, 1, rows) != 0 || rows.empty()) return false;
        out = rows.front();
        return true;
    }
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
        size_t start = entries.size();
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entryTicks(state.file, entries[i]) > ticks) break;
            if (isIdrEntry(state.file, entries[i])) start = i;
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
            const MovieSample& entry = state.forward ? entries[state.next++] : entries[--state.next];
            sample = makeSample(state.file, entry);
            if (sample) return 0;
            continue;
        }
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
