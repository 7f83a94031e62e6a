// Where finished recording files go: the FTP upload, the cloud upload and the MP4 transcoding
// queue, each behind a one-call interface (with stubs until those subsystems exist), and the rule
// that picks the files for each.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace QNLib::Network::OutputStreams {

// A finished file for an upload: times in 100-ns ticks since 1601, camera = its Id.
struct RecordingUploadItem {
    std::string path;
    uint64_t startTicks = 0;
    uint64_t endTicks = 0;
    int camera = 0;
};

class IFtpUploadSink {
public:
    virtual ~IFtpUploadSink() = default;
    virtual void addUpload(const RecordingUploadItem& item) = 0;
};

class ICloudUploadSink {
public:
    virtual ~ICloudUploadSink() = default;
    virtual void enqueue(const RecordingUploadItem& item) = 0;
};

class ITranscodeQueue {
public:
    using Done = std::function<void(const std::string& path)>;
    virtual ~ITranscodeQueue() = default;
    // Queues an MP4 copy of path; done runs on the service thread with the copy, or with path
    // itself when no copy could be made, so the upload happens either way.
    virtual void enqueue(const std::string& path, Done done) = 0;
};

// Upload modes (FtpUpload 91 and CloudUploadMode 302 share them): 0 none, 1 files without an
// event mark, 2 event-marked files, 3 all files.
bool uploadModeTakes(int mode, bool eventFile);

// Cloud files longer than this and faster than kTranscodeBitRate go through the MP4 queue first.
inline constexpr double kTranscodeMinSeconds = 1.0;
inline constexpr double kTranscodeBitRate = 350000.0;
bool needsTranscoding(uint64_t fileSize, uint64_t startTicks, uint64_t endTicks);

// Stubs that only remember what they were given (until the FTP and cloud subsystems exist, and
// for tests). Thread-safe.
class RecordingUploadLog : public IFtpUploadSink, public ICloudUploadSink {
public:
    void addUpload(const RecordingUploadItem& item) override;
    void enqueue(const RecordingUploadItem& item) override;
    std::vector<RecordingUploadItem> items() const;

private:
    mutable std::mutex mutex_;
    std::vector<RecordingUploadItem> items_;
};

// A transcoding stub: remembers the path and hands the original straight back.
class PassThroughTranscodeQueue : public ITranscodeQueue {
public:
    void enqueue(const std::string& path, Done done) override;
    std::vector<std::string> paths() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> paths_;
};

}  // namespace QNLib::Network::OutputStreams

namespace QNLib::Network::OutputStreams {

// Adapts the process's MP4 transcoding queue; in a header so this library does not depend on it.
template <class Queue>
class X264TranscodeQueue : public ITranscodeQueue {
public:
    explicit X264TranscodeQueue(Queue& queue) : queue_(queue) {}
    void enqueue(const std::string& path, Done done) override {
        // A queue without a loop calls nothing back: the file goes on as it is.
        if (queue_.enqueue(path, done) == Queue::kNotStarted) done(path);
    }

private:
    Queue& queue_;
};

}  // namespace QNLib::Network::OutputStreams
