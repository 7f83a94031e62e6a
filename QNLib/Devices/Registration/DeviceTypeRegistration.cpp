// The start-up registration of the built-in device types, in a fixed order: where two sources
// give the same type id, the later registration is the one that stays.
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"

#include <mutex>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/Dynamic/QNDynamicApiColl.h"
#include "QNLib/Devices/DynamicJson/QNDynamicJsonApiColl.h"
#include "QNLib/Devices/RTSP/RtspCameraModels.h"

namespace QNLib {
namespace {

// The ONVIF vendor variants join here when the ONVIF types are built; nothing defines them yet.
void registerOnvifVariants() {}

void registerAll() {
    // Creating both registries here puts this system's recorder type and the local-file types in
    // place before any other thread can make the first lookup.
    DeviceApiFactory::getApis();
    DeviceApiFactory::getHiddenApis();
    // The model tree sits below the device layer and binds a container's type through this.
    setDeviceApiLookup(&DeviceApiFactory::getApiByType);

    // 1. Camera types from the brand tables (the type table and the JPEG/MJPEG table). They come
    // first because they treat an id that is already registered as a broken table.
    DynamicApiColl::load();

    // 2. The generic RTSP camera table and the generic types, which replace an entry of their id.
    registerRtspCameraModels();
    registerGenericCameraTypes();

    // 3. Camera types from the built-in JSON definitions, which skip an id already registered.
    Devices::loadDynamicJsonCameras();

    // 4. The ONVIF vendor variants.
    registerOnvifVariants();
}

}  // namespace

void registerDeviceTypes() {
    static std::once_flag once;
    std::call_once(once, registerAll);
}

}  // namespace QNLib
