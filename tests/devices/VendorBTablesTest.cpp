// The Exacq, FlexWATCH, March, Sanyo, Trendnet, Sony, ABUS, iCanTek and JVC types: every request
// template against tests/devices/data/vendor_b_expanded.json, what each type answers, no registry
// that holds them, the recorder's reader of the Sony preset list on the fixture table shared with
// the viewer, and the faults mended in them.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/IInitVideoParser.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Devices/Sony/SonyCppParser.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "tests/devices/VendorBTestSupport.h"

namespace VendorB {
namespace {

namespace pt = boost::property_tree;
using Network::Client::expandRequestTemplate;
using VendorA::describe;

TEST(VendorBTables, EveryTemplateExpandsAsTheTableSays) {
    pt::ptree table;
    pt::read_json(QNTest::dataFile("devices", "vendor_b_expanded.json").string(), table);
    std::map<std::string, std::set<int>> listed;
    for (const auto& [unused, row] : table.get_child("rows")) {
        const std::string type = row.get<std::string>("type");
        const int id = row.get<int>("id");
        SCOPED_TRACE(type + " " + std::to_string(id));
        IHttpApi* api = typeById(type);
        ASSERT_NE(api, nullptr);
        listed[type].insert(id);

        Camera camera(type);
        Container* target = VendorA::rowTarget(camera.get(), row);

        HttpApiRequest request;
        ASSERT_TRUE(api->getRequest(id, request));
        EXPECT_EQ(request.getMethodName(), row.get<std::string>("method"));
        EXPECT_EQ(request.mode, row.get<int>("mode"));
        EXPECT_EQ(request.option, 0);
        EXPECT_TRUE(request.bodyData.empty());
        std::vector<std::pair<std::string, std::string>> headers, wantedHeaders;
        for (const auto& [name, value] : request.headers)
            headers.emplace_back(name, Container::expandTemplate(target, value));
        for (const auto& [unused2, pair] : row.get_child("headers"))
            wantedHeaders.emplace_back(pair.front().second.data(), pair.back().second.data());
        EXPECT_EQ(headers, wantedHeaders);
        EXPECT_EQ(Container::expandTemplate(target, request.url), row.get<std::string>("url"));
        EXPECT_EQ(Container::expandTemplate(target, request.body), row.get<std::string>("body"));
        // The loaders' request: the same, but for what the whole-URL pass escapes.
        const HttpServer::Request sent = expandRequestTemplate(request, target);
        EXPECT_EQ(sent.uri, row.get("wire", row.get<std::string>("url")));
        EXPECT_EQ(sent.method, row.get<std::string>("method"));
        EXPECT_EQ(sent.body, row.get<std::string>("body"));
    }
    // Every template of every type is in the table, and nothing else answers.
    for (const auto& [type, api] : types()) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(listed[type].empty());
        for (int id = -1; id <= 1000; ++id) {
            if (id == arRootProbe) continue;
            EXPECT_EQ(api->hasRequest(id), listed[type].count(id) == 1) << id;
        }
    }
}

// The Exacq and ABUS types are built from the built-in tables; the methods come from the bodies.
TEST(VendorBTables, ExacqAndAbusComeFromTheBuiltInTables) {
    HttpApiRequest v20, v21, last20, last21;
    ASSERT_TRUE(ExacqWebServer20::instance()->getRequest(arPtzDown, v20));
    ASSERT_TRUE(ExacqWebServer21::instance()->getRequest(arPtzDown, v21));
    EXPECT_EQ(v20.getMethodName(), "GET");
    EXPECT_EQ(v20.body, "");
    EXPECT_EQ(v21.getMethodName(), "POST");
    EXPECT_EQ(v21.body, "\n");
    EXPECT_EQ(expandRequestTemplate(v21, nullptr).body.size(), 1u);
    ASSERT_TRUE(ExacqWebServer20::instance()->getRequest(223, last20));
    ASSERT_TRUE(ExacqWebServer21::instance()->getRequest(223, last21));
    EXPECT_EQ(last21.url, last20.url);
    EXPECT_EQ(last21.url, "{15}://{3}:{9}/ptz.web?s={8};p={116};d={104};i={109}");
    for (int id : {1, 2}) {
        HttpApiRequest r;
        ASSERT_TRUE(ExacqWebServer21::instance()->getRequest(id, r));
        EXPECT_EQ(r.getMethodName(), "GET") << id;
    }
    EXPECT_FALSE(JvcIpCamera::instance()->hasRequest(arPtzStop));
    EXPECT_FALSE(JvcIpCamera::instance()->hasRequest(arPtzZoomStop));
    EXPECT_FALSE(SonyPTZIpCamera::instance()->hasRequest(arPtzStop));
    EXPECT_FALSE(SonyPTZIpCamera::instance()->hasRequest(arPtzZoomStop));
    EXPECT_FALSE(AbusIpCamera::instance()->hasRequest(arPtzZoomIn));
}

struct Answers {
    const char* type;
    int category;
    const char* friendlyName;
    bool direct;  // supportsDirectAccess and supportsDirectControl
    bool recordedVideo;
    bool supportsQuality;
    const char* qualities;  // levels -3, 0, 1, 2 and 7, "," between
    int port;
    int inputs;
    std::string capabilities;
    bool initParser;
    int ptz;
    int presets;
};

TEST(VendorBTables, EachTypeAnswersAsItsPartSays) {
    const std::string common =
        "Name String ''; Address String ''; Port Int 80; Protocol StringEnum 'http' [http=http,https=https]";
    const std::string full =
        "Name String ''; Address String ''; Port Int 80; UserName String '' optional; Password String '' "
        "optional; Protocol StringEnum 'http' [http=http,https=https]";
    const auto with = [&full](const char* code, const char* chosen, int last) {
        return full + "; " + code + " StringEnum '" + chosen + "' [" + VendorA::choicesUpTo(last) + "]";
    };
    const char* exacqQualities = "4,4,6,8,8";
    const Answers answers[] = {
        {"ExacqWebServer20", 4, "Exacq Web Server 2.0", false, true, true, exacqQualities, 80, 0, common,
         false, 0, 0},
        {"ExacqWebServer21", 4, "Exacq Web Server 2.1", false, true, true, exacqQualities, 80, 0, common,
         false, 0, 0},
        {"Exacq.WebServer.AM.20", 4, "Tyco HDVR", false, true, true, exacqQualities, 80, 0, common, false, 0,
         0},
        {"Exacq.WebServer.IQeye.20", 4, "IQinVision IQsentry VMS", false, true, true, exacqQualities, 80, 0,
         common, false, 0, 0},
        {"FlexWatch.NVR", 1, "FlexWATCH | NVR", true, false, false, ",,,,", 80, 4, common, false, 0, 0},
        {"FlexWatch.FW50", 1, "FlexWATCH | FW50", true, false, false, ",,,,", 80, 2, common, false, 0, 0},
        {"March.IpCamera", 1, "March Networks", true, false, false, ",,,,", 8888, 2,
         with("InputChannel", "1", 2), false, 0, 0},
        {"Sanyo.IpCamera", 1, "Sanyo", true, false, false, ",,,,", 80, 0, with("InputChannel", "1", 4), false,
         0, 0},
        {"Trendnet.IpCamera", 1, "Trendnet", true, false, false, ",,,,", 80, 0, full, false, 0, 0},
        {"Trendnet.IpCamera.TV-IP400", 1, "Trendnet | TV-IP400", true, false, false, ",,,,", 80, 0, full,
         false, 0, 0},
        {"Sony.IpCamera", 1, "Sony", true, false, false, ",,,,", 80, 0, full, false, 0, 0},
        {"Sony.IpCamera.PTZ", 1, "Sony | PTZ", true, false, false, ",,,,", 80, 0, full, true, 0, 0},
        {"Abus.IpCamera", 1, "ABUS", true, false, false, ",,,,", 80, 0, full, false, 0, 0},
        {"Abus.IpCamera.TVIP20500", 1, "ABUS | TVIP20500", true, false, false, ",,,,", 80, 0, full, false, 0,
         0},
        {"iCanTek.IpCamera.MPEG4", 1, "iCanTek", true, false, false, ",,,,", 80, 0, full, false, 0, 0},
        {"iCanTek.IpCamera.H264", 1, "iCanTek H264", true, false, false, ",,,,", 80, 3,
         with("InputChannel", "1", 3), false, 0, 0},
        {"JVC.IpCamera", 1, "JVC", true, false, false, ",,,,", 80, 0, with("FramesPerSecond", "5", 10), false,
         120, 10},
    };
    ASSERT_EQ(std::size(answers), types().size());
    for (const Answers& a : answers) {
        SCOPED_TRACE(a.type);
        IHttpApi* api = typeById(a.type);
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->getDeviceType(), a.type);
        EXPECT_EQ(api->getCategory(), a.category);
        EXPECT_EQ(api->getFriendlyName(), a.friendlyName);
        EXPECT_EQ(api->getModelName(), a.friendlyName);
        EXPECT_EQ(api->supportsDirectAccess(), a.direct);
        EXPECT_EQ(api->supportsDirectControl(), a.direct);
        EXPECT_EQ(api->hasRecordedVideo(), a.recordedVideo);
        EXPECT_EQ(api->supportsQuality(), a.supportsQuality);
        std::string qualities;
        for (int level : {-3, 0, 1, 2, 7})
            qualities += (level == -3 ? "" : ",") + api->getQualityValue(level);
        EXPECT_EQ(qualities, a.qualities);
        EXPECT_EQ(api->getDefaultPort(), a.port);
        EXPECT_EQ(api->getNumberOfInputs(), a.inputs);
        EXPECT_EQ(describe(*api->getCapabilities()), a.capabilities);
        EXPECT_EQ(api->getCapabilities(), api->getCapabilities());  // one list, built once
        std::shared_ptr<Network::Parser::IInitRequestParser> first, second;
        EXPECT_EQ(api->getInitRequestParser(arInit0, first), a.initParser ? 0 : -1);
        EXPECT_EQ(api->getInitRequestParser(arOInit0, second), a.initParser ? 0 : -1);
        if (a.initParser) {
            EXPECT_TRUE(first && second && first != second);
        }
        EXPECT_EQ(api->createInitVideoParser(), nullptr);
        EXPECT_EQ(api->getPtzCapabilities(), a.ptz);
        EXPECT_EQ(api->getPtzPresetCount(), a.presets);
        EXPECT_TRUE(api->getPtzPresets().empty());
        EXPECT_EQ(api->getInfoString(4), "");
        EXPECT_TRUE(api->getBonjourPrefixes().empty());
        EXPECT_EQ(api->getResolutions(), nullptr);
    }
}

TEST(VendorBTables, NoRegistryHoldsThemAndTheChecksGoByIdentity) {
    registerDeviceTypes();
    for (const auto& [type, api] : types()) {
        EXPECT_EQ(DeviceApiFactory::getApi(type), nullptr) << type;
        EXPECT_EQ(DeviceApiFactory::getApiByType(type), nullptr) << type;
        EXPECT_EQ(lookupDeviceApi(type), nullptr) << type;
    }
    std::set<const IHttpApi*> ours;
    for (const auto& [type, api] : types()) ours.insert(api);
    for (const auto& [id, api] : DeviceApiFactory::getApis()) EXPECT_EQ(ours.count(api), 0u) << id;
    struct Check {
        const char* name;
        bool (*check)(const IHttpApi*);
        std::set<std::string> yes;
    };
    const Check checks[] = {
        {"isExacqWebServer", isExacqWebServer, {"ExacqWebServer20", "ExacqWebServer21"}},
        {"isSonyApi", isSonyApi, {"Sony.IpCamera", "Sony.IpCamera.PTZ"}},
        {"isAbusApi", isAbusApi, {"Abus.IpCamera", "Abus.IpCamera.TVIP20500"}},
        {"isICanTekApi", isICanTekApi, {"iCanTek.IpCamera.MPEG4", "iCanTek.IpCamera.H264"}},
    };
    for (const Check& check : checks) {
        SCOPED_TRACE(check.name);
        EXPECT_FALSE(check.check(nullptr));
        for (const auto& [type, api] : types())
            EXPECT_EQ(check.check(api), check.yes.count(type) == 1) << type;
    }
}

class SonyRecorderCases : public testing::TestWithParam<ParserCase> {};

TEST_P(SonyRecorderCases, ReadAsThePartSays) {
    const ParserCase& c = GetParam();
    Camera camera(c.type);
    const std::string body = VendorA::replyText(c.reply);
    const std::string reply = c.head ? VendorA::withHead(body) : body;
    std::shared_ptr<Network::Parser::IInitRequestParser> parser;
    ASSERT_EQ(camera->getApi()->getInitRequestParser(c.request, parser), 0);
    std::string error;
    const int result =
        parser->parseReply(c.request, reply.data(), reply.data() + reply.size(), camera.get(), error);
    VendorA::expectOutcome(c.recorder, result, error, c.type, camera.get());
}

INSTANTIATE_TEST_SUITE_P(Sony, SonyRecorderCases, testing::ValuesIn(sonyCases()), VendorA::caseName);

TEST(VendorBHostile, SonyPresetListsOfAnySize) {
    std::string many = "PresetName=";
    for (int n = 0; n < 100000; ++n) many += std::to_string(n % 500) + ",P" + std::to_string(n) + ",";
    for (const std::string& body : {many, bytes("PresetName=\0\0&\0=\0"), std::string(5000, '&')}) {
        Camera camera(kSonyPtz);
        const std::string reply = VendorA::withHead(body);
        std::string error;
        Devices::SonyPtzInitRequestParser parser;
        EXPECT_EQ(parser.parseReply(20, reply.data(), reply.data() + reply.size(), camera.get(), error), 0);
        EXPECT_LE(camera->getChildrenCount(), 500);
    }
    Devices::SonyPtzInitRequestParser parser;
    std::string error;
    EXPECT_EQ(parser.parseReply(20, nullptr, nullptr, nullptr, error), -1);
}

// A second preset list appended every preset again: ids repeated and the viewer listed each twice.
// A known Id now keeps its child and takes the new name; only new Ids are appended.
TEST(VendorBFaults, SonyPresetsAddedTwice) {
    Camera camera(kSonyPtz);
    Devices::SonyPtzInitRequestParser parser;
    std::string error;
    for (const std::string& presets : {"1,Home,2,Door", "2,Back door,3,Gate"}) {
        const std::string reply = VendorA::withHead(sonyReply(presets));
        ASSERT_EQ(parser.parseReply(20, reply.data(), reply.data() + reply.size(), camera.get(), error), 0);
    }
    EXPECT_EQ(VendorA::presetsOf(camera.get()),
              (Outcome::Presets{{1, "Home"}, {2, "Back door"}, {3, "Gate"}}));
}

// The login form took the user name and password raw: "&", "=", "+" or "%" in them cut or changed
// the form's values. They now go in percent-encoded as data, as in URLs.
TEST(VendorBFaults, ExacqLoginWithRawCredentials) {
    HttpApiRequest login;
    ASSERT_TRUE(ExacqWebServer21::instance()->getRequest(106, login));
    AutoContainer server = Container::create();
    server->setParam(Protocol, "http");
    server->setParam(Address, "10.0.0.9");
    server->setParamInt(Port, 80);
    server->setParamInt(Id, 1);
    server->setParam(UserName, "ann&co=1");
    server->setParam(Password, "p&ss=50%+x");
    const HttpServer::Request sent = expandRequestTemplate(login, server.get());
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.body, "u=ann%26co%3D1&p=p%26ss%3D50%25%2Bx&l=1&s=1&output=json");
    // The loader still authenticates with the credentials as they are.
    EXPECT_EQ(sent.credentials.user, "ann&co=1");
    EXPECT_EQ(sent.credentials.passw, "p&ss=50%+x");
}

}  // namespace
}  // namespace VendorB
