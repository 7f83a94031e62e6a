#include "QNLib/HttpServer/Api/RecorderRoutes.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/CameraStatusCRUD.h"
#include "QNLib/HttpServer/CRUD/FileResponder.h"
#include "QNLib/HttpServer/CRUD/LiveImagesCRUD.h"
#include "QNLib/HttpServer/CRUD/LiveVideoCRUD.h"
#include "QNLib/HttpServer/CRUD/RecInfoCRUD.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/Core/Recorder.h"

namespace QNLib::HttpServer {

std::shared_ptr<HttpRecorderApi> createRecorderApi(const std::shared_ptr<Recorder::Recorder>& recorder,
                                                   const std::filesystem::path& storageFolder,
                                                   const std::vector<uint8_t>& webArchive, bool httpPortSet) {
    (void)httpPortSet;
    auto api = std::make_shared<HttpRecorderApi>(recorder);
    addRecorderRoutes(*api, recorder, storageFolder, webArchive);
    return api;
}

void addRecorderRoutes(HttpRecorderApi& api, const std::shared_ptr<Recorder::Recorder>& recorder,
                       const std::filesystem::path& storageFolder, const std::vector<uint8_t>& webArchive) {
    api.addCrud("/qnnvr/status/camera", std::make_shared<CRUD::CameraStatusCRUD>(recorder.get()));
    api.addCrud("/qnnvr/video/rec/info", std::make_shared<RecInfoCRUD>(recorder.get()));
    api.addCrud("/qnnvr/video/live/video", std::make_shared<CRUD::LiveVideoCRUD>(recorder.get()));
    api.addCrud("/qnnvr/video/live/image",
                std::make_shared<CRUD::LiveImagesCRUD>(
                    recorder.get(), Network::Client::AsioUrlLoaderFactory::instance().getService()));

    auto files = std::make_shared<CRUD::FileResponder>(kWebUrlPrefix, storageFolder / "web", webArchive);
    AutoContainer params = Container::create();
    params->setParam(Id, recorder->getIdWithoutDashes());
    files->setFileParams("login.html", params);
    api.addCrud(kWebRoute, files);
}

}  // namespace QNLib::HttpServer
