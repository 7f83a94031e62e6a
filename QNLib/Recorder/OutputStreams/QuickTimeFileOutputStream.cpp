// The segment rules, the marked commit of each segment and the hand-offs of finished files.
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <cassert>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "QNLib/Codecs/Audio/AudioDecoderFactory.h"
#include "QNLib/Codecs/Audio/G711Decoder.h"
#include "QNLib/Codecs/Video/AudioSample.h"
#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/DatabaseWriter.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::OutputStreams {

namespace {

constexpr size_t kMaxLeadingUnits = 64;  // more non-picture units than this before a slice is junk
constexpr int kMaxRenames = 16;

// A unit that opens an access unit before its first slice, under the slice's media type. A camera
// whose resolution changes sends the delimiter of the first new picture before the new parameter
// sets: under the old media type it would give the new segment the old sets.
AutoVideoSample underMediaTypeOf(const AutoVideoSample& unit, const AutoVideoSample& slice) {
    if (MediaType::isEqual(unit->getMediaType(), slice->getMediaType())) return unit;
    AutoVideoSample copy =
        createH264Sample(unit->getData(), static_cast<size_t>(unit->getSize()), slice->getMediaType());
    if (!copy) return unit;
    copy->setTime(unit->getTime());
    copy->setSequence(unit->getSequence());
    return copy;
}

}  // namespace

SegmentWriterPool::SegmentWriterPool(const QuickTime::SegmentThreadSettings& settings)
    : settings_(settings) {}

SegmentWriterPool::~SegmentWriterPool() = default;

QuickTime::SegmentWriterThread& SegmentWriterPool::thread(int pathKey, const std::string& folder) {
    auto it = threads_.find(pathKey);
    if (it == threads_.end())
        it = threads_.emplace(pathKey, std::make_unique<QuickTime::SegmentWriterThread>(folder, settings_))
                 .first;
    return *it->second;
}

void SegmentWriterPool::flush() {
    for (auto& entry : threads_) entry.second->flush();
    DB::DatabaseWriter::flush();
}

// A segment as the close result needs it.
struct ClosingSegment {
    QuickTime::SegmentWriterThread* thread = nullptr;
    QuickTime::SegmentWriterThread::SegmentId id = 0;
    int pathKey = 0;
    uint64_t serial = 0;  // the stream's count of segments, which names it until it is committed
    std::shared_ptr<DB::DatabaseWriter::SegmentRow> row;
    std::string folder;
    uint64_t startTicks = 0;
    bool event = false;
    bool writeFailed = false;  // cut at its last complete sample: does not end a run of failures
    uint64_t failureRuns = 0;  // the runs of failures begun before it opened
};

struct QuickTimeFileOutputStream::Segment {
    ClosingSegment closing;
    double firstTime = 0;
    uint64_t bytes = 0;
    int videoKind = stH264;
    MediaTypePtr videoType;
    int width = 0;
    int height = 0;
};

struct QuickTimeFileOutputStream::Shared : std::enable_shared_from_this<QuickTimeFileOutputStream::Shared> {
    RecordingContext context;
    int channel = 0;
    int ftpMode = 0;
    int cloudMode = 0;
    // A run of failed writes is logged when it starts and when a segment is kept again.
    bool failing = false;
    uint64_t failedSamples = 0;
    uint64_t failureRuns = 0;
    // Finished segments whose commit the database refused, oldest first.
    struct Uncommitted {
        ClosingSegment segment;
        QuickTime::SegmentSummary summary;
    };
    static constexpr size_t kMaxUncommitted = 64;
    std::vector<Uncommitted> uncommitted;
    bool retrying = false;  // the oldest of them is being committed again
    uint64_t segments = 0;  // opened so far

    void failure(const char* what, int code) {
        if (!failing) {
            failing = true;
            failedSamples = 0;
            ++failureRuns;
            char text[160];
            std::snprintf(text, sizeof text, "camera %d: %s; dropping samples until a segment is written",
                          channel, what);
            logErrorStringCode(__FILE__, __LINE__, text, code);
        }
    }

    void recovered() {
        if (!failing) return;
        failing = false;
        char text[120];
        std::snprintf(text, sizeof text, "camera %d: segments are written again; samples dropped", channel);
        logErrorStringCode(__FILE__, __LINE__, text, static_cast<int>(failedSamples));
    }

    void close(ClosingSegment segment, bool dropPicture) {
        // The reference moves on to the loop: released on the writer thread, the last one would
        // end the writer pool, and so the writer thread, on that very thread.
        segment.thread->closeSegment(
            segment.id,
            [self = shared_from_this(), segment](int result,
                                                 const QuickTime::SegmentSummary& summary) mutable {
                auto loop = self->context.loop;
                boost::asio::post(*loop, [self = std::move(self), segment, result,
                                          summary = QuickTime::SegmentSummary(summary)]() mutable {
                    self->endBeforeNext(segment, summary);
                    self->closed(segment, result, summary, 0);
                });
            },
            dropPicture);
    }

    // The segment closed last, until the next one opens, and the START of the segment that
    // followed each closed one whose close has not come back yet.
    uint64_t closing = 0;
    std::map<uint64_t, uint64_t> nextStart;

    void opened(uint64_t startTicks) {
        if (closing != 0) nextStart[closing] = startTicks;
        closing = 0;
    }

    // A file's last picture lasts as long as the one before it, which may reach past the next
    // segment's first picture: the row ends where the next one starts, so rows never overlap.
    // A segment that starts further back began after a time that stepped back by more than the
    // step-back rule allows (a wall clock set back): its row keeps its own span.
    void endBeforeNext(const ClosingSegment& segment, QuickTime::SegmentSummary& summary) {
        auto it = nextStart.find(segment.serial);
        if (it == nextStart.end()) {
            if (closing == segment.serial) closing = 0;  // none followed it yet: none will be waited for
            return;
        }
        if (it->second > summary.startTicks && it->second < summary.endTicks &&
            summary.endTicks - it->second < kTicksPerSecond)
            summary.endTicks = it->second;
        nextStart.erase(it);
    }

    // On the service thread: the marked commit, or the row's removal.
    void closed(ClosingSegment segment, int result, const QuickTime::SegmentSummary& summary, int renames) {
        if (result == QuickTime::kSegmentNameTaken && renames < kMaxRenames) {
            // Another file holds that START: move on by a tick, as recovery does.
            std::string folder;
            const uint64_t start = segment.startTicks + 1;
            if (context.locations->makeRecordingFolder(segment.pathKey, channel, start, folder) == 0) {
                segment.startTicks = start;
                segment.folder = folder;
                auto self = shared_from_this();
                segment.thread->renameSegment(
                    segment.id, folder + "/" + Storage::recordingFileName(start),
                    [self, segment, renames](int rc, const QuickTime::SegmentSummary& s) mutable {
                        auto loop = self->context.loop;
                        boost::asio::post(*loop, [self = std::move(self), segment, rc, s, renames]() {
                            self->closed(segment, rc, s, renames + 1);
                        });
                    });
                return;
            }
        }
        if (result == QuickTime::kSegmentNotDurable) {
            // The file is there, but its name may not survive a power loss: its row stays marked
            // and its ".idx" stays, and the start-up recovery commits it (or finishes the ".part").
            failure("a segment folder could not be flushed; its row waits for the start-up recovery", result);
            return;
        }
        if (result != 0) {
            if (result == QuickTime::kSegmentNameTaken) segment.thread->abandonSegment(segment.id);
            DB::DatabaseWriter::removeFile(segment.row, context.loop, {});
            if (result != QuickTime::kSegmentNothingToKeep)
                failure("a segment could not be finished", result);
            return;
        }
        // The row's commit on the database's writer thread; the hand-offs follow once it is in.
        DB::DatabaseWriter::commitFile(
            segment.row, summary.startTicks, segment.folder, summary.endTicks,
            static_cast<int64_t>(summary.fileSize), segment.event, context.loop,
            [self = shared_from_this(), segment, summary](int rc) { self->committed(segment, summary, rc); });
    }

    void committed(const ClosingSegment& segment, const QuickTime::SegmentSummary& summary, int rc) {
        if (rc != 0) {
            logErrorStringCode(__FILE__, __LINE__, "segment row not committed: " + summary.path, rc);
            if (rc == DB::kErrNotFound) {
                // The channel was removed meanwhile, or the row never went in (logged then).
                removeOrphan(summary);
                return;
            }
            // A database on a full disk refuses the commit: the finished file waits, still marked,
            // for the next commit that goes through (or for the start-up recovery).
            if (uncommitted.size() == kMaxUncommitted) {
                logError(__FILE__, __LINE__, "segment left marked for the start-up recovery",
                         uncommitted.front().summary.path.c_str());
                uncommitted.erase(uncommitted.begin());
            }
            uncommitted.push_back(Uncommitted{segment, summary});
            return;
        }
        // A segment opened before the failures began, finished only now, does not end them.
        if (!segment.writeFailed && segment.failureRuns == failureRuns) recovered();
        handOff(summary, segment.event);
        commitWaiting();
    }

    // A row gone meanwhile belongs to a removed channel: its file goes too.
    static void removeOrphan(const QuickTime::SegmentSummary& summary) {
        std::remove(summary.path.c_str());
        QuickTime::removeSegmentIndex(summary.path);
    }

    // The refused commits again, oldest first, one at a time, until one is refused again.
    void commitWaiting() {
        if (uncommitted.empty() || retrying) return;
        retrying = true;
        const Uncommitted& u = uncommitted.front();
        DB::DatabaseWriter::commitFile(
            u.segment.row, u.summary.startTicks, u.segment.folder, u.summary.endTicks,
            static_cast<int64_t>(u.summary.fileSize), u.segment.event, context.loop,
            [self = shared_from_this(), row = u.segment.row](int rc) {
                self->retrying = false;
                if (self->uncommitted.empty() || self->uncommitted.front().segment.row != row) return;
                if (rc != 0 && rc != DB::kErrNotFound) return;
                const Uncommitted u = self->uncommitted.front();
                self->uncommitted.erase(self->uncommitted.begin());
                if (rc == 0) {
                    logError(__FILE__, __LINE__, "segment row committed after all", u.summary.path.c_str());
                    self->handOff(u.summary, u.segment.event);
                } else {
                    removeOrphan(u.summary);
                }
                self->commitWaiting();
            });
    }

    void handOff(const QuickTime::SegmentSummary& summary, bool event) {
        RecordingUploadItem item{summary.path, summary.startTicks, summary.endTicks, channel};
        if (context.ftp && uploadModeTakes(ftpMode, event)) context.ftp->addUpload(item);
        if (!context.cloud || !uploadModeTakes(cloudMode, event)) return;
        if (context.transcoder && needsTranscoding(summary.fileSize, summary.startTicks, summary.endTicks)) {
            auto cloud = context.cloud;
            context.transcoder->enqueue(summary.path, [cloud, item](const std::string& path) {
                RecordingUploadItem converted = item;
                converted.path = path;
                cloud->enqueue(converted);
            });
        } else {
            context.cloud->enqueue(item);
        }
    }
};

std::unique_ptr<QuickTimeFileOutputStream> QuickTimeFileOutputStream::create(int channel, int ftpMode,
                                                                             int cloudMode, int audioCodec,
                                                                             RecordingContext context,
                                                                             const SegmentRules& rules) {
    assert(context.loop && context.locations && context.writers &&
           "a recording context needs loop, locations, writers");
    auto shared = std::make_shared<Shared>();
    shared->context = std::move(context);
    shared->channel = channel;
    shared->ftpMode = ftpMode;
    shared->cloudMode = cloudMode;
    return std::unique_ptr<QuickTimeFileOutputStream>(
        new QuickTimeFileOutputStream(channel, audioCodec, std::move(shared), rules));
}

QuickTimeFileOutputStream::QuickTimeFileOutputStream(int channel, int audioCodec,
                                                     std::shared_ptr<Shared> shared,
                                                     const SegmentRules& rules)
    : channel_(channel), shared_(std::move(shared)), rules_(rules) {
    if (audioCodec == Codecs::Audio::kAudioCodecG726_32k || audioCodec == Codecs::Audio::kAudioCodecG726_24k)
        audioDecoder_ = Codecs::Audio::createAudioDecoder(audioCodec);
}

QuickTimeFileOutputStream::~QuickTimeFileOutputStream() {
    closeSegment();
}

int QuickTimeFileOutputStream::addSample(const AutoVideoSample& sample, bool event) {
    if (!sample) return kNoSample;
    const double time = sample->getTime();
    if (!std::isfinite(time) || time < 0) {
        if (!badTimeLogged_) {
            badTimeLogged_ = true;
            logErrorCode(__FILE__, __LINE__, "sample without a time dropped, camera", channel_);
        }
        return kBadTime;
    }
    // Each track keeps its own clock: after a stall a camera sends its sound's backlog at once
    // and its pictures' backlog over seconds, so the two interleave seconds apart while both
    // run on. A gap counts for the pictures since their last one, for the sound since anything.
    const bool audio = sample->sampleType() == stAudio;
    double& trackTime = audio ? lastAudioTime_ : lastVideoTime_;
    if (segment_) {
        const double quietSince = audio ? newestTime_ : lastVideoTime_;
        const bool gap = quietSince >= 0 && time - quietSince > rules_.gapSeconds;
        const bool stepBack = trackTime >= 0 && trackTime - time > rules_.stepBackSeconds;
        if (gap || stepBack) closeSegment(true);
        // A clock set back: what came before says nothing about the times from now on.
        if (stepBack) lastVideoTime_ = lastAudioTime_ = newestTime_ = -1.0;
    }
    trackTime = time;
    newestTime_ = std::max(newestTime_, time);
    if (segment_ && event) segment_->closing.event = true;
    if (segment_ && segment_->closing.row->insertError() != 0) {
        // The database refused the segment's row: it ends here, and is removed at its close.
        shared_->failure("segment row not entered", segment_->closing.row->insertError());
        closeSegment(true);
        sliceDropped_ = true;
    }
    if (sample->sampleType() == stAudio) return addAudio(sample, time);
    if (sample->sampleType() == stH264 || sample->sampleType() == stJPEG)
        return addVideo(sample, time, event);
    return 0;
}

void QuickTimeFileOutputStream::checkTimeout(double now) {
    if (segment_ && std::isfinite(now) && now - newestTime_ > rules_.gapSeconds) closeSegment(true);
}

void QuickTimeFileOutputStream::closeFile() {
    closeSegment(true);
}

void QuickTimeFileOutputStream::applyRulesAtPicture(const AutoVideoSample& sample, double time, bool key) {
    if (!segment_) return;
    const double span = time - segment_->firstTime;
    bool changed = sample->sampleType() != segment_->videoKind;
    if (!changed && sample->sampleType() == stH264)
        changed = !MediaType::isEqual(segment_->videoType, sample->getMediaType());
    if (!changed && sample->sampleType() == stJPEG)
        changed = sample->getWidth() != segment_->width || sample->getHeight() != segment_->height;
    uint64_t incoming = static_cast<uint64_t>(sample->getSize());
    for (const AutoVideoSample& unit : leading_) incoming += static_cast<uint64_t>(unit->getSize());
    if (changed || span >= rules_.maxSeconds || segment_->bytes + incoming > rules_.maxBytes ||
        (key && span >= rules_.rollSeconds))
        closeSegment();
}

int QuickTimeFileOutputStream::addVideo(const AutoVideoSample& sample, double time, bool event) {
    if (sample->sampleType() == stJPEG) {
        applyRulesAtPicture(sample, time, true);
        if (!segment_ && !openSegment(sample, time, event)) return kNotRecorded;
        return feed(sample) ? 0 : kNotRecorded;
    }
    const uint8_t* data = sample->getData();
    const size_t size = static_cast<size_t>(sample->getSize());
    const bool vcl = Codecs::Video::H264::isVclUnit(data, size);
    // Until a unit opens an access unit (a slice at macroblock 0, or the SEI, parameter sets or
    // delimiter before one), the units are the rest of a picture whose start never came: dropped.
    const bool starts = Codecs::Video::H264::startsAccessUnit(data, size, prevWasVcl_ || !seenStart_);
    seenStart_ = seenStart_ || starts;
    if (vcl) {
        if (!leading_.empty() || starts) {
            previousSlices_ = slices_;
            slices_ = 0;
        }
        ++slices_;
    }
    prevWasVcl_ = vcl;
    if (!vcl) {
        if (starts) {
            leading_.clear();
            leading_.push_back(sample);
        } else if (!leading_.empty()) {
            if (leading_.size() < kMaxLeadingUnits) leading_.push_back(sample);
        } else if (segment_ && !sliceDropped_) {
            return feed(sample) ? 0 : kNotRecorded;
        }
        return 0;
    }
    if (!leading_.empty() || starts) {
        const bool key = sample->isKeyFrame();
        sliceDropped_ = false;
        applyRulesAtPicture(sample, time, key);
        if (!segment_ && (!key || !openSegment(sample, time, event))) {
            // A segment opens only where it can be decoded.
            leading_.clear();
            sliceDropped_ = true;
            if (shared_->failing) ++shared_->failedSamples;
            return shared_->failing ? kNotRecorded : 0;
        }
        std::vector<AutoVideoSample> units;
        units.swap(leading_);
        for (const AutoVideoSample& unit : units)
            if (!feed(underMediaTypeOf(unit, sample))) return kNotRecorded;
        return feed(sample) ? 0 : kNotRecorded;
    }
    if (!segment_ || sliceDropped_) return 0;
    if (segment_->bytes + size > rules_.maxBytes) {
        // An access unit that would burst the cap ends the segment at the picture before it.
        closeSegment();
        sliceDropped_ = true;
        return kNotRecorded;
    }
    return feed(sample) ? 0 : kNotRecorded;
}

int QuickTimeFileOutputStream::addAudio(const AutoVideoSample& sample, double time) {
    if (!segment_) return 0;  // a file starts with a picture
    if (time - segment_->firstTime >= rules_.maxSeconds) {
        closeSegment();  // audio alone never keeps a segment open past its cap
        return 0;
    }
    AutoVideoSample stored = sample;
    if (audioDecoder_) {
        std::vector<int16_t> pcm;
        if (audioDecoder_->decode(sample->getData(), static_cast<size_t>(sample->getSize()), pcm) != 0 ||
            pcm.empty())
            return 0;  // logged by the decoder, or the block ended inside a codeword group
        std::vector<uint8_t> mulaw(pcm.size());
        for (size_t i = 0; i < pcm.size(); ++i) mulaw[i] = Codecs::Audio::linearToMuLaw(pcm[i]);
        stored = createAudioSample(mulaw.data(), mulaw.size());
        if (!stored) return 0;
        stored->setTime(time);
    }
    if (segment_->bytes + static_cast<uint64_t>(stored->getSize()) > rules_.maxBytes) {
        closeSegment();
        return 0;
    }
    return feed(stored) ? 0 : kNotRecorded;
}

bool QuickTimeFileOutputStream::openSegment(const AutoVideoSample& first, double time, bool event) {
    RecordingContext& context = shared_->context;
    int pathKey = 0;
    std::string location;
    if (context.locations->nextLocation(pathKey, location) != 0) {
        shared_->failure("no recording location", -3);
        ++shared_->failedSamples;
        return false;
    }
    const uint64_t start = QuickTime::segmentStartTicks(time);
    std::string folder;
    int rc = context.locations->makeRecordingFolder(pathKey, channel_, start, folder);
    if (rc != 0) {
        shared_->failure("no day folder for a segment", rc);
        ++shared_->failedSamples;
        return false;
    }
    DB::FileRecord row;
    row.channel = channel_;
    row.pathKey = pathKey;
    row.folder = folder;
    row.start = start;
    row.flags = event ? DB::kFileEvent : 0;
    auto segment = std::make_unique<Segment>();
    // Queued on the database's writer thread: the row is in before any commit of it.
    segment->closing.row = DB::DatabaseWriter::insertMarkedFile(row, context.loop, {});
    segment->closing.thread = &context.writers->thread(pathKey, location);
    segment->closing.id = segment->closing.thread->openSegment(
        folder + "/" + Storage::recordingFileName(start), start, std::make_shared<LocalTimeSubtitleWriter>());
    segment->closing.pathKey = pathKey;
    segment->closing.serial = ++shared_->segments;
    segment->closing.folder = folder;
    segment->closing.startTicks = start;
    segment->closing.event = event;
    shared_->opened(start);
    segment->closing.failureRuns = shared_->failureRuns;
    segment->firstTime = time;
    segment->videoKind = first->sampleType();
    segment->videoType = first->getMediaType();
    segment->width = first->getWidth();
    segment->height = first->getHeight();
    segment_ = std::move(segment);
    return true;
}

bool QuickTimeFileOutputStream::feed(const AutoVideoSample& sample) {
    if (!segment_) return false;
    const int rc = segment_->closing.thread->addSample(segment_->closing.id, sample);
    if (rc == 0) {
        segment_->bytes += static_cast<uint64_t>(sample->getSize());
        return true;
    }
    writeFailed(rc);
    return false;
}

void QuickTimeFileOutputStream::writeFailed(int code) {
    // What reached the file stays playable; room is made on that location at once, and the next
    // key frame opens a segment on the best location.
    const int pathKey = segment_->closing.pathKey;
    shared_->failure("segment write failed", code);
    ++shared_->failedSamples;
    // Room first: the close appends the index, which needs space too.
    shared_->context.locations->cleanupNow(pathKey);
    segment_->closing.writeFailed = true;
    closeSegment();
    sliceDropped_ = true;
}

void QuickTimeFileOutputStream::closeSegment(bool cutShort) {
    // The units held for the next access unit stay: a roll keeps them for the new segment.
    if (!segment_) return;
    std::unique_ptr<Segment> segment = std::move(segment_);
    const bool dropPicture = cutShort && segment->videoKind == stH264 && slices_ < previousSlices_;
    shared_->closing = segment->closing.serial;
    shared_->close(segment->closing, dropPicture);
}

}  // namespace QNLib::Network::OutputStreams
