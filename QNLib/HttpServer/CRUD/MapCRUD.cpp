#include "QNLib/HttpServer/CRUD/MapCRUD.h"

#include <fstream>
#include <system_error>
#include <vector>

#include "QNLib/Container/QNContainerJson.h"
#include "QNLib/HttpServer/CRUD/MapUpload.h"
#include "QNLib/HttpServer/CRUD/OwnedTree.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/Core/MapInfo.h"
#include "QNLib/Util/Log.h"
#include "QNLib/Util/QNFile.h"

namespace QNLib::HttpServer::CRUD {

namespace {

// What a map and its items are written and read with.
const std::vector<ParamName>& mapParams() {
    static const std::vector<ParamName> list{Name, Id, Reference, X, Y, Angle, Width, Height};
    return list;
}

// bytes written to a file beside target, then renamed over it; false (logged, the temporary file
// gone, target untouched) when either step fails.
bool replaceFile(const std::filesystem::path& target, const char* bytes, size_t count) {
    std::filesystem::path aside = target;
    aside += ".part";
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        if (out) out.write(bytes, static_cast<std::streamsize>(count));
        if (out) out.close();
        if (!out) {
            logErrorString(__FILE__, __LINE__, "map picture: could not write", aside.string().c_str());
            std::error_code ignored;
            std::filesystem::remove(aside, ignored);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename(aside, target, ec);
    if (ec) {
        logErrorString(__FILE__, __LINE__, "map picture: could not rename", ec.message().c_str());
        std::filesystem::remove(aside, ec);
        return false;
    }
    return true;
}

}  // namespace

void MapInfo::list(const Request&, const std::shared_ptr<Responder>& responder) {
    const Container* maps = store_->getMaps();
    if (!maps) {
        responder->sendError("maps do not exist");
        return;
    }
    responder->sendJsonString(ContainerJson::childrenToJsonArray(maps, true, mapParams(), {}));
}

void MapInfo::create(const Request& request, const std::shared_ptr<Responder>& responder) {
    OwnedTree map(ContainerJson::fromJson(request.body, std::vector<ParamName>{Name}, false));
    if (!map) {
        responder->sendError("Could not parse JSON");
        return;
    }
    int id = 0;
    std::string message;
    if (store_->addMap(map.get(), id, message) != 0) {
        responder->sendError(message);
        return;
    }
    responder->sendSuccess("map is created", {{"id", std::to_string(id)}});
}

void MapInfo::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    const Container* maps = store_->getMaps();
    if (!maps) {
        responder->sendError("maps do not exist");
        return;
    }
    const Container* map = maps->findChildByParam(Id, id);
    if (!map) {
        responder->sendError("map does not exist");
        return;
    }
    responder->sendJsonString(ContainerJson::toJsonFiltered(map, true, mapParams(), {}));
}

void MapInfo::update(const Request& request, const std::shared_ptr<Responder>& responder,
                     const std::string& id) {
    const int32_t mapId = pathIdValue(id);
    OwnedTree map(ContainerJson::fromJson(request.body, mapParams(), true));
    if (!map) {
        responder->sendError("Could not parse JSON");
        return;
    }
    if (!map->hasParam(Name, false)) {
        responder->sendError("missing name");
        return;
    }
    if (store_->updateMap(mapId, map.get()) != 0) {
        responder->sendError("clould not update the map");
        return;
    }
    map->releaseChildren(false);  // the stored map holds the items now
    responder->sendSuccess("map is updated");
}

void MapInfo::remove(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    if (store_->removeMap(pathIdValue(id)) != 0) {
        responder->sendError("clould not remove the map");
        return;
    }
    responder->sendSuccess("map is removed");
}

void MapImage::get(const Request&, const std::shared_ptr<Responder>& responder, const std::string& id) {
    (void)pathIdValue(id);  // a check only: the file is named by the path's text
    std::vector<uint8_t> bytes;
    if (readFile(pictureFile(id).string(), bytes) != 0 || bytes.empty()) {
        responder->sendEmptyJpeg();
        return;
    }
    responder->sendJpeg(bytes.data(), static_cast<uint32_t>(bytes.size()), "");
}

void MapImage::update(const Request& request, const std::shared_ptr<Responder>& responder,
                      const std::string& id) {
    (void)pathIdValue(id);  // a check only: the file is named by the path's text
    const MapUpload upload = parseMapUpload(request.body);
    if (!upload.error.empty()) {
        logErrorString(__FILE__, __LINE__, "map picture upload refused", upload.error.c_str());
        responder->sendError(upload.error);
        return;
    }
    if (!replaceFile(pictureFile(id), request.body.data() + upload.begin, upload.end - upload.begin)) {
        responder->sendError("could not write image");
        return;
    }
    responder->sendSuccess("image is updated");
}

}  // namespace QNLib::HttpServer::CRUD
