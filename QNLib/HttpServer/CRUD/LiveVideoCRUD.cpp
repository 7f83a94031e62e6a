#include "QNLib/HttpServer/CRUD/LiveVideoCRUD.h"

#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/SlowCallLogger.h"

namespace QNLib::HttpServer::CRUD {

void LiveVideoCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                        const std::string& id) {
    SlowCallLogger slow(__FILE__, __LINE__, "live video");
    const int32_t camera = pathIdValue(id);
    const bool audio = getQueryValue<int32_t>(request.queryParams, "audio", 0) != 0;
    if (!cameraAccessAllowed(camera, request.user.get())) {
        responder->sendError("unexpected device ID.");
        return;
    }
    auto streamer = std::make_shared<Streamers::LiveVideoStreamer>(responder, camera, audio, settings_);
    if (liveImages_->addLiveVideoDelegate(camera, streamer) != 0) {
        responder->sendError("unexpected camera");
        return;
    }
    streamers_.push_back(std::move(streamer));
    const auto streamers = std::move(streamers_);
    streamers_.clear();
    for (const auto& s : streamers) {
        s->checkIdle(kIdleSeconds);
        if (s->isClosed()) {
            liveImages_->removeLiveVideoDelegate(s->cameraId(), s.get());
        } else {
            streamers_.push_back(s);
        }
    }
}

}  // namespace QNLib::HttpServer::CRUD
