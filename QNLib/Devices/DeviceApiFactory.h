// The process-wide registry of device types by type id: a listed registry (counted and indexed
// by category, grouped by brand for the add-camera choosers) and a hidden one (found by id only).
#pragma once

#include <map>
#include <string>

#include "QNLib/Devices/IHttpApi.h"

namespace QNLib {

// Type id (compared byte by byte) to a type singleton that the registry does not own.
using DeviceApiMap = std::map<std::string, IHttpApi*>;
// Brand to model to type, as getBrandsInCategory builds it.
using DeviceBrandMap = std::map<std::string, std::map<std::string, IHttpApi*>>;

// The main registry starts with this system's recorder type (getNvrApis), the hidden one with
// the four local-file types (getLocalFileApis); each is created on its first use under a
// one-time initialisation. Registration takes no lock: every type is entered by
// registerDeviceTypes before any thread looks one up, and afterwards the maps are only read.
class DeviceApiFactory {
public:
    DeviceApiFactory() = delete;

    // The type of that id in the main registry, else in the hidden one, else null.
    static IHttpApi* getApi(const std::string& typeId);
    // The same lookup, the entry point of the model-tree code.
    static IHttpApi* getApiByType(const std::string& typeId);

    // Enter a type, replacing an entry of the same id. Start-up only.
    static void registerApi(const std::string& typeId, IHttpApi* api);
    static void registerHiddenApi(const std::string& typeId, IHttpApi* api);

    // How many types of the main registry report the category.
    static int getApiCount(int category);
    // The index-th type of the category in type-id order, from 0; null when the index is out of range.
    static IHttpApi* getApiAt(int category, int index);
    // The same over the server types (categories 2 and 4).
    static int getServerApiCount();
    static IHttpApi* getServerApiAt(int index);

    // The types of the category by brand and model. A display name "Brand | Model" files under
    // its two trimmed parts, one without a bar under [name][name]; generic types (an id that
    // begins with a blank) and the brand "Generic" file under " Generic", which sorts first.
    static DeviceBrandMap getBrandsInCategory(int category);

    static const DeviceApiMap& getApis();
    static const DeviceApiMap& getHiddenApis();
};

}  // namespace QNLib
