// The reply text of the cameras found on the network, built from any records: it parses as JSON,
// and it lists every record but those of this system's own products that have no camera type.
// Records are split at 0x1E, their fields at 0x1F: name, maker, then addresses; a record whose
// name begins with 0x01 has a camera type, whose names are the next two records' fields if any.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>

#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/HttpServer/CRUD/AutodetectReply.h"

namespace {

class FuzzType : public QNLib::BaseHttpApi {
public:
    int getCategory() const override { return QNLib::DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return friendlyName; }
    std::string getDeviceType() const override { return deviceType; }
    std::string friendlyName;
    std::string deviceType;
};

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

bool ownProduct(const std::string& name) {
    for (const char* product : {"Qunell", "Pellidor", "Vistrel"})
        if (name.find(product) != std::string::npos) return true;
    return false;
}

size_t listed(const Poco::JSON::Object::Ptr& reply, const char* key) {
    if (!reply->has(key)) return 0;
    return reply->getArray(key)->size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzType type;
    const std::vector<std::string> records =
        split(std::string(reinterpret_cast<const char*>(data), size), '\x1e');
    std::vector<QNLib::DiscoveredCamera> found;
    size_t typed = 0, others = 0;
    for (const std::string& record : records) {
        std::vector<std::string> fields = split(record, '\x1f');
        QNLib::DiscoveredCamera camera;
        camera.name = fields[0];
        if (fields.size() > 1) camera.manufacturer = fields[1];
        for (size_t i = 2; i < fields.size(); ++i) camera.addresses.push_back(fields[i]);
        if (!camera.name.empty() && camera.name[0] == '\x01') {
            camera.deviceType = &type;
            type.deviceType = camera.manufacturer;
            type.friendlyName = camera.addresses.empty() ? std::string() : camera.addresses[0];
            ++typed;
        } else if (!ownProduct(camera.name)) {
            ++others;
        }
        found.push_back(std::move(camera));
    }
    const std::string reply = QNLib::HttpServer::CRUD::autodetectReply(found);
    Poco::JSON::Parser parser;
    Poco::JSON::Object::Ptr object;
    try {
        object = parser.parse(reply).extract<Poco::JSON::Object::Ptr>();
    } catch (...) {
        __builtin_trap();
    }
    if (listed(object, "cameras") != typed || listed(object, "unknown") != others) __builtin_trap();
    if (object->has("unknown") != (others > 0)) __builtin_trap();
    return 0;
}
