// The recorder's users, the password check and the local access token.
#include <algorithm>
#include <set>

#include "QNLib/Recorder/Auth/PasswordHash.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/ServiceThread.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::Recorder {

namespace {

// The recorder's own cloud user; "_cloudid_" names (cloud identities) are listed.
constexpr std::string_view kCloudUserPrefix = "_cloud_";

// A user's camera list: one child per given child, each with only its Id.
void copyCameraChildren(Container* to, const Container* from) {
    for (int i = 0; i < from->getChildrenCount(); ++i)
        to->addNewChild()->copyListedParams(from->getChildAt(i), {Id});
}

}  // namespace

struct Recorder::PasswordChecks {
    Auth::PasswordCheckCache cache;
    // Users whose stored text can never match, logged once each.
    std::set<int> unreadable;
};

Container* Recorder::usersSlot() {
    return config_ ? config_->obtainNamedChild(ctUsers) : nullptr;
}

Container* Recorder::findUserByName(const std::string& name) {
    Container* users = usersSlot();
    for (int i = 0; users && i < users->getChildrenCount(); ++i) {
        Container* user = users->getChildAt(i);
        if (user->hasParam(Name, false) && user->getParam(Name, false) == name) return user;
    }
    return nullptr;
}

int Recorder::takeUserId(Container* users) {
    int last = users->getParamInt(Id, false);
    for (int i = 0; i < users->getChildrenCount(); ++i)
        last = std::max(last, users->getChildAt(i)->getParamInt(Id, false));
    users->setParamInt(Id, last + 1);
    return last + 1;
}

AutoContainer Recorder::getUsers() {
    QN_ASSERT_SERVICE_THREAD();
    AutoContainer out = Container::create();
    Container* users = usersSlot();
    for (int i = 0; users && i < users->getChildrenCount(); ++i) {
        const Container* user = users->getChildAt(i);
        if (user->getParam(Name, false).starts_with(kCloudUserPrefix)) continue;
        Container* copy = out->addNewChild();
        copy->copyAllParams(user);
        copyCameraChildren(copy, user);
    }
    return out;
}

int Recorder::addUser(Container* user) {
    QN_ASSERT_SERVICE_THREAD();
    if (!user) {
        logError(__FILE__, __LINE__, "addUser: no user", "");
        return -1;
    }
    const std::string name = user->getParam(Name, true);
    SlowCallLogger slow(__FILE__, __LINE__, name);
    Container* users = usersSlot();
    if (!users) {
        logErrorString(__FILE__, __LINE__, "addUser: no configuration", name.c_str());
        return -1;
    }
    if (findUserByName(name)) {
        logErrorString(__FILE__, __LINE__, "User already exists", name.c_str());
        return -1;
    }
    const std::string hash = Auth::hashPassword(user->getParam(Password, true));
    if (hash.empty()) return -1;  // logged; a user who could never log in is not added
    Container* added = users->addNewChild();
    added->copyParam(user, Name);
    added->copyParam(user, Role);
    added->copyParam(user, FriendlyName);
    added->setParam(Password, hash);
    const int id = takeUserId(users);
    added->setParamInt(Id, id);
    user->setParamInt(Id, id);
    copyCameraChildren(added, user);
    save();
    return 0;
}

int Recorder::removeUser(int id) {
    QN_ASSERT_SERVICE_THREAD();
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* users = usersSlot();
    Container* user = users ? users->findChildByIntParam(Id, id) : nullptr;
    if (!user) {
        logErrorCode(__FILE__, __LINE__, "User not found", id);
        return -1;
    }
    // A cloud identity is also removed from the cloud service.
    const std::string name = user->getParam(Name, false);
    if (iceServer_ && name.starts_with(kCloudIdentityPrefix))
        iceServer_->removeToken(name.substr(kCloudIdentityPrefix.size()));
    user->releaseChildren(true);
    users->removeChild(user);
    save();
    return 0;
}

int Recorder::updateUser(Container* given) {
    QN_ASSERT_SERVICE_THREAD();
    const int id = given ? given->getParamInt(Id, true) : 0;
    SlowCallLogger slow(__FILE__, __LINE__, std::to_string(id));
    Container* users = usersSlot();
    Container* user = given && users ? users->findChildByIntParam(Id, id) : nullptr;
    if (!user) {
        logErrorCode(__FILE__, __LINE__, "User not found", id);
        return -1;
    }
    // Names stay unique: the password check takes the first user with a Name. Keeping the Name
    // is no conflict, even where an older configuration already holds it twice.
    if (given->hasParam(Name, true)) {
        const std::string name = given->getParam(Name, true);
        Container* holder = findUserByName(name);
        if (holder && holder != user && user->getParam(Name, false) != name) {
            logErrorString(__FILE__, __LINE__, "User already exists", name.c_str());
            return -2;
        }
    }
    if (given->hasParam(Password, true)) {
        const std::string hash = Auth::hashPassword(given->getParam(Password, true));
        if (hash.empty()) return -1;  // logged; the old password stays
        user->setParam(Password, hash);
    }
    user->copyParam(given, Role);
    user->copyParam(given, Name);
    user->copyParam(given, FriendlyName);
    if (user->getParamInt(Role, false) == 0) {
        user->releaseChildren(true);
    } else if (given->getChildrenCount() > 0) {
        user->releaseChildren(true);
        copyCameraChildren(user, given);
    }
    save();
    return 0;
}

Container* Recorder::authenticateUser(const std::string& name, const std::string& password) {
    QN_ASSERT_SERVICE_THREAD();
    PasswordCheck check = beginPasswordCheck(name, password);
    if (!check.cached) check.outcome = Auth::checkAndUpgrade(check.password, check.stored);
    return finishPasswordCheck(check);
}

Recorder::PasswordCheck Recorder::beginPasswordCheck(const std::string& name, const std::string& password) {
    QN_ASSERT_SERVICE_THREAD();
    PasswordCheck check;
    check.name = name;
    check.password = password;
    Container* user = findUserByName(name);
    if (!user) {
        check.stored = Auth::standInHash();
        return check;
    }
    if (!passwordChecks_) passwordChecks_ = std::make_shared<PasswordChecks>();
    check.userId = user->getParamInt(Id, false);
    check.stored = user->getParam(Password, false);
    check.cached = passwordChecks_->cache.contains(check.userId, check.stored, password);
    if (check.cached) check.outcome.check = Auth::Check::Match;
    return check;
}

Container* Recorder::finishPasswordCheck(const PasswordCheck& check) {
    QN_ASSERT_SERVICE_THREAD();
    if (check.userId < 0) return nullptr;
    Container* user = findUserByName(check.name);
    // Removed, renamed or given another password while the hash was made: this check says nothing.
    if (!user || user->getParamInt(Id, false) != check.userId || user->getParam(Password, false) != check.stored)
        return nullptr;
    if (!passwordChecks_) passwordChecks_ = std::make_shared<PasswordChecks>();
    switch (check.outcome.check) {
        case Auth::Check::Match:
            if (!check.cached) passwordChecks_->cache.add(check.userId, check.stored, check.password);
            return user;
        case Auth::Check::MatchOldForm:
            // Stored again in the new form, which older builds cannot read.
            if (!check.outcome.upgraded.empty()) {
                user->setParam(Password, check.outcome.upgraded);
                save();
            }
            passwordChecks_->cache.add(check.userId, user->getParam(Password, false), check.password);
            return user;
        case Auth::Check::Mismatch:
            break;
    }
    // A wrong password is no failure of the recorder's; a stored text that can never match is.
    Auth::StoredHash parsed;
    if (Auth::parseStoredHash(check.stored, parsed) != 0 && passwordChecks_->unreadable.insert(check.userId).second)
        logErrorCode(__FILE__, __LINE__, "user password: stored hash unreadable, no login possible", check.userId);
    return nullptr;
}

std::string Recorder::getLocalAccessToken() {
    QN_ASSERT_SERVICE_THREAD();
    return config_ ? config_->getParam(L, false) : std::string();
}

void Recorder::setLocalAccessToken(const std::string& token) {
    QN_ASSERT_SERVICE_THREAD();
    if (!config_) {
        logError(__FILE__, __LINE__, "local access token: no configuration", "");
        return;
    }
    config_->setParam(L, token);
    save();
}

}  // namespace QNLib::Recorder
