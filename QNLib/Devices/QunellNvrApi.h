// The device type of this system's own recorder, reached over its HTTP API.
#pragma once

#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

class QunellNvrApi final : public BaseHttpApi {
public:
    // The process-wide singleton, made on first use and never destroyed.
    static QunellNvrApi* instance();

    QunellNvrApi(const QunellNvrApi&) = delete;
    QunellNvrApi& operator=(const QunellNvrApi&) = delete;

    int getCategory() const override;              // DeviceCategory::QunellNvr
    std::string getFriendlyName() const override;  // "Vistrel"
    std::string getDeviceType() const override;    // "Qunell.NVR"

private:
    QunellNvrApi() = default;
    ~QunellNvrApi() = default;
};

// The recorder types that seed the main registry: one entry, QunellNvrApi::instance().
void getNvrApis(IHttpApi* const*& table, int& count);

}  // namespace QNLib
