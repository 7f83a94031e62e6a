#include "QNLib/HttpServer/Api/RecorderRoutes.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/AutodetectCameras.h"
#include "QNLib/HttpServer/CRUD/CameraStatusCRUD.h"
#include "QNLib/HttpServer/CRUD/FileResponder.h"
#include "QNLib/HttpServer/CRUD/MotionPolygonsCRUD.h"
#include "QNLib/HttpServer/CRUD/PtzCRUD.h"
#include "QNLib/HttpServer/CRUD/RecInfoCRUD.h"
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
    api.addCrud("/qnnvr/presets", std::make_shared<CRUD::PTZPresets>(recorder.get()));
    api.addCrud("/qnnvr/ptz", std::make_shared<CRUD::PTZCRUD>(recorder.get()));
    api.addCrud("/qnnvr/analytics/motion", std::make_shared<CRUD::MotionPolygons>(recorder.get()));
    api.addCrud("/qnnvr/autodetect/cameras/", std::make_shared<CRUD::AutodetectCameras>(recorder.get()));

    auto files = std::make_shared<CRUD::FileResponder>(kWebUrlPrefix, storageFolder / "web", webArchive);
    AutoContainer params = Container::create();
    params->setParam(Id, recorder->getIdWithoutDashes());
    files->setFileParams("login.html", params);
    api.addCrud(kWebRoute, files);
}

}  // namespace QNLib::HttpServer
