// The users' push subscriptions: each user's device token in the user's parameter 308, saved
// with the configuration, and one notification per subscribed user who may see the camera.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Recorder/IPushNotifier.h"

namespace QNLib {
class QNISave;
}

namespace QNLib::Server {

class APNSServer;

// The user's push device token (it has no text name and never travels as a JSON key).
inline constexpr ParamName kApnsDeviceToken = static_cast<ParamName>(308);

// Whether the user (a child of the users container) may see the camera of this Id.
using CameraAccessRule = std::function<bool(const Container& user, int cameraId)>;

// The API's camera access rule applied to a user: Role (305, inherited) 0 sees every camera;
// otherwise a direct child with Id (1) 0 allows all cameras, one with the camera's Id that one.
bool userMaySeeCamera(const Container& user, int cameraId);

// Everything runs on the recorder service thread.
class ManagerAPNS : public Recorder::IPushNotifier {
public:
    // saver: the recorder, which outlives every change; a gone saver is logged, nothing saved.
    ManagerAPNS(std::shared_ptr<APNSServer> server, std::weak_ptr<QNISave> saver,
                CameraAccessRule mayNotify = userMaySeeCamera);

    // The recorder's "Users" slot, given when the recorder starts; it must be present.
    void setUsers(AutoContainer users);

    // The direct child of the users whose Id is userId gets the token (stored as given) and the
    // configuration is saved: 0. -1 (logged) when there is no such user; nothing changes.
    int setDeviceToken(int userId, const std::string& token);
    // The same user's token removed (also when none was stored) and saved: 0; -1 as above.
    int removeDeviceToken(int userId);

    // One frame for each user holding a token whom the rule lets see the camera: 0. -1 when no
    // notification can be made of the event (a type other than motion). With push off nothing
    // is queued and the first call logs it: 0.
    int notify(const AutoContainer& camera, int type, int eventId, uint64_t time) override;

private:
    Container* findUser(int userId) const;
    int saveConfiguration();

    std::shared_ptr<APNSServer> server_;
    AutoContainer users_;
    std::weak_ptr<QNISave> saver_;
    CameraAccessRule mayNotify_;
    bool reportedOff_ = false;
};

}  // namespace QNLib::Server
