// The registry of device types: lookups, listing by category, hidden types, brand grouping and
// the one-time start-up registration. The registry is process-wide, so each test files its own
// types under ids and categories of its own.
#include "QNLib/Devices/DeviceApiFactory.h"

#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/Devices/LocalFileApis.h"
#include "QNLib/Devices/QunellNvrApi.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"

namespace QNLib {
namespace {

// A device type reduced to the three values the tests choose, so that a test can place any name
// and id in any category.
class FakeApi final : public BaseHttpApi {
public:
    FakeApi(int category, std::string friendlyName, std::string deviceType)
        : category_(category), friendlyName_(std::move(friendlyName)), deviceType_(std::move(deviceType)) {}
    int getCategory() const override { return category_; }
    std::string getFriendlyName() const override { return friendlyName_; }
    std::string getDeviceType() const override { return deviceType_; }

private:
    int category_;
    std::string friendlyName_;
    std::string deviceType_;
};

class DeviceApiFactoryTest : public testing::Test {
protected:
    static void SetUpTestSuite() { registerDeviceTypes(); }

    // Types live as long as the registry may point at them: the whole test program.
    static IHttpApi* make(int category, const char* friendlyName, const char* deviceType) {
        // A deque keeps references to its elements valid when it grows at the end. A vector would
        // move them and leave the registry with dangling pointers.
        static std::deque<FakeApi> types;
        return &types.emplace_back(category, friendlyName, deviceType);
    }
    // Uses the type's own id as the registry key and returns the pointer, so tests can compare
    // identity. Hidden types go through make() and registerHiddenApi() instead.
    static IHttpApi* registered(int category, const char* friendlyName, const char* deviceType) {
        IHttpApi* api = make(category, friendlyName, deviceType);
        DeviceApiFactory::registerApi(deviceType, api);
        return api;
    }
};

TEST_F(DeviceApiFactoryTest, LooksUpSeedTypesByExactId) {
    // Results are compared as pointers, so the very instance must come back. The null rows show
    // that case and a trailing blank count: "qunell.nvr" and "Qunell.NVR " both miss.
    const std::pair<const char*, IHttpApi*> cases[] = {
        {"Qunell.NVR", QunellNvrApi::instance()},
        {"Snapshot", SnapshotApi::instance()},
        {"SnapshotGroup", SnapshotGroupApi::instance()},
        {"Movie", MovieApi::instance()},
        {"MovieGroup", MovieGroupApi::instance()},
        {"", nullptr},
        {"qunell.nvr", nullptr},
        {"Qunell.NVR ", nullptr},
        {"ExacqWebServer20", nullptr},
    };
    for (const auto& [id, api] : cases) {
        EXPECT_EQ(DeviceApiFactory::getApi(id), api) << '"' << id << '"';
        EXPECT_EQ(DeviceApiFactory::getApiByType(id), api) << '"' << id << '"';
    }
}

TEST_F(DeviceApiFactoryTest, ListsTheRecorderButNoLocalFileType) {
    // The count of 1 holds in any test order only while no other test files a type under this
    // category.
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::QunellNvr), 1);
    EXPECT_EQ(DeviceApiFactory::getApiAt(DeviceCategory::QunellNvr, 0), QunellNvrApi::instance());
    EXPECT_EQ(DeviceApiFactory::getApiAt(DeviceCategory::QunellNvr, 1), nullptr);
    // Walks the numeric range, so it relies on the local file categories lying between these two
    // values.
    for (int category = DeviceCategory::Snapshot; category <= DeviceCategory::MovieGroup; ++category) {
        EXPECT_EQ(DeviceApiFactory::getApiCount(category), 0) << category;
        EXPECT_EQ(DeviceApiFactory::getApiAt(category, 0), nullptr) << category;
    }
    for (const char* id : {"Snapshot", "SnapshotGroup", "Movie", "MovieGroup"}) {
        EXPECT_EQ(DeviceApiFactory::getHiddenApis().count(id), 1u) << id;
        EXPECT_EQ(DeviceApiFactory::getApis().count(id), 0u) << id;
    }
}

TEST_F(DeviceApiFactoryTest, IndexesACategoryInTypeIdOrder) {
    const int category = 41;
    // Registered as C, A, B, D, yet the index follows the id order: A is 0, C is 1, D is 2. B
    // sorts between A and C but is skipped, being filed under 42, which makes that category taken
    // as well.
    IHttpApi* c = registered(category, "C", "Test.Index.C");
    IHttpApi* a = registered(category, "A", "Test.Index.A");
    registered(category + 1, "Other", "Test.Index.B");  // another category between them
    IHttpApi* d = registered(category, "D", "Test.Index.D");

    ASSERT_EQ(DeviceApiFactory::getApiCount(category), 3);
    EXPECT_EQ(DeviceApiFactory::getApiAt(category, 0), a);
    EXPECT_EQ(DeviceApiFactory::getApiAt(category, 1), c);
    EXPECT_EQ(DeviceApiFactory::getApiAt(category, 2), d);
    EXPECT_EQ(DeviceApiFactory::getApiAt(category, 3), nullptr);
    // An index on either side of the range gives null, so a caller can walk upwards until null.
    EXPECT_EQ(DeviceApiFactory::getApiAt(category, -1), nullptr);
}

TEST_F(DeviceApiFactoryTest, RegisteringAnIdAgainReplacesTheType) {
    const int category = 43;
    IHttpApi* first = registered(category, "First", "Test.Replace");
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Replace"), first);
    IHttpApi* second = registered(category, "Second", "Test.Replace");
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Replace"), second);
    // The second type takes over the entry instead of adding one. The first object stays alive in
    // make()'s deque, so the pointer held above remains valid.
    EXPECT_EQ(DeviceApiFactory::getApiCount(category), 1);
}

TEST_F(DeviceApiFactoryTest, HiddenTypesAreFoundButNeverListed) {
    const int category = 44;
    IHttpApi* hidden = make(category, "Hidden | Cam", "Test.Hidden");
    DeviceApiFactory::registerHiddenApi("Test.Hidden", hidden);
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Hidden"), hidden);
    // These two checks must come before the listed type below, which is filed under the same
    // category and would make both fail.
    EXPECT_EQ(DeviceApiFactory::getApiCount(category), 0);
    EXPECT_TRUE(DeviceApiFactory::getBrandsInCategory(category).empty());

    // The listed registry is asked first.
    IHttpApi* listed = make(category, "Listed", "Test.Both");
    DeviceApiFactory::registerHiddenApi("Test.Both", make(category, "Hidden", "Test.Both"));
    DeviceApiFactory::registerApi("Test.Both", listed);
    EXPECT_EQ(DeviceApiFactory::getApi("Test.Both"), listed);
}

TEST_F(DeviceApiFactoryTest, ServerTypesAreTheRecordersOfBothCategories) {
    // The ids are chosen to fall around "Qunell.NVR", which shows that the two recorder categories
    // are merged into one id order and not listed one after the other. The camera's id falls
    // inside that range too and must be left out.
    IHttpApi* before = registered(DeviceCategory::OtherNvr, "Maker | Server", "Aaa.Server");
    IHttpApi* after = registered(DeviceCategory::OtherNvr, "Maker | Server 2", "Zzz.Server");
    registered(DeviceCategory::Camera, "Camera", "Bbb.Camera");

    // An exact count over the whole registry: a further type in either recorder category, from
    // start-up or from another test, changes it.
    ASSERT_EQ(DeviceApiFactory::getServerApiCount(), 3);
    EXPECT_EQ(DeviceApiFactory::getServerApiAt(0), before);
    EXPECT_EQ(DeviceApiFactory::getServerApiAt(1), QunellNvrApi::instance());
    EXPECT_EQ(DeviceApiFactory::getServerApiAt(2), after);
    EXPECT_EQ(DeviceApiFactory::getServerApiAt(3), nullptr);
}

// The first two fields are what gets registered, the last two the keys it must be found under.
struct BrandCase {
    const char* deviceType;
    const char* friendlyName;
    const char* brand;
    const char* model;
};

TEST_F(DeviceApiFactoryTest, GroupsACategoryByBrandAndModel) {
    const int category = 45;
    // Blanks and tabs around the bar are dropped. A name without a bar serves as both brand and
    // model, and nothing after the bar gives an empty model. The RTSP row keeps its whole trimmed
    // name as the model under " Generic".
    const BrandCase cases[] = {
        {"ACTi", "ACTi", "ACTi", "ACTi"},
        {"AirLive.OD-600HD", "AirLive | OD-600HD", "AirLive", "OD-600HD"},
        {"TP-Link.TL-SC3130", "TP-Link  |\tTL-SC3130 ", "TP-Link", "TL-SC3130"},
        {" IpCamera.rtsp", " RTSP | H.264 camera ", " Generic", "RTSP | H.264 camera"},
        {"Generic.Mjpeg", "Generic | MJPEG", " Generic", "MJPEG"},
        {"Generic.Alone", "Generic", " Generic", " Generic"},
        {"Empty.Model", "Brand|", "Brand", ""},
    };
    std::vector<IHttpApi*> apis;
    // Fills apis in the order of cases, so that apis[i] is the type registered for cases[i] in the
    // last loop.
    for (const auto& c : cases) apis.push_back(registered(category, c.friendlyName, c.deviceType));

    const DeviceBrandMap brands = DeviceApiFactory::getBrandsInCategory(category);
    ASSERT_FALSE(brands.empty());
    // The leading blank sorts before letters, which puts the generic group ahead of the named
    // brands.
    EXPECT_EQ(brands.begin()->first, " Generic");
    // The seven rows must give seven models, three of them under " Generic". The total shows that
    // no two rows fell onto the same key and that nothing extra was listed.
    size_t models = 0;
    for (const auto& [brand, byModel] : brands) models += byModel.size();
    EXPECT_EQ(models, std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto brand = brands.find(cases[i].brand);
        // Asserted, not just expected, because the iterator is dereferenced next.
        ASSERT_NE(brand, brands.end()) << cases[i].deviceType;
        const auto model = brand->second.find(cases[i].model);
        ASSERT_NE(model, brand->second.end()) << cases[i].deviceType;
        EXPECT_EQ(model->second, apis[i]) << cases[i].deviceType;
    }
}

TEST_F(DeviceApiFactoryTest, LaterTypeWithTheSameBrandAndModelWins) {
    const int category = 46;
    // Both names reduce to brand "Foo" and model "Bar" once the blanks are gone, so the two ids
    // compete for one slot. Dup.B comes second both by registration and by id.
    registered(category, "Foo | Bar", "Dup.A");
    IHttpApi* later = registered(category, "Foo|Bar", "Dup.B");
    const DeviceBrandMap brands = DeviceApiFactory::getBrandsInCategory(category);
    ASSERT_EQ(brands.size(), 1u);
    ASSERT_EQ(brands.at("Foo").size(), 1u);
    EXPECT_EQ(brands.at("Foo").at("Bar"), later);
}

// In a debug build the block must die with output matching the text. With NDEBUG defined the macro
// simply runs the block in the test process and expects no death, so category 47 has to stay this
// test's own.
TEST_F(DeviceApiFactoryTest, NameWithTwoBarsBreaksTheTypeTables) {
    // The assertion fires in the child process, so the broken type never reaches this registry.
    EXPECT_DEBUG_DEATH(
        {
            registered(47, "A | B | C", "Test.TwoBars");
            DeviceApiFactory::getBrandsInCategory(47);
        },
        "could not parse camera type name");
}

}  // namespace
}  // namespace QNLib
