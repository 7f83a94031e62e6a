/*
 * Serves the storage locations and the space recorded per camera, calling the recorder for the
 * data and shaping the replies. Storage edits its own copy of the location tree before writing it
 * as JSON, and changes a location only through setStorageEnabled. SpaceUsed builds its array as
 * text, one object per camera the user may see, and sends it only once complete. A missing "start"
 * or an unreadable path key throws instead of being answered here.
 */
#include "QNLib/HttpServer/CRUD/Storage.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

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

const std::vector<ParamName>& storageInput() {
    static const std::vector<ParamName> list{IsRecording};
    return list;
}

const std::vector<ParamName>& storageOutput() {
    static const std::vector<ParamName> list{IsRecording, Id, Name, Address, Capacity, Available};
    return list;
}

void replaceBackslashes(Container* location, ParamName code) {
    // A location without the parameter is left without it, so the reply gains no empty member.
    if (!location->hasParam(code, false)) return;
    std::string text = location->getParam(code, false);
    std::replace(text.begin(), text.end(), '\\', '_');
    location->setParam(code, text);
}

}  // namespace

void Storage::list(const Request&, const std::shared_ptr<Responder>& responder) {
    OwnedTree locations(storage_->getStorages());
    // The copy is the handler's: the stored locations keep their names.
    for (int i = 0; locations && i < locations->getChildrenCount(); ++i) {
        replaceBackslashes(locations->getChildAt(i), Name);
        replaceBackslashes(locations->getChildAt(i), Address);
    }
    responder->sendJsonString(
        ContainerJson::childrenToJsonArray(locations.get(), false, storageOutput(), {}));
}

void Storage::update(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id) {
    // Converted before the body is parsed, so a bad key throws whatever the body holds.
    const int32_t pathKey = pathIdValue(id);
    AutoContainer body = ContainerJson::fromJson(request.body, storageInput(), false);
    if (!body) {
        responder->sendError("could not parse JSON");
        return;
    }
    // Any nonzero number switches recording on, so 2 acts like 1. A set error code means failure,
    // and its message goes to the client as it stands.
    if (const auto ec = storage_->setStorageEnabled(pathKey, body->getParamInt(IsRecording, false) != 0)) {
        responder->sendError(ec.message());
        return;
    }
    responder->sendSuccess("storage is updated");
}

void SpaceUsed::get(const Request& request, const std::shared_ptr<Responder>& responder,
                    const std::string& id) {
    if (id != "all") {
        responder->sendError("unexpected resource");
        return;
    }
    // An unreadable text gives the time 0: everything recorded counts.
    const Util::Time start = Util::Time::from3339(getQueryValue<std::string>(request.queryParams, "start"));
    std::vector<Recorder::CRUD::SpaceUsed> entries;
    // A failure is answered before any of the array is built, so entries that may be half filled
    // are not used.
    if (space_->getSpaceUsed(start.getTicks(), entries) != 0) {
        responder->sendError("error");
        return;
    }
    std::string body = "[";
    try {
        for (const Recorder::CRUD::SpaceUsed& entry : entries) {
            // A camera the caller may not see is left out, like one without recordings.
            if (!cameraAccessAllowed(entry.camera, request.user.get())) continue;
            boost::property_tree::ptree tree;
            tree.put("id", std::to_string(entry.camera));
            tree.put("start", Util::Time(entry.start).to3339Z());
            tree.put("oldest", Util::Time(entry.oldest).to3339Z());
            tree.put("bytes", std::to_string(entry.bytes));
            tree.put("total", std::to_string(entry.total));
            // More than the opening bracket means an object is already there. The position in
            // entries would not do, as skipped cameras add nothing: if the first of two is hidden,
            // the second must get no comma. With all hidden the reply is "[]".
            if (body.size() > 1) body += ",";
            body += Responder::toJsonText(tree);
        }
    } catch (const std::exception& e) {
        logException(__FILE__, __LINE__, e, "space used");
        // Nothing has been sent yet at this point, so the caller that catches the exception can
        // still answer the request.
        throw;
    }
    body += "]";
    responder->sendJsonString(body);
}

}  // namespace QNLib::HttpServer::CRUD
