// The hand-off rules and the stub sinks.
#include "QNLib/Recorder/OutputStreams/RecordingHandOff.h"

#include "QNLib/Util/QNTime.h"

namespace QNLib::Network::OutputStreams {

bool uploadModeTakes(int mode, bool eventFile) {
    switch (mode) {
        case 1:
            return !eventFile;
        case 2:
            return eventFile;
        case 3:
            return true;
        // Mode 0 and any value outside 1 to 3 take no file.
        default:
            return false;
    }
}

bool needsTranscoding(uint64_t fileSize, uint64_t startTicks, uint64_t endTicks) {
    // The ticks are unsigned, so an end before the start would wrap to a huge span; equal times
    // would divide by zero.
    if (endTicks <= startTicks) return false;
    const double seconds = static_cast<double>(endTicks - startTicks) / static_cast<double>(kTicksPerSecond);
    // Both limits are strict: a 10 s file of 437500 bytes is exactly 350000 bit/s and stays as it
    // is, one byte more is transcoded.
    return seconds > kTranscodeMinSeconds &&
           static_cast<double>(fileSize) * 8.0 / seconds > kTranscodeBitRate;
}

void RecordingUploadLog::addUpload(const RecordingUploadItem& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(item);
}

// Shares one list with addUpload, so a log serving as both sinks mixes their items in call order.
void RecordingUploadLog::enqueue(const RecordingUploadItem& item) {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.push_back(item);
}

std::vector<RecordingUploadItem> RecordingUploadLog::items() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_;
}

void PassThroughTranscodeQueue::enqueue(const std::string& path, Done done) {
    {
        // The lock ends before done runs, so the callback may call paths() or enqueue() without
        // deadlocking.
        std::lock_guard<std::mutex> lock(mutex_);
        paths_.push_back(path);
    }
    // Runs on the caller's thread, before enqueue returns.
    done(path);
}

std::vector<std::string> PassThroughTranscodeQueue::paths() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return paths_;
}

}  // namespace QNLib::Network::OutputStreams
