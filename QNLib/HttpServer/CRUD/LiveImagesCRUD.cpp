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
    return Codecs::Video::asksForSmallerPicture(w, h, width, height);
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
    // A picture the recorder made at the size asked goes out as it is; any other is scaled here,
    // when the request asks for it.
    auto reply = [worker = std::weak_ptr<Streamers::WorkerThread>(worker_), responder, w, h, q, download](
                     const AutoVideoSample& picture, bool sized) {
        if (!picture) {
            responder->sendEmptyJpeg();
            return;
        }
        std::string fileName = download ? downloadName(*picture) : std::string();
        if (!sized && scales(w, h, picture->getWidth(), picture->getHeight())) {
            // A handler gone meanwhile drops the request, as it drops its queued jobs.
            if (const auto running = worker.lock())
                scaleAndSend(*running, picture, responder, std::move(fileName), w, h, q);
            return;
        }
        responder->sendJpeg(picture->getData(), static_cast<uint32_t>(picture->getSize()), fileName);
    };
    if (liveImages_->requestLiveImage(camera, w, h, q, std::move(reply)) != 0)
        responder->sendError("unexpected camera");
}

void LiveImagesCRUD::scaleAndSend(Streamers::WorkerThread& worker, const AutoVideoSample& picture,
                                  const std::shared_ptr<Responder>& responder, std::string fileName,
                                  int32_t w, int32_t h, int32_t q) {
    // The responder stays with the job, which comes back to this thread whole.
    auto scaled = std::make_shared<AutoVideoSample>();
    worker.post(
        [picture, scaled, w, h, q] {
            if (Codecs::Video::createJpegThumbnail(picture, *scaled, w, h, q / 100.0) != 0) scaled->reset();
        },
        [responder, scaled, fileName = std::move(fileName)] {
            if (*scaled) {
                responder->sendJpeg((*scaled)->getData(), static_cast<uint32_t>((*scaled)->getSize()),
                                    fileName);
            } else {
                responder->sendError("compression error");
            }
        });
}

}  // namespace QNLib::HttpServer::CRUD
