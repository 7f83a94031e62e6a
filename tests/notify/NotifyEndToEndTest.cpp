// A motion event of the camera simulator's camera through a started recorder to real peers: the
// motion mail to aiosmtpd over verified STARTTLS, the push frame to the gateway stand-in, and the
// camera's closed segment to pyftpdlib, byte for byte.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Recorder/Event.h"
#include "QNLib/Server/APNS/APNSFrame.h"
#include "tests/media/RtspStreamTestSupport.h"
#include "tests/notify/FtpTestSupport.h"
#include "tests/notify/NotifyRecorderFixture.h"
#include "tests/notify/PushGatewayPeer.h"
#include "tests/notify/SmtpPeer.h"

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
// Sixty-four hexadecimal digits, so 32 bytes. subscribeOwner and buildFrame below both get this
// string; the expected frame can match only if they agree.
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

class NotifyEndToEndTest : public QNTest::NotifyRecorderFixture {
protected:
    // The base fixture searches the captured log lines for these two passwords in TearDown, after
    // the recorder's own teardown, so lines logged while stopping are checked too.
    NotifyEndToEndTest() : NotifyRecorderFixture({kMailPassword, kFtpPassword}) {}
};

TEST_F(NotifyEndToEndTest, MotionReachesMailPushAndFtp) {
    QNTest::SmtpPeer smtp({"aiosmtpd", "--cert", cert_.cert.string(), "--key", cert_.key.string()}, kMailUser,
                          kMailPassword);
    QNTest::PushGatewayPeer gateway(cert_, {});
    QNTest::TempDir ftpHome;
    QNTest::FtpPeer ftp(QNTest::pyftpdArgs(ftpHome.path(), kFtpUser, kFtpPassword));
    // Starts with a still picture, so that the motion comes only when the test switches it on,
    // after the accounts, the token and the camera are in place.
    QNTest::SimulatorProcess sim({"--http-port", "0", "--still"});
    ASSERT_TRUE(sim.start());
    ASSERT_GT(smtp.port(), 0);
    ASSERT_GT(gateway.port(), 0);
    ASSERT_GT(ftp.port(), 0);

    // The recorder's own engines, with the test CA trusted and no certificate check relaxed.
    Recorder::RecorderOptions options;
    // Mail and push each have their own trust setting, so both need the test CA. The client file
    // set below joins the certificate and key that the SMTP peer also uses.
    options.mail.caFile = cert_.caCert.string();
    options.push.gateway = "127.0.0.1:" + std::to_string(gateway.port());
    options.push.caFile = cert_.caCert.string();
    options.push.certificateFile = clientPem_.string();
    ASSERT_EQ(startRecorder(options), 0);

    // The helper's own ASSERT only returns from the helper; this wrapper is what ends the test
    // when an account update fails.
    ASSERT_NO_FATAL_FAILURE(QNTest::setNotifyAccounts(*recorder_, {smtp.port(), kMailUser, kMailPassword},
                                                      {ftp.port(), kFtpUser, kFtpPassword}));
    ASSERT_NO_FATAL_FAILURE(subscribeOwner(kToken));
    const int id = addMotionCamera("Yard", sim);
    ASSERT_GT(id, 0);

    QNTest::setSimulatorMotion(sim.httpPort(), true);
    // Mail and frame may arrive in either order, so the wait ends only when both peers have
    // reported one.
    ASSERT_TRUE(runUntil([&] { return smtp.count("MAIL ") > 0 && gateway.count("FRAME ") > 0; },
                         "the motion mail and the push frame"));
    std::vector<Event> events;
    ASSERT_EQ(recorder_->getEvents(id, 0, UINT64_MAX, 100, false, events), 0);
    const Event* motion = nullptr;
    // Without a break the last motion event wins. The pointer refers into events, which must stay
    // unchanged until the payload below is built.
    for (const Event& e : events)
        if (e.type == kEventMotion) motion = &e;
    ASSERT_NE(motion, nullptr);

    // The mail: the event processor's subject and body, the picture as "image.jpg".
    auto received = smtp.nextMail();
    ASSERT_TRUE(received);
    const std::string application = getApplicationInfo()->getParam(AppFriendlyName, false);
    EXPECT_EQ(received->getValue<std::string>("subject"), "Motion Detected: Yard");
    // The account was given no separate sender or recipient, so its user name is expected as both.
    EXPECT_EQ(received->getValue<std::string>("from"), kMailUser);
    EXPECT_EQ(received->getValue<std::string>("to"), kMailUser);
    // Only the start is compared, because the text after "Time: " differs from run to run.
    EXPECT_THAT(
        received->getValue<std::string>("body"),
        StartsWith("Hello,\r\n\r\n" + application + " has detected motion on camera: Yard.\r\nTime: "));
    auto attachments = received->getArray("attachments");
    ASSERT_EQ(attachments->size(), 1u);
    EXPECT_EQ(attachments->getObject(0)->getValue<std::string>("name"), "image.jpg");
    EXPECT_TRUE(attachments->getObject(0)->getValue<bool>("jpeg"));

    // The push frame: the owner's token and the motion's payload.
    std::vector<uint8_t> frame;
    // Built from the recorded event's id and start time, so the bytes can be compared whole. It
    // has to come before the rename: the push text holds the camera's name, and "Gate" would no
    // longer match the frame sent for "Yard".
    ASSERT_EQ(Server::buildFrame(kToken,
                                 Server::makePayload(*recorder_->getPtzCamera(id), kEventMotion, motion->id,
                                                     motion->startTime),
                                 frame),
              Server::FrameError::None);
    const auto frames = gateway.frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].hex, QNTest::hexOf(frame));

    // A rename rebuilds the graph, which closes the segment; the upload thread copies it.
    QNTest::setSimulatorMotion(sim.httpPort(), false);
    // With the motion already off, the rebuilt graph has no moving picture to start a second event
    // from.
    AutoContainer rename = Container::create();
    rename->setParamInt(Id, id);
    rename->setParam(Name, "Gate");
    ASSERT_EQ(recorder_->updateCamera(rename.get()), 0);
    const auto& uploads = *recorder_->getFtpUploadThread();
    Network::FtpHistoryEntry sent;
    ASSERT_TRUE(runUntil(
        [&] {
            // A result below 0 ends the wait as well as 0, the success value, so it is reported
            // with its errorMessage instead of as a time-out. The entry is copied to outlive the
            // loop.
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
    // For camera id 1 the path must contain "/cam__1/day__"; what follows is left open.
    EXPECT_THAT(copies[0].string(), HasSubstr("/cam__" + std::to_string(id) + "/day__"));
    EXPECT_TRUE(QNTest::sameFile(sent.path, copies[0])) << sent.path << " " << copies[0];
}

}  // namespace
