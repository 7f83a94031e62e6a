/*
 * Stores or removes the push device token of the request's user and turns the manager's return
 * code into the reply through one shared helper.
 */
#include "QNLib/HttpServer/CRUD/SubscribeAPNS.h"

#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"

namespace QNLib::HttpServer::CRUD {

namespace {

void answer(int rc, const std::shared_ptr<Responder>& responder) {
    if (rc != 0)
        responder->sendError("could not update the user");
    else
        responder->sendSuccess("user is updated");
}

}  // namespace

void SubscribeAPNS::update(const Request& request, const std::shared_ptr<Responder>& responder,
                           const std::string& id) {
    // Without a manager the result is -1, so the client gets the same error as for a failed store.
    answer(manager_ ? manager_->setDeviceToken(request.userId, id) : -1, responder);
}

void SubscribeAPNS::remove(const Request& request, const std::shared_ptr<Responder>& responder,
                           const std::string&) {
    // The user ID alone selects what is removed.
    answer(manager_ ? manager_->removeDeviceToken(request.userId) : -1, responder);
}

}  // namespace QNLib::HttpServer::CRUD
