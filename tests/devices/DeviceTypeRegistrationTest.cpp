// The start-up registration: its first calls may race, and it runs its registrations once (the
// brand-table collection treats an id registered twice as a broken invariant, so a second run
// would stop this program).
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/LocalFileApis.h"
#include "QNLib/Devices/QunellNvrApi.h"

namespace QNLib {
namespace {

TEST(DeviceTypeRegistration, ConcurrentFirstCallsRegisterOnce) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back(registerDeviceTypes);
    for (auto& thread : threads) thread.join();
    registerDeviceTypes();

    // The camera types join the main registry; the recorder stays the only one of its category.
    EXPECT_EQ(DeviceApiFactory::getApi("Qunell.NVR"), QunellNvrApi::instance());
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::QunellNvr), 1);
    EXPECT_EQ(DeviceApiFactory::getApiAt(DeviceCategory::QunellNvr, 0), QunellNvrApi::instance());
    EXPECT_GT(DeviceApiFactory::getApiCount(DeviceCategory::Camera), 0);
    EXPECT_EQ(DeviceApiFactory::getApi("Mac.LocalCamera"), nullptr);
    // The hidden registry keeps the four local item types; besides them it holds only camera
    // types the collections file there (the brand table's "Foscam" row).
    const DeviceApiMap items{{"Snapshot", SnapshotApi::instance()},
                             {"SnapshotGroup", SnapshotGroupApi::instance()},
                             {"Movie", MovieApi::instance()},
                             {"MovieGroup", MovieGroupApi::instance()}};
    DeviceApiMap others;
    for (const auto& [id, api] : DeviceApiFactory::getHiddenApis()) {
        if (items.count(id)) {
            EXPECT_EQ(api, items.at(id)) << id;
        } else {
            EXPECT_EQ(api->getCategory(), DeviceCategory::Camera) << id;
            others[id] = api;
        }
    }
    for (const auto& [id, api] : items) EXPECT_EQ(DeviceApiFactory::getHiddenApis().count(id), 1u) << id;
    EXPECT_EQ(others.count("Foscam"), 1u);
    // The model tree finds hidden types too, through the lookup the registration installs.
    EXPECT_EQ(lookupDeviceApi("Movie"), MovieApi::instance());
    EXPECT_EQ(lookupDeviceApi("Qunell.NVR"), QunellNvrApi::instance());
}

}  // namespace
}  // namespace QNLib
