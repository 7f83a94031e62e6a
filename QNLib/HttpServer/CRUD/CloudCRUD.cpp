#include "QNLib/HttpServer/CRUD/CloudCRUD.h"

#include <atomic>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/OwnedTree.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::CRUD {

namespace {

// Plan change request numbers, process-wide; the first is 1.
std::atomic<int> planRequests{0};

// The JSON of a new container holding only the one parameter.
std::string oneParamJson(ParamName code, int value) {
    OwnedTree tree(Container::create());
    tree->setParamInt(code, value);
    return ContainerJson::toJsonFiltered(tree.get(), false, std::vector<ParamName>{code}, {});
}

}  // namespace

void CloudCRUD::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (pathIdValue(id) != 1) {
        responder->sendError("unexpected account ID");
        return;
    }
    responder->sendJsonString(oneParamJson(Available, cloud_->isCloudLinked() ? 1 : 0));
}

void CloudCRUD::update(const Request& request, const std::shared_ptr<Responder>& responder,
                       const std::string& id) {
    if (pathIdValue(id) != 1) {
        responder->sendError("unexpected account ID");
        return;
    }
    OwnedTree tokens(ContainerJson::fromJson(request.body, std::vector<ParamName>{Token, R}, false));
    // The cloud user has every right: an empty token would give it the empty password.
    if (!tokens || tokens->getParam(Token, false).empty()) {
        logError(__FILE__, __LINE__, "cloud token refused", tokens ? "empty token" : "not JSON");
        responder->sendError("unexpected token format");
        return;
    }
    cloud_->linkCloudAccount(tokens->getParam(Token, false), tokens->getParam(R, false));
    responder->sendSuccess("The Token is updated.");
}

void CloudCRUD::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (pathIdValue(id) != 1) {
        responder->sendError("unexpected account ID");
        return;
    }
    cloud_->unlinkCloudAccount();
    responder->sendSuccess("The Token is removed.");
}

void CloudLink::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (pathIdValue(id) != 2) {
        responder->sendError("unexpected resource");
        return;
    }
    std::string client;
    int secondsLeft = 0;
    const int state = link_->getLinkState(client, secondsLeft);
    if (state < 0) {
        responder->sendError("could not get the link");
        return;
    }
    std::map<std::string, std::string> fields{{"linking", state > 0 ? "1" : "0"}};
    if (!client.empty()) fields["client"] = client;
    if (secondsLeft != 0) fields["secondsLeft"] = std::to_string(secondsLeft);
    responder->sendSuccess("", fields);
}

void CloudLink::update(const Request& request, const std::shared_ptr<Responder>& responder,
                       const std::string& id) {
    if (pathIdValue(id) != 2) {
        responder->sendError("unexpected resource");
        return;
    }
    if (getQueryValue<int32_t>(request.queryParams, "start") != 1) {
        responder->sendError("unexpected request");
        return;
    }
    link_->openLinkWindow();
    responder->sendSuccess("Linking is enabled.");
}

void CloudLink::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (pathIdValue(id) != 2) {
        responder->sendError("unexpected resource");
        return;
    }
    link_->removeLink();
    responder->sendSuccess("The link is removed.");
}

void CloudCameraCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                          const std::string& id) {
    const int32_t camera = pathIdValue(id);
    int mode = 0;
    // A camera the caller may not see answers as an unknown one.
    if (!cameraAccessAllowed(camera, request.user.get()) || cameras_->getCameraCloudPlan(camera, mode) != 0) {
        responder->sendError("Could not get Cloud Configuration");
        return;
    }
    responder->sendJsonString(oneParamJson(CloudUploadMode, mode));
}

void CloudCameraCRUD::update(const Request& request, const std::shared_ptr<Responder>& responder,
                             const std::string& id) {
    const int32_t camera = pathIdValue(id);
    OwnedTree plan(ContainerJson::fromJson(request.body, std::vector<ParamName>{CloudUploadMode}, false));
    if (!plan) {
        responder->sendError("unexpected camera format");
        return;
    }
    const int number = ++planRequests;
    auto timer = std::make_shared<boost::asio::steady_timer>(*loop_, timeout_);
    waiting_[number] = {responder, timer};
    if (cameras_->setCameraCloudPlan(camera, plan->getParamInt(CloudUploadMode, false), number,
                                     shared_from_this()) != 0) {
        waiting_.erase(number);
        responder->sendError("Could not update Cloud Configuration");
        return;
    }
    // The outcome may have come already.
    if (!waiting_.count(number)) return;
    timer->async_wait([weak = weak_from_this(), number](const boost::system::error_code& ec) {
        if (auto self = weak.lock(); self && !ec) self->expire(number);
    });
}

void CloudCameraCRUD::onCloudPlanUpdated(int requestNumber, const std::optional<std::string>& error) {
    const auto found = waiting_.find(requestNumber);
    if (found == waiting_.end()) {
        logErrorCode(__FILE__, __LINE__, "cloud plan outcome for no waiting request", requestNumber);
        return;
    }
    const Waiting entry = found->second;
    waiting_.erase(found);
    entry.timer->cancel();
    if (error)
        entry.responder->sendError(*error);
    else
        entry.responder->sendSuccess("Camera is Updated");
}

void CloudCameraCRUD::expire(int requestNumber) {
    const auto found = waiting_.find(requestNumber);
    if (found == waiting_.end()) return;
    const std::shared_ptr<Responder> responder = found->second.responder;
    waiting_.erase(found);
    logErrorCode(__FILE__, __LINE__, "cloud plan change: no outcome in time", requestNumber);
    responder->sendError("Could not update Cloud Configuration");
}

std::string uploadHistoryJson(const std::vector<Recorder::UploadRecord>& records) {
    std::string body = "[";
    for (size_t i = 0; i < records.size(); ++i) {
        const Recorder::UploadRecord& record = records[i];
        boost::property_tree::ptree tree;
        tree.put("startTime", Util::ticksTo3339Z(record.startTime));
        tree.put("endTime", Util::ticksTo3339Z(record.endTime));
        tree.put("camera", record.camera);
        tree.put("id", record.id);
        if (record.status < 0) {
            tree.put("error", record.status);
            tree.put("errorMessage", record.error);
        } else if (record.status == 0) {
            tree.put("uploadDuration", record.uploadDuration);
        } else {
            tree.put("error", record.status);
        }
        if (record.bytes != 0) tree.put("bytes", record.bytes);
        std::ostringstream out;
        boost::property_tree::write_json(out, tree, true);
        if (i) body += ",";
        body += out.str();
    }
    return body + "]";
}

void CloudUploadHistory::get(const Request&, const std::shared_ptr<Responder>& responder,
                             const std::string& id) {
    if (pathIdValue(id) != 1) {
        responder->sendError("unexpected account ID");
        return;
    }
    responder->sendJsonString(
        uploadHistoryJson(uploader_ ? uploader_->getUploadHistory() : std::vector<Recorder::UploadRecord>{}));
}

}  // namespace QNLib::HttpServer::CRUD
