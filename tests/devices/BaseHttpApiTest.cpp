// The default answers of the device API base and the identity of the seed types.
#include "QNLib/Devices/BaseHttpApi.h"

#include <gtest/gtest.h>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/LocalFileApis.h"
#include "QNLib/Devices/QunellNvrApi.h"

namespace QNLib {
namespace {

// A type that stores whatever templates and info strings a test gives it.
class TableApi final : public BaseHttpApi {
public:
    TableApi(std::map<int, HttpApiRequest> requests, std::map<int, std::string> infoStrings) {
        requests_ = std::move(requests);
        infoStrings_ = std::move(infoStrings);
    }
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Maker | Model 1"; }
    std::string getDeviceType() const override { return "Maker.Model1"; }
};

// A type that answers requests without a table, as hand-written types may.
class OverridingApi final : public BaseHttpApi {
public:
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Other"; }
    std::string getDeviceType() const override { return "Other"; }
    bool getRequest(int id, HttpApiRequest& out) const override {
        if (id != 7) return false;
        out.url = "seven";
        return true;
    }
};

HttpApiRequest makeRequest(const char* url) {
    return HttpApiRequest(url, "", nullptr, 0, RequestMode::One, RequestMethod::Get);
}

TEST(BaseHttpApi, RootProbeIsAnsweredWithoutATemplate) {
    const TableApi api({}, {});
    HttpApiRequest probe;
    probe.option = 5;
    probe.headers.emplace_back("X", "y");
    ASSERT_TRUE(api.getRequest(arRootProbe, probe));
    EXPECT_EQ(probe.url, "{15}://{3}:{9}/");
    EXPECT_EQ(probe.body, "");
    EXPECT_TRUE(probe.bodyData.empty());
    EXPECT_EQ(probe.mode, RequestMode::One);
    EXPECT_EQ(probe.method, RequestMethod::Get);
    EXPECT_TRUE(probe.headers.empty());  // every field is replaced, not merged
    EXPECT_EQ(probe.option, 0);
    EXPECT_EQ(probe.authChallenge, "");
    EXPECT_TRUE(api.hasRequest(arRootProbe));
}

TEST(BaseHttpApi, StoredTemplatesWinIncludingTheRootProbe) {
    const TableApi api({{arRootProbe, makeRequest("{15}://{3}:{9}/own")}, {arGetJpeg, makeRequest("jpeg")}},
                       {});
    HttpApiRequest out;
    ASSERT_TRUE(api.getRequest(arRootProbe, out));
    EXPECT_EQ(out.url, "{15}://{3}:{9}/own");
    ASSERT_TRUE(api.getRequest(arGetJpeg, out));
    EXPECT_EQ(out.url, "jpeg");

    // A template handed out is a copy.
    out.url = "changed";
    HttpApiRequest again;
    api.getRequest(arGetJpeg, again);
    EXPECT_EQ(again.url, "jpeg");
}

TEST(BaseHttpApi, MissingRequestLeavesTheOutTemplateAlone) {
    const TableApi api({{arGetJpeg, makeRequest("jpeg")}}, {});
    HttpApiRequest out = makeRequest("untouched");
    out.option = 1;
    for (int id : {0, 30, 32, 129, 222}) {
        EXPECT_FALSE(api.getRequest(id, out)) << id;
        EXPECT_FALSE(api.hasRequest(id)) << id;
    }
    EXPECT_EQ(out.url, "untouched");
    EXPECT_EQ(out.option, 1);
}

TEST(BaseHttpApi, HasRequestAsksTheOverriddenGetRequest) {
    const OverridingApi api;
    EXPECT_TRUE(api.hasRequest(7));
    EXPECT_FALSE(api.hasRequest(arRootProbe));  // the override gave up the base's root probe
}

TEST(BaseHttpApi, DefaultAnswers) {
    const TableApi api({}, {{3, "A camera"}, {6, "https://help"}});
    EXPECT_EQ(api.getModelName(), "Maker | Model 1");
    EXPECT_EQ(api.getInfoString(3), "A camera");
    EXPECT_EQ(api.getInfoString(6), "https://help");
    EXPECT_EQ(api.getInfoString(4), "");
    EXPECT_EQ(api.getExtraInfo(), "");
    EXPECT_TRUE(api.supportsDirectAccess());
    EXPECT_TRUE(api.supportsDirectControl());
    EXPECT_EQ(api.getMaxLiveStreams(), -1);
    EXPECT_EQ(api.getResolutions(), nullptr);
    EXPECT_FALSE(api.requiresSession());
    EXPECT_EQ(api.getDefaultPort(), 80);
    EXPECT_EQ(api.getDefaultUserName(), "");
    EXPECT_EQ(api.getDefaultPassword(), "");
    EXPECT_FALSE(api.hasRecordedVideo());
    EXPECT_EQ(api.getNumberOfInputs(), 0);
    EXPECT_FALSE(api.supportsQuality());
    EXPECT_EQ(api.getQualityValue(2), "");
    EXPECT_EQ(api.getPtzCapabilities(), 0);
    EXPECT_EQ(api.getPtzPresetCount(), 0);
    EXPECT_TRUE(api.getPtzPresets().empty());
    EXPECT_TRUE(api.getBonjourPrefixes().empty());
    EXPECT_EQ(api.getReservedValue(), 0);
    EXPECT_EQ(api.createInitVideoParser(), nullptr);
}

TEST(BaseHttpApi, NoInitParserLeavesThePointerAsItWas) {
    const TableApi api({}, {});
    // A pointer that shares an owner: resetting or reassigning it would drop that owner.
    const auto owner = std::make_shared<int>(1);
    std::shared_ptr<Network::Parser::IInitRequestParser> parser(owner, nullptr);
    EXPECT_EQ(api.getInitRequestParser(arInit0, parser), -1);
    EXPECT_EQ(owner.use_count(), 2);
}

TEST(BaseHttpApi, TypesShareOneBaseCapabilityList) {
    const TableApi camera({}, {});
    const CapabilityList* list = camera.getCapabilities();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list, OverridingApi().getCapabilities());

    ASSERT_EQ(list->size(), 4);
    const ParamName codes[] = {Name, Address, Port, Protocol};
    for (int i = 0; i < 4; ++i) {
        ParamName code{};
        const Capability* capability = nullptr;
        ASSERT_EQ(list->getAt(i, code, capability), 0);
        EXPECT_EQ(code, codes[i]) << i;
    }
    const Capability* port = nullptr;
    ASSERT_EQ(list->find(Port, port), 0);
    EXPECT_EQ(port->getKind(), Capability::Kind::Int);
    EXPECT_EQ(port->getDefaultInt(), 80);
    const Capability* protocol = nullptr;
    ASSERT_EQ(list->find(Protocol, protocol), 0);
    EXPECT_EQ(protocol->getKind(), Capability::Kind::StringEnum);
    EXPECT_EQ(protocol->getDefaultString(), "http");
    EXPECT_EQ(protocol->values(), (std::vector<std::string>{"http", "https"}));
}

struct SeedCase {
    IHttpApi* api;
    int category;
    const char* friendlyName;
    const char* deviceType;
};

TEST(SeedTypes, HaveTheirIdentityAndTheBaseAnswers) {
    const SeedCase cases[] = {
        {QunellNvrApi::instance(), 2, "Vistrel", "Qunell.NVR"},
        {SnapshotApi::instance(), 8, "Snapshot", "Snapshot"},
        {SnapshotGroupApi::instance(), 9, "Snapshots", "SnapshotGroup"},
        {MovieApi::instance(), 10, "Movie", "Movie"},
        {MovieGroupApi::instance(), 11, "Movies", "MovieGroup"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.api->getCategory(), c.category) << c.deviceType;
        EXPECT_EQ(c.api->getFriendlyName(), c.friendlyName) << c.deviceType;
        EXPECT_EQ(c.api->getDeviceType(), c.deviceType);
        EXPECT_EQ(c.api->getModelName(), c.friendlyName) << c.deviceType;
    }
    EXPECT_EQ(QunellNvrApi::instance(), QunellNvrApi::instance());
}

TEST(SeedTypes, LocalFileTypesAnswerOnlyTheRootProbe) {
    for (IHttpApi* api :
         {static_cast<IHttpApi*>(SnapshotApi::instance()), static_cast<IHttpApi*>(MovieApi::instance())}) {
        for (int id = -1; id <= 400; ++id) EXPECT_EQ(api->hasRequest(id), id == arRootProbe) << id;
        EXPECT_FALSE(api->hasRecordedVideo());
    }
}

TEST(SeedTypes, TablesListTheTypesInOrder) {
    IHttpApi* const* table = nullptr;
    int count = 0;
    getNvrApis(table, count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(table[0], QunellNvrApi::instance());

    getLocalFileApis(table, count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(table[0], SnapshotApi::instance());
    EXPECT_EQ(table[1], SnapshotGroupApi::instance());
    EXPECT_EQ(table[2], MovieApi::instance());
    EXPECT_EQ(table[3], MovieGroupApi::instance());
}

}  // namespace
}  // namespace QNLib
