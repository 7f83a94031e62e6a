// The Axis, CNB, Mobotix and Panasonic types: every request template against
// tests/devices/data/vendor_a_expanded.json, what each type answers, lists built once and only
// read, and no registry that holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <set>
#include <thread>

#include <boost/property_tree/json_parser.hpp>

#include "QNLib/Devices/DeviceApiFactory.h"
#include "QNLib/Devices/IInitRequestParser.h"
#include "QNLib/Devices/IInitVideoParser.h"
#include "QNLib/Devices/Registration/DeviceTypeRegistration.h"
#include "QNLib/Network/Client/UrlLoader/ConfiguredLoaderFactory.h"
#include "tests/devices/VendorATestSupport.h"

namespace VendorA {
namespace {

namespace pt = boost::property_tree;

// Works in both directions. Each row of the table is expanded and compared with the type's
// template, and then the ids each type answers are compared with the ids the table listed. A
// template added to a type without a row therefore fails as surely as a row without a template.
TEST(VendorATables, EveryTemplateExpandsAsTheTableSays) {
    pt::ptree table;
    pt::read_json(QNTest::dataFile("devices", "vendor_a_expanded.json").string(), table);
    // Collects the ids seen for each type while the rows are read; the sweep at the end depends on
    // it being complete.
    std::map<std::string, std::set<int>> listed;
    for (const auto& [unused, row] : table.get_child("rows")) {
        const std::string type = row.get<std::string>("type");
        const int id = row.get<int>("id");
        SCOPED_TRACE(type + " " + std::to_string(id));
        IHttpApi* api = typeById(type);
        ASSERT_NE(api, nullptr);
        listed[type].insert(id);

        Camera camera(type);
        // The row decides which container its template is expanded against, starting from a fresh
        // camera of the row's type, so no value carries over from one row to the next.
        Container* target = rowTarget(camera.get(), row);

        HttpApiRequest request;
        ASSERT_TRUE(api->getRequest(id, request));
        EXPECT_EQ(request.getMethodName(), row.get<std::string>("method"));
        EXPECT_EQ(request.method, RequestMethod::Get);  // given, never left to the body
        EXPECT_EQ(request.mode, row.get<int>("mode"));
        EXPECT_EQ(request.option, row.get<int>("passErrors"));
        EXPECT_EQ(request.body, "");
        EXPECT_TRUE(request.bodyData.empty());
        // Compared as ordered pairs, so the order of the headers counts as well. Names are taken
        // as they stand; only the values are templates.
        std::vector<std::pair<std::string, std::string>> headers;
        for (const auto& [name, value] : request.headers)
            headers.emplace_back(name, Container::expandTemplate(target, value));
        std::vector<std::pair<std::string, std::string>> wantedHeaders;
        // Each header is a two-element JSON array. The property tree keeps array elements as
        // children with empty keys, so the name is reached with front() and the value with back().
        for (const auto& [unused2, pair] : row.get_child("headers"))
            wantedHeaders.emplace_back(pair.front().second.data(), pair.back().second.data());
        EXPECT_EQ(headers, wantedHeaders);
        EXPECT_EQ(Container::expandTemplate(target, request.url), row.get<std::string>("url"));
        // The loaders' request: the same URL (nothing in these needs percent-encoding).
        EXPECT_EQ(Network::Client::expandRequestTemplate(request, target).uri, row.get<std::string>("url"));
    }
    // Every template of every type is in the table, and nothing else answers.
    for (const auto& [type, api] : types()) {
        SCOPED_TRACE(type);
        // A type the table leaves out gets an empty set from operator[], and so fails here by
        // name.
        EXPECT_FALSE(listed[type].empty());
        // Starts below zero, so that an invalid id must be refused too.
        for (int id = -1; id <= 1000; ++id) {
            // The root probe is left out of the comparison, so nothing is asserted here about
            // which types answer it.
            if (id == arRootProbe) continue;
            EXPECT_EQ(api->hasRequest(id), listed[type].count(id) == 1) << id;
        }
    }
}

// The part between "[?" and "?]" is optional, which lets one template serve both the single and
// the four-input form. In the simulator test of generation 1 the URL goes out without it; when it
// is present, the +1 turns a stored 0 into camera=1.
TEST(VendorATables, OneRecordServesGeneration1sInitAndPicture) {
    for (IHttpApi* api : {typeById(kGen1), typeById(kGen1x4)}) {
        HttpApiRequest init, picture;
        ASSERT_TRUE(api->getRequest(arInit0, init));
        ASSERT_TRUE(api->getRequest(arGetJpeg, picture));
        EXPECT_EQ(init.url, "{15}://{3}:{9}/axis-cgi/jpg/image.cgi[?34?camera={34+1}?]");
        EXPECT_EQ(picture.url, init.url);
        EXPECT_EQ(picture.mode, RequestMode::One);
    }
    // The stop requests of the Panasonic type are not there; the viewer then sends nothing.
    EXPECT_FALSE(PanasonicNewIpCamera::instance()->hasRequest(arPtzStop));
    EXPECT_FALSE(PanasonicNewIpCamera::instance()->hasRequest(arPtzZoomStop));
    EXPECT_FALSE(CNBIpCamera::instance()->hasRequest(arPtzZoomStop));
}

// Writes the sizes in the set's own order. A type without a list gives "none", which keeps it
// apart from one with an empty list, which gives "". The name after "=" is what a request can
// carry: Panasonic's 640x480=640 goes with resolution=640 in its video URL, Axis's 640x480 with
// the full size.
std::string sizesOfType(const IHttpApi* api) {
    const std::set<Resolution>* sizes = api->getResolutions();
    if (!sizes) return "none";
    std::string out;
    for (const Resolution& r : *sizes)
        out += (out.empty() ? "" : ",") + std::to_string(r.width) + "x" + std::to_string(r.height) + "=" +
               r.name;
    return out;
}

// One row of expected answers. Lists are held as text, in the form the helpers produce, so a
// mismatch prints readably.
struct Answers {
    const char* type;
    const char* friendlyName;
    bool supportsQuality;
    const char* qualities;  // levels -1, 0, 1, 2 and 5, "," between
    // The prefixes in the type's order, "," between; empty when it has none.
    const char* bonjour;
    bool recordedVideo;
    const char* user;
    const char* password;
    const char* sizes;
    // A std::string, unlike the other texts, because the rows put it together from shared parts at
    // run time.
    std::string capabilities;
    // True when getInitRequestParser gives a parser and returns 0; false when it returns -1.
    bool initParser;
    bool videoParser;
};

TEST(VendorATables, EachTypeAnswersAsItsPartSays) {
    // In the list's own order: its leading codes first (Name to Protocol, InputChannel,
    // FramesPerSecond), then the others by code.
    const std::string base =
        "Name String ''; Address String ''; Port Int 80; UserName String '' optional; Password String '' "
        "optional; "
        "Protocol StringEnum 'http' [http=http,https=https]";
    // This and the parts below start with "; ", so they can be appended to base in any
    // combination. The order of appending must still follow the list's order: input, frame rate,
    // quality.
    const std::string axisQuality = "; Quality StringEnum '60' [Good=60,Better=45,Best=30]";
    // The label comes before "=" and the stored value after it: the user's input 1 is stored as 0.
    const std::string input = "; InputChannel StringEnum '0' [1=0,2=1,3=2,4=3]";
    const std::string axisFps = "; FramesPerSecond StringEnum '5' [" + choicesUpTo(30) + "]";
    // One text for both Panasonic types, which share one capability list. Panasonic v1 thus lists
    // Quality although it reports no support for it and has no values.
    const std::string panasonic = base + "; FramesPerSecond StringEnum '5' [" + choicesUpTo(10) + "]" +
                                  "; Quality StringEnum 'Motion' [Good=Motion,Better=Standard,Best=Clarity]";
    const char* axisSizes = "160x120=160x120,320x240=320x240,640x480=640x480";
    const Answers answers[] = {
        {kGen3, "Axis | JPEG (Autodetect Camera Model)", true, "60,60,45,30,30", "AXIS", false, "", "",
         axisSizes, base + axisFps + axisQuality, true, false},
        {kGen3x4, "Axis | JPEG (Autodetect Camera Model)", true, "60,60,45,30,30", "AXIS", false, "", "",
         axisSizes, base + input + axisFps + axisQuality, true, false},
        {kGen2, "Axis | JPEG (Old Models: Version 2)", true, "60,60,45,30,30", "", false, "", "", axisSizes,
         base + axisQuality, true, false},
        {kGen2x4, "Axis | JPEG (Old Models: Version 2)", true, "60,60,45,30,30", "", false, "", "", axisSizes,
         base + input + axisQuality, true, false},
        // Generation 1 lists Quality but has none.
        {kGen1, "Axis | JPEG (Old Models: Version 1)", false, ",,,,", "", false, "", "", axisSizes,
         base + axisQuality, true, false},
        {kGen1x4, "Axis | JPEG (Old Models: Version 1)", false, ",,,,", "", false, "", "", axisSizes,
         base + input + axisQuality, true, false},
        {"CNBIpCamera", "CNB", false, ",,,,", "CNB,XNET", false, "root", "zobek", "none", base, false, false},
        {"MobotixIpCamera", "Mobotix", true, "40,40,55,70,70", "Mobotix", true, "", "",
         "160x120=160x120,320x240=320x240,640x480=640x480,1280x960=1280x960",
         base + "; Quality StringEnum '40' [Good=40,Better=55,Best=70]", false, false},
        // The M24 keeps the quality levels of its base, without quality support or sizes.
        {"MobotixIpCamera.M24", "Mobotix | M24", false, "40,40,55,70,70", "Mobotix", true, "", "", "none",
         base, false, false},
        {kPanasonic, "Panasonic", true, "Motion,Motion,Standard,Clarity,Clarity", "PANASONIC", false, "", "",
         "320x240=320,640x480=640", panasonic, true, false},
        {kPanasonicV1, "Panasonic v1", false, ",,,,", "PANASONIC", false, "", "", "320x240=320,640x480=640",
         panasonic, true, true},
    };
    // Ties the rows to the set of types: a type added to types() without a row here stops the test
    // before any row is compared.
    ASSERT_EQ(std::size(answers), types().size());
    for (const Answers& a : answers) {
        SCOPED_TRACE(a.type);
        IHttpApi* api = typeById(a.type);
        ASSERT_NE(api, nullptr);
        EXPECT_EQ(api->getDeviceType(), a.type);
        EXPECT_EQ(api->getCategory(), DeviceCategory::Camera);
        EXPECT_EQ(api->getFriendlyName(), a.friendlyName);
        EXPECT_EQ(api->getModelName(), a.friendlyName);
        EXPECT_EQ(api->supportsQuality(), a.supportsQuality);
        std::string qualities;
        // Levels outside the range take the nearest end: for Axis, -1 gives 60 like level 0, and 5
        // gives 30 like level 2. The comma depends on the level and not on whether the text is
        // still empty, because a type without values must give ",,,,"; a test for emptiness would
        // drop every comma.
        for (int level : {-1, 0, 1, 2, 5})
            qualities += (level == -1 ? "" : ",") + api->getQualityValue(level);
        EXPECT_EQ(qualities, a.qualities);
        std::string bonjour;
        for (const std::string& prefix : api->getBonjourPrefixes())
            bonjour += (bonjour.empty() ? "" : ",") + prefix;
        EXPECT_EQ(bonjour, a.bonjour);
        EXPECT_EQ(api->hasRecordedVideo(), a.recordedVideo);
        EXPECT_EQ(api->getDefaultUserName(), a.user);
        EXPECT_EQ(api->getDefaultPassword(), a.password);
        EXPECT_EQ(sizesOfType(api), a.sizes);
        EXPECT_EQ(describe(*api->getCapabilities()), a.capabilities);
        // Each call makes a parser of its own.
        std::shared_ptr<Network::Parser::IInitRequestParser> first, second;
        // Asked for the first and the last init id, so that a parser bound to just one step would
        // show.
        EXPECT_EQ(api->getInitRequestParser(arInit0, first), a.initParser ? 0 : -1);
        EXPECT_EQ(api->getInitRequestParser(arInit9, second), a.initParser ? 0 : -1);
        if (a.initParser) {
            EXPECT_TRUE(first && second && first != second);
        }
        EXPECT_EQ(api->createInitVideoParser() != nullptr, a.videoParser);
        // The makers' pages are no address of ours to invent.
        EXPECT_EQ(api->getInfoString(4), "");
        // The type itself claims no PTZ, presets or inputs. In the simulator tests such values are
        // found in the camera's parameters after the init, where they belong to one camera and not
        // to the shared type.
        EXPECT_EQ(api->getPtzCapabilities(), 0);
        EXPECT_EQ(api->getPtzPresetCount(), 0);
        EXPECT_EQ(api->getNumberOfInputs(), 0);
        EXPECT_EQ(api->getDefaultPort(), 80);
        EXPECT_FALSE(api->requiresSession());
    }
    EXPECT_TRUE(isAxisApi(AxisVapix1IpCamera4Channels::instance()));
    EXPECT_FALSE(isAxisApi(MobotixIpCamera::instance()));
    // A null api is a valid question and is answered with false.
    EXPECT_FALSE(isAxisApi(nullptr));
    EXPECT_TRUE(isMobotixApi(MobotixIpCameraM24::instance()));
    EXPECT_FALSE(isMobotixApi(AxisVapix3IpCamera::instance()));
}

// What the first calls of each type's list getters see when threads make them together, in a
// process where no type exists yet; exits 0 when every thread saw the same complete lists.
[[noreturn]] void firstCallsAtOnce() {
    using Instance = IHttpApi* (*)();
    // Holds functions, not pointers to the types: instance() must first be called inside the
    // threads. An array of ready pointers would build every type on this thread and leave nothing
    // to race for.
    const Instance instances[] = {
        [] { return static_cast<IHttpApi*>(AxisVapix3IpCamera::instance()); },
        [] { return static_cast<IHttpApi*>(AxisVapix3IpCamera4Channels::instance()); },
        [] { return static_cast<IHttpApi*>(AxisVapix2IpCamera::instance()); },
        [] { return static_cast<IHttpApi*>(AxisVapix2IpCamera4Channels::instance()); },
        [] { return static_cast<IHttpApi*>(AxisVapix1IpCamera::instance()); },
        [] { return static_cast<IHttpApi*>(AxisVapix1IpCamera4Channels::instance()); },
        [] { return static_cast<IHttpApi*>(CNBIpCamera::instance()); },
        [] { return static_cast<IHttpApi*>(MobotixIpCamera::instance()); },
        [] { return static_cast<IHttpApi*>(MobotixIpCameraM24::instance()); },
        [] { return static_cast<IHttpApi*>(PanasonicNewIpCamera::instance()); },
        [] { return static_cast<IHttpApi*>(PanasonicOldIpCamera::instance()); },
    };
    constexpr size_t kThreads = 8;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed.
    std::vector<std::vector<std::string>> seen(kThreads);
    // Holds every thread back until all eight have arrived; otherwise the first could finish its
    // walk before the last was created.
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread walks the types from another one, so that first calls meet.
            for (size_t i = 0; i < std::size(instances); ++i) {
                // Thread 3 starts at type 3 and wraps around: at i = 8, (8 + 3) % 11 is 0.
                IHttpApi* api = instances[(i + t) % std::size(instances)]();
                std::string sizes = "none";
                if (const std::set<Resolution>* set = api->getResolutions()) {
                    sizes.clear();
                    for (const Resolution& r : *set) sizes += r.name + ",";
                }
                std::string prefixes;
                for (const std::string& prefix : api->getBonjourPrefixes()) prefixes += prefix + ",";
                // Records the contents, not the addresses, so a list read while only partly filled
                // would differ from the others.
                seen[t].push_back(api->getDeviceType() + " " + describe(*api->getCapabilities()) + " " +
                                  sizes + " " + prefixes);
            }
            // Undoes the shifted start, so that all threads' results line up by type. Thread 3
            // recorded 3 to 10 and then 0 to 2; turning the list right by 3 brings 0 to 2 back to
            // the front. Without this, only thread 0 would be in the common order.
            std::rotate(seen[t].rbegin(), seen[t].rbegin() + static_cast<long>(t % std::size(instances)),
                        seen[t].rend());
        });
    }
    // All threads must have finished before their results are compared.
    for (std::thread& t : threads) t.join();
    for (const auto& other : seen)
        if (other != seen.front()) std::_Exit(1);
    // Ends the process at once, without running static destructors or exit handlers, so the exit
    // code speaks for the comparison alone.
    std::_Exit(0);
}

// Two threads read the types at once, the service thread and the viewer's: their lists were
// filled on every call (sizes inserted into a shared set, capabilities under a plain flag). Now
// every getter hands out the one list built with the type, and nothing writes it.
TEST(VendorAFaults, ListsWrittenOnEveryCall) {
    // The first calls themselves, at once, in a process of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(firstCallsAtOnce(), testing::ExitedWithCode(0), "");

    // Keeps both the addresses and the contents. The addresses show whether a getter still hands
    // out the same list, the contents whether that list was changed in place.
    struct Seen {
        const std::set<Resolution>* sizes;
        const CapabilityList* capabilities;
        std::string described;
        size_t sizeCount;
    };
    std::map<std::string, Seen> before;
    // Filled completely on this thread before the readers start; from then on the map is only
    // read.
    for (const auto& [type, api] : types()) {
        const std::set<Resolution>* sizes = api->getResolutions();
        before[type] = {sizes, api->getCapabilities(), describe(*api->getCapabilities()),
                        sizes ? sizes->size() : 0};
    }
    std::vector<std::thread> threads;
    // One counter for each thread, so that counting is not itself a shared write.
    std::vector<int> mismatches(4, 0);
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round)
                for (const auto& [type, api] : types()) {
                    // at() and not operator[]: the latter may insert, which would be a write to a
                    // map four threads are reading.
                    const Seen& seen = before.at(type);
                    const std::set<Resolution>* sizes = api->getResolutions();
                    // The sizes pointer may be null, for CNB and the M24, so the count is compared
                    // only when there is a list. Two prefixes are the most a type has here (CNB
                    // and XNET); a prefix list that grew with each call would soon exceed that.
                    if (sizes != seen.sizes || api->getCapabilities() != seen.capabilities ||
                        (sizes && sizes->size() != seen.sizeCount) || api->getBonjourPrefixes().size() > 2)
                        ++mismatches[t];
                }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, std::vector<int>(4, 0));
    // Describes the lists once more after all the reading. This finds an entry altered in place,
    // which neither the unchanged address nor the unchanged number of sizes would show.
    for (const auto& [type, api] : types()) {
        EXPECT_EQ(describe(*api->getCapabilities()), before[type].described) << type;
    }
    // The lists are the types' own: the ones shared by a generation's two forms are one list.
    EXPECT_EQ(AxisVapix2IpCamera::instance()->getCapabilities(),
              AxisVapix1IpCamera::instance()->getCapabilities());
    // The shared list is compared by address. A change to it for one Panasonic type therefore
    // changes the other as well.
    EXPECT_EQ(PanasonicNewIpCamera::instance()->getCapabilities(),
              PanasonicOldIpCamera::instance()->getCapabilities());
    // The sizes are shared more widely than the capabilities: one set serves generation 3 and
    // generation 1's four-input form alike.
    EXPECT_EQ(AxisVapix3IpCamera::instance()->getResolutions(),
              AxisVapix1IpCamera4Channels::instance()->getResolutions());
}

TEST(VendorATables, NoRegistryHoldsThem) {
    // The registry has to be filled first. The lookups below would return null from an empty one
    // just as well, and would then prove nothing.
    registerDeviceTypes();
    for (const auto& [type, api] : types()) {
        EXPECT_EQ(DeviceApiFactory::getApi(type), nullptr) << type;
        EXPECT_EQ(DeviceApiFactory::getApiByType(type), nullptr) << type;
        EXPECT_EQ(lookupDeviceApi(type), nullptr) << type;
    }
    // Looks from the other side: the lookups by type would miss one of these objects registered
    // under a different id, so every registered api is asked what it is.
    for (const auto& [id, api] : DeviceApiFactory::getApis()) {
        EXPECT_FALSE(isAxisApi(api) || isMobotixApi(api)) << id;
    }
}

}  // namespace
}  // namespace VendorA
