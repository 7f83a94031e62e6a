// Registration of the RTSP camera table and of the generic types.
#include "QNLib/Devices/RTSP/RtspCameraModels.h"

#include <memory>
#include <vector>

#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/RTSP/BaseRtspIpCamera.h"
#include "QNLib/Devices/RTSP/MjpegIpCamera.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"

namespace QNLib {
namespace {

// The table's types live as long as the process, also the earlier of two rows of one name, whose
// registry entry the later one replaces. Never destroyed, so no type dies before its last reader.
BaseRtspIpCamera* newType(const RtspCameraModel& row) {
    static auto* const types = new std::vector<std::unique_ptr<BaseRtspIpCamera>>;
    return types
        ->emplace_back(std::make_unique<BaseRtspIpCamera>(row.name, row.path, row.userName, row.password))
        .get();
}

}  // namespace

void registerRtspCameraModels() {
    for (const RtspCameraModel& row : rtspCameraModels()) {
        // A model without a known path cannot be reached: it would only fail.
        if (row.path == nullptr) continue;
        BaseRtspIpCamera* type = newType(row);
        DeviceApiFactory::registerApi(type->getDeviceType(), type);
    }
}

void registerGenericCameraTypes() {
    for (IHttpApi* type :
         {static_cast<IHttpApi*>(RtspIpCamera::instance()), static_cast<IHttpApi*>(MjpegIpCamera::instance()),
          static_cast<IHttpApi*>(JpegIpCamera::instance())}) {
        DeviceApiFactory::registerApi(type->getDeviceType(), type);
    }
}

}  // namespace QNLib
