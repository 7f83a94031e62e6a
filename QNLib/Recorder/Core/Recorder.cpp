// The recorder's life: construction, start (database, configuration, graphs, storage manager),
// saving, the graphs of the cameras and the stop.
#include "QNLib/Recorder/Core/Recorder.h"

#include <fstream>

#include <boost/asio/io_context.hpp>
#include <boost/filesystem.hpp>

#include "QNLib/Container/QNContainerArchive.h"
#include "QNLib/Container/QNString.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Recorder/OutputStreams/IRecordingLocations.h"
#include "QNLib/Recorder/Schedule/ScheduleTester.h"
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"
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

// Until the mail thread and the push manager exist: every job is logged and dropped.
class DroppingMailSender : public Network::IMailSender {
public:
    int sendMail(const Network::MailJob& job) override {
        logErrorString(__FILE__, __LINE__, "mail job dropped: no mail thread", job.subject.c_str());
        return 0;
    }
};

class DroppingPushNotifier : public IPushNotifier {
public:
    int notify(const AutoContainer&, int type, int eventId, uint64_t) override {
        logErrorNumbers(__FILE__, __LINE__, type, eventId);
        return 0;
    }
};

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

}  // namespace

Recorder::Recorder(BoostIoServicePtr loop, std::string sslFolder, std::string configFile,
                   std::string storageFolder, RecorderOptions options)
    : storageFolder_(std::move(storageFolder)),
      configFile_(std::move(configFile)),
      eventManager_(std::make_shared<EventManager>()),
      ioService_(std::move(loop)),
      pairingPassword_(String::randomString(20, kPairingAlphabet)),
      sslFolder_(std::move(sslFolder)),
      options_(std::move(options)) {
    mailSender_ = options_.mailSender ? options_.mailSender : std::make_shared<DroppingMailSender>();
    pushNotifier_ = options_.pushNotifier ? options_.pushNotifier : std::make_shared<DroppingPushNotifier>();
}

Recorder::~Recorder() {
    stop();
}

int Recorder::start(const std::string& databaseFolder, const std::string& applicationName) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::start");
    if (started_) return 0;
    started_ = true;
    applicationName_ = applicationName;
    X264FileTranscoderQueue& transcoder =
        options_.transcoder ? *options_.transcoder : X264FileTranscoderQueue::instance();

    config_ = Container::create();
    Container* cameras = config_->obtainNamedChild(ctCameras);
    videoFolderManager_ = std::make_shared<VideoFolderManager>(AutoContainer(cameras), ioService_,
                                                               applicationName, storageFolder_);
    videoFolderManager_->setInUseCheck(
        [&transcoder](const std::string& path) { return transcoder.isInUse(path); });

    recordingContext_.loop = ioService_;
    recordingContext_.locations =
        std::make_shared<Network::OutputStreams::VideoFolderLocations<>>(videoFolderManager_);
    recordingContext_.writers = std::make_shared<Network::OutputStreams::SegmentWriterPool>();

    if (int rc = openDatabase(databaseFolder); rc != 0) return rc;
    loadConfiguration();
    config_->setParamInt(V, kConfigVersion);
    videoFolderManager_->setConfiguration(AutoContainer(config_->obtainNamedChild(ctCameras)));
    config_->obtainNamedChild(ctMaps);

    boost::system::error_code ec;
    fs::create_directories(fs::path(storageFolder_) / "map", ec);
    if (ec) logErrorSystemMessage(__FILE__, __LINE__, storageFolder_, ec);

    videoFolderManager_->start();
    runMaintenance({});
    transcoder.start(ioService_);
    logInfo(__FILE__, __LINE__, "READY", kVersionText);
    return 0;
}

void Recorder::stop() {
    if (!started_ || stopped_) return;
    stopped_ = true;
    if (maintenanceTimer_) maintenanceTimer_->cancel();
    if (exitTimer_) exitTimer_->cancel();
    for (auto& [id, graph] : graphs_) graph->stop();
    graphs_.clear();
    if (videoFolderManager_) videoFolderManager_->stop();
    if (recordingContext_.writers) recordingContext_.writers->flush();
    ioService_->restart();
    ioService_->poll();
    DB::Database::close();
    if (config_) {
        releaseTree(config_.get());
        config_->releaseChildren(true);
        config_ = AutoContainer();
    }
}

int Recorder::openDatabase(const std::string& databaseFolder) {
    boost::system::error_code ec;
    fs::create_directories(databaseFolder, ec);
    if (ec) logErrorSystemMessage(__FILE__, __LINE__, databaseFolder, ec);
    const std::string main = (fs::path(databaseFolder) / "qnnvr.db").string();
    int rc = DB::Database::create(main);
    if (rc != 0) logErrorStringCode(__FILE__, __LINE__, main, rc);
    return rc;
}

void Recorder::loadConfiguration() {
    std::ifstream in(configFile_, std::ios::binary);
    if (!in) {
        createDefaultConfiguration();
        save();
        return;
    }
    try {
        loadContainerArchive(in, config_);
        Container* cameras = config_->obtainNamedChild(ctCameras);
        if (!config_->hasParam(Port, false)) config_->setParamInt(Port, 47000 + Util::nextRandom() % 1000);
        if (!config_->hasParam(Port2, false))
            config_->setParamInt(Port2, config_->getParamInt(Port, false) + 3);
        if (config_->obtainNamedChild(ctMailAccounts)->getChildrenCount() == 0)
            config_->obtainNamedChild(ctMailAccounts)->addNewChild()->setParamInt(Id, 1);
        if (config_->obtainNamedChild(ctFtpAccounts)->getChildrenCount() == 0)
            config_->obtainNamedChild(ctFtpAccounts)->addNewChild()->setParamInt(Id, 1);
        for (int i = 0; i < cameras->getChildrenCount(); ++i) createGraphWithCamera(cameras->getChildAt(i));
        videoFolderManager_->loadLocations();
        videoFolderManager_->setConfiguration(AutoContainer(cameras));
        if (!videoFolderManager_->hasLocations()) initDefaultVideoStorageFolder();
        upgradeConfiguration();
    } catch (const std::exception& e) {
        logExceptionString(__FILE__, __LINE__, e, configFile_);
        createDefaultConfiguration();
    }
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

    struct Default {
        int id;
        const char* name;
        int firstDay, lastDay, firstHour, lastHour;  // the hours marked "1"; firstDay -1: none
    };
    static constexpr Default kSchedules[] = {
        {1, "Always", 0, 6, 0, 23},
        {2, "Never", -1, -1, 0, 0},
        {3, "Monday-Friday, 8am-6pm", 1, 5, 8, 17},
        {4, "Monday-Friday", 1, 5, 0, 23},
        {5, "Saturday and Sunday", 0, 6, 0, 23},
    };
    Container* schedules = config_->obtainNamedChild(ctSchedules);
    for (const Default& d : kSchedules) {
        std::string week(ScheduleTester::kLength, '0');
        for (int day = 0; day < 7; ++day) {
            const bool on = d.firstDay >= 0 && day >= d.firstDay && day <= d.lastDay &&
                            (d.id != 5 || day == 0 || day == 6);
            for (int hour = d.firstHour; on && hour <= d.lastHour; ++hour) week[day * 24 + hour] = '1';
        }
        Container* s = schedules->addNewChild();
        s->setParamInt(Id, d.id);
        s->setParam(Name, d.name);
        s->setParam(Schedule, week);
    }
    schedules->setParamInt(Id, 5);
    config_->obtainNamedChild(ctMailAccounts)->addNewChild()->setParamInt(Id, 1);
    config_->obtainNamedChild(ctFtpAccounts)->addNewChild()->setParamInt(Id, 1);
}

void Recorder::initDefaultVideoStorageFolder() {
    int key = 0;
    if (int rc = videoFolderManager_->initDefaultLocation(storageFolder_, key); rc != 0) {
        logErrorStringCode(__FILE__, __LINE__, storageFolder_, rc);
        return;
    }
    if (boost::system::error_code ec = videoFolderManager_->addLocation(key))
        logErrorSystemMessage(__FILE__, __LINE__, storageFolder_, ec);
}

void Recorder::upgradeConfiguration() {}

void Recorder::runMaintenance(const boost::system::error_code& error) {
    if (error || stopped_) return;
    refreshCloudRegistration();
    maintenanceTimer_ = std::make_shared<boost::asio::steady_timer>(*ioService_, std::chrono::hours(13));
    std::weak_ptr<Recorder> weak = weak_from_this();
    maintenanceTimer_->async_wait([weak](const boost::system::error_code& ec) {
        if (auto self = weak.lock()) self->runMaintenance(ec);
    });
}

int Recorder::save() {
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::save");
    try {
        const std::string copy = configFile_ + ".2";
        boost::system::error_code ec;
        fs::remove(copy, ec);
        fs::copy_file(configFile_, copy, ec);
        fs::create_directories(fs::path(configFile_).parent_path(), ec);
        std::ofstream out(configFile_, std::ios::binary | std::ios::trunc);
        if (!out) throw std::runtime_error("cannot open " + configFile_);
        saveContainerArchive(out, config_);
        out.close();
        if (!out) throw std::runtime_error("cannot write " + configFile_);
        return 0;
    } catch (const std::exception& e) {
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
    config_->setParamInt(Port, port);
}

void Recorder::setHttpsPortParam(int port) {
    config_->setParamInt(Port2, port);
}

void Recorder::setServerPorts(int httpPort, int httpsPort) {
    httpPortInUse_ = httpPort;
    httpsPortInUse_ = httpsPort;
}

std::string Recorder::getIdWithoutDashes() const {
    std::string id = config_ ? config_->getParam(Id, false) : std::string();
    std::erase(id, '-');
    return id;
}

void Recorder::createGraphWithCamera(Container* camera) {
    const std::string idText = camera->getParam(Id, false);
    SlowCallLogger slow(__FILE__, __LINE__, idText);
    camera->removeAllChildren();
    if (camera->getParamInt(ScheduleInEvent, false) == 0) camera->setParamInt(ScheduleInEvent, 1);
    if (camera->getParamInt(ScheduleMailOnMotion, false) == 0) camera->setParamInt(ScheduleMailOnMotion, 2);
    if (camera->getParamInt(ScheduleNotifyiPhoneOnMotion, false) == 0)
        camera->setParamInt(ScheduleNotifyiPhoneOnMotion, 1);

    auto tester = [&](ParamName code) {
        const Container* s = findSchedule(camera->getParamInt(code, true));
        return std::make_shared<ScheduleTester>(s ? s->getParam(Schedule, false) : std::string());
    };
    const int id = camera->getParamInt(Id, false);
    auto file = QuickTimeFileOutputStream::create(id, camera->getParamInt(FtpUpload, true),
                                                  camera->getParamInt(CloudUploadMode, true),
                                                  Graph::recordingAudioCodec(camera), recordingContext_);
    auto gate = std::make_shared<ScheduledOutputStream>(
        camera->getParamDouble(ContinuousRecordingFramerateMilliseconds, true),
        camera->getParamDouble(EventRecordingFramerateMilliseconds, true), tester(Schedule),
        tester(ScheduleInEvent), std::shared_ptr<Network::OutputStreams::IOutputStream>(std::move(file)));
    Container* mailAccounts = config_->obtainNamedChild(ctMailAccounts);
    auto processor = std::make_shared<EventProcessor>(
        pushNotifier_, AutoContainer(mailAccounts->getChildAt(0)), tester(ScheduleMailOnMotion),
        tester(ScheduleNotifyiPhoneOnMotion),
        static_cast<uint64_t>(camera->getParamInt(EmailCooldown, true)) * kTicksPerSecond,
        static_cast<uint64_t>(camera->getParamInt(iPhoneNotificationCooldown, true)) * kTicksPerSecond,
        mailSender_);
    if (!camera->getApi()) {
        logErrorString(__FILE__, __LINE__, camera->getParam(Name, true), "missing API");
        return;
    }
    auto graph = std::make_shared<Graph>(eventManager_, processor, AutoContainer(camera), gate,
                                         options_.graphNoMediaTimeout, options_.graphRetryDelay);
    stopGraph(id);
    graphs_[id] = graph;
    graph->start();
}

int Recorder::rebuildGraph(int id) {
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
