// The recorder's cameras: the list, adding, updating and removing, the camera types and their
// capabilities, the status of a camera's graph, and the deletion of a removed camera's
// recordings.
#include <algorithm>
#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/DB/Sqlite/DBChannel.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Recorder/Transcoding/X264FileTranscoderQueue.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::Recorder {

namespace {

// A removal that left rows behind is tried again this often, this many times, before the
// maintenance takes it over: the last segment of a stopped graph is committed within seconds.
constexpr std::chrono::seconds kChannelRemovalDelay{5};
// removeCamera tries once at once and then hands this count to scheduleChannelRemoval: 12 timed
// tries, 5 seconds apart, end about a minute after the removal.
constexpr int kChannelRemovalAttempts = 12;

// The IP camera type of that id, or null.
IHttpApi* findCameraType(const std::string& typeId) {
    // Only entries of the Camera category are searched, and null entries are skipped, so a device
    // of another category is not found here even if its type id matches.
    for (int i = 0; i < DeviceApiFactory::getApiCount(DeviceCategory::Camera); ++i) {
        IHttpApi* api = DeviceApiFactory::getApiAt(DeviceCategory::Camera, i);
        if (api && api->getDeviceType() == typeId) return api;
    }
    return nullptr;
}

std::string joined(const std::vector<int>& keys) {
    std::string text;
    // The comma depends on the text so far, so {3, 7} gives "3,7" and an empty list gives an empty
    // string.
    for (int key : keys) text += (text.empty() ? "" : ",") + std::to_string(key);
    return text;
}

}  // namespace

// Null both without a configuration and when it has no cameras node yet. What comes back is the
// live node, not a copy, which is why it is to be used on the service thread.
Container* Recorder::getCameras() {
    QN_ASSERT_SERVICE_THREAD();
    return config_ ? config_->getNamedChild(ctCameras) : nullptr;
}

// Returns -1 for an unknown type, the database's error when no channel can be had, and 0 on
// success. The message is filled in as soon as the type is known, even if the call then succeeds,
// so only the return code tells the outcome.
int Recorder::addCamera(Container* given, std::string& message) {
    QN_ASSERT_SERVICE_THREAD();
    const std::string typeId = given->getParam(DeviceType, true);
    SlowCallLogger slow(__FILE__, __LINE__, typeId);
    IHttpApi* api = DeviceApiFactory::getApi(typeId);
    if (!api) return -1;
    message = "Error adding the camera.";

    Container* cameras = config_->obtainNamedChild(ctCameras);
    Container* camera = cameras->addNewChild();
    camera->setApi(api);
    CapabilityList capabilities = *api->getCapabilities();
    capabilities.addServerMotionDetectionCapabilities();
    capabilities.addContinuousRecordingFramerateCapability();
    capabilities.addEventRecordingFramerateCapability();
    capabilities.addScheduleCapabilities(config_->getNamedChild(ctSchedules));
    capabilities.addFtpUploadCapability();
    capabilities.addiPhoneNotificationCooldownCapability();
    capabilities.addEmailCooldownCapability();
    capabilities.addIntRangeCapability(Duration, 1, 365, 30, false);
    camera->setCapabilities(capabilities);
    // The order matters: defaults first, then the caller's values over them, so a setting the
    // caller leaves out keeps its default. The category and the two flags come last, so the
    // caller's values cannot replace them.
    camera->applyCapabilityDefaults(capabilities);
    camera->copyAllParams(given);
    camera->setParamInt(Category, api->getCategory());
    camera->setParamInt(IsCamera, 1);
    camera->setParamInt(IsRecording, 1);

    // The channel of the UUID, made when the database has none: a camera that comes back with
    // its UUID finds its recordings again.
    const std::string uuid = camera->getParam(UUID, false);
    int key = 0;
    // A non-zero result is taken as "no such channel". After the insert the key is looked up
    // again, because insertChannel returns only an error code.
    if (DB::DBChannel::getChannelKey(uuid, key) != 0) {
        int rc = DB::DBChannel::insertChannel(uuid);
        if (rc != 0) {
            logErrorCode(__FILE__, __LINE__, "add channel", rc);
        } else if ((rc = DB::DBChannel::getChannelKey(uuid, key)) != 0) {
            logErrorCode(__FILE__, __LINE__, "get channel id", rc);
        }
        if (rc != 0) {
            // Nothing refers to the camera yet: it goes again, and nothing is saved.
            camera->releaseChildren(true);
            cameras->removeChild(camera);
            return rc;
        }
    }
    // The channel's database key becomes the camera's Id, which ties the camera to its recordings.
    // It is written into the caller's container too, so that the caller learns it.
    given->setParamInt(Id, key);
    camera->setParamInt(Id, key);
    // A camera added again with its old UUID gets its old key back. If that key were still waiting
    // for removal, the next timed try would no longer have to delete it, so it leaves the set
    // here.
    channelsToRemove_.erase(key);
    createGraphWithCamera(camera);
    save();
    return 0;
}

// The graph is stopped before its camera leaves the tree, and the tree is saved before the
// recordings are touched. A return of 0 means the camera is gone; its recordings may follow later.
int Recorder::removeCamera(int id) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* camera = findCamera(id);
    if (!camera) return -1;
    stopGraph(id);
    camera->releaseChildren(true);
    config_->getNamedChild(ctCameras)->removeChild(camera);
    save();
    // Only this camera's channel goes; one that another camera still carries stays.
    if (!findCamera(id)) {
        // Two cameras added with the same UUID share one Id, hence the second lookup above. The
        // first try runs at once; the timer is needed only if something was left behind.
        channelsToRemove_.insert(id);
        removePendingChannels();
        if (!channelsToRemove_.empty()) scheduleChannelRemoval(kChannelRemovalAttempts);
    }
    return 0;
}

int Recorder::updateCamera(Container* given) {
    QN_ASSERT_SERVICE_THREAD();
    const int id = given->getParamInt(Id, false);
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* camera = findCamera(id);
    if (!camera) return -1;
    // The identity is stripped from the caller's container before the copy: a changed Id or UUID
    // would part the camera from its channel. Settings not given keep their values.
    given->removeParam(Id);
    given->removeParam(UUID);
    given->removeParam(CurrentUUID);
    camera->copyAllParams(given);
    return rebuildGraph(id);
}

int Recorder::getCameraTypes(std::map<std::string, std::string>& out) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, "Recorder::getCameraTypes");
    // The result is keyed by device type, so if two entries share a type, the later one's name
    // stays. Entries already in the map are not cleared.
    for (int i = 0; i < DeviceApiFactory::getApiCount(DeviceCategory::Camera); ++i)
        if (IHttpApi* api = DeviceApiFactory::getApiAt(DeviceCategory::Camera, i))
            out[api->getDeviceType()] = api->getFriendlyName();
    return 0;
}

int Recorder::getCameraTypeDefaults(const std::string& typeId, CapabilityList& out) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, typeId);
    IHttpApi* api = findCameraType(typeId);
    if (!api) return -1;
    out = *api->getCapabilities();
    Capability* name = nullptr;
    // A type without a Name capability has nothing to suggest, and its list is returned unchanged.
    if (out.find(Name, name) != 0) return 0;
    const Container* cameras = config_ ? config_->getNamedChild(ctCameras) : nullptr;
    // Takes the lowest free number: with "Cam #1" and "Cam #3" in use, "Cam #2" is offered. The
    // loop ends because the cameras are finite in number.
    for (int n = 1;; ++n) {
        std::string offer = api->getFriendlyName() + " #" + std::to_string(n);
        if (!cameras || !cameras->findChildByParam(Name, offer)) {
            name->setDefaultString(std::move(offer));
            return 0;
        }
    }
}

int Recorder::getCameraCapabilities(int id, CapabilityList& out, std::string& typeId) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    const Container* camera = findCamera(id);
    IHttpApi* api = camera ? camera->getApi() : nullptr;
    // Covers an unknown camera as well as one without a device API; the outputs are then left
    // untouched.
    if (!api) return -1;
    out.clear();
    camera->getCapabilities(out);
    typeId = api->getDeviceType();
    return 0;
}

int Recorder::getCameraStatus(int id, CameraStatus& out) {
    QN_ASSERT_SERVICE_THREAD();
    Graph* graph = graphOf(id);
    return graph ? graph->getStatus(out) : -1;
}

// The database call deletes what is not on a list of channels to keep, so the pending set is
// turned into its opposite. With channels 1, 2 and 3, camera 1 and channel 2 pending, the list is
// 1, 1, 3 and only 2 may go.
int Recorder::removePendingChannels() {
    if (channelsToRemove_.empty()) return 0;
    std::vector<int> keys;
    int rc = DB::DBChannel::listChannelKeys(keys);
    if (rc == 0) {
        // Every other channel is kept: those of the cameras, and those no camera uses (a lost
        // configuration must not cost their recordings).
        std::vector<int> keep = getCameraIds();
        for (int key : keys)
            if (!channelsToRemove_.count(key)) keep.push_back(key);
        X264FileTranscoderQueue& queue = transcoder();
        rc = DB::Database::removeUnusedChannels(
            keep, [&queue](const std::string& path) { return queue.isInUse(path); });
    }
    // Listed again to see what really went, since a channel with files still in use can remain.
    if (rc == 0) rc = DB::DBChannel::listChannelKeys(keys);
    // The pending set is unchanged on failure, so the next try covers the same channels.
    if (rc != 0) {
        logErrorCode(__FILE__, __LINE__, "recordings of removed cameras not deleted; tried again later", rc);
        return rc;
    }
    std::set<int> left;
    for (int key : keys)
        if (channelsToRemove_.count(key)) left.insert(key);
    channelsToRemove_ = std::move(left);
    if (!channelsToRemove_.empty())
        logErrorString(__FILE__, __LINE__, "recordings of removed cameras still in use; tried again later",
                       joined({channelsToRemove_.begin(), channelsToRemove_.end()}).c_str());
    // Zero also when channels are left; callers look at channelsToRemove_ to find out.
    return 0;
}

void Recorder::scheduleChannelRemoval(int attemptsLeft) {
    if (channelRemovalTimer_) channelRemovalTimer_->cancel();
    channelRemovalTimer_ = std::make_shared<boost::asio::steady_timer>(*ioService_, kChannelRemovalDelay);
    std::weak_ptr<Recorder> weak = weak_from_this();
    // The weak pointer keeps a waiting timer from prolonging the recorder's life. A cancelled wait
    // arrives with an error code and ends there.
    channelRemovalTimer_->async_wait([weak, attemptsLeft](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (ec || !self || self->stopped_) return;
        self->removePendingChannels();
        if (!self->channelsToRemove_.empty() && attemptsLeft > 1)
            self->scheduleChannelRemoval(attemptsLeft - 1);
    });
}

// Logs, the first time after start, the channels that no camera uses; then retries removals.
void Recorder::retryChannelRemovals() {
    if (!unusedChannelsLogged_) {
        // Set before the listing, so a listing that fails is not repeated on later calls.
        unusedChannelsLogged_ = true;
        std::vector<int> keys;
        if (int rc = DB::DBChannel::listChannelKeys(keys); rc != 0) {
            logErrorCode(__FILE__, __LINE__, "channel keys not listed", rc);
        } else {
            const std::vector<int> ids = getCameraIds();
            std::erase_if(keys,
                          [&ids](int key) { return std::find(ids.begin(), ids.end(), key) != ids.end(); });
            if (!keys.empty())
                logErrorString(__FILE__, __LINE__, "recordings kept of channels that no camera uses",
                               joined(keys).c_str());
        }
    }
    removePendingChannels();
}

}  // namespace QNLib::Recorder
