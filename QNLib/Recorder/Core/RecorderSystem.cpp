// The recorder's schedules, storage locations, space used and system operations: ports, the
// diagnostics lines and the take-over of the earlier recorder's files.
#include "QNLib/Recorder/Core/Recorder.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "QNLib/Container/QNContainerArchive.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Devices/IHttpApi.h"
#include "QNLib/Recorder/Schedule/ScheduleTester.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::Recorder {

namespace fs = boost::filesystem;

namespace {

// The camera parameters that name a schedule by its Id.
constexpr ParamName kScheduleReferences[] = {Schedule, ScheduleInEvent, ScheduleMailOnMotion,
                                             ScheduleNotifyiPhoneOnMotion};
// The run-time base URL after a redirect.
constexpr ParamName kRedirectBase = static_cast<ParamName>(10008);
// The database's companions that hold committed or half-committed pages.
constexpr const char* kDatabaseCompanions[] = {"-journal", "-wal"};
// The highest number that the 16 bits of a TCP port can hold.
constexpr int kMaxPort = 65535;

// Ids are compared as text: a reference "4" matches the schedule whose Id reads "4", but "04"
// would not. One match among the four settings is enough.
bool usesSchedule(const Container* camera, const std::string& idText) {
    for (ParamName code : kScheduleReferences)
        if (camera->getParam(code, true) == idText) return true;
    return false;
}

// The five schedules of a fresh configuration carry no Optional.
bool isDefaultSchedule(const Container* schedule) {
    return schedule->getParamInt(Optional, false) == 0;
}

bool hasWeekText(const Container* schedule) {
    // Only the length is checked, not the characters, so a text of the right length passes
    // whatever it contains.
    return schedule->getParam(Schedule, false).size() == ScheduleTester::kLength;
}

// A parameter the source lacks leaves the target's value alone; that is what lets updateSchedule
// change a name without touching the week.
void copyOwnParam(Container* to, const Container* from, ParamName code) {
    if (from->hasParam(code, false)) to->setParam(code, from->getParam(code, false));
}

// Every camera offers the current schedules as the choices of its four schedule settings.
void refreshScheduleCapabilities(Container* cameras, const Container* schedules) {
    // A null cameras node ends the loop at once. Must run after each change to the schedules, or
    // the cameras would go on offering the old choices.
    for (int i = 0; cameras && i < cameras->getChildrenCount(); ++i) {
        Container* camera = cameras->getChildAt(i);
        CapabilityList list = camera->getOwnCapabilities();
        list.addScheduleCapabilities(schedules);
        camera->setCapabilities(list);
    }
}

// The error number is passed in rather than read from errno here, because building the strings
// could already have changed errno.
std::runtime_error systemFailure(const std::string& what, const std::string& path, int error) {
    return std::runtime_error(what + " " + path + ": " + std::strerror(error));
}

// Copies the file to a new file only the owner may read, on the disk before it returns.
void copyPrivateFile(const std::string& from, const std::string& to) {
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw systemFailure("cannot read", from, errno);
    // O_TRUNC clears what an earlier copy left under this name. The mode counts only when the file
    // is created, so the fchmod below is needed for one that already exists.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        // Saved first, since the close that follows may overwrite errno.
        const int error = errno;
        ::close(in);
        throw systemFailure("cannot create", to, error);
    }
    int error = ::fchmod(out, 0600) == 0 ? 0 : errno;
    char buffer[1 << 16];
    while (error == 0) {
        // Zero is the end of the file. A read interrupted by a signal (EINTR) is repeated; another
        // error ends the loop and is reported after both files are closed.
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno != EINTR) error = errno;
            continue;
        }
        // A write may take less than it is given: if 40000 of 65536 bytes are written, the next
        // round offers the remaining 25536 from that offset.
        for (ssize_t done = 0; done < n && error == 0;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w >= 0)
                done += w;
            else if (errno != EINTR)
                error = errno;
        }
    }
    if (error == 0 && ::fsync(out) != 0) error = errno;
    // The close always runs, and its own error counts only when nothing failed earlier, so the
    // first cause is the one reported.
    if (::close(out) != 0 && error == 0) error = errno;
    ::close(in);
    // A partly written target stays behind; removing it is up to the caller, as removeCopies does
    // for the import.
    if (error != 0) throw systemFailure("cannot copy to", to, error);
}

void removeQuietly(const std::string& path) {
    boost::system::error_code ec;
    // A file that does not exist is no error for this overload, so only real failures are logged.
    // It does not throw for them, which lets it run inside error handling.
    fs::remove(path, ec);
    if (ec) logErrorSystemMessage(__FILE__, __LINE__, path, ec);
}

// SQLite's own check of the pages and indexes of the file (its companions applied).
void checkDatabaseCopy(const std::string& path) {
    sqlite3* raw = nullptr;
    // Opened for writing, because SQLite may have to apply a journal or write-ahead log before it
    // can read the pages. Without the create flag a missing file is an error and not a new, empty
    // database.
    const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr);
    // SQLite usually returns a handle even when opening fails, and it must be closed too. The
    // owner is therefore set up before rc is looked at.
    std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        throw std::runtime_error("cannot open the copied database: " +
                                 std::string(raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
    sqlite3_stmt* statement = nullptr;
    std::string result;
    if (sqlite3_prepare_v2(raw, "PRAGMA quick_check", -1, &statement, nullptr) == SQLITE_OK) {
        // One step is enough: an intact database gives the single row "ok", and otherwise the
        // first row already names a problem.
        const int step = sqlite3_step(statement);
        if (step == SQLITE_ROW) {
            const unsigned char* text = sqlite3_column_text(statement, 0);
            // Copied into a string here, because the column's memory belongs to the statement and
            // ends with it.
            result = text ? reinterpret_cast<const char*>(text) : "";
        } else {
            result = sqlite3_errmsg(raw);
        }
    } else {
        result = sqlite3_errmsg(raw);
    }
    // Finalized before db closes the connection, as sqlite3_close refuses while a statement is
    // open. Finalizing a null statement does nothing, so a failed prepare needs no case of its
    // own.
    sqlite3_finalize(statement);
    if (result != "ok") throw std::runtime_error("the old database is damaged: " + result);
}

// Lets go of every node below c, named slots included.
void releaseLoadedTree(Container* c) {
    // Slot 0 is removed in each round, so the next one moves up and the count falls to zero. A
    // slot without a node is removed as well, or the loop would not end.
    while (c->getNamedChildrenCount() > 0) {
        ContainerType type{};
        Container* named = nullptr;
        c->getNamedChildAt(0, type, named);
        if (named) releaseLoadedTree(named);
        c->removeNamedChild(type);
    }
    // The children are emptied before they are released; after the release there would be no way
    // to reach what lies below them.
    for (int i = 0; i < c->getChildrenCount(); ++i) releaseLoadedTree(c->getChildAt(i));
    c->releaseChildren(false);
}

// Proves that the copy can be read by loading it into a tree of its own, which is then thrown
// away. The running configuration is not touched.
void checkConfigurationCopy(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the copied configuration " + path);
    AutoContainer root = Container::create();
    try {
        loadContainerArchive(in, root);
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("the old configuration does not load: ") + e.what());
    }
    releaseLoadedTree(root.get());
}

void renameInto(const std::string& from, const std::string& to) {
    // On one file system a rename replaces the target in a single step, so the name shows either
    // the old file or the new one. The import copies lie beside their targets for this reason.
    if (::rename(from.c_str(), to.c_str()) != 0) throw systemFailure("cannot rename into place", to, errno);
}

}  // namespace

// ---- schedules

Container* Recorder::getSchedules() {
    // More than a read: each schedule's Comment is rewritten with the names of the cameras that
    // use it, such as "Door,Yard", and becomes empty when none does. A camera that uses a schedule
    // in several settings is named once.
    QN_ASSERT_SERVICE_THREAD();
    Container* schedules = config_ ? config_->getNamedChild(ctSchedules) : nullptr;
    if (!schedules) return nullptr;
    const Container* cameras = config_->getNamedChild(ctCameras);
    for (int i = 0; i < schedules->getChildrenCount(); ++i) {
        Container* schedule = schedules->getChildAt(i);
        const std::string idText = schedule->getParam(Id, false);
        std::string names;
        for (int j = 0; cameras && j < cameras->getChildrenCount(); ++j) {
            const Container* camera = cameras->getChildAt(j);
            if (!usesSchedule(camera, idText)) continue;
            if (!names.empty()) names += ',';
            names += camera->getParam(Name, false);
        }
        schedule->setParam(Comment, names);
    }
    return schedules;
}

int Recorder::addSchedule(Container* schedule) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::addSchedule");
    // Checked before anything is written, so a refused schedule does not use up an Id.
    if (!schedule || !config_ || !hasWeekText(schedule)) return -1;
    Container* schedules = config_->obtainNamedChild(ctSchedules);
    // The counter, unless a schedule already holds a higher Id (a configuration edited by hand).
    int id = schedules->getParamInt(Id, false);
    // With a counter of 5 and a schedule that holds Id 7, the new one gets 8 and the counter
    // becomes 8. As the counter does not go down on removal, the Id of a removed schedule is not
    // given out again.
    for (int i = 0; i < schedules->getChildrenCount(); ++i)
        id = std::max(id, schedules->getChildAt(i)->getParamInt(Id, false));
    ++id;
    schedules->setParamInt(Id, id);
    // Written into the caller's container so that the copy below picks it up and the caller learns
    // the new Id.
    schedule->setParamInt(Id, id);
    Container* added = schedules->addNewChild();
    // Only these three are taken over; anything else the caller sent stays out of the
    // configuration.
    for (ParamName code : {Id, Name, Schedule}) copyOwnParam(added, schedule, code);
    // Marks the schedule as the user's own. Without it, isDefaultSchedule would refuse later
    // updates and removal.
    added->setParamInt(Optional, 1);
    refreshScheduleCapabilities(config_->getNamedChild(ctCameras), schedules);
    save();
    return 0;
}

// Returns -1 for an unknown schedule, -2 for a default one and -3 while a camera still uses it.
// The last check keeps cameras from pointing to an Id that no longer exists.
int Recorder::removeSchedule(int id) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::removeSchedule");
    Container* schedule = findSchedule(id);
    if (!schedule) return -1;
    if (isDefaultSchedule(schedule)) return -2;
    const std::string idText = schedule->getParam(Id, false);
    Container* cameras = config_->getNamedChild(ctCameras);
    for (int i = 0; cameras && i < cameras->getChildrenCount(); ++i)
        if (usesSchedule(cameras->getChildAt(i), idText)) return -3;
    Container* schedules = config_->getNamedChild(ctSchedules);
    schedules->removeChild(schedule);
    // A removed schedule is no longer offered.
    refreshScheduleCapabilities(cameras, schedules);
    save();
    return 0;
}

// Returns -1 for an unknown schedule, -2 for a default one and -3 for a week text of the wrong
// length, so -3 has another meaning here than in removeSchedule.
int Recorder::updateSchedule(Container* update) {
    QN_ASSERT_SERVICE_THREAD();
    if (!update || !config_) return -1;
    const std::string idText = update->getParam(Id, false);
    SlowCallLogger slow(__FILE__, __LINE__, idText);
    Container* schedules = config_->getNamedChild(ctSchedules);
    // An empty Id is not looked up, so an update without one cannot hit a schedule that happens to
    // have none.
    Container* schedule = schedules && !idText.empty() ? schedules->findChildByParam(Id, idText) : nullptr;
    if (!schedule) return -1;
    if (isDefaultSchedule(schedule)) return -2;
    // Tested only when a week text was sent, so a name alone can be changed. The checks come
    // before the copies, and a refused update leaves the schedule as it was.
    if (update->hasParam(Schedule, false) && !hasWeekText(update)) return -3;
    copyOwnParam(schedule, update, Name);
    copyOwnParam(schedule, update, Schedule);
    refreshScheduleCapabilities(config_->getNamedChild(ctCameras), schedules);
    save();
    return 0;
}

// ---- storages and space

AutoContainer Recorder::getStorages() {
    QN_ASSERT_SERVICE_THREAD();
    // The result is always a container of the caller's own; when the recorder is stopped it is
    // empty, not null.
    AutoContainer out = Container::create();
    // Stopped: the database is closed and stays so.
    if (config_ && videoFolderManager_) videoFolderManager_->listLocations(out.get());
    return out;
}

boost::system::error_code Recorder::setStorageEnabled(int pathKey, bool on) {
    QN_ASSERT_SERVICE_THREAD();
    // A stopped recorder is reported as not_connected, so the caller gets an error code here just
    // as for a failing location.
    if (!config_ || !videoFolderManager_) {
        logErrorCode(__FILE__, __LINE__, "setStorageEnabled: the recorder is not running", pathKey);
        return boost::system::errc::make_error_code(boost::system::errc::not_connected);
    }
    boost::system::error_code ec =
        on ? videoFolderManager_->addLocation(pathKey) : videoFolderManager_->removeLocation(pathKey);
    if (ec) logErrorSystemMessage(__FILE__, __LINE__, "storage " + std::to_string(pathKey), ec);
    return ec;
}

int Recorder::getSpaceUsed(uint64_t start, std::vector<CRUD::SpaceUsed>& out) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, Util::ticksTo3339Z(start));
    // Read once, so that the ranges of the cameras end at the same moment.
    const uint64_t now = nowFiletime();
    for (int id : getCameraIds()) {  // none once stopped
        std::vector<DB::FileRecord> files;
        // One file is asked for, just to learn whether the camera recorded anything since start
        // and when that began. Cameras without such a file are left out of the result.
        if (DB::RecFileDB::listFiles(id, start, now, 1, files) != 0 || files.empty()) continue;
        DB::FileRecord oldest;
        if (DB::RecFileDB::getFirstFile(id, oldest) != 0) continue;
        const int64_t bytes = DB::RecFileDB::getChannelSizeSince(id, start);
        const int64_t total = DB::RecFileDB::getChannelSizeSince(id, kFiletimeOf2001);
        // Tested before the casts below: as an unsigned 64-bit number, -1 would turn into
        // 18446744073709551615 bytes.
        if (bytes < 0 || total < 0) continue;  // the database logged it
        out.push_back({id, files.front().start, oldest.start, static_cast<uint64_t>(bytes),
                       static_cast<uint64_t>(total)});
    }
    return 0;
}

// ---- system

CRUD::SystemInfo Recorder::getSystemInfo() {
    // The version, the HTTPS port and the cloud fields are filled in even without a configuration;
    // the name, id, camera count and HTTP port need one.
    QN_ASSERT_SERVICE_THREAD();
    CRUD::SystemInfo info;
    info.friendlyVersion = kVersionText;
    info.version = kConfigVersion;
    info.httpsPort = httpsPortInUse_;
    if (iceServer_) {
        info.planName = iceServer_->planName();
        info.cloudId = iceServer_->cloudId();
    }
    if (!config_) return info;
    info.name = config_->getParam(Name, false);
    info.id = config_->getParam(Id, false);
    const Container* cameras = config_->getNamedChild(ctCameras);
    info.cameras = cameras ? cameras->getChildrenCount() : 0;
    // A configured 0 is reported as 0; otherwise the port in use is given, not the configured one.
    // After setPorts the old number therefore still shows until the restart.
    info.httpPort = config_->getParamInt(Port, false) == 0 ? 0 : httpPortInUse_;
    return info;
}

// An absent value leaves that port as it is, and 0 is accepted. Both are checked before either is
// stored: with HTTP 8080 and HTTPS 70000 the call returns -1 and 8080 is not kept.
int Recorder::setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) {
    QN_ASSERT_SERVICE_THREAD();
    bool refused = false;
    for (const auto& [port, name] :
         {std::pair{httpPort, "HTTP port out of range"}, std::pair{httpsPort, "HTTPS port out of range"}}) {
        if (port && (*port < 0 || *port > kMaxPort)) {
            logErrorCode(__FILE__, __LINE__, name, *port);
            refused = true;
        }
    }
    if (refused) return -1;
    if (!config_) {
        logError(__FILE__, __LINE__, "setPorts", "the recorder is not running");
        return -1;
    }
    bool changed = false;
    // Sending the port that is already configured is no change, so it does not cause a restart.
    if (httpPort && *httpPort != config_->getParamInt(Port, false)) {
        config_->setParamInt(Port, *httpPort);
        logErrorCode(__FILE__, __LINE__, "changed HTTP Port", *httpPort);
        changed = true;
    }
    if (httpsPort && *httpsPort != config_->getParamInt(Port2, false)) {
        config_->setParamInt(Port2, *httpsPort);
        logErrorCode(__FILE__, __LINE__, "changed HTTPS Port", *httpsPort);
        changed = true;
    }
    // The servers bind the new ports when the program starts again.
    if (changed) restartAfter(std::chrono::seconds(2));
    // restartAfter only sets a timer, which leaves time to save the new ports here and to answer
    // the caller before the program ends.
    save();
    return 0;
}

int Recorder::refreshCloudRegistration() {
    QN_ASSERT_SERVICE_THREAD();
    // Without a cloud connection object there is nothing to refresh, and the call still returns 0.
    if (iceServer_) iceServer_->updateRecorder(true);
    return 0;
}

// Writes one line per camera in the form address:port>redirect, with the device type beside it.
// The part after ">" is the base stored after a redirect.
void Recorder::logDiagnostics() {
    QN_ASSERT_SERVICE_THREAD();
    const Container* cameras = config_ ? config_->getNamedChild(ctCameras) : nullptr;
    for (int i = 0; cameras && i < cameras->getChildrenCount(); ++i) {
        const Container* camera = cameras->getChildAt(i);
        const IHttpApi* api = camera->getApi();
        logErrorString(__FILE__, __LINE__,
                       camera->getParam(Address, false) + ":" + camera->getParam(Port, false) + ">" +
                           camera->getParam(kRedirectBase, false),
                       api ? api->getDeviceType().c_str() : "no device type");
    }
}

// Works in two stages: copies are made and checked while the recorder keeps running, then it stops
// and the copies are renamed into place. An empty result means success; otherwise it is the text
// of the failure.
std::string Recorder::importOldRecorder() {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::importOldRecorder");
    const fs::path oldFolder(options_.oldRecorderFolder);
    const std::string sourceDatabase = (oldFolder / "qn_storage" / "qndb" / "qnnvr.db").string();
    const std::string sourceConfig = (oldFolder / "qn_storage" / "qnnvr.config").string();
    // Read while the database is open. An empty path is treated below as a recorder that is not
    // running.
    const std::string database = DB::Database::getPath();
    const std::string newDatabase = database + ".import";
    const std::string newConfig = configFile_ + ".import";
    auto fail = [](const std::exception& e) {
        logException(__FILE__, __LINE__, e, "import");
        return std::string(e.what());
    };
    auto removeCopies = [&] {
        for (const std::string& path :
             {newDatabase, newConfig, newDatabase + "-journal", newDatabase + "-wal", newDatabase + "-shm"})
            removeQuietly(path);
    };

    // Copies beside the files in use, checked; until they are moved in, the recorder's own stay.
    try {
        if (!config_ || database.empty()) throw std::runtime_error("the recorder is not running");
        for (const std::string& path : {sourceDatabase, sourceConfig})
            if (!fs::is_regular_file(path)) throw std::runtime_error("no file " + path);
        copyPrivateFile(sourceDatabase, newDatabase);
        // A write-ahead log can hold committed pages that the main file lacks, so it is copied
        // too. Where the source has no companion, one left by an earlier import is removed, since
        // SQLite would apply it to the new copy.
        for (const char* companion : kDatabaseCompanions) {
            const std::string source = sourceDatabase + companion;
            if (fs::exists(source))
                copyPrivateFile(source, newDatabase + companion);
            else
                removeQuietly(newDatabase + companion);
        }
        checkDatabaseCopy(newDatabase);
        // The shared-memory index that the check may have made is not carried over; SQLite builds
        // a new one from the log.
        removeQuietly(newDatabase + "-shm");
        copyPrivateFile(sourceConfig, newConfig);
        checkConfigurationCopy(newConfig);
        // The earlier product's service goes, so that it does not start again beside this one.
        boost::system::error_code ec;
        // The last step of this stage, reached only when both copies passed their checks. A file
        // that is already gone is no error.
        fs::remove(options_.oldRecorderPlist, ec);
        if (ec) throw std::runtime_error("cannot remove " + options_.oldRecorderPlist + ": " + ec.message());
    } catch (const std::exception& e) {
        // Nothing in use has been replaced yet, so the recorder goes on running after this return.
        removeCopies();
        return fail(e);
    }

    // Nothing may write the files once they are replaced: no save follows the stop.
    stop();
    std::string failure;
    try {
        // Companions of the database in use would be applied to the new file.
        for (const char* companion : {"-journal", "-wal", "-shm"}) removeQuietly(database + companion);
        renameInto(newDatabase, database);
        // Looked up again instead of relying on what was copied, because the check opened the
        // database and SQLite may have removed a companion when it closed.
        for (const char* companion : kDatabaseCompanions)
            if (fs::exists(newDatabase + companion))
                renameInto(newDatabase + companion, database + companion);
        renameInto(newConfig, configFile_);
    } catch (const std::exception& e) {
        // Copies already renamed no longer have these names, so only those not yet moved are
        // deleted. The recorder is stopped by now, and the restart below follows after a failure
        // too.
        removeCopies();
        failure = fail(e);
    }
    // Stopped, the recorder only comes back through a start.
    restartAfter(std::chrono::seconds(1));
    // Returned before the restart, which is a second away, so the caller can still pass the result
    // on.
    return failure;
}

// There is one timer for the ports and the import, so the latest call decides when the restart
// happens.
void Recorder::restartAfter(std::chrono::milliseconds delay) {
    // A timer set before is cancelled by its replacement.
    exitTimer_ = std::make_shared<boost::asio::steady_timer>(*ioService_, delay);
    std::weak_ptr<Recorder> weak = weak_from_this();
    exitTimer_->async_wait([weak](const boost::system::error_code& ec) {
        // Cancelled: replaced, or the program ends already.
        if (ec == boost::asio::error::operation_aborted) return;
        // Only the recorder's existence is tested, not whether it is stopped: importOldRecorder
        // stops it first and relies on this timer to bring it back.
        auto self = weak.lock();
        if (!self) return;
        // Without a terminator nobody can end the program, so the request is logged and the
        // program keeps running.
        if (!self->terminator_) {
            logError(__FILE__, __LINE__, "restart asked", "no terminator");
            return;
        }
        self->terminator_->terminate(Termination::Restart);
    });
}

}  // namespace QNLib::Recorder
