// What the tests of the Exacq, FlexWATCH, March, Sanyo, Trendnet, Sony, ABUS, iCanTek and JVC
// types share: the seventeen types by id, a camera bound to one, and the Sony preset replies that
// both the recorder's reader and the viewer's take. The checks of a container after a parser are
// those of tests/devices/VendorATestSupport.h.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "QNLib/Devices/Abus/AbusIpCameras.h"
#include "QNLib/Devices/Exacq/ExacqWebServers.h"
#include "QNLib/Devices/FlexWatch/FlexWatchServers.h"
#include "QNLib/Devices/JVC/JvcIpCamera.h"
#include "QNLib/Devices/March/MarchIpCamera.h"
#include "QNLib/Devices/Sanyo/SanyoIpCamera.h"
#include "QNLib/Devices/Sony/SonyIpCameras.h"
#include "QNLib/Devices/Trendnet/TrendnetIpCameras.h"
#include "QNLib/Devices/iCanTek/iCanTekIpCameras.h"
#include "tests/devices/VendorATestSupport.h"

namespace VendorB {

using namespace QNLib;
using VendorA::Outcome;
using VendorA::ParserCase;

// The seventeen types, in the order of their Parts.
inline const std::vector<std::pair<std::string, IHttpApi*>>& types() {
    static const std::vector<std::pair<std::string, IHttpApi*>> all = {
        {"ExacqWebServer20", ExacqWebServer20::instance()},
        {"ExacqWebServer21", ExacqWebServer21::instance()},
        {"Exacq.WebServer.AM.20", ExacqAmericanDynamics::instance()},
        {"Exacq.WebServer.IQeye.20", ExacqIQeye::instance()},
        {"FlexWatch.NVR", FlexWatchNVR::instance()},
        {"FlexWatch.FW50", FlexWatchFW50::instance()},
        {"March.IpCamera", MarchIpCamera::instance()},
        {"Sanyo.IpCamera", SanyoIpCamera::instance()},
        {"Trendnet.IpCamera", TrendnetIpCamera::instance()},
        {"Trendnet.IpCamera.TV-IP400", TrendnetIpCameraIp400Ptz::instance()},
        {"Sony.IpCamera", SonyIpCamera::instance()},
        {"Sony.IpCamera.PTZ", SonyPTZIpCamera::instance()},
        {"Abus.IpCamera", AbusIpCamera::instance()},
        {"Abus.IpCamera.TVIP20500", AbusTVIP20500IpCamera::instance()},
        {"iCanTek.IpCamera.MPEG4", iCanTekMpeg4IpCamera::instance()},
        {"iCanTek.IpCamera.H264", iCanTekH264IpCamera::instance()},
        {"JVC.IpCamera", JvcIpCamera::instance()},
    };
    return all;
}

inline IHttpApi* typeById(const std::string& id) {
    return VendorA::typeIn(types(), id);
}

// A camera of the type with that id (none for "").
struct Camera : VendorA::BoundCamera {
    explicit Camera(const std::string& type) : BoundCamera(typeById(type)) {}
};

// The bytes of a literal, NULs included.
template <size_t N>
std::string bytes(const char (&literal)[N]) {
    return std::string(literal, N - 1);
}

constexpr const char* kSonyPtz = "Sony.IpCamera.PTZ";

inline std::string sonyReply(const std::string& presets) {
    return "inq=presetposition&PresetName=" + presets + "&PresetMode=1";
}

// Replies to the Sony PTZ type's preset inquiry (20). The recorder reads the body after the
// header; the viewer, which has the body alone, sets PtzCapabilities and IsCamera whatever it
// holds.
inline const std::vector<ParserCase>& sonyCases() {
    static const std::vector<ParserCase> cases = [] {
        using Presets = Outcome::Presets;
        std::vector<ParserCase> c;
        const auto add = [&c](const char* name, std::string body, Presets presets, bool listed = true) {
            Outcome recorder{0, nullptr, nullptr, {{PtzCapabilities, listed ? "120" : nullptr}}, presets};
            Outcome viewer{0, nullptr, nullptr, {{PtzCapabilities, "120"}, {IsCamera, "1"}}, presets};
            c.push_back({name, kSonyPtz, 20, std::move(body), true, recorder, viewer});
        };
        add("TheFixture", "@sony/inquiry-presets.txt", Presets{{1, "Home"}, {2, "Door"}});
        add("ThreeElementsGiveOnePreset", sonyReply("1,Home,2"), Presets{{1, "Home"}});
        add("OneElement", sonyReply("1"), Presets{});
        add("EmptyValueIsNoPart", sonyReply(""), Presets{}, false);
        add("NoPresetPart", "inq=presetposition&PresetMode=1", Presets{}, false);
        add("IdsThatAreNoNumbers", sonyReply("x,Gate,-3,Minus,4294967297,Big,7abc,Yard"),
            Presets{{0, "Gate"}, {-3, "Minus"}, {2147483647, "Big"}, {7, "Yard"}});
        add("EmptyNames", sonyReply("1,,2,"), Presets{{1, ""}, {2, ""}});
        add("RunsOfAmpersands", "&&&PresetName=5,Porch&&&=&PresetName&=x&", Presets{{5, "Porch"}});
        // A repeated Id keeps its one child and takes the later name.
        add("RepeatedIdInOneReply", sonyReply("1,Home,1,Hall"), Presets{{1, "Hall"}});
        add("SpacesAroundTheParts", " PresetName = 3,Side\r\n", Presets{{3, "Side"}});
        add("NulInTheText", bytes("PresetName=1,A\0B,2,C"), Presets{{1, VendorB::bytes("A\0B")}, {2, "C"}});
        // Without a header end the recorder fails, unchanged; the viewer gets a body anyway.
        c.push_back({"NoHeaderEnd", kSonyPtz, 20, "HTTP/1.0 200 OK\r\nPresetName=1,Home", false,
                     Outcome{-1, nullptr, nullptr, {{PtzCapabilities, nullptr}}, Presets{}},
                     Outcome{0, nullptr, nullptr, {{PtzCapabilities, "120"}}, Presets{}}});
        return c;
    }();
    return cases;
}

}  // namespace VendorB
