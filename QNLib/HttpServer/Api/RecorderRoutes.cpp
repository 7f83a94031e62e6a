#include "QNLib/HttpServer/Api/RecorderRoutes.h"

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/AccountCRUD.h"
#include "QNLib/HttpServer/CRUD/AutodetectCameras.h"
#include "QNLib/HttpServer/CRUD/CameraStatusCRUD.h"
#include "QNLib/HttpServer/CRUD/CameraTypesCRUD.h"
#include "QNLib/HttpServer/CRUD/CloudCRUD.h"
#include "QNLib/HttpServer/CRUD/DevicesCRUD.h"
#include "QNLib/HttpServer/CRUD/EventsCRUD.h"
#include "QNLib/HttpServer/CRUD/FileResponder.h"
#include "QNLib/HttpServer/CRUD/LiveImagesCRUD.h"
#include "QNLib/HttpServer/CRUD/LiveVideoCRUD.h"
#include "QNLib/HttpServer/CRUD/MapCRUD.h"
#include "QNLib/HttpServer/CRUD/MotionPolygonsCRUD.h"
#include "QNLib/HttpServer/CRUD/PairingCRUD.h"
#include "QNLib/HttpServer/CRUD/PtzCRUD.h"
#include "QNLib/HttpServer/CRUD/RecImageCRUD.h"
#include "QNLib/HttpServer/CRUD/RecInfoCRUD.h"
#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/HttpServer/CRUD/Schedule.h"
#include "QNLib/HttpServer/CRUD/Storage.h"
#include "QNLib/HttpServer/CRUD/SubscribeAPNS.h"
#include "QNLib/HttpServer/CRUD/SystemInfo.h"
#include "QNLib/HttpServer/CRUD/UsersCRUD.h"
#include "QNLib/HttpServer/CRUD/VideoExportCRUD.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/Core/MapInfo.h"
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
    Streamers::PullStreamSettings playback;
    playback.io = recorder->getIoService();
    api.addCrud("/qnnvr/video/rec/video",
                std::make_shared<RecVideoPullCRUD>(recorder.get(), loopPacingTimers(recorder->getIoService()),
                                                   wallClockSeconds, playback));
    api.addCrud("/qnnvr/video/rec/image", CRUD::RecImageCRUD::create(recorder->getIoService()));
    api.addCrud("/qnnvr/video/export", CRUD::VideoExportCRUD::create(recorder->getIoService()));
    api.addCrud("/qnnvr/events", std::make_shared<CRUD::RecEvents>(recorder.get()));
    api.addCrud("/qnnvr/deviceevents", std::make_shared<CRUD::DeviceEvents>(recorder.get()));
    api.addCrud("/qnnvr/eventthumbnail", std::make_shared<CRUD::EventThumbnail>(recorder.get()));
    api.addCrud("/qnnvr/users", std::make_shared<UsersCRUD>(recorder.get()));
    api.addCrud("/qnnvr/schedule", std::make_shared<CRUD::Schedule>(recorder.get()));
    api.addCrud("/qnnvr/storage", std::make_shared<CRUD::Storage>(recorder.get()));
    api.addCrud("/qnnvr/space/used", std::make_shared<CRUD::SpaceUsed>(recorder.get()));
    api.addCrud("/qnnvr/system", std::make_shared<CRUD::SystemInfo>(recorder.get()));
    api.addCrud("/qnnvr/ftp/account", std::make_shared<CRUD::FtpAccount>(recorder.get()));
    api.addCrud("/qnnvr/ftp/history", std::make_shared<CRUD::FtpHistory>(recorder->getFtpUploadThread()));
    api.addCrud("/qnnvr/mail/account", std::make_shared<CRUD::MailAccount>(recorder.get()));
    api.addCrud("/qnnvr/mail/test", std::make_shared<CRUD::MailTestCRUD>(recorder->getMailSender()));
    api.addCrud("/qnnvr/push/apns", std::make_shared<CRUD::SubscribeAPNS>(recorder->getApnsManager()));
    api.addCrud("/qnnvr/map/info", std::make_shared<CRUD::MapInfo>(recorder->getMapInfo()));
    api.addCrud("/qnnvr/cloud/token", std::make_shared<CRUD::CloudCRUD>(recorder.get()));
    api.addCrud("/qnnvr/cloud/link", std::make_shared<CRUD::CloudLink>(recorder.get()));
    api.addCrud("/qnnvr/cloud/cameraplan",
                std::make_shared<CRUD::CloudCameraCRUD>(recorder.get(), recorder->getIoService()));
    // Empty until the cloud-storage uploader comes.
    api.addCrud("/qnnvr/cloud/history", std::make_shared<CRUD::CloudUploadHistory>());
    // The pairing sheet's resource; the other pairing and sign-in handlers stay unrouted.
    api.addCrud("/qnnvr/cloud/pairdevice",
                std::make_shared<CRUD::PairDevice>(recorder.get(), recorder->getIoService()));
    api.addCrud("/qnnvr/map/image",
                std::make_shared<CRUD::MapImage>(recorder->getMapInfo(), storageFolder / "map"));
    api.addCrud("/qnnvr/video/live/video", std::make_shared<CRUD::LiveVideoCRUD>(recorder.get()));
    api.addCrud("/qnnvr/video/live/image",
                std::make_shared<CRUD::LiveImagesCRUD>(
                    recorder.get(), Network::Client::AsioUrlLoaderFactory::instance().getService()));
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
