// The mail, FTP and push servers of a started recorder go away while motion events and closed
// segments keep coming: first stopped (nothing listens on their ports), then hanging (a server
// that accepts and never answers), then started again on the same ports. Every job of the outage
// ends with its failure within its time-outs, the camera keeps recording, and once the servers
// are back the next mail and upload arrive and the waiting push frames go out in order.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/media/RtspStreamTestSupport.h"
#include "tests/notify/FtpTestSupport.h"
#include "tests/notify/NotifyRecorderFixture.h"
#include "tests/notify/PushGatewayPeer.h"
#include "tests/notify/SmtpPeer.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;
using testing::HasSubstr;

const std::string kMailUser = "alarm@vistrel.test";
const std::string kMailPassword = "Ol-4Tc8Vn2Jw";
const std::string kFtpUser = "rec";
const std::string kFtpPassword = "Ftp-9Qe3Lm6Ks";
const std::string kToken = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
const char kMailFailure[] = "Could not send the mail: ";

// Short enough to keep the test brief, long enough for a working server under the sanitizers on
// a loaded machine.
constexpr auto kTimeout = 5s;

// How the three servers are during a part of the test.
enum class Servers { Up, Stopped, Hanging };

class NotifyOutageTest : public QNTest::NotifyRecorderFixture {
protected:
    NotifyOutageTest() : NotifyRecorderFixture({kMailPassword, kFtpPassword}) {}

    static std::vector<std::string> onPort(std::vector<std::string> args, int port) {
        if (port != 0) {
            args.push_back("--port");
            args.push_back(std::to_string(port));
        }
        return args;
    }

    // The servers in the given state, on the ports of the first start.
    void setServers(Servers state) {
        smtp_.reset();
        ftp_.reset();
        gateway_.reset();
        if (state == Servers::Stopped) return;
        const bool up = state == Servers::Up;
        smtp_ = std::make_unique<QNTest::SmtpPeer>(
            onPort(up ? std::vector<std::string>{"aiosmtpd", "--cert", cert_.cert.string(), "--key",
                                                 cert_.key.string()}
                      : std::vector<std::string>{"silence"},
                   smtpPort_),
            kMailUser, kMailPassword);
        ftp_ = std::make_unique<QNTest::FtpPeer>(
            onPort(up ? QNTest::pyftpdArgs(ftpHome_.path(), kFtpUser, kFtpPassword)
                      : std::vector<std::string>{"hostile", "silent"},
                   ftpPort_));
        gateway_ = std::make_unique<QNTest::PushGatewayPeer>(
            cert_, onPort(up ? std::vector<std::string>{} : std::vector<std::string>{"--mode", "silent"},
                          pushPort_));
        ASSERT_GT(smtp_->port(), 0);
        ASSERT_GT(ftp_->port(), 0);
        ASSERT_GT(gateway_->port(), 0);
        if (smtpPort_ == 0) {
            smtpPort_ = smtp_->port();
            ftpPort_ = ftp_->port();
            pushPort_ = gateway_->port();
        }
        ASSERT_EQ(smtp_->port(), smtpPort_);
        ASSERT_EQ(ftp_->port(), ftpPort_);
        ASSERT_EQ(gateway_->port(), pushPort_);
    }

    // The entries of the upload history that have ended, oldest first.
    std::vector<Network::FtpHistoryEntry> endedUploads() const {
        std::vector<Network::FtpHistoryEntry> out;
        for (const auto& entry : recorder_->getFtpUploadThread()->getHistory())
            if (entry.result != Network::kFtpSending && entry.result != Network::kFtpWaiting)
                out.insert(out.begin(), entry);
        return out;
    }

    // Renames the camera, which rebuilds its graph: the segment recorded so far closes and is
    // handed to the upload thread, and the new graph, seeing the simulator move, starts a motion
    // event (a mail and a push frame). Waits until the upload and the mail have ended, sent or
    // failed; the upload's entry.
    Network::FtpHistoryEntry event(int camera, const std::string& name, Servers state) {
        const size_t uploads = endedUploads().size();
        const size_t failures = log_.count(kMailFailure);
        const std::string mailLine = "MAIL {\"subject\": \"Motion Detected: " + name + "\"";
        AutoContainer rename = Container::create();
        rename->setParamInt(Id, camera);
        rename->setParam(Name, name);
        EXPECT_EQ(recorder_->updateCamera(rename.get()), 0);
        EXPECT_TRUE(runUntil(
            [&] {
                const bool mailEnded =
                    state == Servers::Up ? smtp_->count(mailLine) > 0 : log_.count(kMailFailure) > failures;
                return mailEnded && endedUploads().size() > uploads;
            },
            name + ": the mail and the upload"));
        const auto ended = endedUploads();
        EXPECT_EQ(ended.size(), uploads + 1) << name;
        Recorder::CameraStatus status;
        EXPECT_EQ(recorder_->getCameraStatus(camera, status), 0);
        EXPECT_EQ(status.videoState, Recorder::CameraState::Done) << name;
        return ended.empty() ? Network::FtpHistoryEntry() : ended.back();
    }

    QNTest::TempDir ftpHome_;
    std::unique_ptr<QNTest::SmtpPeer> smtp_;
    std::unique_ptr<QNTest::FtpPeer> ftp_;
    std::unique_ptr<QNTest::PushGatewayPeer> gateway_;
    int smtpPort_ = 0;
    int ftpPort_ = 0;
    int pushPort_ = 0;
};

TEST_F(NotifyOutageTest, JobsFailWithinTheirTimeoutsAndTheNextOneArrivesAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(setServers(Servers::Up));
    QNTest::SimulatorProcess sim({"--http-port", "0", "--still"});
    ASSERT_TRUE(sim.start());

    Recorder::RecorderOptions options;
    options.mail.caFile = cert_.caCert.string();
    options.mail.connectTimeout = kTimeout;
    options.mail.replyTimeout = kTimeout;
    options.ftpOptions.timeouts = {kTimeout, kTimeout, kTimeout};
    options.push.gateway = "127.0.0.1:" + std::to_string(pushPort_);
    options.push.caFile = cert_.caCert.string();
    options.push.certificateFile = clientPem_.string();
    options.push.connectTimeout = kTimeout;
    options.push.writeTimeout = kTimeout;
    options.push.retryStep = 200ms;
    options.push.retryLimit = 1s;
    ASSERT_EQ(startRecorder(options), 0);

    ASSERT_NO_FATAL_FAILURE(QNTest::setNotifyAccounts(*recorder_, {smtpPort_, kMailUser, kMailPassword},
                                                      {ftpPort_, kFtpUser, kFtpPassword}));
    ASSERT_NO_FATAL_FAILURE(subscribeOwner(kToken));
    const int id = addMotionCamera("Gate", sim);
    ASSERT_GT(id, 0);
    // From here on every new graph sees motion at once; the first graph's event comes first.
    QNTest::setSimulatorMotion(sim.httpPort(), true);
    ASSERT_TRUE(runUntil(
        [&] {
            return smtp_->count("MAIL {\"subject\": \"Motion Detected: Gate\"") == 1 &&
                   gateway_->count("FRAME ") == 1;
        },
        "the first motion's mail and frame"));

    // Everything works: the mail, the frame and the copy arrive.
    Network::FtpHistoryEntry sent = event(id, "Gate1", Servers::Up);
    EXPECT_EQ(sent.result, 0) << sent.errorMessage;
    ASSERT_TRUE(runUntil([&] { return gateway_->count("FRAME ") == 2; }, "the second push frame"));

    struct Outage {
        Servers state;
        std::vector<std::string> names;
        std::string mailError;  // in the mail's failure line
        std::string ftpError;   // the upload's history text
        std::string pushError;  // in a push gateway failure line
    };
    const Outage outages[] = {
        {Servers::Stopped,
         {"Gate2", "Gate3"},
         "Connection refused",
         "FTP Server Error: Cannot connect to",
         "Connection refused"},
        {Servers::Hanging,
         {"Gate4", "Gate5"},
         "The mail server did not answer within 5 s",
         "FTP Server Error: No reply from the server within 5 s",
         "onConnect: Connection timed out"},
    };
    std::vector<std::string> waitingFrames;
    std::vector<Network::FtpHistoryEntry> kept;
    for (const Outage& outage : outages) {
        SCOPED_TRACE(outage.names.front());
        const size_t pushFailures = log_.count(outage.pushError);
        ASSERT_NO_FATAL_FAILURE(setServers(outage.state));
        for (const std::string& name : outage.names) {
            const size_t failures = log_.count(kMailFailure);
            const size_t mailErrors = log_.count(outage.mailError);
            const Network::FtpHistoryEntry failed = event(id, name, outage.state);
            // One mail and one upload per event, each ended by its own failure.
            EXPECT_EQ(log_.count(kMailFailure), failures + 1) << name;
            EXPECT_GT(log_.count(outage.mailError), mailErrors) << name;
            EXPECT_EQ(failed.result, Network::kFtpFailed) << name;
            EXPECT_THAT(failed.errorMessage, HasSubstr(outage.ftpError)) << name;
            kept.push_back(failed);
            waitingFrames.push_back(QNTest::hexOf("Motion Detected: " + name + "\""));
        }
        // The push client fails to connect in the outage's own way, and keeps trying.
        ASSERT_TRUE(runUntil([&] { return log_.count(outage.pushError) > pushFailures + 1; },
                             "push gateway failures: " + outage.pushError));
    }
    // The recorder went on recording: every segment the outage could not copy is on the disk.
    for (const auto& entry : kept) {
        std::error_code ec;
        EXPECT_GT(std::filesystem::file_size(entry.path, ec), 0u) << entry.path;
        EXPECT_FALSE(ec) << entry.path;
    }

    // Back on the same ports: the next mail and upload arrive, and the frames that waited go out
    // before the new one, oldest first.
    ASSERT_NO_FATAL_FAILURE(setServers(Servers::Up));
    sent = event(id, "Gate6", Servers::Up);
    EXPECT_EQ(sent.result, 0) << sent.errorMessage;
    auto received = smtp_->nextMail();
    ASSERT_TRUE(received);
    EXPECT_EQ(received->getValue<std::string>("subject"), "Motion Detected: Gate6");
    EXPECT_TRUE(received->getValue<bool>("tls"));
    EXPECT_EQ(smtp_->count("MAIL "), 1);
    std::vector<std::filesystem::path> copies;
    for (const auto& file : std::filesystem::recursive_directory_iterator(ftpHome_.path()))
        if (file.is_regular_file() && QNTest::sameFile(sent.path, file.path())) copies.push_back(file.path());
    EXPECT_EQ(copies.size(), 1u) << sent.path;

    // The frames written shortly before the gateway went away may go out again (it may have
    // dropped them unread): the waiting frames come after the first two in order, with at most
    // such repeats among them.
    waitingFrames.push_back(QNTest::hexOf("Motion Detected: Gate6\""));
    const std::vector<std::string> before = {QNTest::hexOf("Motion Detected: Gate\""),
                                             QNTest::hexOf("Motion Detected: Gate1\"")};
    const auto arrivedInOrder = [&] {
        size_t next = 0;
        for (const auto& frame : gateway_->frames())
            if (next < waitingFrames.size() && frame.hex.find(waitingFrames[next]) != std::string::npos)
                ++next;
        return next == waitingFrames.size();
    };
    ASSERT_TRUE(runUntil(arrivedInOrder, "the waiting push frames"));
    for (const auto& frame : gateway_->frames()) {
        const bool expected =
            std::any_of(before.begin(), before.end(),
                        [&](const std::string& text) { return frame.hex.find(text) != std::string::npos; }) ||
            std::any_of(waitingFrames.begin(), waitingFrames.end(),
                        [&](const std::string& text) { return frame.hex.find(text) != std::string::npos; });
        EXPECT_TRUE(expected) << frame.hex;
    }
    EXPECT_LE(gateway_->count("FRAME "), before.size() + waitingFrames.size() + before.size());
}

}  // namespace
