// POST, PUT and DELETE /qnnvr/push/apns/<token>: the signed-in recorder user's push device token
// is stored (the token as given) or removed. Runs on the recorder service thread.
#pragma once

#include <memory>

#include "QNLib/HttpServer/CRUD/BaseCrud.h"

namespace QNLib::Server {
class ManagerAPNS;
}

namespace QNLib::HttpServer::CRUD {

class SubscribeAPNS : public BaseCrud {
public:
    explicit SubscribeAPNS(std::shared_ptr<Server::ManagerAPNS> manager) : manager_(std::move(manager)) {}
    // "user is updated", or "could not update the user" for a request no recorder user signed.
    void update(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;
    // The same, removing the token; the id is not used.
    void remove(const Request& request, const std::shared_ptr<Responder>& responder,
                const std::string& id) override;

private:
    std::shared_ptr<Server::ManagerAPNS> manager_;
};

}  // namespace QNLib::HttpServer::CRUD
