// The recording locations and their clean-up: which folders the recorder records to, what the
// mounted volumes offer, which location the next segment goes to, and the deletion of recordings
// by age, by free space and on request. Everything runs on the service thread (the event loop's);
// the clean-up works in batches and posts itself back to the loop between them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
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
    // A batch's part on the loop (the listing, and the checks of the files listed) ends once it
    // has taken this long (after at least one file), so that the service thread is never held
    // much longer; the rest goes in the next batch. The listing shrinks when it took more than a
    // few milliseconds. The files themselves are removed on a clean-up thread of their own and
    // their rows in one transaction on the database's writer thread; the next batch comes once
    // they are in.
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
    // Duration days ago (and its events older than that, with their pictures), then per enabled
    // location the oldest files while Available is below the floor, then the emptied day and
    // camera folders. Each batch is one transaction; the next batch runs on the loop once it is
    // in. A file that stays (being written, in use, on a location that is not there, refused by
    // the file system) is passed over for the rest of the run.
    void periodicStorageCleanup();
    bool isCleanupRunning() const { return cleanup_ != nullptr; }

    // One batch of the space rule on one location, at once (not posted), when a write on it
    // failed: the files are removed, their rows follow on the writer thread. The number of files
    // deleted, or a negative error.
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
    // A file to remove with its location's folder; no folder: its PATHS row is gone, only the row
    // goes.
    struct Removal {
        DB::FileRecord file;
        std::string location;
    };
    // Of files, in order until the deadline (after at least one), those to remove: not being
    // written, not in use, on a location that is there. reached tells how many of files were dealt
    // with (the rest is left for the next batch). 0 or a negative database error.
    int selectFiles(const std::vector<DB::FileRecord>& files, std::chrono::steady_clock::time_point deadline,
                    std::vector<Removal>& out, size_t& reached);
    // The checked deletes of the files (any thread): the rows to delete (files gone, or rows naming
    // a file elsewhere); the day folders emptied go to dayFolders.
    static std::vector<int64_t> removeOnDisk(const std::vector<Removal>& removals,
                                             std::set<std::string>* dayFolders);
    // selectFiles and removeOnDisk of every file, then their rows in one transaction, at once. The
    // number of files whose rows were deleted, or a negative database error.
    int deleteFiles(const std::vector<DB::FileRecord>& files, std::set<std::string>* dayFolders);
    // Runs work on the clean-up thread (made on first use; without a loop, at once).
    void onWorker(std::function<void()> work);
    // The next listing's size after one of listed rows that began at started: halved when the
    // listing took longer than kListingMicros, doubled (up to the batch of files) when it took
    // less than half of it.
    void adaptListing(size_t listed, std::chrono::steady_clock::time_point started);
    int durationDays(int channel) const;
    std::vector<int> cameraChannels() const;
    void runCleanupBatch();
    void finishCleanup();
    // Today's and yesterday's (of current) stay; any thread.
    static void removeEmptyFolders(const std::set<std::string>& dayFolders, uint64_t current);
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
    static constexpr size_t kSmallestListing = 16;
    static constexpr int64_t kListingMicros = 3'000;
    size_t listLimit_ = 128;
    // The thread that removes the files, pictures and folders of the clean-up, so that the loop
    // never waits on the file system for them.
    std::unique_ptr<boost::asio::thread_pool> worker_;
    uint64_t cleanupRuns_ = 0;
    SpaceHook spaceHook_;
    InUseCheck inUse_;
    Clock clock_;
    std::function<void()> cleanupDone_;
    int64_t longestBatchMicros_ = 0;
    int64_t cleanupDeleted_ = 0;
};

}  // namespace QNLib::Recorder
