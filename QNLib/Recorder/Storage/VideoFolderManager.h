// The recording locations and their clean-up: which folders the recorder records to, what the
// mounted volumes offer, which location the next segment goes to, and the deletion of recordings
// by age, by free space and on request. Everything runs on the service thread (the event loop's);
// the clean-up works in batches and posts itself back to the loop between them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Recorder/Storage/StorageError.h"
#include "QNLib/Util/IoService.h"

namespace QNLib::Recorder {

class VideoFolderManager : public std::enable_shared_from_this<VideoFolderManager> {
public:
    // Results of the int operations besides the database's codes.
    static constexpr int kNoRecordingLocation = -3;  // no enabled location whose folder is there
    static constexpr int kLocationMissing = -20;     // the location's folder is gone
    static constexpr int kFolderError = -21;         // a folder below the location could not be made

    static constexpr int kDefaultDurationDays = 30;
    static constexpr size_t kDefaultBatchFiles = 1000;
    // A posted batch also ends once it has taken this long (after at least one file), so that a
    // slow disk never holds the service thread much longer; the rest goes in the next batch. A
    // request's reply waits for a batch at each of its steps on the loop (accept, read, write), so
    // this bound, times a few, is what a clean-up adds to every reply.
    static constexpr int64_t kBatchMicros = 10'000;
    static constexpr double kFloorBytes = 10.0 * 1024 * 1024 * 1024;  // the floor is the smaller of
    static constexpr double kFloorShare = 0.05;                       // these two

    // Capacity and available bytes of a folder's volume.
    struct Space {
        double capacity = 0;
        double available = 0;
    };
    // Replaces statvfs in tests: given the folder and the real figures, may change them.
    using SpaceHook = std::function<void(const std::string& folder, Space& space)>;
    // True while a path is in use elsewhere (the transcoding queue): never deleted then. The
    // recorder passes in the queue's check (X264FileTranscoderQueue::isInUse) with setInUseCheck;
    // without one no path counts as in use.
    using InUseCheck = std::function<bool(const std::string& path)>;
    // Now in 100-ns ticks since 1601-01-01 UTC.
    using Clock = std::function<uint64_t()>;

    // cameras: the "Cameras" slot (each child's Id is its channel, its Duration read through the
    // parent chain); applicationName is joined to volume mount points and the storage folder.
    VideoFolderManager(AutoContainer cameras, BoostIoServicePtr loop, std::string applicationName,
                       std::string storageFolder);
    ~VideoFolderManager();
    VideoFolderManager(const VideoFolderManager&) = delete;
    VideoFolderManager& operator=(const VideoFolderManager&) = delete;

    // Enables the path key's folder for recording, creating the folder and its recording root.
    // "unknown path key" for a key PATHS does not hold; a folder error keeps its system code.
    boost::system::error_code addLocation(int pathKey);
    // Disables the location; its recordings stay indexed and playable. "unknown location" when
    // the key is not a location.
    boost::system::error_code removeLocation(int pathKey);

    // Appends one child per recording location and per mounted volume that holds none: Id (path
    // key), Name (last component of the mount point holding the folder, "/" for the root), Address
    // (the folder), IsRecording (1 when enabled and its folder is there), Capacity, Available
    // ("%f"; 0 for a missing folder). Volumes' candidate folders are entered in PATHS.
    void listLocations(Container* out);

    // folder joined with the application name, entered in PATHS and created: 0 with the key, or
    // the error (logged).
    int initDefaultLocation(const std::string& folder, int& pathKey);
    // Reads the locations from the database: 0 or the error.
    int loadLocations();
    bool hasLocations() const { return !locations_.empty(); }
    void setConfiguration(AutoContainer cameras);
    // Arms the clean-up timer: first run after 10 s, then every 12 hours.
    void start();
    // Stops the timer and any clean-up in progress.
    void stop();

    // The enabled location with the most available bytes whose folder is there (ties: the lowest
    // key): 0 with the key and folder, or kNoRecordingLocation (logged once until one is back).
    // A location whose folder went or came back is logged once each way.
    int getNextLocationKey(int& pathKey, std::string& folder);
    int getNextLocationKey(int& pathKey);

    // The day folder of a segment on the location, made below the location folder as needed; the
    // location folder itself is never made here (a missing one is an unmounted disk: recording
    // there would fill the system disk). 0 with the folder, kLocationMissing, kFolderError, or
    // the error of an unknown key.
    int makeRecordingFolder(int pathKey, int channel, uint64_t startTicks, std::string& folder);

    // Deletes the channel's recordings lying wholly inside [from, to] (files first, then rows),
    // then its events with from <= TIME <= to and their pictures. 0 or the database error.
    int removeRecordings(int channel, uint64_t from, uint64_t to);

    // Starts a clean-up run unless one is going on: per camera the files ended more than its
    // Duration days ago (and its events older than that), then per enabled location the oldest
    // files while Available is below the floor, then the emptied day and camera folders. Each
    // batch is one transaction; the next batch is posted to the loop.
    void periodicStorageCleanup();
    bool isCleanupRunning() const { return cleanup_ != nullptr; }

    // One batch of the space rule on one location, at once (not posted), when a write on it
    // failed. The number of files deleted, or a negative error.
    int cleanupLocationNow(int pathKey);

    // The floor of a volume of that capacity: min(10 GiB, 5 % of it).
    static double spaceFloor(double capacity);
    // The capacity and available bytes of the folder's volume (after the hook).
    Space getSpace(const std::string& folder) const;

    // The transcoding queue's check, from whoever starts both (see InUseCheck).
    void setInUseCheck(InUseCheck check) { inUse_ = std::move(check); }

    // Test and tuning hooks.
    void setSpaceHook(SpaceHook hook) { spaceHook_ = std::move(hook); }
    void setClock(Clock clock) { clock_ = std::move(clock); }
    void setBatchFiles(size_t files) { batchFiles_ = files == 0 ? 1 : files; }
    void setMountTable(const std::string& path) { mountTable_ = path; }
    // Called when a clean-up run has finished (tests wait for it).
    void setCleanupDoneHook(std::function<void()> hook) { cleanupDone_ = std::move(hook); }
    // The longest batch of the last clean-up run, in microseconds, and the files it deleted.
    int64_t longestBatchMicros() const { return longestBatchMicros_; }
    int64_t cleanupDeletedFiles() const { return cleanupDeleted_; }

private:
    struct Location {
        std::string path;
        bool enabled = false;
        bool present = true;  // its folder was there at the last check
    };
    struct CleanupRun;

    // Whether the location folder is there, logging a change once.
    bool checkPresent(int pathKey, Location& location);
    int locationOf(int pathKey, Location*& location);
    // Deletes files (unlinked first, rows after in one transaction); files that stay are added to
    // kept. With a deadline, the files not reached by then are left for the next batch (neither
    // deleted nor kept). The number of files whose rows were deleted, or a negative database error.
    int deleteFiles(
        const std::vector<DB::FileRecord>& files, std::set<int64_t>& kept, std::set<std::string>* dayFolders,
        std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());
    int durationDays(int channel) const;
    std::vector<int> cameraChannels() const;
    void runCleanupBatch();
    void finishCleanup();
    void removeEmptyFolders(const std::set<std::string>& dayFolders);
    void armTimer(int seconds);
    uint64_t now() const;

    AutoContainer cameras_;
    BoostIoServicePtr loop_;
    std::string applicationName_;
    std::string storageFolder_;
    std::string mountTable_ = "/proc/self/mounts";
    std::map<int, Location> locations_;
    bool noLocationLogged_ = false;
    std::unique_ptr<boost::asio::steady_timer> timer_;
    std::unique_ptr<CleanupRun> cleanup_;
    size_t batchFiles_ = kDefaultBatchFiles;
    SpaceHook spaceHook_;
    InUseCheck inUse_;
    Clock clock_;
    std::function<void()> cleanupDone_;
    int64_t longestBatchMicros_ = 0;
    int64_t cleanupDeleted_ = 0;
};

}  // namespace QNLib::Recorder
