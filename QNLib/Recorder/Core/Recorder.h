// The recorder engine: the configuration tree (cameras, users, schedules, maps, mail and FTP
// accounts) saved as an archive after every change, the recording database with its backup, the
// storage manager, the event store and one camera graph per camera. It implements every
// operation the API's resource handlers call.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/steady_timer.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/FTP/FtpUploadThread.h"
#include "QNLib/Network/Mail/MailJob.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Recorder/EventManager.h"
#include "QNLib/Recorder/Graph.h"
#include "QNLib/Recorder/Auth/PasswordHash.h"
#include "QNLib/Recorder/ICloudServerLink.h"
#include "QNLib/Recorder/IPushNotifier.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Recorder/Storage/VideoFolderManager.h"
#include "QNLib/Server/APNS/APNSServer.h"
#include "QNLib/Util/IProgramTerminator.h"
#include "QNLib/Util/IoService.h"
#include "QNLib/Util/QNILocalAccessToken.h"
#include "QNLib/Util/QNISave.h"

namespace QNLib::Server {
class ManagerAPNS;
}

namespace QNLib::Recorder {

class X264FileTranscoderQueue;

namespace CRUD {
class MapInfo;
}

// What a recorder is built with besides its folders. The defaults are the program's; tests
// shorten the times and bring their own queue and fakes.
struct RecorderOptions {
    // The MP4 transcoding queue (null: the process's queue).
    X264FileTranscoderQueue* transcoder = nullptr;
    // The event processors' mail sender and push notifier, and the FTP upload thread (null: the
    // recorder's own mail thread, push manager and FTP upload thread, made from the settings below).
    std::shared_ptr<Network::IMailSender> mailSender;
    std::shared_ptr<IPushNotifier> pushNotifier;
    std::shared_ptr<Network::FtpUploadThread> ftp;
    Network::MailSettings mail;
    Network::FtpUploadOptions ftpOptions;
    // The push gateway client's (an empty gateway, the default, turns push off).
    Server::APNSSettings push;
    std::chrono::milliseconds graphNoMediaTimeout = Graph::kNoMediaTimeout;
    std::chrono::milliseconds graphRetryDelay = Graph::kRetryDelay;
    // Where the earlier recorder product kept its files, and its service definition.
    std::string oldRecorderFolder = "/com.qunell.nvr";
    std::string oldRecorderPlist = "/Library/LaunchDaemons/com.qunell.nvr.plist";
};

// Held by a shared pointer; every operation runs on the recorder service thread.
class Recorder : public CRUD::IRecorderCameras,
                 public CRUD::IRecorderCameraTypes,
                 public CRUD::IRecorderCameraStatus,
                 public CRUD::IRecorderCloud,
                 public CRUD::IRecorderCloudCamera,
                 public CRUD::IRecorderCloudLink,
                 public CRUD::IRecorderUsers,
                 public CRUD::ILiveImages,
                 public CRUD::IRecInfo,
                 public CRUD::IRecImage,
                 public CRUD::IRecEvents,
                 public CRUD::IRecorderFtpAccounts,
                 public CRUD::IAutodetectCameras,
                 public CRUD::ISchedule,
                 public CRUD::IStorage,
                 public CRUD::IRecorderPTZ,
                 public CRUD::IRecorderSystemInfo,
                 public CRUD::IRecorderMailAccounts,
                 public CRUD::IRecSpaceUsed,
                 public CRUD::IRecorderMotionPolygons,
                 public QNILocalAccessToken,
                 public QNISave,
                 public std::enable_shared_from_this<Recorder> {
public:
    static constexpr const char* kVersionText = "1.38";
    static constexpr int kConfigVersion = 4;

    // Touches no disk.
    Recorder(BoostIoServicePtr loop, std::string sslFolder, std::string configFile, std::string storageFolder,
             RecorderOptions options = {});
    ~Recorder() override;
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Database, configuration, graphs, storage manager, maintenance: 0, or a negative code when
    // the recorder cannot run (a database that is neither opened nor moved aside), logged.
    int start(const std::string& databaseFolder, const std::string& applicationName);
    // Cancels the timers, stops every graph (their queued samples are written), flushes the
    // segment writers and runs the loop until the closed segments are committed, then closes the
    // database. A second call does nothing.
    void stop();

    int save() override;

    int getHttpPort() const;
    int getHttpsPort() const;
    void setHttpPortParam(int port);
    void setHttpsPortParam(int port);
    void setServerPorts(int httpPort, int httpsPort);
    std::string getIdWithoutDashes() const;
    void setTerminator(IProgramTerminator* terminator) { terminator_ = terminator; }

    void createGraphWithCamera(Container* camera);
    int rebuildGraph(int id);

    // The user of that name whose stored hash the password matches; null otherwise. Computes the
    // hash on the calling thread: the API servers use the three steps below instead.
    Container* authenticateUser(const std::string& name, const std::string& password);

    // One password check in three steps, so that its slow hash runs off the service thread:
    // beginPasswordCheck finds the user and answers from the cache of verified checks; the
    // outcome is computed anywhere (Auth::checkAndUpgrade of password and stored, unless cached);
    // finishPasswordCheck stores an upgraded hash, caches a match and gives the user, provided
    // the user still has the stored text checked. A name that is no user is checked against a
    // stand-in, at the same cost.
    struct PasswordCheck {
        std::string name;
        std::string password;
        int userId = -1;     // -1: no user of that name
        std::string stored;  // the user's stored text, or the stand-in's
        bool cached = false;  // verified before: nothing to compute
        Auth::CheckOutcome outcome;
    };
    PasswordCheck beginPasswordCheck(const std::string& name, const std::string& password);
    Container* finishPasswordCheck(const PasswordCheck& check);

    // Cameras (recorder cameras and types).
    Container* getCameras() override;
    int addCamera(Container* camera, std::string& message) override;
    int removeCamera(int id) override;
    int updateCamera(Container* camera) override;
    int getCameraTypes(std::map<std::string, std::string>& out) override;
    int getCameraTypeDefaults(const std::string& typeId, CapabilityList& out) override;
    int getCameraCapabilities(int id, CapabilityList& out, std::string& typeId) override;
    int getCameraStatus(int id, CameraStatus& out) override;

    // Users and the local access token.
    AutoContainer getUsers() override;
    int addUser(Container* user) override;
    int removeUser(int id) override;
    int updateUser(Container* user) override;
    std::string getLocalAccessToken() override;
    void setLocalAccessToken(const std::string& token) override;

    // Live pictures, recordings, events, PTZ, motion areas, discovery.
    int getLiveImage(int id, AutoVideoSample& out, int index, int width, int height, double quality) override;
    int requestLiveImage(int id, int width, int height, int quality, LiveImageHandler done) override;
    int getLiveMediaType(int id, MediaTypePtr& out) override;
    int addLiveVideoDelegate(int id, std::shared_ptr<ILiveVideoDelegate> delegate) override;
    int removeLiveVideoDelegate(int id, ILiveVideoDelegate* delegate) override;
    int getRecordedSegments(int id, uint64_t from, uint64_t to,
                            std::vector<std::pair<uint64_t, uint64_t>>& out) override;
    int getOldestRecordingTime(int id, uint64_t& start, uint64_t& end) override;
    int getRecordedImage(std::shared_ptr<ILiveVideoDelegate> delegate, int id, uint64_t from,
                         uint64_t to) override;
    int removeRecordings(int id, uint64_t from, uint64_t to) override;
    int getEventThumbnail(int eventId, AutoVideoSample& out) override;
    int getLatestEvents(int n, int count, bool withOverlays, std::vector<Event>& out) override;
    int getEvents(int id, uint64_t from, uint64_t to, int count, bool withOverlays,
                  std::vector<Event>& out) override;
    int addUserEvent(int id, int code) override;
    std::string getCameraName(int id) override;
    Container* getPtzCamera(int id) override;
    int gotoPtzPreset(int id, int presetId) override;
    int movePtz(int id, int command) override;
    std::string getMotionPolygons(int id) override;
    int setMotionPolygons(int id, const std::string& text) override;
    int removeMotionPolygons(int id) override;
    int startAutodetect() override;
    int getAutodetectedCameras(std::vector<DiscoveredCamera>& out) override;

    // Schedules, storages, space used, system.
    Container* getSchedules() override;
    int addSchedule(Container* schedule) override;
    int removeSchedule(int id) override;
    int updateSchedule(Container* schedule) override;
    AutoContainer getStorages() override;
    boost::system::error_code setStorageEnabled(int pathKey, bool on) override;
    int getSpaceUsed(uint64_t start, std::vector<CRUD::SpaceUsed>& out) override;
    CRUD::SystemInfo getSystemInfo() override;
    int setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) override;
    int refreshCloudRegistration() override;
    void logDiagnostics() override;
    std::string importOldRecorder() override;

    // Accounts and the cloud link. Without an attached link every cloud call takes its no-link
    // branch and linking changes the tree only.
    // The link the cloud operations work through from now on; null detaches it.
    void attachCloudLink(std::shared_ptr<ICloudServerLink> link);
    Container* getFtpAccount(int id) override;
    int updateFtpAccount(Container* account) override;
    Container* getMailAccount(int id) override;
    int updateMailAccount(Container* account) override;
    bool isCloudLinked() override;
    int linkCloudAccount(const std::string& token, const std::string& refreshToken) override;
    int unlinkCloudAccount() override;
    int linkHomeAccount(Container* account, std::string& accountId, std::string& userName) override;
    int createPairingCode(std::shared_ptr<CRUD::ICreatePairingCodeCallback> callback) override;
    int checkPairingCode(int code, std::string& password) override;
    int getCloudState() override;
    int getCameraCloudPlan(int id, int& mode) override;
    int setCameraCloudPlan(int id, int mode, int requestNumber,
                           std::shared_ptr<CRUD::IRecorderCloudCameraCallback> callback) override;
    int getLinkState(std::string& client, int& secondsLeft) override;
    int openLinkWindow() override;
    int removeLink() override;
    bool isLinkWindowOpen() const;

    // The notification engines: the mail sender the event processors and the test mail use, the
    // FTP upload thread, and the push manager (null when the options bring their own notifier).
    const std::shared_ptr<Network::IMailSender>& getMailSender() const { return mailSender_; }
    const std::shared_ptr<Network::FtpUploadThread>& getFtpUploadThread() const { return ftp_; }
    const std::shared_ptr<Server::ManagerAPNS>& getApnsManager() const { return apnsManager_; }

    std::shared_ptr<CRUD::MapInfo> getMapInfo() const { return mapInfo_; }
    // The recorder service thread's loop.
    const BoostIoServicePtr& getIoService() const { return ioService_; }
    // The root of the configuration tree (null before start).
    Container* getConfiguration() const { return config_.get(); }
    const std::shared_ptr<VideoFolderManager>& getVideoFolderManager() const { return videoFolderManager_; }
    const std::shared_ptr<EventManager>& getEventManager() const { return eventManager_; }
    // The camera's running graph; null without one.
    std::shared_ptr<Graph> getGraph(int id) const;
    // The Id of every camera, in tree order.
    std::vector<int> getCameraIds() const;

private:
    using TimerPtr = std::shared_ptr<boost::asio::steady_timer>;

    // Start-up.
    int openDatabase(const std::string& databaseFolder);
    void loadConfiguration();
    void createDefaultConfiguration();
    void initDefaultVideoStorageFolder();
    void upgradeConfiguration();
    void runMaintenance(const boost::system::error_code& error);

    // Look-ups in the tree; null when nothing matches.
    Container* findCamera(int id) const;
    Container* findUser(int id) const;
    Container* findSchedule(int id) const;
    Graph* graphOf(int id) const;
    // Stops and drops the camera's graph, when it has one.
    void stopGraph(int id);

    std::string storageFolder_;
    AutoContainer config_;
    std::string configFile_;
    int httpPortInUse_ = 0;
    int httpsPortInUse_ = 0;
    std::shared_ptr<VideoFolderManager> videoFolderManager_;
    // Where the cameras' key frames are decoded, shared by every graph.
    std::shared_ptr<Codecs::Video::PictureWorkers> pictureWorkers_ =
        std::make_shared<Codecs::Video::PictureWorkers>();
    std::map<int, std::shared_ptr<Graph>> graphs_;
    std::shared_ptr<EventManager> eventManager_;
    IProgramTerminator* terminator_ = nullptr;
    TimerPtr maintenanceTimer_;
    TimerPtr exitTimer_;
    BoostIoServicePtr ioService_;
    std::shared_ptr<ICloudServerLink> iceServer_;
    std::string pairingPassword_;
    uint64_t linkWindowEnd_ = 0;
    std::shared_ptr<CRUD::MapInfo> mapInfo_;

    std::string sslFolder_;
    std::string applicationName_;
    RecorderOptions options_;
    std::shared_ptr<Network::IMailSender> mailSender_;
    std::shared_ptr<IPushNotifier> pushNotifier_;
    // Made by the recorder (null with the options' own): stopped with it.
    std::shared_ptr<Network::MailSendingThread> mailThread_;
    std::shared_ptr<Network::FtpUploadThread> ftp_;
    std::shared_ptr<Server::APNSServer> apnsServer_;
    std::shared_ptr<Server::ManagerAPNS> apnsManager_;
    // What every camera's file output stream records through.
    Network::OutputStreams::RecordingContext recordingContext_;
    bool started_ = false;
    bool stopped_ = false;

    // Start-up, the configuration's fallbacks and the stop.
    X264FileTranscoderQueue& transcoder() const;
    void importUsersFromDatabase();
    // The archive did not load: the graphs built from it stop, the file is kept aside, and the
    // ".2" copy or the defaults come in.
    void fallBackFromConfiguration();
    // An empty root in place of the current tree, which is released.
    void resetConfiguration();
    void releaseConfiguration();
    void stopAllGraphs();
    // Runs the loop until the segment writers have nothing left and every closed segment's
    // commit has run.
    void drainRecordings();
    // Retries the channel removals that failed (the cameras' part); runMaintenance calls it.
    void retryChannelRemovals();

    // Schedules, storages and system: the restart a port change or an import asks for.
    void restartAfter(std::chrono::milliseconds delay);

    // Users, the password check and the FTP account (RecorderUsers.cpp, RecorderAccounts.cpp).
    struct PasswordChecks;
    // Users whose names begin so are cloud identities shared through the cloud link.
    static constexpr std::string_view kCloudIdentityPrefix = "_cloudid_";
    Container* usersSlot();
    // The first user whose own Name is name; null when none.
    Container* findUserByName(const std::string& name);
    // The next user Id from the slot's counter (stored back), above every Id already given.
    int takeUserId(Container* users);
    // Hands the account's settings to the FTP upload thread.
    void applyFtpSettings(Container* account);
    std::shared_ptr<PasswordChecks> passwordChecks_;

    // Cameras and the deletion of a removed camera's recordings. Only the channels of cameras
    // removed through removeCamera are deleted; a removal that left rows behind (a segment still
    // being written, a file in use) is tried again a few times soon after, then by the maintenance.
    int removePendingChannels();
    void scheduleChannelRemoval(int attemptsLeft);
    std::set<int> channelsToRemove_;
    TimerPtr channelRemovalTimer_;
    bool unusedChannelsLogged_ = false;
};

}  // namespace QNLib::Recorder
