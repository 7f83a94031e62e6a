// The account, upload history, test mail and push subscription resources through the recorder's
// HTTP API (a real server, the API object and a started recorder), driven by curl, against real
// SMTP and FTP peers.
#include <fstream>
#include <map>
#include <sstream>

#include <Poco/JSON/Array.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "QNLib/Container/QNApplicationInfo.h"
#include "QNLib/Network/FTP/FtpUploadThread.h"
#include "QNLib/Server/APNS/ManagerAPNS.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/notify/FtpTestSupport.h"
#include "tests/notify/SmtpPeer.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using namespace QNLib;
using testing::HasSubstr;
using testing::Not;

// Both accounts that SetUp adds share this password, so as() needs only a user name to sign in,
// and a refused viewer request fails on rights, not on its login.
const std::string kAdminPassword = "Adm-7q2Lx9Kw";
const std::string kMailUser = "alarm@vistrel.test";
const std::string kMailPassword = "Ml-4Rz8Tq1Vn";  // never in a reply, a log line or a GET
const std::string kFtpPassword = "Ftp-2Hs6Jd0Wc";

Poco::Dynamic::Var parse(const std::string& json) {
    return Poco::JSON::Parser().parse(json);
}

std::string member(const std::string& json, const std::string& name) {
    try {
        return parse(json).extract<Poco::JSON::Object::Ptr>()->optValue<std::string>(name, "<none>");
    } catch (const std::exception& e) {
        return std::string("<not JSON: ") + e.what() + "> " + json;
    }
}

// Makes one shell word out of any text: a'b becomes 'a'\''b', which closes the quotes, adds an
// escaped quote and opens them again. Backslashes stay as they are, so the JSON escapes in the
// test bodies reach the server undecoded.
std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class ApiNotifyTest : public QNTest::ApiFixture {
protected:
    // The certificate has to exist before the recorder starts, because its CA file goes into the
    // mail options. A failed start ends SetUp here and the test body is skipped, while TearDown
    // still runs.
    void SetUp() override {
        ApiFixture::SetUp();
        std::filesystem::create_directories(dir_.path() / "certs");
        certificate_ = QNTest::makeCertificate(dir_.path() / "certs", true);
        Recorder::RecorderOptions options;
        options.mail.caFile = certificate_.caCert.string();
        options.mail.connectTimeout = 10s;
        options.mail.replyTimeout = 30s;
        ASSERT_EQ(startRecorder(options), 0);
        startApi();
        adminId_ = addUser("admin", kAdminPassword, 0, {});
        viewerId_ = addUser("viewer", kAdminPassword, 1, {});
    }
    // The log is searched after the fixture has shut down, so lines written while stopping are
    // covered as well. This makes every test of the fixture also a check that none of the three
    // passwords is logged.
    void TearDown() override {
        ApiFixture::TearDown();
        for (const auto& line : log_.lines())
            for (const std::string& secret : {kMailPassword, kFtpPassword, kAdminPassword})
                EXPECT_THAT(line, Not(HasSubstr(secret)));
    }

    // A PUT or POST gets a data argument even when the body is empty, so curl sends a request of
    // length zero instead of one without a length. The push subscription calls depend on this, as
    // they carry everything in the path.
    QNTest::CurlReply as(const std::string& user, const std::string& method, const std::string& path,
                         const std::string& body = {}) {
        std::string args = "-u " + quoted(user + ":" + kAdminPassword) + " -X " + method;
        if (!body.empty() || method == "POST" || method == "PUT") args += " --data-binary " + quoted(body);
        return curl(args, path);
    }
    QNTest::CurlReply admin(const std::string& method, const std::string& path,
                            const std::string& body = {}) {
        return as("admin", method, path, body);
    }

    // The user's token in the configuration a new recorder reads; "<none>" when none is stored.
    std::string savedToken(int userId) {
        // The API goes down before the recorder is started anew and comes back before returning,
        // so callers can go on sending requests. The new recorder runs with default options: the
        // CA file and mail time-outs from SetUp no longer apply after this call.
        stopApi();
        Recorder::RecorderOptions options;
        // An EXPECT is needed since the function returns a value, and a gtest ASSERT only compiles
        // in a void function.
        EXPECT_EQ(startRecorder(options), 0);
        const Container* user =
            recorder_->getConfiguration()->getNamedChild(ctUsers)->findChildByIntParam(Id, userId);
        std::string value = user && user->hasParam(Server::kApnsDeviceToken, false)
                                ? user->getParam(Server::kApnsDeviceToken, false)
                                : "<none>";
        startApi();
        return value;
    }

    QNTest::LogCapture log_;
    QNTest::TestCertificate certificate_;
    int adminId_ = 0;
    int viewerId_ = 0;
};

// Both accounts: what an update stores, what a GET shows (never the password), and the bodies
// that are refused.
TEST_F(ApiNotifyTest, AccountsTakeTheirFieldsAndRefuseInjectedOnes) {
    struct Account {
        std::string path;
        std::string validBody;
        // The order matters for the position check below, and the last entry also tells the
        // accounts apart: only the FTP list ends in F.
        std::vector<std::string> shown;  // the members of a GET, in order
    };
    // Each body carries members that must not take effect: an Id other than the one in the path,
    // an unknown Extra for FTP, and for mail an F, which belongs to the FTP account only. The
    // update must still succeed and the GET must not show them.
    const std::vector<Account> accounts = {
        {"/qnnvr/ftp/account",
         R"({"Id":"7","Name":"Office","Address":"127.0.0.1","Port":"2121","UserName":"rec",)"
         R"("Password":")" +
             kFtpPassword + R"(","F":"upload","Extra":"x"})",
         {"Id", "Name", "Address", "Port", "UserName", "F"}},
        {"/qnnvr/mail/account",
         R"({"Id":"7","Name":"Mail","Address":"127.0.0.1","Port":"587","UserName":")" + kMailUser +
             R"(","Password":")" + kMailPassword + R"(","F":"ignored"})",
         {"Id", "Name", "Address", "Port", "UserName"}},
    };
    for (const Account& a : accounts) {
        SCOPED_TRACE(a.path);
        EXPECT_EQ(member(admin("PUT", a.path + "/1", a.validBody).body, "message"),
                  "The Account is updated.");
        const std::string shown = admin("GET", a.path + "/1").body;
        EXPECT_THAT(shown, Not(HasSubstr("Password")));
        EXPECT_THAT(shown, Not(HasSubstr("Extra")));
        // The parsed object does not keep the order of the text, so both name lists are sorted and
        // compared as sets; one member too many or too few fails. The sort works on a copy, as
        // a.shown is needed in its own order below.
        auto object = parse(shown).extract<Poco::JSON::Object::Ptr>();
        std::vector<std::string> names;
        for (const auto& [name, value] : *object) names.push_back(name);
        std::vector<std::string> expected = a.shown;
        std::sort(expected.begin(), expected.end());
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, expected) << shown;
        EXPECT_EQ(object->getValue<std::string>("Id"), "1");  // the path's id wins
        // The members come in ascending parameter code.
        size_t at = 0;
        for (const std::string& name : a.shown) {
            // The quotes are part of the search so that "Name" does not match inside "UserName".
            // Each position must not lie before the previous one.
            const size_t next = shown.find("\"" + name + "\"");
            EXPECT_GE(next, at) << name;
            at = next;
        }

        struct Bad {
            const char* what;
            std::string body;
        };
        // The control characters are written as JSON escapes inside raw strings, so they become
        // real only when the server parses the body. A real NUL could not even be passed to curl,
        // since it would end the argument.
        const std::vector<Bad> bad = {
            {"not JSON", "Address=x"},
            {"an array", R"([{"Address":"x"}])"},
            {"CR LF in Address", R"({"Address":"host\r\nDELE x"})"},
            {"LF in UserName", R"({"UserName":"a\nBcc: b@c"})"},
            {"NUL in Password", R"({"Password":"a\u0000b"})"},
            {"port abc", R"({"Port":"abc"})"},
            {"port -1", R"({"Port":"-1"})"},
            {"port 70000", R"({"Port":"70000"})"},
            {"port 1.5", R"({"Port":"1.5"})"},
        };
        std::vector<Bad> cases = bad;
        // The mail account ignores F, as its valid body shows, so a bad F is an error for the FTP
        // account only.
        if (a.shown.back() == "F") cases.push_back({"CR in F", R"({"F":"up\rRMD x"})"});
        for (const Bad& b : cases)
            EXPECT_EQ(member(admin("PUT", a.path + "/1", b.body).body, "message"),
                      "unexpected account format")
                << b.what;
        // Zero is accepted where -1 and 70000 are refused. The account can hold it, although an
        // upload with port 0 ends in "Invalid FTP parameters." The body names just the port, and
        // the other fields have to survive it, which the check after the loop relies on.
        EXPECT_EQ(member(admin("POST", a.path + "/1", R"({"Port":"0"})").body, "message"),
                  "The Account is updated.");
        // A numeric id without an account and an id that is no number are different errors, and
        // for the missing account PUT and GET word their answers differently.
        EXPECT_EQ(member(admin("PUT", a.path + "/5", R"({"Name":"x"})").body, "message"),
                  "error updating the account");
        EXPECT_EQ(member(admin("GET", a.path + "/5").body, "message"), "unexpected account ID");
        EXPECT_EQ(member(admin("GET", a.path + "/abc").body, "message"), "unexpected request");
        // Only administrators write.
        as("viewer", "PUT", a.path + "/1", R"({"Name":"changed by a viewer"})");
        // The viewer's own reply is not examined; what counts is that the stored name did not
        // change.
        EXPECT_THAT(admin("GET", a.path + "/1").body, Not(HasSubstr("changed by a viewer")));
    }
    // The FTP upload thread has the account, its password included.
    const Network::FtpSettings ftp = recorder_->getFtpUploadThread()->getSettings();
    // These are still the values of the valid body, so neither the refused bodies nor the update
    // with only a port has altered them.
    EXPECT_EQ(ftp.server, "127.0.0.1");
    EXPECT_EQ(ftp.password, kFtpPassword);
    EXPECT_EQ(ftp.folder, "upload");
}

// The history lists a sent file with its duration and bytes and a failed one with its error, newest
// first, in the resource's form.
TEST_F(ApiNotifyTest, FtpHistoryListsTheUploads) {
    QNTest::TempDir home;
    QNTest::FtpPeer server(QNTest::pyftpdArgs(home.path(), "rec", kFtpPassword));
    ASSERT_GT(server.port(), 0);
    EXPECT_EQ(member(admin("PUT", "/qnnvr/ftp/account/1",
                           R"({"Address":"127.0.0.1","Port":")" + std::to_string(server.port()) +
                               R"(","UserName":"rec","Password":")" + kFtpPassword + R"("})")
                         .body,
                     "message"),
              "The Account is updated.");
    // With nothing uploaded yet the answer is an empty array, not an error.
    EXPECT_EQ(admin("GET", "/qnnvr/ftp/history/1").body, "[]");

    const auto file = dir_.path() / "segment.mov";
    QNTest::writeTestFile(file, 100000, 3);
    auto& uploads = *recorder_->getFtpUploadThread();
    // The second file is never created. Queueing it still returns 0, because the source is opened
    // only when its turn comes, and that gives the history its failed entry.
    ASSERT_EQ(uploads.addUpload(QNTest::uploadItem(file, 4, "2026-03-01T10:20:30.250Z")), 0);
    ASSERT_EQ(uploads.addUpload(QNTest::uploadItem(dir_.path() / "gone.mov", 4, "2026-03-01T10:21:00Z")), 0);
    // Both results must have dropped to 0 or below before the listing is requested, or it could
    // show an upload that is still under way.
    ASSERT_TRUE(QNTest::waitHistory(
        uploads, [](const auto& h) { return h.size() == 2 && h[0].result <= 0 && h[1].result <= 0; }));

    const std::string text = admin("GET", "/qnnvr/ftp/history/1").body;
    auto list = parse(text).extract<Poco::JSON::Array::Ptr>();
    ASSERT_EQ(list->size(), 2u) << text;
    // Newest first puts the file queued last, the missing one, at index 0.
    auto failed = list->getObject(0);
    auto sent = list->getObject(1);
    EXPECT_EQ(failed->getValue<std::string>("error"), "-1") << text;
    EXPECT_EQ(failed->getValue<std::string>("errorMessage"), "Could not open the source file.");
    EXPECT_FALSE(failed->has("bytes"));
    EXPECT_FALSE(failed->has("uploadDuration"));
    // The quarter second has to survive the way from text to ticks and back.
    EXPECT_EQ(sent->getValue<std::string>("startTime"), "2026-03-01T10:20:30.250Z");
    EXPECT_EQ(sent->getValue<std::string>("camera"), "4");
    EXPECT_EQ(sent->getValue<std::string>("bytes"), "100000");
    EXPECT_FALSE(sent->has("error"));
    // A short transfer over loopback may round to zero, so only a negative duration or text that
    // is no number fails.
    EXPECT_GE(std::stod(sent->getValue<std::string>("uploadDuration")), 0.0);
    // Members in the resource's order.
    const size_t second = text.find("},");
    // Cuts the text after the first entry, the failed one, which is the one that has the error
    // members to be ordered.
    const std::string first = text.substr(0, second);
    EXPECT_LT(first.find("\"startTime\""), first.find("\"endTime\""));
    EXPECT_LT(first.find("\"endTime\""), first.find("\"camera\""));
    EXPECT_LT(first.find("\"camera\""), first.find("\"id\""));
    EXPECT_LT(first.find("\"id\""), first.find("\"error\""));
    EXPECT_LT(first.find("\"error\""), first.find("\"errorMessage\""));

    EXPECT_EQ(member(admin("GET", "/qnnvr/ftp/history/2").body, "message"), "unexpected account ID");
    EXPECT_EQ(member(admin("GET", "/qnnvr/ftp/history/abc").body, "message"), "unexpected request");
}

// Two test mails at once each get their own answer; the one that went through is the test mail.
TEST_F(ApiNotifyTest, TestMailsAnswerEachWithItsOwnResult) {
    // The peer presents the certificate whose CA file SetUp gave to the recorder, and accepts only
    // this user and password.
    QNTest::SmtpPeer smtp(
        {"aiosmtpd", "--cert", certificate_.cert.string(), "--key", certificate_.key.string()}, kMailUser,
        kMailPassword);
    ASSERT_GT(smtp.port(), 0);
    // The two requests differ in the password alone, so a mixed-up answer shows at once.
    auto body = [&](const std::string& password) {
        return R"({"Address":"127.0.0.1","Port":")" + std::to_string(smtp.port()) + R"(","UserName":")" +
               kMailUser + R"(","Password":")" + password + R"(","Protocol":"smtp"})";
    };
    const std::string curlArgs = "curl -s --max-time 120 -u " + quoted("admin:" + kAdminPassword) +
                                 " -X POST BASE/qnnvr/mail/test --data-binary ";
    // The first curl runs in the background while the second starts, and wait holds the subshell
    // until both are done. Without it the first file could be printed before its reply was
    // written.
    const std::string both = curlOutput(
        "(" + curlArgs + quoted(body("wrong-password")) + " > " + (dir_.path() / "a").string() + " & " +
        curlArgs + quoted(body(kMailPassword)) + " > " + (dir_.path() / "b").string() + "; wait); cat " +
        (dir_.path() / "a").string() + "; echo '##'; cat " + (dir_.path() / "b").string());
    const size_t split = both.find("##");
    ASSERT_NE(split, std::string::npos) << both;
    const std::string refused = both.substr(0, split);
    // Skips three characters: the two of the marker and the newline that echo adds.
    const std::string sent = both.substr(split + 3);
    EXPECT_EQ(member(refused, "success"), "false") << refused;
    EXPECT_THAT(member(refused, "message"), testing::StartsWith("Could not send the email. "));
    // The fixed sentence is not enough; a reason has to follow it.
    EXPECT_GT(member(refused, "message").size(), std::string("Could not send the email. ").size());
    EXPECT_EQ(member(sent, "message"), "The email is sent!") << sent;

    auto mail = smtp.nextMail();
    ASSERT_TRUE(mail);
    const std::string application = getApplicationInfo()->getParam(AppFriendlyName, false);
    EXPECT_EQ(mail->getValue<std::string>("subject"), "Hello from " + application);
    // The request names no recipient, so the mail goes to the account's own user name.
    EXPECT_EQ(mail->getValue<std::string>("to"), kMailUser);
    EXPECT_THAT(
        mail->getValue<std::string>("body"),
        testing::StartsWith("Hello " + kMailUser + ",\r\n\r\nThis is a test message from " + application));
    auto attachments = mail->getArray("attachments");
    ASSERT_EQ(attachments->size(), 1u);
    EXPECT_EQ(attachments->getObject(0)->getValue<std::string>("name"), "image.jpg");
    EXPECT_TRUE(attachments->getObject(0)->getValue<bool>("jpeg"));

    // Parameters that would reach a command line or a header, and bodies that are no object.
    for (const std::string& bad :
         {std::string("no JSON"), std::string(R"({"UserName":"a@b\r\nRCPT TO:<c@d>"})"),
          std::string(R"({"Port":"70000"})")})
        EXPECT_EQ(member(admin("POST", "/qnnvr/mail/test", bad).body, "message"), "Invalid mail parameters.")
            << bad;
    // JSON without settings is tried, and fails.
    EXPECT_THAT(member(admin("POST", "/qnnvr/mail/test", "{}").body, "message"),
                testing::StartsWith("Could not send the email. "));
}

// A subscription is the signed-in user's parameter 308 in the saved configuration.
TEST_F(ApiNotifyTest, PushSubscriptionIsSavedWithTheUser) {
    const std::string token(64, 'a');
    EXPECT_EQ(member(admin("PUT", "/qnnvr/push/apns/" + token).body, "message"), "user is updated");
    EXPECT_EQ(savedToken(adminId_), token);
    // Also 64 characters long (16 + 48) but different from the first, so a token that was not
    // replaced would be noticed.
    const std::string second = "0123456789abcdef" + std::string(48, 'f');
    EXPECT_EQ(member(admin("POST", "/qnnvr/push/apns/" + second).body, "message"), "user is updated");
    EXPECT_EQ(savedToken(adminId_), second);
    // The last path part is required but not compared: "x" removes whatever token is stored.
    // Repeating it below, with none left, still succeeds.
    EXPECT_EQ(member(admin("DELETE", "/qnnvr/push/apns/x").body, "message"), "user is updated");
    EXPECT_EQ(savedToken(adminId_), "<none>");
    EXPECT_EQ(member(admin("DELETE", "/qnnvr/push/apns/x").body, "message"), "user is updated");
    // The local access token is no recorder user; a viewer may not write.
    EXPECT_EQ(member(curl("-u x:TOKEN -X PUT --data-binary ''", "/qnnvr/push/apns/" + token).body, "message"),
              "could not update the user");
    as("viewer", "PUT", "/qnnvr/push/apns/" + token);
    // The viewer's reply is not examined here either, only the configuration read after a restart.
    EXPECT_EQ(savedToken(viewerId_), "<none>");
}

// Tokens no device has: an empty one names no resource; the others are stored as given (a
// notification then frames what it can of them; a token too long for a frame is refused there).
TEST_F(ApiNotifyTest, OddTokensAreRefusedOrStoredAsGiven) {
    struct Case {
        const char* what;
        std::string path;
        std::string message;
        std::string saved;
    };
    const Case cases[] = {
        {"empty", "/qnnvr/push/apns//", "missing resource ID", "<none>"},
        {"odd length", "/qnnvr/push/apns/abc", "user is updated", "abc"},
        {"not hexadecimal", "/qnnvr/push/apns/" + std::string(64, 'z'), "user is updated",
         std::string(64, 'z')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(member(admin("DELETE", "/qnnvr/push/apns/x").body, "message"), "user is updated");
        EXPECT_EQ(member(admin("PUT", c.path).body, "message"), c.message);
        EXPECT_EQ(savedToken(adminId_), c.saved);
    }
}

}  // namespace
