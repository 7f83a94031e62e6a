// The device types of the viewer's saved items: one snapshot, the snapshot group, one movie file,
// the movie group. No request reaches them; they give the items a category, a type id and the
// parameters the viewer's property sheets show. Beside them the computer's own camera as a camera
// type, which no registry holds.
#pragma once

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/BaseHttpApi.h"

namespace QNLib {

// Each singleton is a static object built on first use and destroyed when the process ends.
class SnapshotApi final : public BaseHttpApi {
public:
    static SnapshotApi* instance();
    SnapshotApi(const SnapshotApi&) = delete;
    SnapshotApi& operator=(const SnapshotApi&) = delete;
    ~SnapshotApi() = default;

    int getCategory() const override;              // DeviceCategory::Snapshot
    std::string getFriendlyName() const override;  // "Snapshot"
    std::string getDeviceType() const override;    // "Snapshot"
    // Name and Comment (String).
    const CapabilityList* getCapabilities() const override;

private:
    SnapshotApi();
    CapabilityList capabilities_;  // built by the constructor, only read afterwards
};

class SnapshotGroupApi final : public BaseHttpApi {
public:
    static SnapshotGroupApi* instance();
    SnapshotGroupApi(const SnapshotGroupApi&) = delete;
    SnapshotGroupApi& operator=(const SnapshotGroupApi&) = delete;
    ~SnapshotGroupApi() = default;

    int getCategory() const override;              // DeviceCategory::SnapshotGroup
    std::string getFriendlyName() const override;  // "Snapshots"
    std::string getDeviceType() const override;    // "SnapshotGroup"
    // An empty list.
    const CapabilityList* getCapabilities() const override;

private:
    SnapshotGroupApi() = default;
    CapabilityList capabilities_;
};

class MovieApi final : public BaseHttpApi {
public:
    static MovieApi* instance();
    MovieApi(const MovieApi&) = delete;
    MovieApi& operator=(const MovieApi&) = delete;
    ~MovieApi() = default;

    int getCategory() const override;              // DeviceCategory::Movie
    std::string getFriendlyName() const override;  // "Movie"
    std::string getDeviceType() const override;    // "Movie"
    // Name and Comment (String); SavedMoviePath, StartTime and EndTime (String, read-only).
    const CapabilityList* getCapabilities() const override;

private:
    MovieApi();
    CapabilityList capabilities_;  // built by the constructor, only read afterwards
};

class MovieGroupApi final : public BaseHttpApi {
public:
    static MovieGroupApi* instance();
    MovieGroupApi(const MovieGroupApi&) = delete;
    MovieGroupApi& operator=(const MovieGroupApi&) = delete;
    ~MovieGroupApi() = default;

    int getCategory() const override;              // DeviceCategory::MovieGroup
    std::string getFriendlyName() const override;  // "Movies"
    std::string getDeviceType() const override;    // "MovieGroup"
    // An empty list.
    const CapabilityList* getCapabilities() const override;

private:
    MovieGroupApi() = default;
    CapabilityList capabilities_;
};

// The computer's own camera as a camera type. No registry holds it and nothing asks for it yet.
class MacLocalCamApi final : public BaseHttpApi {
public:
    // Made on first use and never destroyed.
    static MacLocalCamApi* instance();
    MacLocalCamApi(const MacLocalCamApi&) = delete;
    MacLocalCamApi& operator=(const MacLocalCamApi&) = delete;

    int getCategory() const override;              // DeviceCategory::Camera
    std::string getFriendlyName() const override;  // "Local Camera/iSight"
    std::string getDeviceType() const override;    // "Mac.LocalCamera"
    // Name (String); Quality (StringEnum "Good" 60, "Better" 45, "Best" 30; default "60").
    const CapabilityList* getCapabilities() const override;

private:
    // Request 101: GET, mode 2, with an empty URL and no body.
    MacLocalCamApi();
    ~MacLocalCamApi() = default;
    CapabilityList capabilities_;
};

// The local-file types that seed the hidden registry: Snapshot, SnapshotGroup, Movie,
// MovieGroup, in this order; count 4.
void getLocalFileApis(IHttpApi* const*& table, int& count);

}  // namespace QNLib
