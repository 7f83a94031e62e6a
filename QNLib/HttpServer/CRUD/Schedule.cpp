/*
 * Translates schedule requests into calls on the recorder's schedule interface and its results
 * into JSON or a message. Bodies are read through the input list and replies written through the
 * wider output list, so a client is shown an Id but cannot set it through the body. The class
 * keeps no schedules of its own; each call asks the recorder afresh. An id in the path that is no
 * number throws before the recorder is called.
 */
#include "QNLib/HttpServer/CRUD/Schedule.h"

#include <vector>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"

namespace QNLib::HttpServer::CRUD {

namespace {

// Read from bodies: Name and the week text.
const std::vector<ParamName>& inputParams() {
    // The qualification is needed: inside this namespace, plain Schedule is the handler class, not
    // the parameter.
    static const std::vector<ParamName> list{Name, QNLib::Schedule};
    return list;
}

// Written to clients: the input and Id, Optional, Comment.
const std::vector<ParamName>& outputParams() {
    static const std::vector<ParamName> list{Name, QNLib::Schedule, Id, Optional, Comment};
    return list;
}

}  // namespace

void Schedule::list(const Request&, const std::shared_ptr<Responder>& responder) {
    // The recorder's own slot: not the handler's to release.
    responder->sendJsonString(
        ContainerJson::childrenToJsonArray(schedules_->getSchedules(), false, outputParams(), {}));
}

void Schedule::create(const Request& request, const std::shared_ptr<Responder>& responder) {
    AutoContainer schedule = ContainerJson::fromJson(request.body, inputParams(), false);
    if (!schedule) {
        responder->sendError("could not parse JSON");
        return;
    }
    if (schedules_->addSchedule(schedule.get()) != 0) {
        responder->sendError("could not add schedule");
        return;
    }
    // Id is not among the input parameters, so the value reported here is the one addSchedule left
    // in the container. It must therefore be read after the call.
    responder->sendSuccess("schedule is added", {{"id", schedule->getParam(Id, false)}});
}

void Schedule::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    const int32_t scheduleId = pathIdValue(id);
    const Container* schedules = schedules_->getSchedules();
    // No schedule tree at all is answered like an unknown ID. The pointer found belongs to the
    // recorder's tree and is only read.
    const Container* schedule = schedules ? schedules->findChildByIntParam(Id, scheduleId) : nullptr;
    if (!schedule) {
        responder->sendError("unexpected schedule ID");
        return;
    }
    responder->sendJsonString(ContainerJson::toJsonFiltered(schedule, false, outputParams(), {}));
}

void Schedule::update(const Request& request, const std::shared_ptr<Responder>& responder,
                      const std::string& id) {
    const int32_t scheduleId = pathIdValue(id);
    AutoContainer schedule = ContainerJson::fromJson(request.body, inputParams(), false);
    if (!schedule) {
        responder->sendError("could not parse JSON");
        return;
    }
    // The path alone decides which schedule changes. The ID is set after parsing because fromJson
    // creates the container, and before the call because updateSchedule receives nothing else to
    // identify the schedule.
    schedule->setParamInt(Id, scheduleId);
    if (schedules_->updateSchedule(schedule.get()) != 0) {
        responder->sendError("could not update schedule");
        return;
    }
    responder->sendSuccess("schedule is updated");
}

void Schedule::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    // A nonzero result covers every refusal by the recorder, so the client gets one message
    // whatever the reason.
    if (schedules_->removeSchedule(pathIdValue(id)) != 0) {
        responder->sendError("could not delete schedule");
        return;
    }
    responder->sendSuccess("schedule is deleted");
}

}  // namespace QNLib::HttpServer::CRUD
