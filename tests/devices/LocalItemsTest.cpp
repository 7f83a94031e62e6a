// The local item types (the viewer's snapshots and movies and their groups) and the computer's
// own camera type: their answers and capability lists; the item types are found by id but never
// listed, the camera type is in no registry.
#include "QNLib/Devices/LocalFileApis.h"

#include <gtest/gtest.h>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"

namespace QNLib {
namespace {

struct Entry {
    ParamName code;
    bool readOnly;
};

struct ItemCase {
    const IHttpApi* api;
    std::vector<Entry> entries;
};

TEST(LocalItems, CapabilityListsHoldTheItemsFields) {
    const ItemCase cases[] = {
        {SnapshotApi::instance(), {{Name, false}, {Comment, false}}},
        {SnapshotGroupApi::instance(), {}},
        {MovieApi::instance(),
         {{Name, false}, {Comment, false}, {SavedMoviePath, true}, {StartTime, true}, {EndTime, true}}},
        {MovieGroupApi::instance(), {}},
    };
    for (const ItemCase& c : cases) {
        const std::string id = c.api->getDeviceType();
        const CapabilityList* list = c.api->getCapabilities();
        ASSERT_NE(list, nullptr) << id;
        EXPECT_EQ(list, c.api->getCapabilities()) << id;
        ASSERT_EQ(list->size(), static_cast<int>(c.entries.size())) << id;
        for (const Entry& entry : c.entries) {
            const Capability* capability = nullptr;
            ASSERT_EQ(list->find(entry.code, capability), 0) << id << " " << entry.code;
            EXPECT_EQ(capability->getKind(), Capability::Kind::String) << id << " " << entry.code;
            EXPECT_EQ(capability->isReadOnly(), entry.readOnly) << id << " " << entry.code;
            EXPECT_FALSE(capability->isOptional()) << id << " " << entry.code;
        }
        EXPECT_FALSE(c.api->hasRecordedVideo()) << id;
        for (int request = -1; request <= 400; ++request)
            EXPECT_EQ(c.api->hasRequest(request), request == arRootProbe) << id << " " << request;
    }
}

// A saved movie's container binds its type through the registry, though no listing shows it.
TEST(LocalItems, ItemTypesAreFoundButNotListed) {
    registerDeviceTypes();
    for (const IHttpApi* api : {static_cast<const IHttpApi*>(SnapshotApi::instance()),
                                static_cast<const IHttpApi*>(SnapshotGroupApi::instance()),
                                static_cast<const IHttpApi*>(MovieApi::instance()),
                                static_cast<const IHttpApi*>(MovieGroupApi::instance())}) {
        EXPECT_EQ(DeviceApiFactory::getApi(api->getDeviceType()), api);
        EXPECT_EQ(DeviceApiFactory::getApiCount(api->getCategory()), 0) << api->getDeviceType();
    }
    AutoContainer movie = Container::create();
    movie->setParam(DeviceType, "Movie");
    EXPECT_EQ(lookupDeviceApi(movie->getParam(DeviceType, false)), MovieApi::instance());
}

TEST(LocalItems, LocalCameraTypeStandsAlone) {
    registerDeviceTypes();
    const MacLocalCamApi* camera = MacLocalCamApi::instance();
    EXPECT_EQ(camera, MacLocalCamApi::instance());
    EXPECT_EQ(camera->getCategory(), DeviceCategory::Camera);
    EXPECT_EQ(camera->getFriendlyName(), "Local Camera/iSight");
    EXPECT_EQ(camera->getDeviceType(), "Mac.LocalCamera");
    EXPECT_FALSE(camera->hasRecordedVideo());
    EXPECT_EQ(DeviceApiFactory::getApi("Mac.LocalCamera"), nullptr);
    for (const auto* registry : {&DeviceApiFactory::getApis(), &DeviceApiFactory::getHiddenApis()})
        for (const auto& [id, api] : *registry) EXPECT_NE(api, camera) << id;

    HttpApiRequest live;
    ASSERT_TRUE(camera->getRequest(arGetJpeg, live));
    EXPECT_EQ(live.url, "");
    EXPECT_EQ(live.getMethodName(), "GET");
    EXPECT_EQ(live.mode, RequestMode::One);
    EXPECT_TRUE(live.body.empty());
    EXPECT_TRUE(live.bodyData.empty());
    for (int request = -1; request <= 400; ++request)
        EXPECT_EQ(camera->hasRequest(request), request == arGetJpeg || request == arRootProbe) << request;

    const CapabilityList* list = camera->getCapabilities();
    ASSERT_EQ(list->size(), 2);
    const Capability* name = nullptr;
    ASSERT_EQ(list->find(Name, name), 0);
    EXPECT_EQ(name->getKind(), Capability::Kind::String);
    const Capability* quality = nullptr;
    ASSERT_EQ(list->find(Quality, quality), 0);
    EXPECT_EQ(quality->getKind(), Capability::Kind::StringEnum);
    EXPECT_EQ(quality->getDefaultString(), "60");
    EXPECT_EQ(quality->labels(), (std::vector<std::string>{"Good", "Better", "Best"}));
    EXPECT_EQ(quality->values(), (std::vector<std::string>{"60", "45", "30"}));
}

}  // namespace
}  // namespace QNLib
