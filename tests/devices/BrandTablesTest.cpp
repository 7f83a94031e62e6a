// The built-in camera tables and the types the start-up registration makes of them: the brand
// tables, the generic RTSP table, the generic types and the Exacq and Abus template tables.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "QNLib/Container/QNCapability.h"
#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/Dynamic/BrandTables.h"
#include "QNLib/Devices/Dynamic/DynamicIpCamera.h"
#include "QNLib/Devices/RTSP/BuiltInTemplateTables.h"
#include "QNLib/Devices/RTSP/MjpegIpCamera.h"
#include "QNLib/Devices/RTSP/RtspCameraModels.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "tests/support/TestSupport.h"

namespace QNLib {
namespace {

// The codes of a list, in no particular order.
std::set<int> codesOf(const CapabilityList* list) {
    std::set<int> codes;
    for (int i = 0; i < list->size(); ++i) {
        ParamName code{};
        const Capability* capability = nullptr;
        list->getAt(i, code, capability);
        codes.insert(code);
    }
    return codes;
}

HttpApiRequest requestOf(const char* typeId, int id) {
    HttpApiRequest request;
    const IHttpApi* api = DeviceApiFactory::getApi(typeId);
    EXPECT_NE(api, nullptr) << typeId;
    if (api != nullptr) EXPECT_TRUE(api->getRequest(id, request)) << typeId << " " << id;
    return request;
}

class BrandTablesTest : public testing::Test {
protected:
    static void SetUpTestSuite() { registerDeviceTypes(); }
};

TEST_F(BrandTablesTest, DataTablesKeepEveryRowInOrder) {
    const auto types = brandTypeTable();
    ASSERT_EQ(types.size(), 166u);
    EXPECT_STREQ(types.front().key, "7Links | 3677");
    EXPECT_STREQ(types[108].key, "Foscam");
    EXPECT_STREQ(types.back().key, "ZyXEL");
    std::set<std::string> keys;
    for (const auto& row : types) keys.insert(row.key);
    EXPECT_EQ(keys.size(), types.size());

    const auto jpeg = jpegMjpegTable();
    ASSERT_EQ(jpeg.size(), 398u);
    EXPECT_STREQ(jpeg.front().name, "Afreey");
    EXPECT_STREQ(jpeg[1].name, "A-Link | IPC1");
    EXPECT_STREQ(jpeg.back().name, "ZyXEL | IPC2605");

    const auto rtsp = rtspCameraModels();
    ASSERT_EQ(rtsp.size(), 418u);
    EXPECT_STREQ(rtsp.front().name, "360 Vision | Predator H.264");
    EXPECT_STREQ(rtsp.back().name, "ZyXEL | IPC4605 H.264");
    // Rows 88 and 90 (from 1) share a name; every other name is distinct.
    EXPECT_STREQ(rtsp[87].name, "Dericam | H206 H.264");
    EXPECT_STREQ(rtsp[89].name, "Dericam | H206 H.264");
    std::set<std::string> names;
    for (const auto& row : rtsp) names.insert(row.name);
    EXPECT_EQ(names.size(), 417u);
    int withUser = 0;
    int withPassword = 0;
    for (const auto& row : rtsp) {
        withUser += *row.userName != '\0';
        withPassword += *row.password != '\0';
    }
    EXPECT_EQ(withUser, 418 - 395);
    EXPECT_EQ(withPassword, 418 - 397);

    const auto exacq = exacqTemplateTable();
    ASSERT_EQ(exacq.size(), 37u);
    int urlTexts = 0;
    for (const auto& row : exacq) urlTexts += row.isUrlText;
    EXPECT_EQ(urlTexts, 7);
    EXPECT_EQ(abusTemplateTable().size(), 13u);
}

// The counts the data allows: a type-table row makes a type when it has requests, a JPEG/MJPEG
// path makes one type, an RTSP name with a known path one type.
TEST_F(BrandTablesTest, RegistryHoldsOneTypePerFilledRow) {
    int typeRows = 0;
    for (const auto& row : brandTypeTable()) typeRows += row.model != nullptr && !row.model->requests.empty();
    int jpegRows = 0;
    int mjpegRows = 0;
    for (const auto& row : jpegMjpegTable()) {
        jpegRows += *row.jpegPath != '\0';
        mjpegRows += *row.mjpegPath != '\0';
    }
    std::set<std::string> rtspNames;
    for (const auto& row : rtspCameraModels()) {
        if (row.path != nullptr) rtspNames.insert(row.name);
    }
    EXPECT_EQ(typeRows, 25);
    EXPECT_EQ(jpegRows, 6);
    EXPECT_EQ(mjpegRows, 9);
    EXPECT_EQ(rtspNames.size(), 58u);

    int listedTypeRows = 0;
    int jpegTypes = 0;
    int mjpegTypes = 0;
    int rtspTypes = 0;
    int genericTypes = 0;
    for (const auto& [id, api] : DeviceApiFactory::getApis()) {
        if (api->getCategory() != DeviceCategory::Camera) continue;
        if (id.starts_with("JPEG.")) {
            ++jpegTypes;
        } else if (id.starts_with("MJPEG.")) {
            ++mjpegTypes;
        } else if (id.starts_with("RTSP.")) {
            ++rtspTypes;
        } else if (id.starts_with(" ")) {
            ++genericTypes;
        } else {
            ++listedTypeRows;
        }
    }
    EXPECT_EQ(listedTypeRows, typeRows - 1);  // "Foscam" is hidden
    EXPECT_EQ(jpegTypes, jpegRows);
    EXPECT_EQ(mjpegTypes, mjpegRows);
    EXPECT_EQ(rtspTypes, static_cast<int>(rtspNames.size()));
    EXPECT_EQ(genericTypes, 3);
    EXPECT_EQ(DeviceApiFactory::getApiCount(DeviceCategory::Camera),
              typeRows - 1 + jpegRows + mjpegRows + static_cast<int>(rtspNames.size()) + 3);

    // No type for a row the table has no requests or paths for.
    EXPECT_EQ(DeviceApiFactory::getApi("D-Link | DCS-2121"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApi("JPEG.Zmodo | (JPEG)"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApi("RTSP.360 Vision | Predator H.264"), nullptr);
}

TEST_F(BrandTablesTest, FoscamIsFoundByIdButNeverListed) {
    ASSERT_NE(DeviceApiFactory::getApi("Foscam"), nullptr);
    EXPECT_EQ(DeviceApiFactory::getApis().count("Foscam"), 0u);
    const DeviceBrandMap brands = DeviceApiFactory::getBrandsInCategory(DeviceCategory::Camera);
    const auto& foscam = brands.at("Foscam");
    EXPECT_EQ(foscam.count("Foscam"), 0u);
    for (const char* model : {"FI8910", "FI8916", "FI8918", "FI8919 (MJPEG)", "FI9820", "FI8620 (JPEG)"}) {
        EXPECT_EQ(foscam.count(model), 1u) << model;
    }
}

TEST_F(BrandTablesTest, JpegTableRowsMakeOneTypePerPath) {
    struct Case {
        std::string typeId;
        std::string url;
        int mode;
    };
    const Case cases[] = {
        {"JPEG.A-Link | IPC1 (JPEG)", "{15}://{3}:{9}/cgi/jpg/image.cgi", RequestMode::One},
        {"MJPEG.A-Link | IPC1 (MJPEG)", "{15}://{3}:{9}/cgi/jpg/image.cgi", RequestMode::Stream},
        {"JPEG.Afreey | (JPEG)", "{15}://{3}:{9}/imagep/picture.jpg", RequestMode::One},
        {"MJPEG.Escam | QF100 (MJPEG)",
         "{15}://{3}:{9}/livestream.cgi?user={11}&pwd={12}&streamid=0&audio=0&filename=",
         RequestMode::Stream},
        {"JPEG.EyeSight | (JPEG)", "{15}://{3}:{9}/cgi-bin/video_snapshot.cgi?user={11}&pwd={12}",
         RequestMode::One},
    };
    for (const auto& c : cases) {
        const HttpApiRequest request = requestOf(c.typeId.c_str(), arGetJpeg);
        EXPECT_EQ(request.url, c.url) << c.typeId;
        EXPECT_EQ(request.mode, c.mode) << c.typeId;
        EXPECT_EQ(request.method, RequestMethod::Get) << c.typeId;
    }
    EXPECT_EQ(DeviceApiFactory::getApi("MJPEG.Afreey | (MJPEG)"), nullptr);
    const IHttpApi* afreey = DeviceApiFactory::getApi("JPEG.Afreey | (JPEG)");
    ASSERT_NE(afreey, nullptr);
    EXPECT_EQ(afreey->getFriendlyName(), "Afreey | (JPEG)");
    EXPECT_EQ(afreey->getModelName(), "");
    EXPECT_EQ(DeviceApiFactory::getBrandsInCategory(DeviceCategory::Camera).at("Afreey").count("(JPEG)"), 1u);
}

struct PtzCase {
    const char* key;
    int flags;
    std::set<int> requests;  // besides 101 and 31
    std::vector<PtzPreset> presets;
};

TEST_F(BrandTablesTest, PtzRowsCarryTheirRequestsAndPresets) {
    const std::vector<PtzPreset> foscamPresets = {{"31", "1"}, {"33", "2"}, {"35", "3"}, {"37", "4"},
                                                  {"39", "5"}, {"41", "6"}, {"43", "7"}, {"45", "8"}};
    std::vector<PtzPreset> oneToNine;
    for (int i = 1; i <= 9; ++i) oneToNine.emplace_back(std::to_string(i), std::to_string(i));
    std::vector<PtzPreset> hi3510;
    for (int i = 0; i <= 8; ++i) hi3510.emplace_back(std::to_string(i), std::to_string(i + 1));
    const PtzCase cases[] = {
        {"Foscam | FI8910", 65, {200, 201, 202, 203, 210, 222}, foscamPresets},
        {"Foscam", 65, {200, 201, 202, 203, 210, 222}, foscamPresets},
        {"wanscam", 65, {200, 201, 202, 203, 210, 222}, foscamPresets},
        {"Foscam | FI9820", 65, {200, 201, 202, 203, 210, 222}, hi3510},
        {"D-Link | DCS-5010", 88, {200, 201, 202, 203, 204, 205, 206, 207, 222}, oneToNine},
        {"D-Link | DCS-5635", 40, {200, 201, 202, 203, 208, 209}, {}},
        {"IPUX | ICS1330", 8, {200, 201, 202, 203}, {}},
        {"TP-Link | TL-SC4171", 72, {200, 201, 202, 203, 222}, oneToNine},
        {"Vivotek | PZ7100", 40, {200, 201, 202, 203, 208, 209}, {}},
        {"ACTi", 0, {}, {}},
    };
    for (const auto& c : cases) {
        const IHttpApi* api = DeviceApiFactory::getApi(c.key);
        ASSERT_NE(api, nullptr) << c.key;
        EXPECT_EQ(api->getPtzCapabilities(), c.flags) << c.key;
        EXPECT_EQ(api->getPtzPresets(), c.presets) << c.key;
        const auto* camera = dynamic_cast<const DynamicIpCamera*>(api);
        ASSERT_NE(camera, nullptr) << c.key;
        std::set<int> ids;
        for (const auto& [id, request] : *camera->getRequests()) ids.insert(id);
        std::set<int> expected = c.requests;
        expected.insert(arGetJpeg);
        EXPECT_EQ(ids, expected) << c.key;
        for (int id = 0; id < 400; ++id) {
            EXPECT_EQ(api->hasRequest(id), expected.count(id) == 1 || id == arRootProbe)
                << c.key << " " << id;
        }
    }
}

TEST_F(BrandTablesTest, PtzRequestsKeepMethodBodyAndPath) {
    struct Case {
        const char* key;
        int id;
        const char* url;
        const char* body;
        int method;
        int mode;
    };
    const Case cases[] = {
        {"Foscam | FI8910", 222, "{15}://{3}:{9}/decoder_control.cgi?command={1}&user={11}&pwd={12}", "",
         RequestMethod::Get, RequestMode::One},
        {"Foscam | FI8910", arGetJpeg, "{15}://{3}:{9}/videostream.cgi?user={11}&pwd={12}", "",
         RequestMethod::Get, RequestMode::Stream},
        {"D-Link | DCS-5010", 206, "{15}://{3}:{9}/pantiltcontrol.cgi",
         "PanSingleMoveDegree=2&TiltSingleMoveDegree=2&PanTiltSingleMove=6", RequestMethod::Post,
         RequestMode::One},
        {"D-Link | DCS-5010", 222, "{15}://{3}:{9}/pantiltcontrol.cgi", "PanTiltPresetPositionMove={1}",
         RequestMethod::Post, RequestMode::One},
        {"IPUX | ICS1330", 203, "{15}://{3}:{9}/users/ptctl.cgi?move=right", "", RequestMethod::Post,
         RequestMode::One},
        {"D-Link | DCS-5635", 201, "{15}://{3}:{9}/cgi/ptdc.cgi?command=set_relative_pos&posX=0&posY=-10", "",
         RequestMethod::Get, RequestMode::One},
        {"Edimax | PT-31 (MJPEG)", 207, "{15}://{3}:{9}/setup.cgi?language=ie&ptzmove=1,-1", "",
         RequestMethod::Get, RequestMode::One},
        {"Vivotek | PZ6100", 209, "{15}://{3}:{9}/cgi-bin/camctrl.cgi?zoom=wide", "", RequestMethod::Get,
         RequestMode::One},
        {"Linksys | WVC210", 202, "{15}://{3}:{9}/pt/ptctrl.cgi?mv=L,2", "", RequestMethod::Get,
         RequestMode::One},
        {"Bosch", arGetJpeg, "{15}://{3}:{9}/snap.jpg?JpegSize=M&JpegCam=1&JpegBurst=1&JpegDomain=", "",
         RequestMethod::Get, RequestMode::One},
    };
    for (const auto& c : cases) {
        const HttpApiRequest request = requestOf(c.key, c.id);
        EXPECT_EQ(request.url, c.url) << c.key << " " << c.id;
        EXPECT_EQ(request.body, c.body) << c.key << " " << c.id;
        EXPECT_EQ(request.getMethodName(), c.method == RequestMethod::Post ? "POST" : "GET") << c.key;
        EXPECT_EQ(request.mode, c.mode) << c.key << " " << c.id;
        EXPECT_TRUE(request.headers.empty());
    }
}

TEST_F(BrandTablesTest, BrandTableTypesShareTheirShape) {
    const std::set<int> expectedCodes = {Name, Address, Port, Protocol, UserName, Password};
    int checked = 0;
    for (const auto* registry : {&DeviceApiFactory::getApis(), &DeviceApiFactory::getHiddenApis()}) {
        for (const auto& [id, api] : *registry) {
            const auto* camera = dynamic_cast<const DynamicIpCamera*>(api);
            if (camera == nullptr) continue;
            ++checked;
            EXPECT_EQ(codesOf(api->getCapabilities()), expectedCodes) << id;
            EXPECT_EQ(api->getCategory(), DeviceCategory::Camera) << id;
            const bool fromJpegTable = id.starts_with("JPEG.") || id.starts_with("MJPEG.");
            EXPECT_EQ(api->getFriendlyName(), fromJpegTable ? id.substr(id.find('.') + 1) : id);
            EXPECT_EQ(api->getModelName(), fromJpegTable ? "" : id) << id;
            EXPECT_EQ(api->getInfoString(4), "") << id;
            EXPECT_EQ(api->getDefaultPort(), 80) << id;
            EXPECT_FALSE(api->hasRecordedVideo()) << id;
            HttpApiRequest probe;
            ASSERT_TRUE(api->getRequest(arRootProbe, probe)) << id;
            EXPECT_EQ(probe.url, "{15}://{3}:{9}/") << id;
            EXPECT_EQ(probe.mode, RequestMode::One) << id;
        }
    }
    EXPECT_EQ(checked, 25 + 6 + 9);
    // The capability list is built once and stays put.
    const IHttpApi* api = DeviceApiFactory::getApi("Canon");
    EXPECT_EQ(api->getCapabilities(), api->getCapabilities());
    EXPECT_EQ(api->getCapabilities()->size(), 6);
}

TEST_F(BrandTablesTest, RtspTableTypesTakeThePathBehindTheRtspPort) {
    struct Case {
        const char* name;
        const char* url;
        const char* userName;
        const char* password;
    };
    const Case cases[] = {
        {"Dericam | H206 H.264", "rtsp://{3}:{86}/iphone/11?{11}:{12}&", "", ""},
        {"AirLive | H.264", "rtsp://{3}:{86}", "admin", "kestrow"},
        {"Flir | N133 (RTSP)", "rtsp://{3}:{86}", "", ""},
        {"OpenEye | H.264", "rtsp://{3}:{86}/h264", "Admin", "5871"},
        {"Lumenera | H.264", "rtsp://{3}:{86}/", "admin", ""},
        {"Dahua | H.264", "rtsp://{3}:{86}/cam/realmonitor?channel=0&subtype=0", "admin", "zobek"},
        {"Fullview | IP-D-H1834 H.264", "rtsp://{3}:{86}/0/{11}:{12}/main", "", ""},
    };
    const std::set<int> expectedCodes = {Name,     Address,   UserName, Password, TransportProtocol,
                                         PortRTSP, RtspDriver};
    for (const auto& c : cases) {
        const std::string typeId = std::string("RTSP.") + c.name;
        const IHttpApi* api = DeviceApiFactory::getApi(typeId);
        ASSERT_NE(api, nullptr) << typeId;
        EXPECT_EQ(api->getFriendlyName(), c.name);
        EXPECT_EQ(api->getDeviceType(), typeId);
        EXPECT_EQ(api->getCategory(), DeviceCategory::Camera);
        EXPECT_FALSE(api->hasRecordedVideo());
        const HttpApiRequest request = requestOf(typeId.c_str(), arGetJpeg);
        EXPECT_EQ(request.url, c.url) << typeId;
        EXPECT_EQ(request.mode, RequestMode::Rtp);
        EXPECT_EQ(request.method, RequestMethod::Get);
        const CapabilityList* capabilities = api->getCapabilities();
        EXPECT_EQ(codesOf(capabilities), expectedCodes) << typeId;
        const Capability* capability = nullptr;
        ASSERT_EQ(capabilities->find(UserName, capability), 0);
        EXPECT_EQ(capability->getDefaultString(), c.userName) << typeId;
        ASSERT_EQ(capabilities->find(Password, capability), 0);
        EXPECT_EQ(capability->getDefaultString(), c.password) << typeId;
        ASSERT_EQ(capabilities->find(PortRTSP, capability), 0);
        EXPECT_EQ(capability->getKind(), Capability::Kind::Int);
        EXPECT_EQ(capability->getDefaultInt(), 554);
        ASSERT_EQ(capabilities->find(TransportProtocol, capability), 0);
        EXPECT_EQ(capability->getKind(), Capability::Kind::StringEnum);
        EXPECT_EQ(capability->getDefaultString(), "UDP");
        EXPECT_EQ(capability->values(), std::vector<std::string>{"UDP"});
        EXPECT_EQ(capability->labels(), std::vector<std::string>{"UDP"});
    }
}

TEST_F(BrandTablesTest, GenericTypesTakeTheWholeStreamUrl) {
    struct Case {
        const char* typeId;
        const IHttpApi* instance;
        const char* friendlyName;
        int mode;
        std::set<int> codes;
    };
    const Case cases[] = {
        {" IpCamera.rtsp",
         RtspIpCamera::instance(),
         "Generic | RTSP",
         RequestMode::Rtp,
         {Name, Address, UserName, Password, TransportProtocol, StreamUri, PortRTSP, RtspDriver}},
        {" IpCamera.mjpeg",
         MjpegIpCamera::instance(),
         "Generic | MJPEG",
         RequestMode::Stream,
         {Name, Address, UserName, Password, StreamUri}},
        {" IpCamera.jpeg",
         JpegIpCamera::instance(),
         "Generic | JPEG",
         RequestMode::One,
         {Name, Address, UserName, Password, StreamUri}},
    };
    const DeviceBrandMap brands = DeviceApiFactory::getBrandsInCategory(DeviceCategory::Camera);
    const auto& generic = brands.at(" Generic");
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceApiFactory::getApi(c.typeId), c.instance) << c.typeId;
        EXPECT_EQ(c.instance->getDeviceType(), c.typeId);
        EXPECT_EQ(c.instance->getFriendlyName(), c.friendlyName);
        EXPECT_EQ(c.instance->getCategory(), DeviceCategory::Camera);
        const HttpApiRequest request = requestOf(c.typeId, arGetJpeg);
        EXPECT_EQ(request.url, "{41}");
        EXPECT_EQ(request.mode, c.mode) << c.typeId;
        EXPECT_EQ(request.method, RequestMethod::Get);
        // No Port: the camera client sends no root probe to these types.
        EXPECT_EQ(codesOf(c.instance->getCapabilities()), c.codes) << c.typeId;
        const Capability* user = nullptr;
        ASSERT_EQ(c.instance->getCapabilities()->find(UserName, user), 0);
        EXPECT_EQ(user->getDefaultString(), "");
        EXPECT_EQ(generic.at(c.friendlyName), c.instance);
    }
}

TEST_F(BrandTablesTest, ExacqAndAbusTemplatesKeepTheirMethods) {
    const auto exacq = exacqTemplateTable();
    struct Case {
        size_t row;  // from 0
        int id20;
        int id21;
        const char* method;
        const char* body;
    };
    const Case cases[] = {
        {0, 100, -1, "GET", ""},     {2, 106, -1, "POST", "u={11}&p={12}&l=1&s={1}&output=json"},
        {8, 200, -1, "GET", ""},     {20, 223, -1, "GET", ""},
        {21, -1, 1, "GET", ""},      {22, -1, 2, "GET", ""},
        {23, -1, 119, "POST", "\n"}, {24, -1, 120, "POST", "\n"},
        {25, -1, 200, "POST", "\n"}, {36, -1, 222, "POST", "\n"},
    };
    for (const auto& c : cases) {
        const ExacqTemplateRow& row = exacq[c.row];
        EXPECT_EQ(row.webServer20Id, c.id20) << c.row;
        EXPECT_EQ(row.webServer21Id, c.id21) << c.row;
        const HttpApiRequest request = row.toRequest();
        EXPECT_EQ(request.getMethodName(), c.method) << c.row;
        EXPECT_EQ(request.body, c.body) << c.row;
        EXPECT_EQ(request.mode, RequestMode::One);
        EXPECT_TRUE(request.headers.empty());
    }
    EXPECT_STREQ(exacq[25].url, "{15}://{3}:{9}/ptz.web?s={8}&camera={101}&dir=u&key={111}");
    EXPECT_STREQ(exacq[18].url, "{15}://{3}:{9}/ptz.web?s={8};p={116};d={104};i={109};dir=n");

    const auto abus = abusTemplateTable();
    EXPECT_EQ(abus[0].requestId, 0);
    EXPECT_EQ(abus[1].toRequest().mode, RequestMode::One);
    EXPECT_EQ(abus[2].toRequest().mode, RequestMode::Stream);
    EXPECT_EQ(abus[1].requestId, abus[2].requestId);
    EXPECT_STREQ(abus[12].url, "{15}://{3}:{9}/cgi-bin/operator/ptzset?gotoserverpresetname={1}");
    for (const auto& row : abus) EXPECT_EQ(row.toRequest().getMethodName(), "GET");
}

// The README's camera list names exactly the camera types the registration makes.
TEST_F(BrandTablesTest, ReadmeListsTheRegisteredTypes) {
    const std::string readme = QNTest::readText(QNTest::sourceDir() / "README.md");
    const size_t begin = readme.find("### Camera types");
    const size_t end = readme.find("Not supported, for lack of data", begin);
    ASSERT_NE(begin, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    const std::string section = readme.substr(begin, end - begin);
    std::multiset<std::string> listed;
    const std::regex quoted("`([^`]+)`");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), quoted); it != std::sregex_iterator();
         ++it) {
        listed.insert((*it)[1]);
    }
    std::multiset<std::string> registered;
    for (const auto* registry : {&DeviceApiFactory::getApis(), &DeviceApiFactory::getHiddenApis()}) {
        for (const auto& [id, api] : *registry) {
            if (api->getCategory() == DeviceCategory::Camera) registered.insert(api->getFriendlyName());
        }
    }
    EXPECT_EQ(listed, registered);
}

}  // namespace
}  // namespace QNLib
