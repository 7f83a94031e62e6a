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

    EXPECT_EQ(DeviceApiFactory::getApi("Qunell.NVR"), QunellNvrApi::instance());
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::QunellNvr), 1);
    for (const char* id : {"Snapshot", "SnapshotGroup", "Movie", "MovieGroup"}) {
        EXPECT_EQ(DeviceApiFactory::getHiddenApis().count(id), 1u) << id;
    }
    // The model tree finds hidden types too, through the lookup the registration installs.
    EXPECT_EQ(lookupDeviceApi("Movie"), MovieApi::instance());
    EXPECT_EQ(lookupDeviceApi("Qunell.NVR"), QunellNvrApi::instance());
}

}  // namespace
}  // namespace QNLib
