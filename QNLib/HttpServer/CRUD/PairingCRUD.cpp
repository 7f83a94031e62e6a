#include "QNLib/HttpServer/CRUD/PairingCRUD.h"

#include <vector>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/OwnedTree.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"

namespace QNLib::HttpServer {

void SignInCRUD::update(const Request&, const std::shared_ptr<Responder>&, const std::string&) {}

}  // namespace QNLib::HttpServer

namespace QNLib::HttpServer::CRUD {

void PairDevice::create(const Request&, const std::shared_ptr<Responder>& responder) {
    if (waiting_) {
        responder->sendError("Previous request for the Pairing Code is pending. Please retry later.");
        return;
    }
    waiting_ = responder;
    if (cloud_->createPairingCode(shared_from_this()) != 0) {
        waiting_.reset();
        responder->sendError("Could not create Pairing Code");
        return;
    }
    if (!waiting_) return;  // the code came already
    timer_ = std::make_shared<boost::asio::steady_timer>(*loop_, timeout_);
    timer_->async_wait([weak = weak_from_this(), timer = timer_](const boost::system::error_code& ec) {
        auto self = weak.lock();
        if (!self || ec || self->timer_ != timer) return;
        logError(__FILE__, __LINE__, "pairing code: none came in time", "");
        self->answer(0);  // answered as no code
    });
}

void PairDevice::onPairingCode(int code) {
    if (!waiting_) {
        logErrorCode(__FILE__, __LINE__, "pairing code for no waiting request", code);
        return;
    }
    answer(code);
}

void PairDevice::answer(int code) {
    const std::shared_ptr<Responder> responder = std::move(waiting_);
    waiting_.reset();
    if (timer_) timer_->cancel();
    timer_.reset();
    if (code != 0)
        responder->sendSuccess("Pairing Code is created", {{"id", std::to_string(code)}});
    else
        responder->sendError("Could not create Pairing Code.");
}

void PairPassword::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    const int32_t code = pathIdValue(id);
    if (id.size() != 9) {
        responder->sendError("Invalid Pairing Code length");
        return;
    }
    std::string password;
    if (cloud_->checkPairingCode(code, password) != 0) {
        responder->sendError("Invalid Pairing Code");
        return;
    }
    responder->sendSuccess("Password is created", {{"password", password}});
}

void HearthlyCRUD::update(const Request& request, const std::shared_ptr<Responder>& responder,
                          const std::string& id) {
    if (pathIdValue(id) != 2) {
        responder->sendError("unexpected account ID");
        return;
    }
    OwnedTree account(
        ContainerJson::fromJson(request.body, std::vector<ParamName>{Token, Name, Password}, false));
    if (!account) {
        responder->sendError("unexpected token format");
        return;
    }
    std::string accountId;
    std::string userName;
    if (cloud_->linkHomeAccount(account.get(), accountId, userName) != 0) {
        responder->sendError("Failed to Link");
        return;
    }
    responder->sendSuccess("The Token is updated.", {{"id", accountId}, {"user", userName}});
}

}  // namespace QNLib::HttpServer::CRUD
