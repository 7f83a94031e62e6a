// The recorder's life: construction, start (database, configuration, graphs, storage manager),
// saving, the graphs of the cameras and the stop.
#include "QNLib/Recorder/Core/Recorder.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>

#include "QNLib/Container/QNContainerArchive.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/DB/Sqlite/DBUser.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Network/InputStreams/Ffmpeg/FfmpegInputStream.h"
#include "QNLib/Recorder/Core/DataFiles.h"
#include "QNLib/Recorder/Core/FtpSettings.h"
#include "QNLib/Recorder/Core/MapInfo.h"
#include "QNLib/Recorder/OutputStreams/IRecordingLocations.h"
#include "QNLib/Recorder/Schedule/ScheduleTester.h"
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/Random.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"
#include "QNLibOS/Linux/SystemIdentity.h"

namespace QNLib::Recorder {

namespace fs = boost::filesystem;
using Network::OutputStreams::QuickTimeFileOutputStream;
using Network::OutputStreams::ScheduledOutputStream;

namespace {

constexpr const char* kPairingAlphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890";
constexpr std::chrono::hours kMaintenanceInterval{13};
// Rounds of writer flushes and loop polls at the stop: a segment closes in one or two (a taken
// name is renamed on the writer thread, then committed); the bound only keeps a loop that never
// runs dry from holding the stop.
constexpr int kDrainRounds = 100;

// Lets go of every node below c: the tree's nodes hold their children and named children, and
// dropping a node releases neither.
void releaseTree(Container* c) {
    for (int i = 0; i < c->getChildrenCount(); ++i) releaseTree(c->getChildAt(i));
    std::vector<ContainerType> types;
    for (int i = 0; i < c->getNamedChildrenCount(); ++i) {
        ContainerType type;
        Container* named = nullptr;
        if (c->getNamedChildAt(i, type, named) == 0 && named) {
            releaseTree(named);
            named->releaseChildren(true);
            types.push_back(type);
        }
    }
    for (ContainerType type : types) c->removeNamedChild(type);
}

// The archive loader leaves every plain child one reference above what its parents hold; the
// recorder owns its tree as a built one is owned (one reference per parent), so that a removed
// child goes and the released tree leaves nothing behind.
void dropLoadReferences(Container* c, std::set<Container*>& seen) {
    for (int i = 0; i < c->getChildrenCount(); ++i) {
        Container* child = c->getChildAt(i);
        if (!seen.insert(child).second) continue;
        dropLoadReferences(child, seen);
        child->release();
    }
    for (int i = 0; i < c->getNamedChildrenCount(); ++i) {
        ContainerType type;
        Container* named = nullptr;
        if (c->getNamedChildAt(i, type, named) == 0 && named && !seen.count(named)) {
            seen.insert(named);
            dropLoadReferences(named, seen);
        }
    }
}

// A port parameter as stored: digits only, 0 to 65535.
bool isPortText(const std::string& text) {
    if (text.empty() || text.size() > 5) return false;
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return std::stoi(text) <= 65535;
}

// The week texts of the schedules a fresh configuration holds; these can be neither changed nor
// removed.
struct DefaultSchedule {
    int id;
    const char* name;
    unsigned days;         // bit d: weekday d (0 Sunday)
    int fromHour, toHour;  // [from, to)
};
constexpr unsigned kWeekdays = 0b0111110;
constexpr DefaultSchedule kDefaultSchedules[] = {
    {1, "Always", 0b1111111, 0, 24},
    {2, "Never", 0, 0, 0},
    {3, "Monday-Friday, 8am-6pm", kWeekdays, 8, 18},
    {4, "Monday-Friday", kWeekdays, 0, 24},
    {5, "Saturday and Sunday", 0b1000001, 0, 24},
};

std::string weekText(const DefaultSchedule& d) {
    std::string week(ScheduleTester::kLength, '0');
    for (int day = 0; day < 7; ++day)
        if (d.days & (1u << day))
            for (int hour = d.fromHour; hour < d.toHour; ++hour) week[day * 24 + hour] = '1';
    return week;
}

}  // namespace

Recorder::Recorder(BoostIoServicePtr loop, std::string sslFolder, std::string configFile,
                   std::string storageFolder, RecorderOptions options)
    : storageFolder_(std::move(storageFolder)),
      configFile_(std::move(configFile)),
      eventManager_(std::make_shared<EventManager>(loop)),
      ioService_(std::move(loop)),
      pairingPassword_(String::randomString(20, kPairingAlphabet)),
      sslFolder_(std::move(sslFolder)),
      options_(std::move(options)) {
    // The notification engines: the options' own, or the recorder's made from the settings. The
    // push manager needs the recorder's shared pointer and comes at start.
    mailSender_ = options_.mailSender;
    if (!mailSender_)
        mailSender_ = mailThread_ = Network::MailSendingThread::create(ioService_, options_.mail);
    ftp_ = options_.ftp ? options_.ftp : std::make_shared<Network::FtpUploadThread>(options_.ftpOptions);
    apnsServer_ = std::make_shared<Server::APNSServer>(ioService_, options_.push);
    mapInfo_ = std::make_shared<CRUD::MapInfo>(this);
}

Recorder::~Recorder() {
    if (started_) stop();
}

X264FileTranscoderQueue& Recorder::transcoder() const {
    return options_.transcoder ? *options_.transcoder : X264FileTranscoderQueue::instance();
}

int Recorder::start(const std::string& databaseFolder, const std::string& applicationName) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::start");
    if (started_) return 0;
    started_ = true;
    applicationName_ = applicationName;
    X264FileTranscoderQueue& queue = transcoder();

    // The push gateway client opens its connection at the first notification.
    apnsServer_->start();
    pushNotifier_ = options_.pushNotifier;
    if (!pushNotifier_)
        pushNotifier_ = apnsManager_ = std::make_shared<Server::ManagerAPNS>(
            apnsServer_, std::weak_ptr<QNISave>(shared_from_this()), Server::userMaySeeCamera);
    config_ = Container::create();
    Container* cameras = config_->obtainNamedChild(ctCameras);
    videoFolderManager_ = std::make_shared<VideoFolderManager>(AutoContainer(cameras), ioService_,
                                                               applicationName, storageFolder_);
    videoFolderManager_->setInUseCheck([&queue](const std::string& path) { return queue.isInUse(path); });

    recordingContext_.loop = ioService_;
    recordingContext_.locations =
        std::make_shared<Network::OutputStreams::VideoFolderLocations<>>(videoFolderManager_);
    recordingContext_.writers = std::make_shared<Network::OutputStreams::SegmentWriterPool>();
    recordingContext_.transcoder =
        std::make_shared<Network::OutputStreams::X264TranscodeQueue<X264FileTranscoderQueue>>(queue);
    // Finished segments go to the FTP upload thread, and the FTP account's settings too.
    recordingContext_.ftp = ftp_;
    setFtpSettingsSink(ftp_);

    if (int rc = openDatabase(databaseFolder); rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, "recorder not started: no database", rc);
        return rc;
    }
    loadConfiguration();
    if (apnsManager_) apnsManager_->setUsers(AutoContainer(config_->obtainNamedChild(ctUsers)));
    config_->setParamInt(V, kConfigVersion);
    videoFolderManager_->setConfiguration(AutoContainer(config_->obtainNamedChild(ctCameras)));
    config_->obtainNamedChild(ctMaps);

    if (boost::system::error_code ec = DataFiles::makeFolders((fs::path(storageFolder_) / "map").string()))
        logErrorSystemMessage(__FILE__, __LINE__, storageFolder_, ec);

    videoFolderManager_->start();
    runMaintenance({});
    // The map-info store was made with the recorder.
    queue.start(ioService_);
    logInfo(__FILE__, __LINE__, "READY", kVersionText);
    return 0;
}

void Recorder::stop() {
    QN_ASSERT_SERVICE_THREAD();
    if (!started_ || stopped_) return;
    stopped_ = true;
    if (maintenanceTimer_) maintenanceTimer_->cancel();
    if (exitTimer_) exitTimer_->cancel();
    // Each graph's gate hands its queued samples to the file stream, which closes its segment.
    stopAllGraphs();
    if (videoFolderManager_) videoFolderManager_->stop();
    Network::InputStreams::FfmpegInputStream::stopAllReaders();
    drainRecordings();
    // The notification engines end before the loop does: what they still hold is dropped and logged.
    // Both hear the stop before either is waited for, so that the exit waits for the longer of
    // their exchanges in progress, not for both in turn (nor for an upload begun meanwhile).
    const bool ownFtp = ftp_ && !options_.ftp;
    if (mailThread_) mailThread_->requestStop();
    if (ownFtp) ftp_->requestStop();
    if (mailThread_) mailThread_->stop();
    if (ownFtp) ftp_->stop();
    setFtpSettingsSink(nullptr);
    if (apnsServer_) apnsServer_->stop();
    // A conversion in progress is killed; its recording stays as it is.
    transcoder().stop();
    DB::Database::close();
    releaseConfiguration();
    logInfo(__FILE__, __LINE__, "recorder stopped", kVersionText);
}

void Recorder::drainRecordings() {
    if (!recordingContext_.writers) return;
    // Handlers posted to a loop whose run ended still wait in it.
    if (ioService_->stopped()) ioService_->restart();
    for (int round = 0; round < kDrainRounds; ++round) {
        recordingContext_.writers->flush();
        if (ioService_->poll() == 0) return;
    }
    logErrorCode(__FILE__, __LINE__, "stop: the loop still had work after the writers' flushes",
                 kDrainRounds);
}

void Recorder::stopAllGraphs() {
    for (auto& [id, graph] : graphs_) graph->stop();
    graphs_.clear();
}

void Recorder::releaseConfiguration() {
    if (!config_) return;
    releaseTree(config_.get());
    config_->releaseChildren(true);
    config_ = AutoContainer();
}

void Recorder::resetConfiguration() {
    releaseConfiguration();
    config_ = Container::create();
    if (videoFolderManager_)
        videoFolderManager_->setConfiguration(AutoContainer(config_->obtainNamedChild(ctCameras)));
}

void Recorder::loadConfiguration() {
    std::ifstream in(configFile_, std::ios::binary);
    if (!in) {
        createDefaultConfiguration();
        save();
        return;
    }
    try {
        // A file that is not an archive at all is refused before the archive library reads a
        // length out of its bytes.
        static constexpr char kArchiveHead[] = "\x16\0\0\0\0\0\0\0serialization::archive";
        char head[sizeof kArchiveHead - 1] = {};
        if (!in.read(head, sizeof head) || std::memcmp(head, kArchiveHead, sizeof head) != 0)
            throw std::runtime_error("not a configuration archive");
        in.seekg(0);
        AutoContainer loaded = Container::create();
        loadContainerArchive(in, loaded);
        in.close();
        std::set<Container*> seen;
        dropLoadReferences(loaded.get(), seen);
        releaseConfiguration();
        config_ = std::move(loaded);

        if (!config_->hasNamedChild(ctUsers)) importUsersFromDatabase();

        // A port outside 0 to 65535 would wrap at the next bind: it counts as missing.
        for (ParamName code : {Port, Port2}) {
            if (!config_->hasParam(code, false)) continue;
            const std::string text = config_->getParam(code, false);
            if (isPortText(text)) continue;
            logErrorString(
                __FILE__, __LINE__,
                std::string("configured port out of range, taken as missing: ") + paramNameToString(code),
                text.c_str());
            config_->removeParam(code);
        }
        if (!config_->hasParam(Port, false)) config_->setParamInt(Port, 47000 + Util::nextRandom() % 1000);
        if (!config_->hasParam(Port2, false))
            config_->setParamInt(Port2, config_->getParamInt(Port, false) + 3);

        Container* mail = config_->obtainNamedChild(ctMailAccounts);
        if (mail->getChildrenCount() == 0) {
            logError(__FILE__, __LINE__, "configuration without a mail account: one with Id 1 is made", "");
            mail->addNewChild()->setParamInt(Id, 1);
        }
        Container* ftp = config_->obtainNamedChild(ctFtpAccounts);
        if (ftp->getChildrenCount() == 0)
            ftp->addNewChild()->setParamInt(Id, 1);
        else
            applyFtpSettings(ftp->getChildAt(0));

        Container* cameras = config_->obtainNamedChild(ctCameras);
        for (int i = 0; i < cameras->getChildrenCount(); ++i) createGraphWithCamera(cameras->getChildAt(i));

        if (int rc = videoFolderManager_->loadLocations())
            logErrorStringCode(__FILE__, __LINE__, "recording locations not read", rc);
        videoFolderManager_->setConfiguration(AutoContainer(cameras));
        if (!videoFolderManager_->hasLocations()) initDefaultVideoStorageFolder();
        upgradeConfiguration();
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, configFile_);
        in.close();
        fallBackFromConfiguration();
    }
}

void Recorder::fallBackFromConfiguration() {
    stopAllGraphs();
    resetConfiguration();
    // What did not load stays beside the configuration: the copy or the defaults go in its place.
    std::string aside;
    if (boost::system::error_code ec = DataFiles::moveAside(configFile_, {}, aside))
        logErrorSystemMessage(__FILE__, __LINE__,
                              "configuration that did not load not moved aside: " + configFile_, ec);
    else if (!aside.empty())
        logErrorString(__FILE__, __LINE__, "configuration that did not load kept as " + aside, "");

    const std::string copy = configFile_ + ".2";
    const std::string staged = configFile_ + ".new";
    if (DataFiles::regularFileSize(copy) > 0) {
        boost::system::error_code ec = DataFiles::copyDurably(copy, staged);
        if (!ec && ::rename(staged.c_str(), configFile_.c_str()) != 0)
            ec = {errno, boost::system::system_category()};
        if (!ec && std::remove(copy.c_str()) != 0) ec = {errno, boost::system::system_category()};
        if (!ec) {
            logErrorString(__FILE__, __LINE__, "loading the previous configuration", copy.c_str());
            loadConfiguration();
            return;
        }
        std::remove(staged.c_str());
        logErrorSystemMessage(__FILE__, __LINE__, "previous configuration not taken: " + copy, ec);
    }
    logErrorString(__FILE__, __LINE__, "no configuration could be loaded: the defaults are saved",
                   configFile_.c_str());
    createDefaultConfiguration();
    // Saved at once, so that the recorder keeps its Id and ports from now on.
    save();
}

void Recorder::importUsersFromDatabase() {
    // The slot is made whatever the outcome, so the import runs once.
    Container* users = config_->obtainNamedChild(ctUsers);
    std::vector<DB::UserRecord> rows;
    if (int rc = DB::DBUser::listUsers(rows)) {
        logErrorStringCode(__FILE__, __LINE__, "users of the database not read", rc);
        return;
    }
    int lastId = users->getParamInt(Id, false);
    for (const DB::UserRecord& row : rows) {
        Container* user = users->addNewChild();
        user->setParamInt(Id, row.id);
        user->setParam(Name, row.name);
        user->setParamInt(Role, row.role);
        user->setParam(Password, row.passwordHash);
        if (!row.friendlyName.empty()) user->setParam(FriendlyName, row.friendlyName);
        lastId = std::max(lastId, row.id);
    }
    // New users get Ids after the imported ones.
    users->setParamInt(Id, lastId);
    if (!rows.empty())
        logInfoCode(__FILE__, __LINE__, "users imported from the database", static_cast<int>(rows.size()));
}

void Recorder::createDefaultConfiguration() {
    config_->setParam(Name, getComputerName());
    std::string id;
    if (getMacAddressId(id) != 0 || id.empty()) id = String::generateUuid();
    config_->setParam(Id, id);
    config_->setParamInt(Port, 0);
    config_->setParamInt(Port2, 37000 + Util::nextRandom() % 20000);
    initDefaultVideoStorageFolder();
    config_->obtainNamedChild(ctCameras);
    // Its own (empty) users: an older database's are imported only into an older configuration.
    config_->obtainNamedChild(ctUsers);

    Container* schedules = config_->obtainNamedChild(ctSchedules);
    for (const DefaultSchedule& d : kDefaultSchedules) {
        Container* s = schedules->addNewChild();
        s->setParamInt(Id, d.id);
        s->setParam(Name, d.name);
        s->setParam(Schedule, weekText(d));
    }
    schedules->setParamInt(Id, 5);
    config_->obtainNamedChild(ctMailAccounts)->addNewChild()->setParamInt(Id, 1);
    config_->obtainNamedChild(ctFtpAccounts)->addNewChild()->setParamInt(Id, 1);
}

void Recorder::initDefaultVideoStorageFolder() {
    int key = 0;
    int rc = videoFolderManager_->initDefaultLocation(storageFolder_, key);
    if (rc == 0) {
        if (boost::system::error_code ec = videoFolderManager_->addLocation(key)) {
            logErrorSystemMessage(__FILE__, __LINE__, storageFolder_ + ", location " + std::to_string(key),
                                  ec);
            rc = -1;
        }
    } else {
        logErrorStringCode(__FILE__, __LINE__, storageFolder_, rc);
    }
    // Everything else still runs; the recordings are dropped (each stream logs it) until a
    // location is added.
    if (rc != 0)
        logErrorString(__FILE__, __LINE__, "no recording location could be registered: nothing is recorded",
                       storageFolder_.c_str());
}

void Recorder::upgradeConfiguration() {
    const int version = config_->getParamInt(V, false);
    if (version >= kConfigVersion) return;
    Container* cameras = config_->obtainNamedChild(ctCameras);
    for (int i = 0; i < cameras->getChildrenCount(); ++i) {
        Container* camera = cameras->getChildAt(i);
        CapabilityList own = camera->getOwnCapabilities();
        if (version <= 1) {
            own.addIntRangeCapability(Duration, 1, 365, 30, false);
            camera->setParamInt(Duration, 30);
        }
        if (version <= 2) {
            own.addFtpUploadCapability();
            camera->setParamInt(FtpUpload, 0);
        }
        own.addiPhoneNotificationCooldownCapability();
        own.addEmailCooldownCapability();
        camera->setParam(iPhoneNotificationCooldown, "0");
        camera->setParam(EmailCooldown, "0");
        camera->setCapabilities(own);
    }
    logInfoCode(__FILE__, __LINE__, "configuration upgraded from version", version);
}

void Recorder::runMaintenance(const boost::system::error_code& error) {
    if (error || stopped_) return;
    retryChannelRemovals();
    refreshCloudRegistration();
    maintenanceTimer_ = std::make_shared<boost::asio::steady_timer>(*ioService_, kMaintenanceInterval);
    std::weak_ptr<Recorder> weak = weak_from_this();
    maintenanceTimer_->async_wait([weak](const boost::system::error_code& ec) {
        if (auto self = weak.lock()) self->runMaintenance(ec);
    });
}

int Recorder::save() {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::save");
    if (!config_) {
        logError(__FILE__, __LINE__, "Recorder::save failed", "no configuration");
        return -1;
    }
    try {
        const fs::path file(configFile_);
        if (boost::system::error_code ec = DataFiles::makeFolders(file.parent_path().string()))
            throw boost::system::system_error(ec, "cannot make " + file.parent_path().string());
        // The ".2" copy holds the configuration before this save; it is made complete under
        // another name first, so a failed copy leaves the old one.
        const std::string copy = configFile_ + ".2";
        const std::string stagedCopy = copy + ".new";
        if (DataFiles::regularFileSize(configFile_) >= 0) {
            if (!DataFiles::copyDurably(configFile_, stagedCopy))
                std::rename(stagedCopy.c_str(), copy.c_str());
        } else {
            std::remove(copy.c_str());
        }
        // The archive takes the file's name only when it is wholly on the disk.
        std::ostringstream archive;
        saveContainerArchive(archive, config_);
        const std::string staged = configFile_ + ".new";
        if (boost::system::error_code ec = DataFiles::writeDurably(staged, archive.view()))
            throw boost::system::system_error(ec, "cannot write " + staged);
        if (std::rename(staged.c_str(), configFile_.c_str()) != 0)
            throw boost::system::system_error(errno, boost::system::system_category(),
                                              "cannot rename " + staged);
        DataFiles::syncFolder(file.parent_path().string());
        if (iceServer_) iceServer_->updateRecorder(false);
        return 0;
    } catch (const std::exception& e) {
        std::remove((configFile_ + ".new").c_str());
        logException(__FILE__, __LINE__, e, "Recorder::save failed");
        return -1;
    }
}

int Recorder::getHttpPort() const {
    return config_ ? config_->getParamInt(Port, false) : 0;
}

int Recorder::getHttpsPort() const {
    return config_ ? config_->getParamInt(Port2, false) : 0;
}

void Recorder::setHttpPortParam(int port) {
    QN_ASSERT_SERVICE_THREAD();
    config_->setParamInt(Port, port);
}

void Recorder::setHttpsPortParam(int port) {
    QN_ASSERT_SERVICE_THREAD();
    config_->setParamInt(Port2, port);
}

void Recorder::setServerPorts(int httpPort, int httpsPort) {
    QN_ASSERT_SERVICE_THREAD();
    httpPortInUse_ = httpPort;
    httpsPortInUse_ = httpsPort;
}

std::string Recorder::getIdWithoutDashes() const {
    std::string id = config_ ? config_->getParam(Id, false) : std::string();
    std::erase(id, '-');
    return id;
}

void Recorder::createGraphWithCamera(Container* camera) {
    QN_ASSERT_SERVICE_THREAD();
    const int id = camera->getParamInt(Id, false);
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    camera->removeAllChildren();
    if (camera->getParamInt(ScheduleInEvent, false) == 0) camera->setParamInt(ScheduleInEvent, 1);
    if (camera->getParamInt(ScheduleMailOnMotion, false) == 0) camera->setParamInt(ScheduleMailOnMotion, 2);
    if (camera->getParamInt(ScheduleNotifyiPhoneOnMotion, false) == 0)
        camera->setParamInt(ScheduleNotifyiPhoneOnMotion, 1);

    // A reference that names no schedule (a hand-edited or older configuration) takes the value
    // of an unset one; a missing "Always" or "Never" is tested by its own week text.
    auto tester = [&](ParamName code, int unset) {
        const int ref = camera->getParamInt(code, true);
        const Container* s = findSchedule(ref);
        if (!s) {
            logErrorString(
                __FILE__, __LINE__,
                "camera " + std::to_string(id) + ": " + paramNameToString(code) + " names no schedule",
                std::to_string(ref).c_str());
            camera->setParamInt(code, unset);
            s = findSchedule(unset);
        }
        return std::make_shared<ScheduleTester>(s ? s->getParam(Schedule, false)
                                                  : weekText(kDefaultSchedules[unset - 1]));
    };
    auto recording = tester(Schedule, 1);
    auto event = tester(ScheduleInEvent, 1);
    auto mail = tester(ScheduleMailOnMotion, 2);
    auto push = tester(ScheduleNotifyiPhoneOnMotion, 1);

    auto file = QuickTimeFileOutputStream::create(id, camera->getParamInt(FtpUpload, true),
                                                  camera->getParamInt(CloudUploadMode, true),
                                                  Graph::recordingAudioCodec(camera), recordingContext_);
    auto gate = std::make_shared<ScheduledOutputStream>(
        camera->getParamDouble(ContinuousRecordingFramerateMilliseconds, true),
        camera->getParamDouble(EventRecordingFramerateMilliseconds, true), recording, event,
        std::shared_ptr<Network::OutputStreams::IOutputStream>(std::move(file)));
    Container* mailAccounts = config_->obtainNamedChild(ctMailAccounts);
    if (mailAccounts->getChildrenCount() == 0) {
        logError(__FILE__, __LINE__, "no mail account: one with Id 1 is made", std::to_string(id).c_str());
        mailAccounts->addNewChild()->setParamInt(Id, 1);
    }
    auto processor = std::make_shared<EventProcessor>(
        pushNotifier_, AutoContainer(mailAccounts->getChildAt(0)), mail, push,
        static_cast<uint64_t>(camera->getParamInt(EmailCooldown, true)) * kTicksPerSecond,
        static_cast<uint64_t>(camera->getParamInt(iPhoneNotificationCooldown, true)) * kTicksPerSecond,
        mailSender_);
    IHttpApi* api = camera->getApi();
    if (!api) {
        logErrorString(__FILE__, __LINE__, camera->getParam(Name, true), "missing API");
        return;
    }
    logInfo(__FILE__, __LINE__, "camera " + std::to_string(id), camera->getParam(DeviceType, true));
    auto graph =
        std::make_shared<Graph>(eventManager_, processor, AutoContainer(camera), gate,
                                options_.graphNoMediaTimeout, options_.graphRetryDelay, pictureWorkers_);
    stopGraph(id);
    graphs_[id] = graph;
    graph->start();
}

int Recorder::rebuildGraph(int id) {
    QN_ASSERT_SERVICE_THREAD();
    Container* camera = findCamera(id);
    if (!camera) return -1;
    stopGraph(id);
    createGraphWithCamera(camera);
    save();
    return 0;
}

std::shared_ptr<Graph> Recorder::getGraph(int id) const {
    auto it = graphs_.find(id);
    return it == graphs_.end() ? nullptr : it->second;
}

std::vector<int> Recorder::getCameraIds() const {
    std::vector<int> ids;
    if (!config_) return ids;
    const Container* cameras = config_->getNamedChild(ctCameras);
    for (int i = 0; cameras && i < cameras->getChildrenCount(); ++i)
        ids.push_back(cameras->getChildAt(i)->getParamInt(Id, false));
    return ids;
}

Container* Recorder::findCamera(int id) const {
    Container* cameras = config_ ? config_->getNamedChild(ctCameras) : nullptr;
    return cameras ? cameras->findChildByIntParam(Id, id) : nullptr;
}

Container* Recorder::findUser(int id) const {
    Container* users = config_ ? config_->getNamedChild(ctUsers) : nullptr;
    return users ? users->findChildByIntParam(Id, id) : nullptr;
}

Container* Recorder::findSchedule(int id) const {
    Container* schedules = config_ ? config_->getNamedChild(ctSchedules) : nullptr;
    return schedules ? schedules->findChildByIntParam(Id, id) : nullptr;
}

Graph* Recorder::graphOf(int id) const {
    auto it = graphs_.find(id);
    return it == graphs_.end() ? nullptr : it->second.get();
}

void Recorder::stopGraph(int id) {
    auto it = graphs_.find(id);
    if (it == graphs_.end()) return;
    it->second->stop();
    graphs_.erase(it);
}

}  // namespace QNLib::Recorder
