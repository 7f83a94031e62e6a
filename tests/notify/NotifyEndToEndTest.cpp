// A motion event of the camera simulator's camera through a started recorder to real peers: the
// motion mail to aiosmtpd over verified STARTTLS, the push frame to the gateway stand-in, and the
// camera's closed segment to pyftpdlib, byte for byte.
#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Server/APNS/APNSFrame.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/notify/FtpTestSupport.h"
#include "tests/notify/PushGatewayPeer.h"
#include "tests/notify/SmtpPeer.h"
#include "tests/recorder/RecorderGraphFixture.h"
#include "tests/support/LoopDriver.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;
using QNLib::Recorder::kEventMotion;
using testing::HasSubstr;
using testing::StartsWith;

const std::string kMailUser = "alarm@vistrel.test";
const std::string kMailPassword = "Ml-8Kd3Wq5Zr";
const std::string kFtpUser = "rec";
const std::string kFtpPassword = "Ftp-5Tn1Yb7Hx";
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string hexOf(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

class NotifyEndToEndTest : public QNTest::RecorderGraphFixture {
protected:
    void TearDown() override {
        RecorderGraphFixture::TearDown();
        for (const auto& line : log_.lines())
            for (const std::string& secret : {kMailPassword, kFtpPassword})
                EXPECT_THAT(line, testing::Not(HasSubstr(secret)));
    }
    testing::AssertionResult runUntil(const std::function<bool()>& done, const std::string& what) {
        return QNTest::runUntil(*loop_, done, 180s, what);
    }
    static void setMotion(int httpPort, bool moving) {
        const std::string url =
            "http://127.0.0.1:" + std::to_string(httpPort) + "/control/motion?moving=" + (moving ? "1" : "0");
        ASSERT_TRUE(QNTest::run("/usr/bin/python3 -c \"import urllib.request; urllib.request.urlopen('" +
                                url + "', timeout=10).read()\""));
    }
    QNTest::LogCapture log_;
};

TEST_F(NotifyEndToEndTest, MotionReachesMailPushAndFtp) {
    std::filesystem::create_directories(dir_.path() / "certs");
    const QNTest::TestCertificate cert = QNTest::makeCertificate(dir_.path() / "certs", true);
    const auto clientPem = dir_.path() / "certs" / "client.pem";
    std::ofstream(clientPem) << QNTest::readText(cert.cert) << QNTest::readText(cert.key);

    QNTest::SmtpPeer smtp({"aiosmtpd", "--cert", cert.cert.string(), "--key", cert.key.string()}, kMailUser,
                          kMailPassword);
    QNTest::PushGatewayPeer gateway(cert, {});
    QNTest::TempDir ftpHome;
    QNTest::FtpPeer ftp(QNTest::pyftpdArgs(ftpHome.path(), kFtpUser, kFtpPassword));
    QNTest::SimulatorProcess sim({"--http-port", "0", "--still"});
    ASSERT_TRUE(sim.start());
    ASSERT_GT(smtp.port(), 0);
    ASSERT_GT(gateway.port(), 0);
    ASSERT_GT(ftp.port(), 0);

    // The recorder's own engines, with the test CA trusted and no certificate check relaxed.
    Recorder::RecorderOptions options;
    options.mail.caFile = cert.caCert.string();
    options.push.gateway = "127.0.0.1:" + std::to_string(gateway.port());
    options.push.caFile = cert.caCert.string();
    options.push.certificateFile = clientPem.string();
    ASSERT_EQ(startRecorder(options), 0);

    AutoContainer mail = Container::create();
    mail->setParamInt(Id, 1);
    mail->setParam(Address, "127.0.0.1");
    mail->setParamInt(Port, smtp.port());
    mail->setParam(UserName, kMailUser);
    mail->setParam(Password, kMailPassword);
    ASSERT_EQ(recorder_->updateMailAccount(mail.get()), 0);
    AutoContainer account = Container::create();
    account->setParamInt(Id, 1);
    account->setParam(Address, "127.0.0.1");
    account->setParamInt(Port, ftp.port());
    account->setParam(UserName, kFtpUser);
    account->setParam(Password, kFtpPassword);
    ASSERT_EQ(recorder_->updateFtpAccount(account.get()), 0);

    AutoContainer user = Container::create();
    user->setParam(Name, "owner");
    user->setParam(Password, "Own-3Gx6");
    user->setParamInt(Role, 0);
    ASSERT_EQ(recorder_->addUser(user.get()), 0);
    ASSERT_TRUE(recorder_->getApnsManager());
    ASSERT_EQ(recorder_->getApnsManager()->setDeviceToken(user->getParamInt(Id, false), kToken), 0);

    AutoContainer given = Container::create();
    given->setParam(DeviceType, RtspIpCamera::kTypeId);
    given->setParam(Name, "Yard");
    given->setParam(StreamUri, sim.url("/h264-640"));
    given->setParam(Address, "127.0.0.1");
    given->setParamInt(PortRTSP, sim.port());
    given->setParam(ServerMotionDetection, "1");
    given->setParam(ServerMotionDetectionThreshold, "1");
    given->setParamInt(ScheduleMailOnMotion, 1);  // "Always"
    given->setParamInt(FtpUpload, 3);             // every file
    std::string message;
    ASSERT_EQ(recorder_->addCamera(given.get(), message), 0) << message;
    const int id = given->getParamInt(Id, false);
    ASSERT_TRUE(runUntil(
        [&] {
            Recorder::CameraStatus status;
            return recorder_->getCameraStatus(id, status) == 0 &&
                   status.videoState == Recorder::CameraState::Done;
        },
        "video from the simulator"));

    setMotion(sim.httpPort(), true);
    ASSERT_TRUE(runUntil([&] { return smtp.count("MAIL ") > 0 && gateway.count("FRAME ") > 0; },
                         "the motion mail and the push frame"));
    std::vector<Event> events;
    ASSERT_EQ(recorder_->getEvents(id, 0, UINT64_MAX, 100, false, events), 0);
    const Event* motion = nullptr;
    for (const Event& e : events)
        if (e.type == kEventMotion) motion = &e;
    ASSERT_NE(motion, nullptr);

    // The mail: the event processor's subject and body, the picture as "image.jpg".
    auto received = smtp.nextMail();
    ASSERT_TRUE(received);
    const std::string application = getApplicationInfo()->getParam(AppFriendlyName, false);
    EXPECT_EQ(received->getValue<std::string>("subject"), "Motion Detected: Yard");
    EXPECT_EQ(received->getValue<std::string>("from"), kMailUser);
    EXPECT_EQ(received->getValue<std::string>("to"), kMailUser);
    EXPECT_THAT(
        received->getValue<std::string>("body"),
        StartsWith("Hello,\r\n\r\n" + application + " has detected motion on camera: Yard.\r\nTime: "));
    auto attachments = received->getArray("attachments");
    ASSERT_EQ(attachments->size(), 1u);
    EXPECT_EQ(attachments->getObject(0)->getValue<std::string>("name"), "image.jpg");
    EXPECT_TRUE(attachments->getObject(0)->getValue<bool>("jpeg"));

    // The push frame: the owner's token and the motion's payload.
    std::vector<uint8_t> frame;
    ASSERT_EQ(Server::buildFrame(kToken,
                                 Server::makePayload(*recorder_->getPtzCamera(id), kEventMotion, motion->id,
                                                     motion->startTime),
                                 frame),
              Server::FrameError::None);
    const auto frames = gateway.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].hex, hexOf(frame));

    // A rename rebuilds the graph, which closes the segment; the upload thread copies it.
    setMotion(sim.httpPort(), false);
    AutoContainer rename = Container::create();
    rename->setParamInt(Id, id);
    rename->setParam(Name, "Gate");
    ASSERT_EQ(recorder_->updateCamera(rename.get()), 0);
    const auto& uploads = *recorder_->getFtpUploadThread();
    Network::FtpHistoryEntry sent;
    ASSERT_TRUE(runUntil(
        [&] {
            for (const auto& entry : uploads.getHistory())
                if (entry.result <= 0) {
                    sent = entry;
                    return true;
                }
            return false;
        },
        "the first upload's end"));
    ASSERT_EQ(sent.result, 0) << sent.errorMessage;
    std::vector<std::filesystem::path> copies;
    for (const auto& file : std::filesystem::recursive_directory_iterator(ftpHome.path()))
        if (file.is_regular_file()) copies.push_back(file.path());
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_THAT(copies[0].string(), HasSubstr("/cam__" + std::to_string(id) + "/day__"));
    EXPECT_TRUE(QNTest::sameFile(sent.path, copies[0])) << sent.path << " " << copies[0];
}

}  // namespace
