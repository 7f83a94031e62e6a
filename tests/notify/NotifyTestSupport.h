// Small helpers of the notification tests: bytes as hexadecimal text, the camera simulator's
// motion switch, and a recorder's mail and FTP accounts and motion camera.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

inline std::string hexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
inline std::string hexOf(const std::vector<uint8_t>& bytes) {
    return hexOf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// Turns the simulator's moving picture on or off (its --http-port control).
inline void setSimulatorMotion(int httpPort, bool moving) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(httpPort) + "/control/motion?moving=" + (moving ? "1" : "0");
    ASSERT_TRUE(run("/usr/bin/python3 -c \"import urllib.request; urllib.request.urlopen('" + url +
                    "', timeout=10).read()\""));
}

// One account on 127.0.0.1, as the mail and FTP account updates take it.
struct NotifyAccount {
    int port = 0;
    std::string userName;
    std::string password;
};

// The recorder's mail account and FTP account (each Id 1) set through its account updates.
inline void setNotifyAccounts(QNLib::Recorder::Recorder& recorder, const NotifyAccount& mail,
                              const NotifyAccount& ftp) {
    for (const bool isMail : {true, false}) {
        const NotifyAccount& a = isMail ? mail : ftp;
        QNLib::AutoContainer account = QNLib::Container::create();
        account->setParamInt(QNLib::Id, 1);
        account->setParam(QNLib::Address, "127.0.0.1");
        account->setParamInt(QNLib::Port, a.port);
        account->setParam(QNLib::UserName, a.userName);
        account->setParam(QNLib::Password, a.password);
        ASSERT_EQ(
            isMail ? recorder.updateMailAccount(account.get()) : recorder.updateFtpAccount(account.get()), 0);
    }
}

// A Generic RTSP camera of the simulator's H.264 stream whose every motion start sends a mail
// and whose every segment is uploaded: its settings for addCamera.
inline QNLib::AutoContainer motionCamera(const std::string& name, const SimulatorProcess& sim) {
    using namespace QNLib;
    AutoContainer camera = Container::create();
    camera->setParam(DeviceType, RtspIpCamera::kTypeId);
    camera->setParam(Name, name);
    camera->setParam(StreamUri, sim.url("/h264-640"));
    camera->setParam(Address, "127.0.0.1");
    camera->setParamInt(PortRTSP, sim.port());
    camera->setParam(ServerMotionDetection, "1");
    camera->setParam(ServerMotionDetectionThreshold, "1");
    camera->setParamInt(ScheduleMailOnMotion, 1);  // "Always"
    camera->setParamInt(FtpUpload, 3);             // every file
    return camera;
}

}  // namespace QNTest
