// The writer thread of one storage location: every segment file write and sync of that location
// runs on it, fed by a bounded queue, so the service thread never waits on the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/QuickTime/SegmentFileWriter.h"

namespace QNLib::QuickTime {

struct SegmentThreadSettings {
    // Bounds of what waits in the queue (sample data bytes, samples). Past either, addSample
    // refuses with kSegmentQueueFull rather than grow memory.
    size_t maxQueuedBytes = 64u << 20;
    size_t maxQueuedSamples = 16384;
    SegmentWriterSettings writer;
};

// One thread, one queue, any number of open segments (one per camera recording there). The
// owner calls from one thread (the service thread); results come back through callbacks that run
// on the writer thread, so an owner posts them to its own loop.
class SegmentWriterThread {
public:
    using SegmentId = uint64_t;
    // The result of close or rename (see SegmentFileWriter::close) and the summary.
    using CloseCallback = std::function<void(int result, const SegmentSummary& summary)>;

    // name: the location, for log lines and the thread's name.
    explicit SegmentWriterThread(std::string name,
                                 const SegmentThreadSettings& settings = SegmentThreadSettings());
    // Writes everything queued, closes the segments still open (best effort, logged, their files
    // finished as by close but no callback runs), then joins the thread.
    ~SegmentWriterThread();
    SegmentWriterThread(const SegmentWriterThread&) = delete;
    SegmentWriterThread& operator=(const SegmentWriterThread&) = delete;

    // Queues the creation of "<finalPath>.part" and its ".idx" (SegmentFileWriter::open). A
    // failure shows in the next addSample (kSegmentNotOpen) and in the close result. subtitles
    // (optional) gives the file a text track; it is called on the writer thread.
    SegmentId openSegment(const std::string& finalPath, uint64_t startTicks,
                          std::shared_ptr<ISubtitleWriter> subtitles = nullptr);

    // Queues a sample: 0; kSegmentQueueFull when the queue is full (the sample is not taken and
    // the overflow is logged; the segment takes no further samples: close it, and it ends at its
    // last complete sample, a picture whose slices were cut short being left out);
    // kSegmentNotOpen when the segment failed or is unknown (close it).
    int addSample(SegmentId id, const AutoVideoSample& sample);

    // Queues the close (never refused). done runs on the writer thread with the result; after
    // kSegmentNameTaken the segment stays known for renameSegment or abandonSegment. With
    // dropPicture the picture still being collected is left out: its slices were cut short.
    void closeSegment(SegmentId id, CloseCallback done, bool dropPicture = false);
    void renameSegment(SegmentId id, const std::string& finalPath, CloseCallback done);
    // Queues the removal of the segment's files.
    void abandonSegment(SegmentId id);

    // Blocks until every job queued so far has run (tests and orderly shut-down only; never on the
    // service thread in normal running).
    void flush();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace QNLib::QuickTime
