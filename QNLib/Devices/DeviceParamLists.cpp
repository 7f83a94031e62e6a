#include "QNLib/Devices/DeviceParamLists.h"

namespace QNLib {

namespace {

// The settings that travel both ways, in the order the lists give them.
std::vector<ParamName> withSettings(std::initializer_list<ParamName> more) {
    std::vector<ParamName> list{Name,
                                Address,
                                Port,
                                PortRTSP,
                                Protocol,
                                UserName,
                                DeviceType,
                                Quality,
                                FramesPerSecond,
                                NeedAudio,
                                Duration,
                                InputChannel,
                                IsRecordingOnAnalyticsEvent,
                                IsRecordingOnSchedule,
                                ServerFaceDetection,
                                ServerMotionDetection,
                                ServerMotionDetectionThreshold,
                                Schedule,
                                ScheduleInEvent,
                                ScheduleMailOnMotion,
                                ScheduleNotifyiPhoneOnMotion,
                                FishEye,
                                ContinuousRecordingFramerateMilliseconds,
                                EventRecordingFramerateMilliseconds,
                                Profile,
                                TransportProtocol,
                                StreamUri,
                                FtpUpload,
                                iPhoneNotificationCooldown,
                                EmailCooldown,
                                RtspDriver};
    list.insert(list.end(), more);
    return list;
}

}  // namespace

// Function-local statics: built on first use, so no other static's initialisation order matters.
const std::vector<ParamName>& deviceParamIds() {
    static const std::vector<ParamName> list =
        withSettings({Id, PtzCapabilities, VideoCodec, UUID, CloudUploadMode});
    return list;
}

const std::vector<ParamName>& deviceInputParamIds() {
    static const std::vector<ParamName> list = withSettings({Password});
    return list;
}

}  // namespace QNLib
