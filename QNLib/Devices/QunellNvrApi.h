// The device type of this system's own recorder: the one description of the recorder's HTTP API
// that every client of a recorder forms its requests through (the viewer, for the recorder in its
// own process and for remote ones). It also reads a recorder's camera list into containers and
// writes the JSON bodies of create and update requests.
#pragma once

#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class Container;

class QunellNvrApi final : public BaseHttpApi {
public:
    // The process-wide singleton, made on first use and never destroyed; immutable once made.
    static QunellNvrApi* instance();

    QunellNvrApi(const QunellNvrApi&) = delete;
    QunellNvrApi& operator=(const QunellNvrApi&) = delete;

    int getCategory() const override;              // DeviceCategory::QunellNvr
    std::string getFriendlyName() const override;  // "Vistrel"
    std::string getDeviceType() const override;    // "Qunell.NVR"
    // 47127. The capability list's Port default stays 80: the viewer's add-recorder paths pass
    // this port themselves.
    int getDefaultPort() const override;
    bool hasRecordedVideo() const override;  // true
    // Name, Address, Port (80), Protocol ("http" / "https", default "https"), UserName and
    // Password (optional, empty).
    const CapabilityList* getCapabilities() const override;
    std::vector<std::string> getBonjourPrefixes() const override;  // "Qunell"

    // Reads a camera-list reply into new children of parent, one per element of the root (an
    // object root is walked like an array), each with the parameters of deviceParamIds() found
    // under their names and no children. 0; or -1 with error "Unexpected list of cameras" (and
    // one log line) when the text is not JSON, nests deeper than kMaxJsonNesting or holds more
    // than ContainerJson::kMaxJsonValues values; parent then gains no child. Never throws.
    // Merging the cameras into those a client holds is the caller's business.
    static int parseCameraList(const std::string& text, Container* parent, std::string& error);
    // The JSON text of the container (ContainerJson::toJson), children included when asked; ""
    // for a null container.
    static std::string containerToJson(const Container* container, bool withChildren);

private:
    QunellNvrApi();
    ~QunellNvrApi() = default;

    // Built by the constructor, under the singleton's one-time initialisation, and only read
    // afterwards.
    CapabilityList capabilities_;
    std::vector<std::string> bonjourPrefixes_;
};

// The recorder types that seed the main registry: one entry, QunellNvrApi::instance().
void getNvrApis(IHttpApi* const*& table, int& count);

}  // namespace QNLib
