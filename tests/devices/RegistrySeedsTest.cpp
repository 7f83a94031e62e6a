// The registry as it is created, in a program that never runs the start-up registration: the
// recorder type alone in the main registry, the four local item types in the hidden one, and the
// lookups over them.
#include "QNLib/Devices/DeviceApiFactory.h"

#include <gtest/gtest.h>

#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/Devices/LocalFileApis.h"
#include "QNLib/Devices/QunellNvrApi.h"

namespace QNLib {
namespace {

TEST(RegistrySeeds, HoldTheRecorderAndTheFourItemTypes) {
    EXPECT_EQ(DeviceApiFactory::getApis(), (DeviceApiMap{{"Qunell.NVR", QunellNvrApi::instance()}}));
    EXPECT_EQ(DeviceApiFactory::getHiddenApis(),
              (DeviceApiMap{{"Snapshot", SnapshotApi::instance()},
                            {"SnapshotGroup", SnapshotGroupApi::instance()},
                            {"Movie", MovieApi::instance()},
                            {"MovieGroup", MovieGroupApi::instance()}}));
}

TEST(RegistrySeeds, LooksUpByTheExactId) {
    const std::pair<const char*, IHttpApi*> cases[] = {
        {"Qunell.NVR", QunellNvrApi::instance()},
        {"Movie", MovieApi::instance()},  // hidden: found, never counted
        {"", nullptr},
        {"ExacqWebServer20", nullptr},
        {"qunell.nvr", nullptr},
        {"QUNELL.NVR", nullptr},
        {"Mac.LocalCamera", nullptr},  // the computer's camera type is in neither registry
    };
    for (const auto& [id, api] : cases) {
        EXPECT_EQ(DeviceApiFactory::getApi(id), api) << '"' << id << '"';
        EXPECT_EQ(DeviceApiFactory::getApiByType(id), api) << '"' << id << '"';
    }
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::Movie), 0);
}

TEST(RegistrySeeds, ListTheRecorderAloneInItsCategory) {
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::QunellNvr), 1);
    EXPECT_EQ(DeviceApiFactory::getApiAt(DeviceCategory::QunellNvr, 0), QunellNvrApi::instance());
    EXPECT_EQ(DeviceApiFactory::getApiAt(DeviceCategory::QunellNvr, 1), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::Camera), 0);
    EXPECT_EQ(DeviceApiFactory::getApiAt(DeviceCategory::Camera, 0), nullptr);
}

class ReplacementApi final : public BaseHttpApi {
public:
    int getCategory() const override { return DeviceCategory::QunellNvr; }
    std::string getFriendlyName() const override { return "Replacement"; }
    std::string getDeviceType() const override { return "Test.Replaced"; }
};

// Last: it changes what this program's registry holds.
TEST(RegistrySeeds, AnIdEnteredAgainReplacesItsType) {
    static ReplacementApi first, second;
    DeviceApiFactory::registerApi("Test.Replaced", &first);
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::QunellNvr), 2);
    DeviceApiFactory::registerApi("Test.Replaced", &second);
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Replaced"), &second);
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::QunellNvr), 2);
}

}  // namespace
}  // namespace QNLib
