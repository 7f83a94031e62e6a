// The mail sending thread against real SMTP peers: aiosmtpd (STARTTLS with certificates made here,
// AUTH LOGIN checked) parses every stored mail with Python's email package; raw peers misbehave.
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <thread>

#include <Poco/Base64Encoder.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Network/Mail/MailJob.h"
#include "QNLib/Network/Mail/MailSendingThread.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/notify/SmtpPeer.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using QNLib::Network::MailJob;
using QNLib::Network::MailSendingThread;
using QNLib::Network::MailSettings;
using testing::HasSubstr;

const std::string kUser = "alarm@vistrel.test";
const std::string kPassword = "Pw-9f3Kq2xLm7";  // must never show in a log line or an error text

std::string base64(const std::string& text) {
    std::ostringstream out;
    Poco::Base64Encoder encoder(out);
    encoder.rdbuf()->setLineLength(0);
    encoder << text;
    encoder.close();
    return out.str();
}

class SmtpPeer : public QNTest::SmtpPeer {
public:
    explicit SmtpPeer(const std::vector<std::string>& args) : QNTest::SmtpPeer(args, kUser, kPassword) {}
};

// Every finished job, with the thread it was delivered on.
class Results : public MailSendingThread::ICallback {
public:
    void onMailSent(const MailJob& job) override {
        jobs.push_back(job);
        jobs.back().callback.reset();  // the job's callback is this object
        threads.push_back(std::this_thread::get_id());
    }
    std::vector<MailJob> jobs;
    std::vector<std::thread::id> threads;
};

class MailThreadTest : public testing::Test {
protected:
    MailThreadTest() : work_(boost::asio::make_work_guard(*io_)) {}

    ~MailThreadTest() override {
        for (auto& thread : threads_) thread->stop();
        work_.reset();
        io_->poll();
        // No password in any line the code logged, as given or as AUTH LOGIN sends it.
        for (const auto& line : log_.lines()) {
            EXPECT_THAT(line, testing::Not(HasSubstr(kPassword)));
            EXPECT_THAT(line, testing::Not(HasSubstr(base64(kPassword))));
        }
    }

    MailSettings settings() {
        MailSettings s;
        s.connectTimeout = 10s;
        s.replyTimeout = 20s;
        s.caFile = certificate().caCert.string();
        return s;
    }

    std::shared_ptr<MailSendingThread> thread(const MailSettings& s) {
        threads_.push_back(MailSendingThread::create(io_, s));
        return threads_.back();
    }

    const QNTest::TestCertificate& certificate() {
        if (cert_.cert.empty()) cert_ = QNTest::makeCertificate(dir_.path(), true);
        return cert_;
    }

    // A certificate from the test CA for another host than 127.0.0.1 and localhost.
    QNTest::TestCertificate otherHostCertificate() {
        const auto& ca = certificate();
        const auto folder = dir_.path() / "other";
        std::filesystem::create_directories(folder);
        QNTest::TestCertificate out{folder / "cert.pem", folder / "key.pem", ca.caCert};
        std::ofstream(folder / "ext.cnf") << "subjectAltName=DNS:mail.other.test\n";
        EXPECT_EQ(QNTest::runCommand({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                      out.key.string(), "-out", (folder / "req.csr").string(), "-subj",
                                      "/CN=mail.other.test"}),
                  0);
        EXPECT_EQ(QNTest::runCommand(
                      {"/usr/bin/openssl", "x509", "-req", "-in", (folder / "req.csr").string(), "-CA",
                       ca.caCert.string(), "-CAkey", (dir_.path() / "ca-key.pem").string(), "-CAcreateserial",
                       "-out", out.cert.string(), "-days", "2", "-extfile", (folder / "ext.cnf").string()}),
                  0);
        return out;
    }

    QNTest::TestCertificate selfSignedCertificate() {
        const auto folder = dir_.path() / "self";
        std::filesystem::create_directories(folder);
        return QNTest::makeCertificate(folder, false);
    }

    MailJob job(int port, uint64_t userData = 7) {
        MailJob j;
        j.server = "127.0.0.1";
        j.port = port;
        j.userName = kUser;
        j.password = kPassword;
        j.subject = "Motion Detected: Front door";
        j.body = "Hello,\r\n\r\nVistrel has detected motion on camera: Front door.\r\nTime: now\r\n";
        j.callback = results_;
        j.userData = userData;
        return j;
    }

    // Runs the loop until count results came.
    testing::AssertionResult waitResults(size_t count, std::chrono::milliseconds timeout = 120s) {
        return QNTest::runUntil(
            *io_, [&] { return results_->jobs.size() >= count; }, timeout, "the mail results");
    }

    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::shared_ptr<Results> results_ = std::make_shared<Results>();
    QNTest::TempDir dir_;
    QNTest::LogCapture log_;

private:
    QNTest::TestCertificate cert_;
    std::vector<std::shared_ptr<MailSendingThread>> threads_;
};

QNLib::AutoVideoSample rgbPicture() {
    std::vector<uint8_t> pixels(64 * 48 * 3);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    return QNLib::VideoSample::create(QNLib::stRGB24, 64, 48, std::move(pixels));
}

std::string text(const Poco::JSON::Object::Ptr& mail, const std::string& key) {
    return mail->getValue<std::string>(key);
}

std::vector<std::string> headerNames(const Poco::JSON::Object::Ptr& mail) {
    std::vector<std::string> out;
    for (const auto& name : *mail->getArray("headers")) out.push_back(name.convert<std::string>());
    return out;
}

// Three mails back to back over verified STARTTLS: each arrives as sent (its text to the last
// blank), its picture as a JPEG "image.jpg" when it has one that can be one, and no field adds a
// header.
TEST_F(MailThreadTest, SendsOverVerifiedStartTls) {
    const auto& cert = certificate();
    SmtpPeer peer({"aiosmtpd", "--cert", cert.cert.string(), "--key", cert.key.string()});
    auto mail = thread(settings());

    MailJob rgb = job(peer.port(), 1);
    rgb.subject = "Motion Detected: Gate\r\nBcc: evil@example.test";
    rgb.picture = rgbPicture();
    MailJob jpeg = job(peer.port(), 2);
    jpeg.subject =
        "Motion Detected: Einfahrt S\xc3\xbc"
        "d";
    jpeg.picture = QNLib::createEmptyImageSample();
    MailJob h264 = job(peer.port(), 3);
    const std::vector<uint8_t> nal{0x65, 0x88, 0x84, 0x00, 0x33};
    h264.picture = QNLib::VideoSample::create(QNLib::stH264, 64, 48, nal);
    // Blanks and tabs that end lines and the text, a line of a dot, a line longer than a
    // quoted-printable line may be: all arrive as written.
    h264.body = "Camera: Gate \r\nNote:\t\r\n.\r\n" + std::string(80, 'x') + " =\r\nends in a blank\t ";
    for (const auto& j : {rgb, jpeg, h264}) ASSERT_EQ(mail->sendMail(j), 0);

    ASSERT_TRUE(waitResults(3));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(results_->jobs[i].result, 0) << results_->jobs[i].errorText;
        EXPECT_EQ(results_->jobs[i].userData, i + 1);
        EXPECT_EQ(results_->threads[i], std::this_thread::get_id());
    }

    const auto first = peer.nextMail();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->getValue<bool>("tls"));
    EXPECT_EQ(text(first, "subject"), "Motion Detected: Gate  Bcc: evil@example.test");
    EXPECT_THAT(headerNames(first), testing::Not(testing::Contains("Bcc")));
    EXPECT_THAT(text(first, "from"), HasSubstr(kUser));
    EXPECT_THAT(text(first, "to"), HasSubstr(kUser));
    EXPECT_EQ(text(first, "mail_from"), kUser);
    EXPECT_EQ(text(first, "body"), job(0).body);
    auto attachments = first->getArray("attachments");
    ASSERT_EQ(attachments->size(), 1u);
    EXPECT_EQ(attachments->getObject(0)->getValue<std::string>("name"), "image.jpg");
    EXPECT_EQ(attachments->getObject(0)->getValue<std::string>("type"), "image/jpeg");
    EXPECT_TRUE(attachments->getObject(0)->getValue<bool>("jpeg"));

    const auto second = peer.nextMail();
    ASSERT_TRUE(second);
    EXPECT_EQ(text(second, "subject"), jpeg.subject);
    attachments = second->getArray("attachments");
    ASSERT_EQ(attachments->size(), 1u);
    EXPECT_EQ(attachments->getObject(0)->getValue<int>("size"), 326);

    const auto third = peer.nextMail();
    ASSERT_TRUE(third);
    EXPECT_EQ(third->getArray("attachments")->size(), 0u);
    EXPECT_EQ(text(third, "body"), h264.body);
    EXPECT_EQ(peer.count("AUTH LOGIN ok"), 3);
}

// One set-up of the peer and the settings, and what the job must end with.
struct Arrangement {
    const char* name;
    std::vector<std::string> peerArgs;  // after "aiosmtpd"; "CERT"/"OTHER"/"SELF" pick certificates
    bool acceptUnverified;
    bool allowUnencrypted;
    int result;
    const char* errorText;  // a part of it, when the job fails
};

class MailSetUpTest : public MailThreadTest, public testing::WithParamInterface<Arrangement> {};

TEST_P(MailSetUpTest, EndsAsExpected) {
    const Arrangement& row = GetParam();
    std::vector<std::string> args{"aiosmtpd"};
    for (const auto& arg : row.peerArgs) {
        if (arg == "CERT" || arg == "OTHER" || arg == "SELF") {
            const QNTest::TestCertificate cert = arg == "CERT"    ? certificate()
                                                 : arg == "OTHER" ? otherHostCertificate()
                                                                  : selfSignedCertificate();
            for (const std::string& part :
                 {std::string("--cert"), cert.cert.string(), std::string("--key"), cert.key.string()})
                args.push_back(part);
        } else {
            args.push_back(arg);
        }
    }
    SmtpPeer peer(args);
    MailSettings s = settings();
    s.acceptUnverifiedCertificates = row.acceptUnverified;
    s.allowUnencryptedLogin = row.allowUnencrypted;
    auto mail = thread(s);
    ASSERT_EQ(mail->sendMail(job(peer.port(), 1)), 0);
    ASSERT_TRUE(waitResults(1));
    // A second job that fails before any connection: once it is back, the first came back once.
    ASSERT_EQ(mail->sendMail(job(0, 2)), 0);
    ASSERT_TRUE(waitResults(2));
    ASSERT_EQ(results_->jobs.size(), 2u);
    const MailJob& done = results_->jobs[0];
    EXPECT_EQ(done.userData, 1u);
    EXPECT_EQ(done.result, row.result) << done.errorText;
    if (row.result == 0) {
        EXPECT_EQ(done.errorText, "");
        ASSERT_TRUE(peer.nextMail());
    } else {
        EXPECT_THAT(done.errorText, HasSubstr(row.errorText));
        EXPECT_EQ(peer.count("MAIL "), 0);
    }
    EXPECT_THAT(done.errorText, testing::Not(HasSubstr(kPassword)));
}

INSTANTIATE_TEST_SUITE_P(
    SetUps, MailSetUpTest,
    testing::Values(
        Arrangement{"LoginExcluded",
                    {"CERT", "--exclude-login"},
                    false,
                    false,
                    -1,
                    "does not support LOGIN authentication"},
        Arrangement{"NoTlsRefused",
                    {"--auth-plain-tls"},
                    false,
                    false,
                    -1,
                    "The mail server does not offer STARTTLS"},
        Arrangement{"NoTlsAllowed", {"--auth-plain-tls"}, false, true, 0, ""},
        Arrangement{
            "OtherHostRefused", {"OTHER"}, false, false, -1, "certificate is not valid for 127.0.0.1"},
        Arrangement{"OtherHostAccepted", {"OTHER"}, true, false, 0, ""},
        Arrangement{
            "SelfSignedRefused", {"SELF"}, false, false, -1, "certificate could not be verified: self"},
        Arrangement{"SelfSignedAccepted", {"SELF"}, true, false, 0, ""},
        Arrangement{"AuthenticatorRefuses",
                    {"CERT", "--refuse-auth"},
                    false,
                    false,
                    -1,
                    "Authentication credentials invalid"},
        Arrangement{"DataRefused", {"CERT", "--data-451"}, false, false, -1, "Try again later"}),
    [](const testing::TestParamInfo<Arrangement>& info) { return std::string(info.param.name); });

// Servers that misbehave: each job ends with a clear error within the shortened time-outs.
struct BadServer {
    const char* mode;  // smtp_peer.py's raw mode; "" is a port where nothing listens
    const char* errorText;
    bool acceptUnverified = false;
};

class BadServerTest : public MailThreadTest, public testing::WithParamInterface<BadServer> {};

TEST_P(BadServerTest, FailsClearly) {
    const BadServer& row = GetParam();
    std::unique_ptr<SmtpPeer> peer;
    int port = QNTest::closedPort();
    if (*row.mode) {
        peer = std::make_unique<SmtpPeer>(std::vector<std::string>{row.mode});
        port = peer->port();
    }
    MailSettings s = settings();
    s.replyTimeout = 1500ms;
    s.allowUnencryptedLogin = true;  // so the plain peer that closes in DATA gets that far
    s.acceptUnverifiedCertificates = row.acceptUnverified;
    auto mail = thread(s);
    ASSERT_EQ(mail->sendMail(job(port)), 0);
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(results_->jobs[0].result, -1);
    EXPECT_THAT(results_->jobs[0].errorText, HasSubstr(row.errorText));
    if (std::string(row.mode) == "close-in-data") EXPECT_FALSE(peer->waitLine("CLOSED IN DATA").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Servers, BadServerTest,
    testing::Values(BadServer{"garbage", "The mail service is unavailable: this is no SMTP"},
                    BadServer{"endless", "did not answer within 1500 ms"},
                    BadServer{"flood", "reply is longer than 65536 bytes"},
                    BadServer{"bigline", "Line too long"},
                    BadServer{"silence", "did not answer within 1500 ms"},
                    BadServer{"close-in-data", "Connection"}, BadServer{"", "Connection refused"},
                    // STARTTLS answered, then silence: the handshake never ends, whether the
                    // certificate would be checked or not.
                    BadServer{"silent-tls", "did not answer within 1500 ms"},
                    BadServer{"silent-tls", "did not answer within 1500 ms", true}),
    [](const testing::TestParamInfo<BadServer>& info) {
        std::string name = *info.param.mode ? info.param.mode : "nothing-listens";
        if (info.param.acceptUnverified) name += "-unverified";
        for (char& c : name)
            if (c == '-') c = '_';
        return name;
    });

// Account fields that could end an SMTP command, and ports that are no ports, fail the job before
// any connection; a port is never cut to 16 bits (port + 65536 would reach the peer).
TEST_F(MailThreadTest, InvalidAccountFieldsFailBeforeConnecting) {
    SmtpPeer peer({"silence"});
    auto mail = thread(settings());
    std::vector<MailJob> jobs(6, job(peer.port()));
    jobs[0].port = 0;
    jobs[1].port = peer.port() + 65536;
    jobs[2].port = -1;
    jobs[3].server = "127.0.0.1\r\nRSET";
    jobs[4].userName = kUser + "\r\nRCPT TO:<x@example.test>";
    jobs[5].password = kPassword + std::string(1, '\0') + "x";
    for (size_t i = 0; i < jobs.size(); ++i) {
        jobs[i].userData = i;
        ASSERT_EQ(mail->sendMail(jobs[i]), 0);
    }
    ASSERT_TRUE(waitResults(jobs.size()));
    for (const MailJob& done : results_->jobs) {
        EXPECT_EQ(done.result, -1) << done.userData;
        EXPECT_THAT(done.errorText, HasSubstr("Invalid mail parameters")) << done.userData;
    }
    EXPECT_EQ(peer.count("CONNECTION"), 0);
}

// While the worker is held by a silent server, the bound of waiting jobs holds: the next job is
// refused at once and its callback runs. stop then waits for the exchange to time out, drops
// (and logs) the waiting jobs, and the exchange's result still reaches the loop.
TEST_F(MailThreadTest, BoundedQueueAndStop) {
    SmtpPeer peer({"silence"});
    MailSettings s = settings();
    s.maxWaiting = 2;
    s.replyTimeout = 2s;
    auto mail = thread(s);
    ASSERT_EQ(mail->sendMail(job(peer.port(), 1)), 0);
    ASSERT_FALSE(peer.waitLine("CONNECTION").empty());
    EXPECT_EQ(mail->sendMail(job(peer.port(), 2)), 0);
    EXPECT_EQ(mail->sendMail(job(peer.port(), 3)), 0);
    EXPECT_EQ(mail->sendMail(job(peer.port(), 4)), -1);
    ASSERT_TRUE(waitResults(1));
    EXPECT_EQ(results_->jobs[0].userData, 4u);
    EXPECT_EQ(results_->jobs[0].result, -1);
    EXPECT_EQ(results_->jobs[0].errorText, "Mail queue is full");

    mail->stop();
    EXPECT_EQ(log_.count("A waiting mail was dropped at stop"), 2u);
    EXPECT_EQ(mail->sendMail(job(peer.port(), 5)), -1);
    ASSERT_TRUE(waitResults(3));
    EXPECT_EQ(results_->jobs[1].userData, 1u);
    EXPECT_THAT(results_->jobs[1].errorText, HasSubstr("did not answer"));
    EXPECT_EQ(results_->jobs[2].userData, 5u);
    EXPECT_EQ(peer.count("CONNECTION"), 1);
}

// A stop while a TLS handshake hangs ends within the reply time-out, and the job fails with it.
TEST_F(MailThreadTest, StopDuringAHangingHandshakeEndsWithinTheTimeOut) {
    SmtpPeer peer({"silent-tls"});
    MailSettings s = settings();
    s.replyTimeout = 1500ms;
    s.acceptUnverifiedCertificates = true;
    auto mail = thread(s);
    ASSERT_EQ(mail->sendMail(job(peer.port())), 0);
    ASSERT_FALSE(peer.waitLine("STARTTLS ACCEPTED").empty());
    auto stopped = std::async(std::launch::async, [&] { mail->stop(); });
    // The handshake's time-out and no more: the exchange used to sit out five of them.
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready);
    stopped.wait();
    ASSERT_TRUE(waitResults(1));
    EXPECT_THAT(results_->jobs[0].errorText, HasSubstr("did not answer within 1500 ms"));
}

// Results wait for a loop that lives; a thread whose loop is gone still ends cleanly.
TEST_F(MailThreadTest, NoDeliveryAfterTheLoopIsGone) {
    auto loop = std::make_shared<boost::asio::io_context>();
    auto mail = MailSendingThread::create(loop, settings());
    loop.reset();
    EXPECT_EQ(mail->sendMail(job(0)), 0);
    mail->stop();
    EXPECT_TRUE(results_->jobs.empty());
}

}  // namespace
