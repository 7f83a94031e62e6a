#include "QNLib/HttpServer/Api/RecorderRoutes.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/AutodetectCameras.h"
#include "QNLib/HttpServer/CRUD/CameraStatusCRUD.h"
#include "QNLib/HttpServer/CRUD/CameraTypesCRUD.h"
#include "QNLib/HttpServer/CRUD/DevicesCRUD.h"
#include "QNLib/HttpServer/CRUD/FileResponder.h"
#include "QNLib/HttpServer/CRUD/MotionPolygonsCRUD.h"
#include "QNLib/HttpServer/CRUD/PtzCRUD.h"
#include "QNLib/HttpServer/CRUD/RecInfoCRUD.h"
#include "QNLib/HttpServer/CRUD/Schedule.h"
#include "QNLib/HttpServer/CRUD/Storage.h"
#include "QNLib/HttpServer/CRUD/SystemInfo.h"
#include "QNLib/HttpServer/CRUD/UsersCRUD.h"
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
    api.addCrud("/qnnvr/devices", std::make_shared<DevicesCRUD>(recorder.get()));
    api.addCrud("/qnnvr/cameratypes/types", std::make_shared<CameraTypesCRUD>(recorder.get()));
    api.addCrud("/qnnvr/cameratypes/cameras", std::make_shared<CameraTypesCamerasCRUD>(recorder.get()));
    api.addCrud("/qnnvr/video/rec/info", std::make_shared<RecInfoCRUD>(recorder.get()));
    api.addCrud("/qnnvr/users", std::make_shared<UsersCRUD>(recorder.get()));
    api.addCrud("/qnnvr/schedule", std::make_shared<CRUD::Schedule>(recorder.get()));
    api.addCrud("/qnnvr/storage", std::make_shared<CRUD::Storage>(recorder.get()));
    api.addCrud("/qnnvr/space/used", std::make_shared<CRUD::SpaceUsed>(recorder.get()));
    api.addCrud("/qnnvr/system", std::make_shared<CRUD::SystemInfo>(recorder.get()));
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
