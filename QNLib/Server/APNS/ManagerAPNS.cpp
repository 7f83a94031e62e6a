// The users' push subscriptions and the notification of a motion event.
#include "QNLib/Server/APNS/ManagerAPNS.h"

#include <cassert>
#include <vector>

#include "QNLib/Server/APNS/APNSFrame.h"
#include "QNLib/Server/APNS/APNSServer.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNISave.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::Server {

bool userMaySeeCamera(const Container& user, int cameraId) {
    if (user.getParamInt(Role, true) == 0) return true;
    for (int i = 0; i < user.getChildrenCount(); ++i) {
        const Container* right = user.getChildAt(i);
        if (!right->hasParam(Id, false)) continue;
        const int id = right->getParamInt(Id, false);
        if (id == 0 || id == cameraId) return true;
    }
    return false;
}

ManagerAPNS::ManagerAPNS(std::shared_ptr<APNSServer> server, std::weak_ptr<QNISave> saver,
                         CameraAccessRule mayNotify)
    : server_(std::move(server)), saver_(std::move(saver)), mayNotify_(std::move(mayNotify)) {
    assert(server_ && "server");
    if (!mayNotify_) mayNotify_ = userMaySeeCamera;
}

void ManagerAPNS::setUsers(AutoContainer users) {
    QN_ASSERT_SERVICE_THREAD();
    assert(users && "users");
    users_ = std::move(users);
}

Container* ManagerAPNS::findUser(int userId) const {
    Container* user = users_ ? users_->findChildByIntParam(Id, userId) : nullptr;
    if (!user) logErrorCode(__FILE__, __LINE__, "push subscription: no such user", userId);
    return user;
}

int ManagerAPNS::saveConfiguration() {
    const std::shared_ptr<QNISave> saver = saver_.lock();
    if (!saver) {
        logError(__FILE__, __LINE__, "push subscription not saved: the recorder is gone", "");
        return -1;
    }
    return saver->save();  // a failure is logged there
}

int ManagerAPNS::setDeviceToken(int userId, const std::string& token) {
    QN_ASSERT_SERVICE_THREAD();
    Container* user = findUser(userId);
    if (!user) return -1;
    user->setParam(kApnsDeviceToken, token);
    saveConfiguration();
    return 0;
}

int ManagerAPNS::removeDeviceToken(int userId) {
    QN_ASSERT_SERVICE_THREAD();
    Container* user = findUser(userId);
    if (!user) return -1;
    user->removeParam(kApnsDeviceToken);
    saveConfiguration();
    return 0;
}

int ManagerAPNS::notify(const AutoContainer& camera, int type, int eventId, uint64_t time) {
    QN_ASSERT_SERVICE_THREAD();
    if (!server_->enabled()) {
        if (!reportedOff_)
            logInfo(__FILE__, __LINE__, "push notifications are off: no push gateway is set", "");
        reportedOff_ = true;
        return 0;
    }
    if (!camera) {
        logError(__FILE__, __LINE__, "push notification without a camera", "");
        return -1;
    }
    const std::string payload = makePayload(*camera, type, eventId, time);
    if (payload.empty()) return -1;
    if (!users_) return 0;
    const int cameraId = camera->getParamInt(Id, false);
    // A copy: a push never changes the users, but the list is the recorder's.
    std::vector<AutoContainer> users;
    for (int i = 0; i < users_->getChildrenCount(); ++i) users.emplace_back(users_->getChildAt(i));
    for (const AutoContainer& user : users) {
        if (!user->hasParam(kApnsDeviceToken, false) || !mayNotify_(*user, cameraId)) continue;
        if (server_->push(user->getParam(kApnsDeviceToken, false), payload) != 0)
            logErrorCode(__FILE__, __LINE__, "push notification not queued for user",
                         user->getParamInt(Id, false));
    }
    return 0;
}

}  // namespace QNLib::Server
