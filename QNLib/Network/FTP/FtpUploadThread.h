// Copies finished recording files to the user's FTP server, one at a time on a worker thread of
// its own, and keeps a short history of what it did. The recording output hands files over
// through IFtpUploadSink, the recorder its FTP account through IFtpSettingsSink, and the FTP
// history resource lists the queue, the current upload and the history.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QNLib/Network/FTP/FtpSession.h"
#include "QNLib/Network/FTP/FtpSettings.h"
#include "QNLib/Recorder/OutputStreams/RecordingHandOff.h"

namespace QNLib::Network {

struct FtpUploadItem {
    int id = 0;  // given by the thread
    std::string path;
    uint64_t startTime = 0;  // 100-ns ticks since 1601
    uint64_t endTime = 0;
    int camera = 0;
    uint64_t bytes = 0;  // bytes sent; 0 until sent
};

// Results besides 0 (sent) and the readFile codes of an unreadable file.
inline constexpr int kFtpFailed = -1;
inline constexpr int kFtpSending = 1;  // listings only: the current upload
inline constexpr int kFtpWaiting = 2;  // listings only: queued

struct FtpHistoryEntry : FtpUploadItem {
    int result = 0;
    std::string errorMessage;
    double uploadDuration = 0;  // seconds, successful entries
};

struct FtpUploadOptions {
    FtpTimeouts timeouts;
    size_t queueLimit = 20;    // waiting items; a further one is refused
    size_t historyLimit = 21;  // entries kept
    // Larger files are not read (a segment's sample data is at most 256 MiB, its index a little more).
    uint64_t maxFileBytes = (256u << 20) + (16u << 20);
};

class FtpUploadThread : public OutputStreams::IFtpUploadSink, public IFtpSettingsSink {
public:
    // Starts the worker.
    explicit FtpUploadThread(const FtpUploadOptions& options = {});
    // Stops as stop does.
    ~FtpUploadThread() override;
    FtpUploadThread(const FtpUploadThread&) = delete;
    FtpUploadThread& operator=(const FtpUploadThread&) = delete;

    // The process's object, made on first use with the options last given to setInstanceOptions.
    static std::shared_ptr<FtpUploadThread> instance();
    // False (and nothing changes) once the process's object exists.
    static bool setInstanceOptions(const FtpUploadOptions& options);

    void setSettings(const FtpSettings& settings) override;
    FtpSettings getSettings() const;

    // Queues a copy of path, startTime, endTime and camera; 0 when queued or when no server is
    // set (nothing happens then), -1 when the queue is full (a history entry says so) or the
    // thread is stopped (logged).
    int addUpload(const FtpUploadItem& item);
    // The recording output's hand-off: the same with the recording's times.
    void addUpload(const OutputStreams::RecordingUploadItem& item) override;

    // Newest first: the waiting items from the last queued (result 2), the current upload
    // (result 1), then the history from the newest entry.
    std::vector<FtpHistoryEntry> getHistory() const;
    size_t queueSize() const;

    // Wakes the worker, lets the exchange in progress end within its time-out (the upload sends no
    // further command or data block), joins the worker and logs each waiting item it drops with
    // its path. Idempotent; later addUpload calls fail.
    void stop();
    // The first half of stop, which returns at once: the waiting items are dropped (and logged),
    // later addUpload calls fail and the worker starts no further upload. Lets the caller stop
    // other workers before it waits for this one.
    void requestStop();

private:
    void run();
    void upload(FtpUploadItem item);
    void fail(const FtpUploadItem& item, int result, const std::string& message);
    void appendHistory(FtpHistoryEntry entry, bool clearCurrent);

    const FtpUploadOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<FtpUploadItem> queue_;
    std::deque<FtpHistoryEntry> history_;  // oldest first
    bool running_ = true;
    std::atomic<bool> stopping_{false};  // read by the session without the mutex
    FtpSettings settings_;
    int counter_ = 0;
    FtpUploadItem current_;  // path empty when nothing is being sent
    std::mutex stopMutex_;   // one stop joins, the others wait for it
    std::thread worker_;     // last: starts once everything above exists
};

}  // namespace QNLib::Network
