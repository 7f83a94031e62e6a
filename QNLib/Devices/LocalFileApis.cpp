// The four local-file item types: identity only, no requests.
#include "QNLib/Devices/LocalFileApis.h"

#include <iterator>

namespace QNLib {

SnapshotApi* SnapshotApi::instance() {
    static SnapshotApi api;
    return &api;
}

int SnapshotApi::getCategory() const {
    return DeviceCategory::Snapshot;
}
std::string SnapshotApi::getFriendlyName() const {
    return "Snapshot";
}
std::string SnapshotApi::getDeviceType() const {
    return "Snapshot";
}

SnapshotGroupApi* SnapshotGroupApi::instance() {
    static SnapshotGroupApi api;
    return &api;
}

int SnapshotGroupApi::getCategory() const {
    return DeviceCategory::SnapshotGroup;
}
std::string SnapshotGroupApi::getFriendlyName() const {
    return "Snapshots";
}
std::string SnapshotGroupApi::getDeviceType() const {
    return "SnapshotGroup";
}

MovieApi* MovieApi::instance() {
    static MovieApi api;
    return &api;
}

int MovieApi::getCategory() const {
    return DeviceCategory::Movie;
}
std::string MovieApi::getFriendlyName() const {
    return "Movie";
}
std::string MovieApi::getDeviceType() const {
    return "Movie";
}

MovieGroupApi* MovieGroupApi::instance() {
    static MovieGroupApi api;
    return &api;
}

int MovieGroupApi::getCategory() const {
    return DeviceCategory::MovieGroup;
}
std::string MovieGroupApi::getFriendlyName() const {
    return "Movies";
}
std::string MovieGroupApi::getDeviceType() const {
    return "MovieGroup";
}

void getLocalFileApis(IHttpApi* const*& table, int& count) {
    static IHttpApi* const apis[] = {SnapshotApi::instance(), SnapshotGroupApi::instance(),
                                     MovieApi::instance(), MovieGroupApi::instance()};
    table = apis;
    count = static_cast<int>(std::size(apis));
}

}  // namespace QNLib
