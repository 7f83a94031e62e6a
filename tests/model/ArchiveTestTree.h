// A saved recorder tree for the archive tests: three levels, named slots, resolutions,
// capabilities, unnamed and run-time codes, fixed UUIDs (so that it always gives the same bytes).
#pragma once

#include <sstream>
#include <string>

#include "QNLib/Container/QNContainerArchive.h"
#include "tests/model/ContainerTestSupport.h"

namespace QNTest {

using namespace QNLib;

inline QNTest::FakeDeviceApi gCameraType("Test.Archive.Camera");

inline void fixUuid(Container* c, const std::string& uuid) {
    c->setParam(UUID, uuid);
    c->setParam(CurrentUUID, uuid);
}

// recorder
//   cameras (children): Id, type, resolutions, an unnamed code, run-time codes; presets below
//   slots: Users (two users), Schedules (one schedule)
// Fixed UUIDs, so that the same tree always gives the same bytes.
inline TreeGuard makeRecorderTree() {
    TreeGuard recorder(Container::create());
    fixUuid(recorder.get(), "00000000-0000-4000-8000-000000000001");
    recorder->setParam(Name, "Front office");
    recorder->setParamInt(Port, 8080);
    recorder->setParam(Comment, "caf\xc3\xa9 \"quoted\" \\ line\nbreak");
    recorder->setParam(OpenedLiveVideoStreamsCount, "3");  // run-time codes are stored too
    CapabilityList caps;
    caps.addNameCapability();
    caps.addPortCapability();
    caps.addFtpUploadCapability();
    caps.addIntRangeCapability(Duration, 1, 3, 2, true);
    recorder->setCapabilities(caps);
    for (int i = 1; i <= 2; ++i) {
        Container* camera = recorder->addNewChild();
        fixUuid(camera, "00000000-0000-4000-8000-00000000010" + std::to_string(i));
        camera->setParamInt(Id, i);
        camera->setParam(Name, "Camera " + std::to_string(i));
        camera->setParam(DeviceType, gCameraType.getDeviceType());
        camera->setParam(static_cast<ParamName>(96), "8554");  // a code without a name
        camera->setParam(Tmp, "");
        camera->addResolutionSize(640, 480);
        camera->addNamedResolution(1280, 720, "720p");
        for (int p = 1; p <= i; ++p) {
            Container* preset = camera->addNewChild();
            fixUuid(preset, "00000000-0000-4000-8000-0000000001" + std::to_string(i) + std::to_string(p));
            preset->setParamInt(Id, p);
            preset->setParam(Name, "Preset " + std::to_string(p));
        }
    }
    Container* users = recorder->obtainNamedChild(ctUsers);
    fixUuid(users, "00000000-0000-4000-8000-000000000200");
    for (const char* name : {"admin", "viewer"}) {
        Container* user = users->addNewChild();
        fixUuid(user, std::string("00000000-0000-4000-8000-0000000002") + (name[0] == 'a' ? "01" : "02"));
        user->setParam(Name, name);
        user->setParamInt(Role, name[0] == 'a' ? 0 : 1);
    }
    Container* schedules = recorder->obtainNamedChild(ctSchedules);
    fixUuid(schedules, "00000000-0000-4000-8000-000000000300");
    Container* always = schedules->addNewChild();
    fixUuid(always, "00000000-0000-4000-8000-000000000301");
    always->setParam(Name, "Always");
    always->setParamInt(Id, 1);
    return recorder;
}

inline std::string saveTree(const AutoContainer& root) {
    std::ostringstream out;
    saveContainerArchive(out, root);
    return out.str();
}

}  // namespace QNTest
