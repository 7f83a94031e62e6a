// The recorder's operations as the API's resource handlers see them, one narrow interface per
// resource family. The recorder implements every one; a handler is given only the interfaces it
// needs. All of them run on the recorder service thread. The recorder is never destroyed through
// one of them, so their destructors are protected and not virtual.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/system/error_code.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNCapability.h"
#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/Discovery/DiscoveredCamera.h"
#include "QNLib/Recorder/CameraStatus.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Recorder/Playback/ILiveVideoDelegate.h"

namespace QNLib::Recorder::CRUD {

#define QN_RECORDER_INTERFACE(Name) \
protected:                          \
    ~Name() = default;

class IRecorderCameras {
public:
    // The "Cameras" slot; null when the tree has none.
    virtual Container* getCameras() = 0;
    // 0; -1 when the DeviceType names no registered type (message untouched); a database code
    // when the channel cannot be registered (message "Error adding the camera.").
    virtual int addCamera(Container* camera, std::string& message) = 0;
    virtual int removeCamera(int id) = 0;             // 0, or -1 when no camera has that Id
    virtual int updateCamera(Container* camera) = 0;  // 0, or -1 when no camera has its Id
    QN_RECORDER_INTERFACE(IRecorderCameras)
};

class IRecorderCameraTypes {
public:
    // Type id to friendly name of every IP camera type; 0.
    virtual int getCameraTypes(std::map<std::string, std::string>& out) = 0;
    virtual int getCameraTypeDefaults(const std::string& typeId, CapabilityList& out) = 0;
    virtual int getCameraCapabilities(int id, CapabilityList& out, std::string& typeId) = 0;
    QN_RECORDER_INTERFACE(IRecorderCameraTypes)
};

class IRecorderCameraStatus {
public:
    // -1 when the camera has no graph, else the graph's result.
    virtual int getCameraStatus(int id, CameraStatus& out) = 0;
    QN_RECORDER_INTERFACE(IRecorderCameraStatus)
};

class IRecorderUsers {
public:
    // A new tree the caller owns (releaseChildren(true) when done): a copy of every user except
    // the recorder's own cloud user, each with its camera children (Ids only).
    virtual AutoContainer getUsers() = 0;
    virtual int addUser(Container* user) = 0;     // 0; -1 the Name exists
    virtual int removeUser(int id) = 0;           // 0; -1 no such user
    virtual int updateUser(Container* user) = 0;  // 0; -1 no such user; -2 the Name is another's
    QN_RECORDER_INTERFACE(IRecorderUsers)
};

class ILiveImages {
public:
    virtual int getLiveImage(int id, AutoVideoSample& out, int index, int width, int height,
                             double quality) = 0;
    // (picture, sized): the picture, null when the camera has none yet; sized when it already is
    // of the size the client asked, else the client's handler scales it.
    using LiveImageHandler = std::function<void(const AutoVideoSample& picture, bool sized)>;
    // The camera's newest picture for a client asking width x height (0 x 0: the picture's own
    // size) at quality 0..100. done runs on this thread, before this returns or once the picture
    // is made. 0, or -1 when there is no such camera (done is not called). By default the
    // picture getLiveImage gives, for the caller to scale.
    virtual int requestLiveImage(int id, int width, int height, int quality, LiveImageHandler done) {
        (void)width;
        (void)height;
        (void)quality;
        AutoVideoSample picture;
        if (const int rc = getLiveImage(id, picture, 0, 320, 240, 0.2); rc != 0) return rc;
        done(picture, false);
        return 0;
    }
    virtual int addLiveVideoDelegate(int id, std::shared_ptr<ILiveVideoDelegate> delegate) = 0;
    virtual int removeLiveVideoDelegate(int id, ILiveVideoDelegate* delegate) = 0;
    // The media type of the camera's newest H.264 sample, with its parameter sets: null before
    // the first one, after the camera's connection was lost, and for a camera sending JPEG. 0, or
    // -1 when there is no such camera.
    virtual int getLiveMediaType(int id, MediaTypePtr& out) = 0;
    QN_RECORDER_INTERFACE(ILiveImages)
};

class IRecInfo {
public:
    // (start, end) in ticks; files at most 30 s apart form one span.
    virtual int getRecordedSegments(int id, uint64_t from, uint64_t to,
                                    std::vector<std::pair<uint64_t, uint64_t>>& out) = 0;
    virtual int getOldestRecordingTime(int id, uint64_t& start, uint64_t& end) = 0;
    QN_RECORDER_INTERFACE(IRecInfo)
};

class IRecImage {
public:
    // Every recorded sample of the span reaches the delegate before this returns.
    virtual int getRecordedImage(std::shared_ptr<ILiveVideoDelegate> delegate, int id, uint64_t from,
                                 uint64_t to) = 0;
    virtual int removeRecordings(int id, uint64_t from, uint64_t to) = 0;
    QN_RECORDER_INTERFACE(IRecImage)
};

class IRecEvents {
public:
    virtual int getEventThumbnail(int eventId, AutoVideoSample& out) = 0;
    virtual int getLatestEvents(int n, int count, bool withOverlays, std::vector<Event>& out) = 0;
    virtual int getEvents(int id, uint64_t from, uint64_t to, int count, bool withOverlays,
                          std::vector<Event>& out) = 0;
    virtual int addUserEvent(int id, int code) = 0;
    virtual std::string getCameraName(int id) = 0;  // "unknown" for no camera
    QN_RECORDER_INTERFACE(IRecEvents)
};

class IRecorderFtpAccounts {
public:
    virtual Container* getFtpAccount(int id) = 0;
    virtual int updateFtpAccount(Container* account) = 0;
    QN_RECORDER_INTERFACE(IRecorderFtpAccounts)
};

class IRecorderMailAccounts {
public:
    virtual Container* getMailAccount(int id) = 0;
    virtual int updateMailAccount(Container* account) = 0;
    QN_RECORDER_INTERFACE(IRecorderMailAccounts)
};

class IAutodetectCameras {
public:
    virtual int startAutodetect() = 0;
    virtual int getAutodetectedCameras(std::vector<DiscoveredCamera>& out) = 0;
    QN_RECORDER_INTERFACE(IAutodetectCameras)
};

class ISchedule {
public:
    virtual Container* getSchedules() = 0;
    virtual int addSchedule(Container* schedule) = 0;
    virtual int removeSchedule(int id) = 0;
    virtual int updateSchedule(Container* schedule) = 0;
    QN_RECORDER_INTERFACE(ISchedule)
};

class IStorage {
public:
    // A new tree the caller owns (releaseChildren(true) when done).
    virtual AutoContainer getStorages() = 0;
    virtual boost::system::error_code setStorageEnabled(int pathKey, bool on) = 0;
    QN_RECORDER_INTERFACE(IStorage)
};

class IRecorderPTZ {
public:
    virtual Container* getPtzCamera(int id) = 0;
    virtual int gotoPtzPreset(int id, int presetId) = 0;
    virtual int movePtz(int id, int command) = 0;
    QN_RECORDER_INTERFACE(IRecorderPTZ)
};

// The recordings of one camera, in 100-ns ticks since 1601.
struct SpaceUsed {
    int32_t camera = 0;
    uint64_t start = 0;   // the first recording that overlaps the asked span
    uint64_t oldest = 0;  // the camera's oldest recording
    uint64_t bytes = 0;   // recordings ending after the asked start
    uint64_t total = 0;   // all its recordings
};

class IRecSpaceUsed {
public:
    virtual int getSpaceUsed(uint64_t start, std::vector<SpaceUsed>& out) = 0;
    QN_RECORDER_INTERFACE(IRecSpaceUsed)
};

class IRecorderMotionPolygons {
public:
    virtual std::string getMotionPolygons(int id) = 0;
    virtual int setMotionPolygons(int id, const std::string& text) = 0;
    virtual int removeMotionPolygons(int id) = 0;
    QN_RECORDER_INTERFACE(IRecorderMotionPolygons)
};

struct SystemInfo {
    std::string friendlyVersion;
    std::string name;
    std::string id;
    std::string planName;
    int32_t version = 0;
    int32_t cameras = 0;
    int32_t cloudId = 0;
    int32_t httpPort = 0;
    int32_t httpsPort = 0;
};

class IRecorderSystemInfo {
public:
    virtual SystemInfo getSystemInfo() = 0;
    // 0; -1 for a port outside 0 to 65535 (nothing changes).
    virtual int setPorts(std::optional<int> httpPort, std::optional<int> httpsPort) = 0;
    virtual int refreshCloudRegistration() = 0;
    virtual void logDiagnostics() = 0;
    // "" on success, else the failure's text.
    virtual std::string importOldRecorder() = 0;
    QN_RECORDER_INTERFACE(IRecorderSystemInfo)
};

// Told the outcome of a camera's cloud plan change (QNLib/Recorder/ICloudServerLink.h).
class IRecorderCloudCameraCallback;
// Told the pairing code the cloud service made (QNLib/Recorder/ICloudServerLink.h).
class ICreatePairingCodeCallback;

class IRecorderCloud {
public:
    virtual bool isCloudLinked() = 0;
    virtual int linkCloudAccount(const std::string& token, const std::string& refreshToken) = 0;
    virtual int unlinkCloudAccount() = 0;
    virtual int linkHomeAccount(Container* account, std::string& accountId, std::string& userName) = 0;
    virtual int createPairingCode(std::shared_ptr<ICreatePairingCodeCallback> callback) = 0;
    virtual int checkPairingCode(int code, std::string& password) = 0;
    virtual int getCloudState() = 0;
    QN_RECORDER_INTERFACE(IRecorderCloud)
};

class IRecorderCloudCamera {
public:
    virtual int getCameraCloudPlan(int id, int& mode) = 0;
    virtual int setCameraCloudPlan(int id, int mode, int requestNumber,
                                   std::shared_ptr<IRecorderCloudCameraCallback> callback) = 0;
    QN_RECORDER_INTERFACE(IRecorderCloudCamera)
};

class IRecorderCloudLink {
public:
    virtual int getLinkState(std::string& client, int& secondsLeft) = 0;
    virtual int openLinkWindow() = 0;
    virtual int removeLink() = 0;
    QN_RECORDER_INTERFACE(IRecorderCloudLink)
};

#undef QN_RECORDER_INTERFACE

}  // namespace QNLib::Recorder::CRUD
