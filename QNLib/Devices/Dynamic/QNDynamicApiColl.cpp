// Camera types from the brand tables.
#include "QNLib/Devices/Dynamic/QNDynamicApiColl.h"

#include <cassert>
#include <memory>
#include <vector>

#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/Dynamic/BrandTables.h"
#include "QNLib/Devices/Dynamic/DynamicIpCamera.h"

namespace QNLib {
namespace {

const char* const kUrlPrefix = "{15}://{3}:{9}";
// The type-table row registered hidden: found by its id, never listed.
constexpr size_t kHiddenRowPosition = 108;

// The collection owns its types for the life of the process, also one whose registry entry a later
// registration of the same id replaces. Never destroyed, so no type dies before its last reader.
DynamicIpCamera* newType() {
    static auto* const types = new std::vector<std::unique_ptr<DynamicIpCamera>>;
    return types->emplace_back(std::make_unique<DynamicIpCamera>()).get();
}

HttpApiRequest makeRequest(const BrandRequestEntry& entry) {
    return HttpApiRequest(kUrlPrefix + std::string(entry.path), std::string(entry.body), nullptr, 0,
                          entry.mode, entry.method);
}

}  // namespace

void DynamicApiColl::addJpegCamera(const std::string& typeId, const std::string& displayName,
                                   const std::string& path, int mode) {
    assert(DeviceApiFactory::getApi(typeId) == nullptr && "!typeName.c_str()");
    DynamicIpCamera* type = newType();
    type->setFriendlyName(displayName);
    type->setDeviceType(typeId);
    type->setRequest(arGetJpeg,
                     HttpApiRequest(kUrlPrefix + path, std::string(), nullptr, 0, mode, RequestMethod::Get));
    type->buildCapabilities();
    DeviceApiFactory::registerApi(typeId, type);
}

void DynamicApiColl::load() {
    const auto types = brandTypeTable();
    for (size_t position = 0; position < types.size(); ++position) {
        const BrandTypeRow& row = types[position];
        assert(DeviceApiFactory::getApi(row.key) == nullptr && "duplicated brand");
        if (row.model == nullptr || row.model->requests.empty()) continue;
        DynamicIpCamera* type = newType();
        type->setFriendlyName(row.key);
        type->setDeviceType(row.key);
        type->setModelName(row.key);
        if (*row.fishEye != '\0') type->setFishEye(true);
        if (*row.productPage != '\0') type->setVendorUrl(row.productPage);
        type->setPtzCapabilities(row.model->ptzCapabilities);
        std::vector<PtzPreset> presets;
        for (const BrandPresetEntry& preset : row.model->presets)
            presets.emplace_back(preset.id, preset.name);
        type->setPtzPresets(presets);
        for (const BrandRequestEntry& entry : row.model->requests)
            type->setRequest(entry.id, makeRequest(entry));
        type->buildCapabilities();
        if (position == kHiddenRowPosition) {
            DeviceApiFactory::registerHiddenApi(row.key, type);
        } else {
            DeviceApiFactory::registerApi(row.key, type);
        }
    }
    for (const JpegMjpegRow& row : jpegMjpegTable()) {
        std::string name = row.name;
        // Every display name must split into a brand and a model part in the choosers.
        if (name.find('|') == std::string::npos) name += " |";
        if (*row.jpegPath != '\0') {
            addJpegCamera("JPEG." + name + " (JPEG)", name + " (JPEG)", row.jpegPath, RequestMode::One);
        }
        if (*row.mjpegPath != '\0') {
            addJpegCamera("MJPEG." + name + " (MJPEG)", name + " (MJPEG)", row.mjpegPath,
                          RequestMode::Stream);
        }
    }
}

}  // namespace QNLib
