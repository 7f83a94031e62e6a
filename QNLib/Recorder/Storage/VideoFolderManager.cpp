// Storage locations, volumes and the clean-up of recordings.
#include "QNLib/Recorder/Storage/VideoFolderManager.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/filesystem.hpp>
#include <cerrno>
#include <chrono>

#include "QNLib/DB/Sqlite/DBEvent.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/DatabaseWriter.h"
#include "QNLib/DB/Sqlite/RecFileRemoval.h"
#include "QNLib/Storage/RecordingDeleter.h"
#include "QNLib/Storage/RecordingTree.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/SlowCallLogger.h"
#include "QNLibOS/Linux/MountTable.h"

namespace QNLib::Recorder {

namespace fs = boost::filesystem;

namespace {
constexpr uint64_t kTicksPerSecond = 10'000'000;
// 86,400 seconds of 10,000,000 ticks each: 864,000,000,000 ticks of 100 ns.
constexpr uint64_t kTicksPerDay = 86'400 * kTicksPerSecond;
constexpr int kFirstCleanupSeconds = 10;
// 43,200 seconds, counted from the moment the timer fires and not from the end of the run it
// started.
constexpr int kCleanupPeriodSeconds = 12 * 3600;

// stat follows links, so a link to a folder counts as a folder. A failing stat, for whatever
// reason, reads as "not there".
bool isDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// device is written only on success, so callers must test the result before they use it.
bool deviceOf(const std::string& path, dev_t& device) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    device = st.st_dev;
    return true;
}

// True when path lies at or below folder, compared by whole components.
bool isAtOrBelow(const std::string& path, const std::string& folder) {
    // The root needs its own test: for "/video" the character after the prefix "/" is "v", not a
    // slash, and the last line would refuse it.
    if (folder == "/") return !path.empty() && path.front() == '/';
    if (path.compare(0, folder.size(), folder) != 0) return false;
    // The character after the prefix must end a component: with folder "/mnt/a", "/mnt/a/rec"
    // passes and "/mnt/ab" does not, because index 6 holds "b".
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// The last component of the mount point that holds path ("/" for the root).
std::string volumeName(const std::string& path, const std::vector<Util::MountEntry>& table) {
    const std::string normal = fs::path(path).lexically_normal().string();
    std::string best = "/";
    // The longest matching mount point wins, since mounts nest. With "/", "/mnt" and "/mnt/disk"
    // mounted, "/mnt/disk/rec" belongs to "/mnt/disk" and gives the name "disk".
    for (const auto& entry : table)
        if (entry.mountPoint.size() > best.size() && isAtOrBelow(normal, entry.mountPoint))
            best = entry.mountPoint;
    if (best == "/") return best;
    return fs::path(best).filename().string();
}

std::string joinPath(const std::string& folder, const std::string& name) {
    return (fs::path(folder) / name).lexically_normal().string();
}
}  // namespace

// State of one clean-up run, carried from batch to batch. It is read and changed in the batches
// and their follow-up handlers; the clean-up thread gets copies of what it needs and never this
// object.
struct VideoFolderManager::CleanupRun {
    enum class Phase { Age, Space, Folders };
    uint64_t serial = 0;  // which run of the manager it is
    Phase phase = Phase::Age;
    std::vector<int> channels;
    size_t channelIndex = 0;
    bool channelEvents = false;  // the channel's files are done: its old events go
    std::vector<int> locations;
    size_t locationIndex = 0;
    // The listing's page: the rows up to here were dealt with (gone, or staying for a later run).
    DB::FilePage page;
    bool paged = false;
    // Day folders that lost a file during the run, gathered over its batches and tried for removal
    // once at the end.
    std::set<std::string> dayFolders;

    // The page key must match the order of the listing it continues: the age phase goes by end
    // time, the space phase by start time. The id tells rows with equal times apart.
    void nextPage(const DB::FileRecord& last, bool byEnd) {
        page = {byEnd ? last.end : last.start, last.id};
        paged = true;
    }
    void firstPage() { paged = false; }
};

VideoFolderManager::VideoFolderManager(AutoContainer cameras, BoostIoServicePtr loop,
                                       std::string applicationName, std::string storageFolder)
    : cameras_(std::move(cameras)),
      loop_(std::move(loop)),
      applicationName_(std::move(applicationName)),
      storageFolder_(std::move(storageFolder)) {}

// Defined here because CleanupRun is complete only in this file, and destroying the pointer to it
// needs the complete type.
VideoFolderManager::~VideoFolderManager() = default;

// clock_, when set, replaces the system time in the cutoffs and in the choice of day folders that
// stay.
uint64_t VideoFolderManager::now() const {
    return clock_ ? clock_() : nowFiletime();
}

double VideoFolderManager::spaceFloor(double capacity) {
    // The smaller of a fixed amount and a share of the volume, so a small disk is not asked to
    // keep more free than it can. Capacity 0 gives no positive floor, and so no deletion.
    return std::min(kFloorBytes, kFloorShare * capacity);
}

VideoFolderManager::Space VideoFolderManager::getSpace(const std::string& folder) const {
    // When statvfs fails the space keeps its initial values unless the hook fills it in.
    Space space;
    struct statvfs st {};
    if (::statvfs(folder.c_str(), &st) == 0) {
        space.capacity = static_cast<double>(st.f_blocks) * static_cast<double>(st.f_frsize);
        // f_bavail counts the blocks an unprivileged process may use, leaving out those reserved
        // for root. Both products are formed as doubles, which avoids integer overflow on large
        // volumes.
        space.available = static_cast<double>(st.f_bavail) * static_cast<double>(st.f_frsize);
    }
    if (spaceHook_) spaceHook_(folder, space);
    return space;
}

// Looks at the disk on each call and stores the result, but logs only when the state changes, so
// frequent callers do not fill the log while a disk is away.
bool VideoFolderManager::checkPresent(int pathKey, Location& location) {
    const bool present = isDirectory(location.path);
    if (present != location.present) {
        location.present = present;
        logErrorString(__FILE__, __LINE__,
                       present ? "storage location is back: " + std::to_string(pathKey)
                               : "storage location folder is missing: " + std::to_string(pathKey),
                       location.path.c_str());
    }
    return present;
}

// The pointer leads into locations_. Adding another location leaves it valid, but loadLocations
// replaces the whole map, so it must not be kept across that call. On failure it is left as it
// was.
int VideoFolderManager::locationOf(int pathKey, Location*& location) {
    auto it = locations_.find(pathKey);
    if (it == locations_.end()) return DB::kErrNotFound;
    location = &it->second;
    return 0;
}

// The order matters: path, folder, database, then memory. A failure at one step returns before the
// later ones, so locations_ never shows as enabled a location whose folder or database row could
// not be set.
boost::system::error_code VideoFolderManager::addLocation(int pathKey) {
    SlowCallLogger slow(__FILE__, __LINE__, "addLocation");
    std::string path;
    if (int rc = DB::DBLocation::getPath(pathKey, path)) {
        if (rc == DB::kErrNotFound) {
            logErrorCode(__FILE__, __LINE__, "unknown path key", pathKey);
            return makeStorageError(StorageError::UnknownPathKey);
        }
        return makeStorageError(StorageError::Database);
    }
    // The location folder is made here, on the user's word, and nowhere else.
    if (auto ec = Util::FileSystem::createDirectories(Storage::videoFolder(path))) return ec;
    if (DB::DBLocation::setLocationEnabled(pathKey, true)) return makeStorageError(StorageError::Database);
    // Creates the entry, or enables again one that removeLocation left in the map.
    Location& location = locations_[pathKey];
    location.path = path;
    location.enabled = true;
    checkPresent(pathKey, location);
    return {};
}

boost::system::error_code VideoFolderManager::removeLocation(int pathKey) {
    SlowCallLogger slow(__FILE__, __LINE__, "removeLocation");
    Location* location = nullptr;
    if (locationOf(pathKey, location)) {
        logErrorCode(__FILE__, __LINE__, "unknown location", pathKey);
        return makeStorageError(StorageError::UnknownLocation);
    }
    // Disabling only: the recordings there stay indexed and playable until they age out.
    if (DB::DBLocation::setLocationEnabled(pathKey, false)) return makeStorageError(StorageError::Database);
    // The entry itself stays in locations_, so selectFiles still finds the folder of its
    // recordings. New recordings and the space phase pass over it, as both ask for enabled.
    location->enabled = false;
    return {};
}

// Known locations come first and leave their devices in a list; then each mounted volume whose
// device is not yet in it is offered as a possible location.
void VideoFolderManager::listLocations(Container* out) {
    SlowCallLogger slow(__FILE__, __LINE__, "listLocations");
    std::vector<Util::MountEntry> table;
    Util::readMountTable(mountTable_, table);  // logged; "/" is listed all the same
    std::vector<dev_t> devices;
    auto addEntry = [&](int key, const std::string& name, const std::string& folder, bool recording,
                        const Space& space) {
        Container* child = out->addNewChild();
        child->setParamInt(Id, key);
        child->setParam(Name, name);
        child->setParam(Address, folder);
        child->setParamInt(IsRecording, recording ? 1 : 0);
        child->setParamDouble(Capacity, space.capacity);
        child->setParamDouble(Available, space.available);
    };
    for (auto& [key, location] : locations_) {
        const bool present = checkPresent(key, location);
        dev_t device;
        // Only a present location claims its device. A missing folder has no device to read.
        if (present && deviceOf(location.path, device)) devices.push_back(device);
        addEntry(key, volumeName(location.path, table), location.path, location.enabled && present,
                 present ? getSpace(location.path) : Space{});
    }
    for (const std::string& mountPoint : Util::FileSystem::listVolumes(mountTable_)) {
        dev_t device;
        if (!deviceOf(mountPoint, device)) continue;
        // One entry per device: a volume mounted twice, or one that holds a location, is not
        // offered again.
        if (std::find(devices.begin(), devices.end(), device) != devices.end()) continue;
        devices.push_back(device);
        const std::string folder = joinPath(mountPoint, applicationName_);
        int key = 0;
        // The offered folder is entered in the database to get a key, which is what addLocation
        // needs if the user picks the entry. The folder itself is not made here.
        if (DB::DBLocation::insertPath(folder, key)) continue;
        // The key can belong to a location listed above whose folder is missing, so that its
        // device was not recorded. Without this test it would appear twice.
        if (locations_.count(key)) continue;
        // Space is measured at the mount point, because the application folder below it may not
        // exist yet.
        addEntry(key, mountPoint == "/" ? "/" : fs::path(mountPoint).filename().string(), folder, false,
                 getSpace(mountPoint));
    }
}

// Enters the folder in the database and makes it on disk, without touching locations_. pathKey is
// set only when both steps succeeded.
int VideoFolderManager::initDefaultLocation(const std::string& folder, int& pathKey) {
    SlowCallLogger slow(__FILE__, __LINE__, "initDefaultLocation");
    const std::string path = joinPath(folder, applicationName_);
    int key = 0;
    if (int rc = DB::DBLocation::insertPath(path, key)) {
        logErrorStringCode(__FILE__, __LINE__, "cannot enter the default storage folder: " + path, rc);
        return rc;
    }
    if (auto ec = Util::FileSystem::createDirectories(path)) return kFolderError;  // logged there
    pathKey = key;
    return 0;
}

int VideoFolderManager::loadLocations() {
    std::vector<DB::LocationRecord> records;
    // A failed read returns before anything is replaced, so the previous locations stay in use.
    if (int rc = DB::DBLocation::listLocations(records)) return rc;
    std::map<int, Location> loaded;
    for (const auto& record : records) {
        Location location;
        location.path = record.path;
        location.enabled = record.enabled;
        auto old = locations_.find(record.pathKey);
        // Carries the last known state over, so that checkPresent below logs a real change and not
        // merely the reload.
        if (old != locations_.end()) location.present = old->second.present;
        loaded.emplace(record.pathKey, std::move(location));
    }
    locations_ = std::move(loaded);
    for (auto& [key, location] : locations_) checkPresent(key, location);
    return 0;
}

void VideoFolderManager::setConfiguration(AutoContainer cameras) {
    cameras_ = std::move(cameras);
}

// The manager must already be held by a shared_ptr: the timer and the batches reach it through
// weak_from_this, and an empty weak pointer makes them do nothing.
void VideoFolderManager::start() {
    armTimer(kFirstCleanupSeconds);
}

void VideoFolderManager::stop() {
    if (timer_) timer_->cancel();
    timer_.reset();
    // Dropping the run ends it: a batch result that arrives later finds no run, or one with
    // another serial, and returns. Work already handed to the clean-up thread is not called back.
    cleanup_.reset();
}

void VideoFolderManager::armTimer(int seconds) {
    if (!loop_) return;
    if (!timer_) timer_ = std::make_unique<boost::asio::steady_timer>(*loop_);
    timer_->expires_after(std::chrono::seconds(seconds));
    // A weak pointer, so that a wait of up to twelve hours does not keep the manager alive.
    std::weak_ptr<VideoFolderManager> weak = weak_from_this();
    timer_->async_wait([weak](const boost::system::error_code& ec) {
        if (ec) return;  // cancelled
        auto self = weak.lock();
        if (!self) return;
        self->periodicStorageCleanup();
        // Armed again even if the run is still going through its batches; a call that meets a
        // running clean-up returns at once.
        self->armTimer(kCleanupPeriodSeconds);
    });
}

// Picks the enabled, present location with the most available space. On a tie the lowest key wins,
// as the map is walked in key order and only a larger value replaces the best. pathKey is written
// only on success.
int VideoFolderManager::getNextLocationKey(int& pathKey, std::string& folder) {
    int best = 0;
    // Starts below zero so that a location with 0 bytes available is still chosen when there is no
    // better one; a value below zero after the loop means none qualified.
    double bestAvailable = -1;
    for (auto& [key, location] : locations_) {
        if (!location.enabled || !checkPresent(key, location)) continue;
        const double available = getSpace(location.path).available;
        if (available > bestAvailable) {
            best = key;
            bestAvailable = available;
            folder = location.path;
        }
    }
    if (bestAvailable < 0) {
        // Logged once per outage: the flag is cleared when a location is found again.
        if (!noLocationLogged_)
            logErrorCode(__FILE__, __LINE__, "no recording location", static_cast<int>(locations_.size()));
        noLocationLogged_ = true;
        return kNoRecordingLocation;
    }
    noLocationLogged_ = false;
    pathKey = best;
    return 0;
}

int VideoFolderManager::getNextLocationKey(int& pathKey) {
    std::string folder;
    return getNextLocationKey(pathKey, folder);
}

int VideoFolderManager::makeRecordingFolder(int pathKey, int channel, uint64_t startTicks,
                                            std::string& folder) {
    Location* location = nullptr;
    if (locationOf(pathKey, location)) {
        logErrorCode(__FILE__, __LINE__, "unknown location", pathKey);
        return DB::kErrNotFound;
    }
    // Checked before anything is made, so that an unmounted disk does not lead to recordings on
    // the volume underneath.
    if (!checkPresent(pathKey, *location)) return kLocationMissing;
    const std::string target = Storage::recordingFolder(location->path, channel, startTicks);
    if (target.empty()) {
        logErrorCode(__FILE__, __LINE__, "no recording folder for the time", channel);
        return kFolderError;
    }
    // Below the location folder, one component at a time, so that nothing above it is made.
    const fs::path relative = fs::path(target).lexically_relative(location->path);
    fs::path current = location->path;
    for (const auto& part : relative) {
        current /= part;
        // An existing component is fine. mkdir makes a single level, so if the location folder
        // vanishes after the check above this fails instead of building the path anew.
        if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST) {
            logErrorStringCode(__FILE__, __LINE__, "cannot make recording folder " + current.string(), errno);
            return kFolderError;
        }
    }
    // EEXIST is also reported when a plain file has the name, so the end result must be tested as
    // a folder.
    if (!isDirectory(target)) {
        logErrorString(__FILE__, __LINE__, "recording folder is not a folder", target.c_str());
        return kFolderError;
    }
    folder = target;
    return 0;
}

// Sorts out which listed files may go and finds the location folder of each. It reads locations_
// and the in-use hook here, so that removeOnDisk can work on another thread without them. reached
// counts the rows looked at, including those passed over.
int VideoFolderManager::selectFiles(const std::vector<DB::FileRecord>& files,
                                    std::chrono::steady_clock::time_point deadline, std::vector<Removal>& out,
                                    size_t& reached) {
    std::map<int, std::string> paths;  // path key -> location folder, "" when PATHS has none
    out.reserve(files.size());
    reached = 0;
    for (const DB::FileRecord& file : files) {
        // The first row is handled even past the deadline; otherwise a slow listing could leave
        // each batch without progress.
        if (reached > 0 && std::chrono::steady_clock::now() >= deadline) break;
        ++reached;
        // A file still being written, or one in use itself or through its MP4 copy, is passed over
        // but counted in reached, so the page moves beyond it.
        if ((file.flags & DB::kFileBeingWritten) ||
            (inUse_ && (inUse_(file.path) || inUse_(Storage::mp4CopyPath(file.path)))))
            continue;
        // Each path key is resolved once per call, which saves a stat or a database query per
        // file. The result is a folder, an empty text for an unknown key, or a line break as the
        // mark for a folder that is absent now.
        auto known = paths.find(file.pathKey);
        if (known == paths.end()) {
            std::string path;
            Location* location = nullptr;
            if (locationOf(file.pathKey, location) == 0) {
                if (checkPresent(file.pathKey, *location))
                    path = location->path;
                else
                    path = "\n";  // gone for now: its files wait until it is back
            } else if (int rc = DB::DBLocation::getPath(file.pathKey, path); rc && rc != DB::kErrNotFound) {
                // A database error other than "not found" ends the selection: taking it for an
                // unknown path would drop rows whose files still exist.
                return rc;
            } else if (rc == 0 && !isDirectory(path)) {
                path = "\n";
            }
            known = paths.emplace(file.pathKey, path).first;
        }
        if (known->second == "\n") continue;
        if (known->second.empty())
            logErrorString(__FILE__, __LINE__, "recording of an unknown storage path, row dropped",
                           file.path.c_str());
        // With an empty location the entry only drops the row: removeOnDisk then leaves the disk
        // alone.
        out.push_back({file, known->second});
    }
    return 0;
}

// Returns the ids whose rows may be deleted, which can be fewer than the files given. It uses no
// state of the manager, as it also runs on the clean-up thread.
std::vector<int64_t> VideoFolderManager::removeOnDisk(const std::vector<Removal>& removals,
                                                      std::set<std::string>* dayFolders) {
    std::vector<int64_t> rows;
    rows.reserve(removals.size());
    // Oldest first, so consecutive files share their folders: the deleter keeps them open.
    Storage::RecordingDeleter deleter;
    std::string lastDay;
    for (const Removal& removal : removals) {
        const DB::FileRecord& file = removal.file;
        if (removal.location.empty()) {
            rows.push_back(file.id);
            continue;
        }
        const int rc = deleter.remove(removal.location, file.channel, file.start, file.path);
        if (rc == 0) {
            rows.push_back(file.id);
            if (dayFolders) {
                // The file's path is its day folder and name (checked by the delete).
                const std::string day = file.path.substr(0, file.path.rfind('/'));
                // Files of the same day mostly follow one another, so comparing with the last
                // folder spares a set lookup per file.
                if (day != lastDay) dayFolders->insert(day);
                lastDay = day;
            }
        } else if (rc == Storage::kDeletePathMismatch || rc == Storage::kDeleteLinkOnPath) {
            // The row names a file elsewhere (logged there): the file stays, the row goes, so
            // that it cannot hold up the clean-up for ever.
            rows.push_back(file.id);
        }
        // Otherwise logged there; the row stays for the next run.
    }
    return rows;
}

// Runs the work on a pool of one thread, so pieces run one at a time in the order they were handed
// in. Without a loop the work runs at once on the caller's thread and is finished on return.
void VideoFolderManager::onWorker(std::function<void()> work) {
    if (!loop_) return work();
    if (!worker_) worker_ = std::make_unique<boost::asio::thread_pool>(1);
    // The loop counts the work as its own until the work has handed its result on, so that a run
    // of the loop does not end meanwhile.
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    auto guard = std::make_shared<Guard>(loop_->get_executor());
    boost::asio::post(*worker_, [work = std::move(work), guard] {
        work();
        guard->reset();
    });
}

// Deletes files and their rows at once on the calling thread, with no deadline. The result is the
// number of rows dropped, which leaves out files in use or on an absent location.
int VideoFolderManager::deleteFiles(const std::vector<DB::FileRecord>& files,
                                    std::set<std::string>* dayFolders) {
    std::vector<Removal> removals;
    size_t reached = 0;
    if (int rc = selectFiles(files, std::chrono::steady_clock::time_point::max(), removals, reached))
        return rc;
    const std::vector<int64_t> rows = removeOnDisk(removals, dayFolders);
    // The files are gone first: on a full disk the database needs the space to write.
    if (int rc = DB::RecFileRemoval::removeFiles(rows)) return rc;
    return static_cast<int>(rows.size());
}

// Deletes a channel's recordings in the span, then the emptied folders, then the events. An error
// in a batch returns at once: earlier batches stay deleted, and folders and events are not
// reached.
int VideoFolderManager::removeRecordings(int channel, uint64_t from, uint64_t to) {
    SlowCallLogger slow(__FILE__, __LINE__, "removeRecordings");
    std::vector<DB::FileRecord> files;
    if (int rc = DB::RecFileDB::listFilesWithin(channel, from, to, files)) return rc;
    std::set<std::string> dayFolders;
    for (size_t first = 0; first < files.size(); first += batchFiles_) {
        // The last batch may be shorter: 250 files with a batch size of 100 go as 0 to 99, 100 to
        // 199 and 200 to 249.
        const size_t last = std::min(files.size(), first + batchFiles_);
        std::vector<DB::FileRecord> batch(files.begin() + first, files.begin() + last);
        const int rc = deleteFiles(batch, &dayFolders);
        if (rc < 0) return rc;
    }
    removeEmptyFolders(dayFolders, now());
    return DB::DBEvent::deleteEvents(channel, from, to);
}

// Falls back to the default when there is no camera list, no camera with this channel, or a
// duration of zero or less. Without the last case a zero would make all finished recordings too
// old.
int VideoFolderManager::durationDays(int channel) const {
    if (!cameras_) return kDefaultDurationDays;
    for (int i = 0; i < cameras_->getChildrenCount(); ++i) {
        const Container* camera = cameras_->getChildAt(i);
        if (camera->getParamInt(Id, false) != channel) continue;
        const int days = camera->getParamInt(Duration, true);
        return days > 0 ? days : kDefaultDurationDays;
    }
    return kDefaultDurationDays;
}

// The age phase covers only these channels. Recordings of a channel no longer configured go
// through the space phase instead.
std::vector<int> VideoFolderManager::cameraChannels() const {
    std::vector<int> out;
    if (!cameras_) return out;
    for (int i = 0; i < cameras_->getChildrenCount(); ++i)
        out.push_back(cameras_->getChildAt(i)->getParamInt(Id, false));
    return out;
}

void VideoFolderManager::periodicStorageCleanup() {
    if (cleanup_) return;  // the running one covers this call too
    cleanup_ = std::make_unique<CleanupRun>();
    // The serial lets handlers of a stopped run recognise that a newer one has taken its place.
    cleanup_->serial = ++cleanupRuns_;
    // Channels and locations are fixed for the run, while days to keep, enabled state and space
    // are read afresh in each batch.
    cleanup_->channels = cameraChannels();
    for (auto& [key, location] : locations_)
        if (location.enabled) cleanup_->locations.push_back(key);
    longestBatchMicros_ = 0;
    cleanupDeleted_ = 0;
    runCleanupBatch();
}

// One short step of the run on the loop: it picks work for the current phase, hands it to the
// clean-up thread and returns. The result comes back through next, which starts the following
// step. A step that only moves to the next phase or channel takes the same way with nothing to
// delete.
void VideoFolderManager::runCleanupBatch() {
    if (!cleanup_) return;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::microseconds(kBatchMicros);
    CleanupRun& run = *cleanup_;
    bool more = true;
    // What this batch leaves to the clean-up thread: the files to remove, or the events whose
    // pictures go, or the emptied folders.
    std::vector<Removal> removals;
    std::vector<int> events;
    bool folders = false;
    {
        SlowCallLogger slow(__FILE__, __LINE__, "storage cleanup batch");
        std::vector<DB::FileRecord> files;
        size_t reached = 0;
        // The listing may be held below the batch size when the database was slow; see
        // adaptListing.
        const int limit = static_cast<int>(std::min(batchFiles_, listLimit_));
        if (run.phase == CleanupRun::Phase::Age) {
            if (run.channelIndex >= run.channels.size()) {
                run.phase = CleanupRun::Phase::Space;
                run.firstPage();
            } else {
                const int channel = run.channels[run.channelIndex];
                const uint64_t keep = static_cast<uint64_t>(durationDays(channel)) * kTicksPerDay;
                const uint64_t current = now();
                // The test prevents unsigned wrap-around. For 7 days keep is 6,048,000,000,000
                // ticks; a clock below that gives cutoff 0, and the event step is then skipped.
                const uint64_t cutoff = current > keep ? current - keep : 0;
                if (!run.channelEvents) {
                    int rc = DB::RecFileDB::listFilesEndingBefore(channel, cutoff, limit, files,
                                                                  run.paged ? &run.page : nullptr);
                    adaptListing(files.size(), started);
                    if (rc == 0 && !files.empty()) rc = selectFiles(files, deadline, removals, reached);
                    // The page ends at the last row looked at, not the last listed. If 200 rows
                    // are listed and the deadline stops after 50, files[49] is the mark and the
                    // other 150 are listed again.
                    if (rc == 0 && reached > 0) run.nextPage(files[reached - 1], true);
                    // An empty listing means the channel's files are done and its events follow.
                    // An error gives up the channel for this run, events included, so one failure
                    // does not stop the others.
                    if (rc < 0 || files.empty()) {
                        run.firstPage();
                        if (rc == 0 && cutoff > 0)
                            run.channelEvents = true;
                        else
                            ++run.channelIndex;
                    }
                } else {
                    // The events older than the files kept, with their pictures, in batches too.
                    const int rc = DB::DBEvent::listEventIdsBefore(channel, cutoff, limit, events);
                    adaptListing(events.size(), started);
                    if (rc < 0 || events.empty()) {
                        events.clear();
                        run.channelEvents = false;
                        ++run.channelIndex;
                    }
                }
            }
        } else if (run.phase == CleanupRun::Phase::Space) {
            if (run.locationIndex >= run.locations.size()) {
                run.phase = CleanupRun::Phase::Folders;
            } else {
                const int key = run.locations[run.locationIndex];
                Location* location = nullptr;
                bool next = true;
                // Asked again in each batch, as the location may have been removed or its disk
                // lost since the run began. next stays true then, and the run moves on.
                if (locationOf(key, location) == 0 && location->enabled && checkPresent(key, *location)) {
                    const Space space = getSpace(location->path);
                    // Measured afresh each time, so the deletions of the previous batch count with
                    // what they really freed.
                    const double deficit = spaceFloor(space.capacity) - space.available;
                    if (deficit > 0) {
                        int rc = DB::RecFileDB::listOldestFiles(key, limit, files,
                                                                run.paged ? &run.page : nullptr);
                        adaptListing(files.size(), started);
                        // Only as many of the oldest as cover the deficit.
                        double freed = 0;
                        size_t take = 0;
                        // With a deficit of 2 GB and files of 0.9 GB the sum goes 0.9, 1.8, 2.7,
                        // so three files are taken.
                        while (take < files.size() && freed < deficit)
                            freed += static_cast<double>(files[take++].size);
                        files.resize(take);
                        if (rc == 0 && !files.empty()) {
                            rc = selectFiles(files, deadline, removals, reached);
                            if (rc == 0 && reached > 0) run.nextPage(files[reached - 1], false);
                            // Stays on this location while there are files to try; it is left when
                            // the deficit is gone, the listing is empty or an error occurs.
                            next = rc < 0;
                        } else if (rc == 0) {
                            // Still short of space with no further recording to list, so something
                            // else fills the volume or the remaining files were passed over.
                            logWarning(__FILE__, __LINE__, "storage location below its space floor",
                                       location->path);
                        }
                    }
                }
                if (next) {
                    ++run.locationIndex;
                    run.firstPage();
                }
            }
        } else {
            folders = true;
            more = false;
        }
    }
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    // Covers only the part spent on the loop, not the deletion on the clean-up thread.
    longestBatchMicros_ = std::max<int64_t>(longestBatchMicros_, micros);

    // The batch's files (or pictures, or folders) go on the clean-up thread, then its rows in
    // one transaction of the database's writer thread; the next batch comes back to the loop
    // once they are in. Without a loop, all of it at once.
    std::weak_ptr<VideoFolderManager> weak = weak_from_this();
    const uint64_t serial = run.serial;
    // Copied because the clean-up thread must not read members; it may still be working while the
    // manager is stopped.
    const BoostIoServicePtr loop = loop_;
    auto next = [weak, serial](int rc, std::set<std::string> dayFolders, size_t removed, bool eventRows) {
        auto self = weak.lock();
        if (!self || !self->cleanup_ || self->cleanup_->serial != serial) return;  // stopped meanwhile
        CleanupRun& run = *self->cleanup_;
        run.dayFolders.insert(dayFolders.begin(), dayFolders.end());
        // Counted only once the rows are gone too. When file rows fail to go, the page has already
        // moved past them and a later run lists them again.
        if (rc == 0) self->cleanupDeleted_ += static_cast<int64_t>(removed);
        if (rc != 0 && eventRows) {
            // Rows that would not go would be listed again and again: the channel's events wait
            // for the next run.
            run.channelEvents = false;
            ++run.channelIndex;
        }
        if (!self->loop_) return self->runCleanupBatch();
        // A handler of its own, which the loop's watchdog names.
        boost::asio::post(*self->loop_, [weak, serial] {
            auto self = weak.lock();
            if (self && self->cleanup_ && self->cleanup_->serial == serial) self->runCleanupBatch();
        });
    };
    if (folders) {
        // The single clean-up thread has finished the earlier deletions by now, so the folders are
        // tried only after their files went. The set and the time are copied for that thread.
        onWorker([weak, loop, dayFolders = run.dayFolders, now = now()] {
            removeEmptyFolders(dayFolders, now);
            if (!loop) return;
            boost::asio::post(*loop, [weak] {
                if (auto self = weak.lock()) self->finishCleanup();
            });
        });
        // Without a loop the work above has already run, so the run can end here.
        if (!loop) finishCleanup();
        return;
    }
    if (!more) return finishCleanup();
    onWorker([loop, next, removals = std::move(removals), events = std::move(events),
              dbFolder = fs::path(DB::Database::getPath()).parent_path().string()]() mutable {
        std::set<std::string> dayFolders;
        std::vector<int64_t> rows = removeOnDisk(removals, &dayFolders);
        if (!events.empty()) {
            Storage::RecordingDeleter deleter;  // the ids of a span mostly share their numbered folder
            for (int id : events) deleter.removeEventImage(dbFolder, id);
        }
        // eventRows is settled here, before the events are moved away below; afterwards the vector
        // could no longer tell.
        auto done = [next, dayFolders = std::move(dayFolders), removed = rows.size(),
                     eventRows = !events.empty()](int rc) { next(rc, dayFolders, removed, eventRows); };
        if (!loop) {
            // At once, on this thread.
            int rc = 0;
            if (!rows.empty()) rc = DB::RecFileRemoval::removeFiles(rows);
            if (!events.empty()) {
                DB::DatabaseWriter::removeEvents(std::move(events), nullptr, [&rc](int r) { rc = r; });
                // The callback writes rc through a reference to this frame, so the writer is
                // flushed before rc is read.
                DB::DatabaseWriter::flush();
            }
            return done(rc);
        }
        // A batch holds files or events, never both, so one branch suffices. With neither, the
        // result is still posted to the loop to keep the run going.
        if (!rows.empty())
            DB::DatabaseWriter::removeFiles(std::move(rows), loop, done);
        else if (!events.empty())
            DB::DatabaseWriter::removeEvents(std::move(events), loop, done);
        else
            boost::asio::post(*loop, [done] { done(0); });
    });
}

// Tunes the size of the next listing by the time since started. A slow one halves the number
// actually listed: 400 rows that took too long give a limit of 200. A full listing in under half
// the allowed time doubles the limit, up to the batch size; a short one proves nothing about
// larger ones and leaves it.
void VideoFolderManager::adaptListing(size_t listed, std::chrono::steady_clock::time_point started) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count();
    if (listed == 0) return;
    if (micros > kListingMicros)
        listLimit_ = std::max(kSmallestListing, listed / 2);
    else if (listed == listLimit_ && micros < kListingMicros / 2)
        listLimit_ = std::min(batchFiles_, listLimit_ * 2);
}

void VideoFolderManager::finishCleanup() {
    // The run is dropped before the hook is called, so the hook may start a new one.
    cleanup_.reset();
    if (cleanupDone_) cleanupDone_();
}

// Frees space on one location, in a single batch and apart from any periodic run. It returns the
// number of files chosen, 0 when there is room enough, or an error. With a loop the files are
// still being deleted when it returns, and one call need not cover the whole deficit. The location
// need not be enabled.
int VideoFolderManager::cleanupLocationNow(int pathKey) {
    Location* location = nullptr;
    if (locationOf(pathKey, location)) return DB::kErrNotFound;
    if (!checkPresent(pathKey, *location)) return kLocationMissing;
    const Space space = getSpace(location->path);
    const double deficit = spaceFloor(space.capacity) - space.available;
    if (deficit <= 0) return 0;
    const auto started = std::chrono::steady_clock::now();
    const auto deadline = started + std::chrono::microseconds(kBatchMicros);
    std::vector<DB::FileRecord> files;
    if (int rc = DB::RecFileDB::listOldestFiles(pathKey, static_cast<int>(std::min(batchFiles_, listLimit_)),
                                                files))
        return rc;
    adaptListing(files.size(), started);
    double freed = 0;
    size_t take = 0;
    while (take < files.size() && freed < deficit) freed += static_cast<double>(files[take++].size);
    files.resize(take);
    std::vector<Removal> removals;
    size_t reached = 0;
    if (int rc = selectFiles(files, deadline, removals, reached)) return rc;
    // Taken before the list is moved into the work below, which leaves it empty.
    const int removing = static_cast<int>(removals.size());
    // The files go on the clean-up thread, their rows after them on the database's writer thread.
    onWorker([loop = loop_, removals = std::move(removals)] {
        std::vector<int64_t> rows = removeOnDisk(removals, nullptr);
        if (loop)
            DB::DatabaseWriter::removeFiles(std::move(rows), loop, {});
        else
            DB::RecFileRemoval::removeFiles(rows);
    });
    return removing;
}

void VideoFolderManager::removeEmptyFolders(const std::set<std::string>& dayFolders, uint64_t current) {
    // Today's and yesterday's day folders stay: a segment may be about to open in them.
    for (const std::string& day : dayFolders) {
        // An empty entry names no folder, so there is nothing to try.
        if (day.empty()) continue;
        const fs::path folder(day);
        const std::string name = folder.filename().string();
        const std::string channelFolder = folder.parent_path().string();
        bool recent = false;
        // Only the last component is compared, so the root folder and channel 0 serve just to get
        // the day's name. The test therefore holds for the day folders of each channel.
        for (uint64_t t : {current, current > kTicksPerDay ? current - kTicksPerDay : 0})
            recent = recent || Storage::recordingFolder("/", 0, t).ends_with("/" + name);
        if (recent) continue;
        // rmdir removes only empty folders and never follows a link.
        if (::rmdir(day.c_str()) == 0) ::rmdir(channelFolder.c_str());
    }
}

}  // namespace QNLib::Recorder
