/*
 * Serves the recorder's user records over HTTP: a body is parsed, checked and handed to the user
 * store, and the outcome goes back through the responder. The checks in UserChecks return a
 * message, empty for a pass, which the handlers send on unchanged. A handler returns right after
 * its first error reply, so a request gets exactly one reply and a refused body does not reach the
 * store. Containers from the store or the parser are held in OwnedTree while a handler works on
 * them.
 */
#include "QNLib/HttpServer/CRUD/UsersCRUD.h"

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/OwnedTree.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer {

namespace UserChecks {

namespace {

constexpr const char* kNameRefused = "User name must contain letters or numbers only.";
constexpr const char* kFriendlyNameRefused =
    "Friendly Name name must contain letters, numbers and email addresses only.";
constexpr const char* kPasswordRefused = "Password must have at least 6 characters.";
// The one user that may sign in without a password (the web front end's anonymous access).
constexpr const char* kAnonymous = "anonymous";

// The ranges are spelled out instead of using isalnum, so the answer does not depend on the
// locale. Bytes from 0x80 up fail, and with them every non-ASCII UTF-8 letter.
bool isNameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '@' ||
           c == '_' || c == '.';
}

}  // namespace

const std::vector<ParamName>& outputParams() {
    static const std::vector<ParamName> list{Name, Id, Role, FriendlyName};
    return list;
}

const std::vector<ParamName>& createParams() {
    static const std::vector<ParamName> list{Name, Id, Role, FriendlyName, Password};
    return list;
}

const std::vector<ParamName>& updateParams() {
    static const std::vector<ParamName> list{Id, Role, Password, Name};
    return list;
}

bool isUserName(std::string_view name) {
    // The loop below would let an empty text through, as it finds no byte to refuse.
    if (name.empty()) return false;
    for (const char c : name)
        if (!isNameByte(static_cast<unsigned char>(c))) return false;
    return true;
}

std::string newUserRefusal(const Container& user) {
    const std::string name = user.getParam(Name, true);
    if (!isUserName(name)) return kNameRefused;
    if (user.hasParam(FriendlyName, false) && !isUserName(user.getParam(FriendlyName, false)))
        return kFriendlyNameRefused;
    // The size counts bytes, not characters: three two-byte UTF-8 letters make six and pass. The
    // comparison is case-sensitive, so "Anonymous" still needs a password.
    if (name != kAnonymous && user.getParam(Password, true).size() < kMinPasswordBytes)
        return kPasswordRefused;
    return "";
}

std::string updateRefusal(const Container& user, const std::string* storedName) {
    // An update without a Password passes here, unlike a create body.
    if (user.hasParam(Password, false) && user.getParam(Password, false).size() < kMinPasswordBytes)
        return kPasswordRefused;
    // A rename must give a name that can sign in; a kept name passes (an older database's users
    // need not match).
    if (user.hasParam(Name, false)) {
        const std::string name = user.getParam(Name, false);
        // With the stored name "front desk", sending "front desk" again passes despite the space,
        // while "back desk" is refused. Without a stored name the Name is checked in any case.
        if ((!storedName || name != *storedName) && !isUserName(name)) return kNameRefused;
    }
    return "";
}

bool hasCameraIds(const Container& user) {
    // A user without children passes; create then gives it the all-cameras child.
    for (int i = 0; i < user.getChildrenCount(); ++i)
        if (!parseInt32(user.getChildAt(i)->getParam(Id, false))) return false;
    return true;
}

AutoContainer readBody(const std::string& body, const std::vector<ParamName>& params) {
    AutoContainer user = ContainerJson::fromJson(body, params, true);
    // The client gets the same "could not parse JSON" for a bad camera child as for broken JSON;
    // the log line names the camera case.
    if (user && !hasCameraIds(*user)) {
        logError(__FILE__, __LINE__, "user body: a camera child without a numeric Id", "");
        releaseOwnedTree(user);
    }
    return user;
}

}  // namespace UserChecks

void UsersCRUD::list(const Request&, const std::shared_ptr<Responder>& responder) {
    OwnedTree users(users_->getUsers());
    responder->sendJsonString(
        ContainerJson::childrenToJsonArray(users.get(), true, UserChecks::outputParams(), {}));
}

void UsersCRUD::create(const Request& request, const std::shared_ptr<Responder>& responder) {
    OwnedTree user(UserChecks::readBody(request.body, UserChecks::createParams()));
    if (!user) {
        responder->sendError("could not parse JSON");
        return;
    }
    if (const std::string refusal = UserChecks::newUserRefusal(*user.get()); !refusal.empty()) {
        responder->sendError(refusal);
        return;
    }
    // A new user without a camera list sees every camera.
    if (user->getChildrenCount() == 0) user->addNewChild()->setParamInt(Id, 0);
    if (users_->addUser(user.get()) != 0) {
        responder->sendError("could not add the user");
        return;
    }
    // The recorder numbers the user, so the Id is read from the container only after addUser,
    // which is relied on to have put it there.
    responder->sendSuccess("user is added", {{"id", user->getParam(Id, false)}});
}

void UsersCRUD::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    const int32_t userId = pathIdValue(id);
    OwnedTree users(users_->getUsers());
    // The result points into users, which therefore has to live until the reply is built. A list
    // that could not be had and an unknown Id get the same error.
    const Container* user = users ? users->findChildByIntParam(Id, userId) : nullptr;
    if (!user) {
        responder->sendError("unexpected user ID");
        return;
    }
    responder->sendJsonString(ContainerJson::toJsonFiltered(user, false, UserChecks::outputParams(), {}));
}

void UsersCRUD::update(const Request& request, const std::shared_ptr<Responder>& responder,
                       const std::string& id) {
    // The mere presence of the parameter refuses the request, whatever its value, before the body
    // is parsed.
    if (request.queryParams.count("apnsdevice") != 0) {
        responder->sendError("invalid parameter");
        return;
    }
    const int32_t userId = pathIdValue(id);
    OwnedTree user(UserChecks::readBody(request.body, UserChecks::updateParams()));
    if (!user) {
        responder->sendError("could not parse JSON");
        return;
    }
    std::string refusal;
    {
        // The block lets go of the user list before updateUser runs; only the refusal text is
        // needed after it.
        OwnedTree users(users_->getUsers());
        const Container* stored = users ? users->findChildByIntParam(Id, userId) : nullptr;
        const std::string storedName = stored ? stored->getParam(Name, false) : std::string();
        // A missing user is passed as null, not as an empty name, because an empty stored name
        // would equal an empty Name in the body and let it through as unchanged.
        refusal = UserChecks::updateRefusal(*user.get(), stored ? &storedName : nullptr);
    }
    if (!refusal.empty()) {
        responder->sendError(refusal);
        return;
    }
    // The path decides which user changes: a body with Id 7 sent to user 5 updates user 5. This
    // has to come before updateUser, which gets nothing but the container.
    user->setParamInt(Id, userId);
    // -1 no such user, -2 the Name is another user's.
    if (users_->updateUser(user.get()) != 0) {
        responder->sendError("could not update user");
        return;
    }
    responder->sendSuccess("user is updated");
}

void UsersCRUD::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (users_->removeUser(pathIdValue(id)) != 0) {
        responder->sendError("could not delete user");
        return;
    }
    responder->sendSuccess("user is deleted");
}

}  // namespace QNLib::HttpServer
