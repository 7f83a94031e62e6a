#include "QNLib/HttpServer/CRUD/LiveImagesCRUD.h"

#include "QNLib/Codecs/Video/JpegThumbnail.h"
#include "QNLib/HttpServer/CRUD/CameraAccess.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/QNTime.h"

namespace QNLib::HttpServer::CRUD {

LiveImagesCRUD::LiveImagesCRUD(Recorder::CRUD::ILiveImages* liveImages,
                               std::shared_ptr<boost::asio::io_context> loop)
    : liveImages_(liveImages), worker_(Streamers::WorkerThread::create(std::move(loop))) {}

LiveImagesCRUD::~LiveImagesCRUD() = default;

bool LiveImagesCRUD::scales(int32_t w, int32_t h, int width, int height) {
    if (w <= 0 || h <= 0 || w > width || h > height) return false;
    return int64_t{w} * h <= int64_t{width} * height / 4;
}

std::string LiveImagesCRUD::downloadName(const VideoSample& picture) {
    std::string name = Util::ReftimeTo3339Z(picture.getTime()) + ".jpg";
    for (char& c : name)
        if (c == ':') c = '_';
    return name;
}

void LiveImagesCRUD::get(const Request& request, const std::shared_ptr<Responder>& responder,
                         const std::string& id) {
    const int32_t camera = pathIdValue(id);
    const int32_t w = getQueryValue<int32_t>(request.queryParams, "w", 0);
    const int32_t h = getQueryValue<int32_t>(request.queryParams, "h", 0);
    const int32_t q = getQueryValue<int32_t>(request.queryParams, "q", 70);
    const bool download = getQueryValue<int32_t>(request.queryParams, "download", 0) != 0;
    if (!cameraAccessAllowed(camera, request.user.get())) {
        responder->sendUnauthorized(kRealm);
        return;
    }
    AutoVideoSample picture;
    if (liveImages_->getLiveImage(camera, picture, 0, 320, 240, 0.2) != 0) {
        responder->sendError("unexpected camera");
        return;
    }
    if (!picture) {
        responder->sendEmptyJpeg();
        return;
    }
    std::string fileName = download ? downloadName(*picture) : std::string();
    if (scales(w, h, picture->getWidth(), picture->getHeight())) {
        // The responder stays with the job, which comes back to this thread whole.
        auto scaled = std::make_shared<AutoVideoSample>();
        worker_->post(
            [picture, scaled, w, h, q] {
                if (Codecs::Video::createJpegThumbnail(picture, *scaled, w, h, q / 100.0) != 0)
                    scaled->reset();
            },
            [responder, scaled, fileName] {
                if (*scaled) {
                    responder->sendJpeg((*scaled)->getData(), static_cast<uint32_t>((*scaled)->getSize()),
                                        fileName);
                } else {
                    responder->sendError("compression error");
                }
            });
        return;
    }
    responder->sendJpeg(picture->getData(), static_cast<uint32_t>(picture->getSize()), fileName);
}

}  // namespace QNLib::HttpServer::CRUD
