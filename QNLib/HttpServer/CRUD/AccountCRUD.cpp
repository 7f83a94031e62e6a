#include "QNLib/HttpServer/CRUD/AccountCRUD.h"

#include <cassert>
#include <cstdint>
#include <string_view>
#include <vector>

#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Network/FTP/FtpUploadThread.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer::CRUD {

namespace {

constexpr const char* kAccountFormat = "unexpected account format";
constexpr const char* kAccountId = "unexpected account ID";
constexpr const char* kUpdateFailed = "error updating the account";
constexpr const char* kUpdated = "The Account is updated.";

bool breaksLine(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The body as an account container of the listed parameters; null when it is no JSON object.
AutoContainer readAccount(const std::string& body, const std::vector<ParamName>& params) {
    const size_t first = body.find_first_not_of(" \t\r\n");
    if (first == std::string::npos || body[first] != '{') return AutoContainer();
    return ContainerJson::fromJson(body, params, false);
}

void getAccount(Container* account, const std::vector<ParamName>& params,
                const std::shared_ptr<Responder>& responder) {
    if (!account) {
        responder->sendError(kAccountId);
        return;
    }
    responder->sendJsonString(ContainerJson::toJsonFiltered(account, false, params, {}));
}

template <class Update>
void updateAccount(const Request& request, const std::shared_ptr<Responder>& responder, const std::string& id,
                   const std::vector<ParamName>& params, Update&& update) {
    const int32_t accountId = pathIdValue(id);
    AutoContainer account = readAccount(request.body, params);
    if (!account || !isSafeAccount(*account)) {
        logErrorCode(__FILE__, __LINE__, "account update refused: unexpected format", accountId);
        responder->sendError(kAccountFormat);
        return;
    }
    account->setParamInt(Id, accountId);
    if (update(account.get()) != 0) {
        responder->sendError(kUpdateFailed);
        return;
    }
    responder->sendSuccess(kUpdated);
}

}  // namespace

bool isSafeAccount(const Container& account) {
    for (ParamName code : {Address, UserName, Password, F})
        if (account.hasParam(code, false) && breaksLine(account.getParam(code, false))) return false;
    if (!account.hasParam(Port, false)) return true;
    const std::string port = account.getParam(Port, false);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return std::stoi(port) <= 65535;
}

FtpAccount::FtpAccount(Recorder::CRUD::IRecorderFtpAccounts* accounts) : accounts_(accounts) {
    assert(accounts_ && "recorder");
}

void FtpAccount::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    getAccount(accounts_->getFtpAccount(pathIdValue(id)), {Id, Name, UserName, Address, Port, F}, responder);
}

void FtpAccount::update(const Request& request, const std::shared_ptr<Responder>& responder,
                        const std::string& id) {
    updateAccount(request, responder, id, {Name, UserName, Password, Address, Port, F},
                  [this](Container* account) { return accounts_->updateFtpAccount(account); });
}

void FtpHistory::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (pathIdValue(id) != 1 || !uploads_) {
        responder->sendError(kAccountId);
        return;
    }
    std::string text = "[";
    for (const Network::FtpHistoryEntry& entry : uploads_->getHistory()) {
        boost::property_tree::ptree tree;
        tree.put("startTime", Util::ticksTo3339Z(entry.startTime));
        tree.put("endTime", Util::ticksTo3339Z(entry.endTime));
        tree.put("camera", std::to_string(entry.camera));
        tree.put("id", std::to_string(entry.id));
        if (entry.result < 0) {
            tree.put("error", std::to_string(entry.result));
            tree.put("errorMessage", entry.errorMessage);
        } else if (entry.result == 0) {
            tree.put("uploadDuration", entry.uploadDuration);
        } else {
            tree.put("error", std::to_string(entry.result));
        }
        if (entry.bytes != 0) tree.put("bytes", std::to_string(entry.bytes));
        if (text.size() > 1) text += ",";
        text += Responder::toJsonText(tree);
    }
    responder->sendJsonString(text + "]");
}

MailAccount::MailAccount(Recorder::CRUD::IRecorderMailAccounts* accounts) : accounts_(accounts) {
    assert(accounts_ && "recorder");
}

void MailAccount::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    getAccount(accounts_->getMailAccount(pathIdValue(id)), {Id, Name, UserName, Address, Port}, responder);
}

void MailAccount::update(const Request& request, const std::shared_ptr<Responder>& responder,
                         const std::string& id) {
    updateAccount(request, responder, id, {Name, UserName, Password, Address, Port},
                  [this](Container* account) { return accounts_->updateMailAccount(account); });
}

void MailTestCRUD::create(const Request& request, const std::shared_ptr<Responder>& responder) {
    AutoContainer settings = readAccount(request.body, {Name, Address, Port, Protocol, UserName, Password});
    if (!settings || !isSafeAccount(*settings)) {
        logError(__FILE__, __LINE__, "test mail refused", "invalid mail parameters");
        responder->sendError("Invalid mail parameters.");
        return;
    }
    callback_->sendTestMail(*settings, responder);
}

void MailTestCRUD::MailCallback::sendTestMail(const Container& settings,
                                              const std::shared_ptr<Responder>& responder) {
    QN_ASSERT_SERVICE_THREAD();
    const std::string application = getApplicationInfo()->getParam(AppFriendlyName, false);
    Network::MailJob job;
    job.server = settings.getParam(Address, false);
    job.port = settings.getParamInt(Port, false);
    job.userName = settings.getParam(UserName, false);
    job.password = settings.getParam(Password, false);
    job.subject = "Hello from " + application;
    job.body = "Hello " + job.userName + ",\r\n\r\nThis is a test message from " + application + ".\r\n\r\n";
    job.picture = createEmptyImageSample();
    job.callback = shared_from_this();
    job.userData = reinterpret_cast<uintptr_t>(responder.get());
    waiting_.push_back(responder);
    // A refused job comes back through onMailSent too, with its reason.
    sender_->sendMail(job);
}

void MailTestCRUD::MailCallback::onMailSent(const Network::MailJob& job) {
    QN_ASSERT_SERVICE_THREAD();
    for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
        if (reinterpret_cast<uintptr_t>(it->get()) != job.userData) continue;
        if (job.result != 0)
            (*it)->sendError("Could not send the email. " + job.errorText);
        else
            (*it)->sendSuccess("The email is sent!");
        waiting_.erase(it);
        return;
    }
}

}  // namespace QNLib::HttpServer::CRUD
