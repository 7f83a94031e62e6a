#include "QNLib/HttpServer/CRUD/AutodetectCameras.h"

#include "QNLib/HttpServer/CRUD/AutodetectReply.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/CRUD/RecorderInterfaces.h"
#include "QNLib/Util/ServiceThread.h"

namespace QNLib::HttpServer::CRUD {

AutodetectCameras::~AutodetectCameras() {
    if (timer_) timer_->cancel();
}

void AutodetectCameras::list(const Request& /*request*/, const std::shared_ptr<Responder>& responder) {
    QN_ASSERT_SERVICE_THREAD();
    autodetect_->startAutodetect();
    waiting_.push_back(responder);
    if (timer_) return;
    timer_ = std::make_shared<boost::asio::steady_timer>(
        *Network::Client::AsioUrlLoaderFactory::instance().getService(), kWait);
    timer_->async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (!self || error == boost::asio::error::operation_aborted) return;
        self->reply();
    });
}

void AutodetectCameras::reply() {
    timer_.reset();
    std::vector<DiscoveredCamera> found;
    autodetect_->getAutodetectedCameras(found);
    const std::string text = autodetectReply(found);
    std::vector<std::shared_ptr<Responder>> waiting;
    waiting.swap(waiting_);
    for (const auto& responder : waiting) responder->sendJsonString(text);
}

}  // namespace QNLib::HttpServer::CRUD
