// The recorder's link to the cloud service: what the recorder asks of it and reads from it, and
// the callbacks through which its answers come back later, on the recorder service thread. The
// recorder holds at most one link (Recorder::attachCloudLink); without one every cloud operation
// takes its no-link branch.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace QNLib::Recorder::CRUD {

// Told the outcome of a camera's cloud plan change: the request number it was started with, and
// the cloud service's error text, or none when the change is made.
class IRecorderCloudCameraCallback {
public:
    virtual ~IRecorderCloudCameraCallback() = default;
    virtual void onCloudPlanUpdated(int requestNumber, const std::optional<std::string>& error) = 0;
};

// Told the pairing code the cloud service made; 0 when it made none.
class ICreatePairingCodeCallback {
public:
    virtual ~ICreatePairingCodeCallback() = default;
    virtual void onPairingCode(int code) = 0;
};

}  // namespace QNLib::Recorder::CRUD

namespace QNLib::Recorder {

class ICloudServerLink {
public:
    virtual ~ICloudServerLink() = default;

    // Starts a pairing code request: 0 when the code will come through callback.
    virtual int createPairingCode(std::shared_ptr<CRUD::ICreatePairingCodeCallback> callback) = 0;
    // The status of the pairing request.
    virtual int pairingRequestStatus() = 0;
    // The cloud account the link is signed in with; empty when it is not linked.
    virtual std::string cloudAccount() const = 0;
    virtual std::string planName() const = 0;
    virtual int cloudId() const = 0;
    // The pairing code the cloud service made last; 0 when none.
    virtual int pairingCode() const = 0;
    // Removes the recorder from the cloud service.
    virtual void removeRecorder() = 0;
    // Removes a shared cloud user of the recorder.
    virtual void removeToken(const std::string& sharedUserId) = 0;
    // Stores the cloud user token and the storage refresh token, and refreshes the storage
    // access token.
    virtual void setCloudTokens(const std::string& token, const std::string& refreshToken) = 0;
    // Changes a camera's cloud plan: 0 when the outcome will come through callback.
    virtual int updatePlan(int cameraId, int plan, int requestNumber,
                           std::shared_ptr<CRUD::IRecorderCloudCameraCallback> callback) = 0;
    // Posts the recorder's registration unless it is unchanged since the last post and not forced.
    virtual void updateRecorder(bool force) = 0;
};

}  // namespace QNLib::Recorder
