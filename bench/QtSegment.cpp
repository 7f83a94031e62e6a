// The recorder's own writing road on an H.264 elementary stream (Annex B): the samples (one per
// NAL unit, pictures 1/fps apart) go to a segment writer thread one by one, as the recording
// output stream feeds them, with the local-time text track the recordings carry, and the segment
// is closed into FOLDER/out.mov. bench/quicktime.sh times it beside `ffmpeg -c copy`.
//   qt_segment IN.h264 FOLDER [fps]
// The input is mapped, not read into memory: what the process holds is the writer's queue.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "QNLib/QuickTime/SegmentWriterThread.h"
#include "QNLib/Recorder/OutputStreams/RecordingSubtitles.h"
#include "bench/H264Samples.h"

namespace {

// The writer takes at most maxQueuedBytes; the producer waits for it (as a camera's pace would)
// each time this much is queued.
constexpr size_t kFlushEveryBytes = 16u << 20;

struct Mapped {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

bool mapFile(const char* path, Mapped& out) {
    const int fd = open(path, O_RDONLY);
    if (fd < 0) return false;
    struct stat st {};
    const bool sized = fstat(fd, &st) == 0 && st.st_size > 0;
    void* p =
        sized ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    close(fd);
    if (p == MAP_FAILED) return false;
    madvise(p, static_cast<size_t>(st.st_size), MADV_SEQUENTIAL);
    out.data = static_cast<const uint8_t*>(p);
    out.size = static_cast<size_t>(st.st_size);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qt_segment IN.h264 FOLDER [fps]\n");
        return 2;
    }
    const double fps = argc > 3 ? std::atof(argv[3]) : 25.0;
    const std::string finalPath = std::string(argv[2]) + "/out.mov";
    Mapped in;
    if (!mapFile(argv[1], in)) return 1;
    namespace QT = QNLib::QuickTime;
    QT::SegmentWriterThread writer("bench");
    QT::SegmentWriterThread::SegmentId id = 0;
    bool opened = false;
    size_t queued = 0;
    int failure = 0;
    const int rc = QNBench::forEachH264Sample(in.data, in.size, fps, [&](QNLib::AutoVideoSample s) {
        if (!opened) {
            id = writer.openSegment(
                finalPath, QT::segmentStartTicks(s->getTime()),
                std::make_shared<QNLib::Network::OutputStreams::LocalTimeSubtitleWriter>());
            opened = true;
        }
        queued += static_cast<size_t>(s->getSize());
        failure = writer.addSample(id, s);
        if (queued >= kFlushEveryBytes) {
            writer.flush();
            queued = 0;
        }
        return failure == 0;
    });
    if (rc != 0 || !opened) {
        std::fprintf(stderr, "qt_segment: no samples written (%d, %d)\n", rc, failure);
        return 1;
    }
    std::mutex mutex;
    std::condition_variable done;
    bool closed = false;
    int result = 0;
    writer.closeSegment(id, [&](int r, const QT::SegmentSummary&) {
        std::lock_guard<std::mutex> lock(mutex);
        result = r;
        closed = true;
        done.notify_one();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        done.wait(lock, [&] { return closed; });
    }
    if (result != 0 || QT::removeSegmentIndex(finalPath) != 0) {
        std::fprintf(stderr, "qt_segment: close failed (%d)\n", result);
        return 1;
    }
    return 0;
}
