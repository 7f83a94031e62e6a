// The device types of the viewer's saved items: one snapshot, the snapshot group, one movie file,
// the movie group. No request reaches them; they give the items a category and a type id.
#pragma once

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

private:
    SnapshotApi() = default;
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

private:
    SnapshotGroupApi() = default;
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

private:
    MovieApi() = default;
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

private:
    MovieGroupApi() = default;
};

// The local-file types that seed the hidden registry: Snapshot, SnapshotGroup, Movie,
// MovieGroup, in this order; count 4.
void getLocalFileApis(IHttpApi* const*& table, int& count);

}  // namespace QNLib
