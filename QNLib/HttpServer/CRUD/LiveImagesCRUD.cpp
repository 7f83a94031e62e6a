#include "QNLib/HttpServer/CRUD/LiveImagesCRUD.h"

#include <csignal>

#include <boost/asio/post.hpp>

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
    : liveImages_(liveImages), loop_(std::move(loop)), worker_([this] { run(); }) {}

LiveImagesCRUD::~LiveImagesCRUD() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = false;
    }
    wakeUp_.notify_one();
    if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
    if (worker_.joinable()) worker_.detach();
}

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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            pending_.push_back(Job{std::move(picture), responder, std::move(fileName), w, h, q});
        }
        wakeUp_.notify_one();
        return;
    }
    responder->sendJpeg(picture->getData(), static_cast<uint32_t>(picture->getSize()), fileName);
}

void LiveImagesCRUD::run() {
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_lock<std::mutex> lock(mutex_);
    while (running_) {
        if (pending_.empty()) {
            wakeUp_.wait(lock, [this] { return !pending_.empty() || !running_; });
            continue;
        }
        // The job moves from list to list: its responder is released only on the service thread.
        Job job = std::move(pending_.front());
        pending_.pop_front();
        lock.unlock();
        AutoVideoSample scaled;
        if (Codecs::Video::createJpegThumbnail(job.picture, scaled, job.width, job.height,
                                               job.quality / 100.0) != 0)
            scaled.reset();
        job.picture = std::move(scaled);
        lock.lock();
        finished_.push_back(std::move(job));
        boost::asio::post(*loop_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->deliver();
        });
    }
}

void LiveImagesCRUD::deliver() {
    for (;;) {
        Job job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (finished_.empty()) return;
            job = std::move(finished_.front());
            finished_.pop_front();
        }
        if (job.picture) {
            job.responder->sendJpeg(job.picture->getData(), static_cast<uint32_t>(job.picture->getSize()),
                                    job.fileName);
        } else {
            job.responder->sendError("compression error");
        }
    }
}

}  // namespace QNLib::HttpServer::CRUD
