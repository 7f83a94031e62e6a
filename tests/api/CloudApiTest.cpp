// The cloud resources through the running API over HTTPS with curl (the token, an administrator
// and a read-only user), with and without a scripted cloud link; the handlers that wait for the
// cloud service with a short timeout; the unrouted pairing, sign-in and home-link handlers called
// directly; and the upload history's JSON from records handed in.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/CRUD/CloudCRUD.h"
#include "QNLib/HttpServer/CRUD/PairingCRUD.h"
#include "QNLib/HttpServer/CRUD/RequestValues.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/Core/Recorder.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/RecorderProgram.h"
#include "tests/api/RecordingConnection.h"
#include "tests/api/ReplyLedger.h"
#include "tests/api/ScriptedCloudLink.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace std::chrono_literals;

// The expected body of a failed request. The message goes in as it stands, so it must hold nothing
// that JSON would escape.
std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}
std::string success(const std::string& message) {
    return "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\"\n}\n";
}
// A success body with one more field behind the message, as the pairing code's reply has it.
std::string successWith(const std::string& message, const std::string& name, const std::string& value) {
    return "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\",\n    \"" + name + "\": \"" +
           value + "\"\n}\n";
}

struct Caller {
    std::string user;
    std::string password;
};
// No user is called x: the token in the password's place is what signs this caller in. curlOutput
// and sendLater put the real token in.
const Caller kToken{"x", "TOKEN"};
const Caller kAdmin{"admin", "admin-pass"};
const Caller kViewer{"viewer", "view-pass"};  // Role 1, the first camera only

class CloudApiTest : public QNTest::ApiFixture {
protected:
    // The order matters: users and cameras need the started recorder, and the viewer needs the
    // first camera's Id. The cameras point at a closed port, so no stream is needed. The link is
    // only made here; a test that wants one attaches it, and the others run without.
    void SetUp() override {
        ApiFixture::SetUp();
        camera1_ = addRtspCamera("One", QNTest::closedPort(), "/none");
        camera2_ = addRtspCamera("Two", QNTest::closedPort(), "/none");
        addUser("admin", "admin-pass", 0, {});
        addUser("viewer", "view-pass", 1, {camera1_});
        link_ = std::make_shared<QNTest::ScriptedCloudLink>(loop_);
    }
    std::string args(const Caller& caller, const std::string& method, const std::string& body) {
        std::string out = "-X " + method + " -u '" + caller.user + ":" + caller.password + "'";
        if (!body.empty()) {
            // The body travels in a file, so its quotes and braces never meet the shell. Each
            // request gets a file of its own, as a curl from sendLater may not have read the one
            // before yet.
            const std::string file = dataFolder() + "/body" + std::to_string(++bodies_);
            std::ofstream(file, std::ios::binary) << body;
            out += " --data-binary @" + file;
        }
        return out;
    }
    QNTest::CurlReply send(const Caller& caller, const std::string& method, const std::string& path,
                           const std::string& body = "") {
        // Uses HTTPS for all requests, so a test has to call startApi with true before the first
        // one.
        return curl(args(caller, method, body), path, "https");
    }
    // A curl run on a thread of its own while the test drives the loop.
    std::future<std::string> sendLater(const Caller& caller, const std::string& method,
                                       const std::string& path, const std::string& body = "") {
        std::string command =
            "curl -s -k --max-time 60 " + args(caller, method, body) + " '" + base("https") + path + "'";
        // The reader is settled here from the caller, not by keepReplyOf, because that would read
        // the recorder's configuration on the other thread while the loop may be changing it. Only
        // the viewer counts as other than an administrator, so a new caller with fewer rights must
        // be added here.
        const QNTest::ReplyReader reader =
            caller.user == kViewer.user ? QNTest::ReplyReader::Other : QNTest::ReplyReader::Administrator;
        command = QNLib::String::replaceAll(command, "TOKEN", token().c_str());
        // The lambda takes copies and touches nothing of the fixture. The returned future must be
        // kept and handed to finish, since destroying it waits for curl while nobody turns the
        // loop that has to answer.
        return std::async(std::launch::async, [command, reader] {
            std::string out = QNTest::commandOutput(command);
            QNTest::keepReply(out, reader);
            return out;
        });
    }
    // Turns the loop until the thread is done, so the get below returns at once. Waiting on the
    // future alone would block the thread that has to produce the reply.
    std::string finish(std::future<std::string>& reply) {
        EXPECT_TRUE(QNTest::runUntil(
            *loop_, [&] { return reply.wait_for(0s) == std::future_status::ready; }, 120s, "curl"));
        return reply.get() + "\n";  // commandOutput drops the last line break
    }

    int camera1_ = 0, camera2_ = 0;
    int bodies_ = 0;
    std::shared_ptr<QNTest::ScriptedCloudLink> link_;
};

// Without a link most failures still have status 200 and tell of themselves in the success field;
// 401 is kept for callers who lack the right. After the table the test links with a token, unlinks
// and restarts the recorder, to see who can sign in at each stage.
TEST_F(CloudApiTest, ResourcesWithoutALink) {
    startApi(true);
    const std::string one = std::to_string(camera1_);
    const std::string two = std::to_string(camera2_);
    struct Row {
        Caller caller;
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string expected;  // "" checks only the status
    };
    // The rows run in this order against one recorder. Tokens are taken for account 1 only and
    // links for resource 2 only, and start must be exactly 1: 0, 1x and a missing value are
    // refused. The viewer gets the same error for a camera outside its rights as the administrator
    // gets for camera 999, which does not exist.
    std::vector<Row> rows = {
        {kViewer, "GET", "/qnnvr/cloud/token/1", "", 200, "{\n    \"Available\": \"0\"\n}\n"},
        {kToken, "GET", "/qnnvr/cloud/token/2", "", 200, error("unexpected account ID")},
        {kAdmin, "PUT", "/qnnvr/cloud/token/1", "{}", 200, error("unexpected token format")},
        {kAdmin, "POST", "/qnnvr/cloud/token/1", "{\"Token\": \"\", \"R\": \"r\"}", 200,
         error("unexpected token format")},
        {kAdmin, "PUT", "/qnnvr/cloud/token/1", "Token=x", 200, error("unexpected token format")},
        {kAdmin, "PUT", "/qnnvr/cloud/token/3", "{\"Token\": \"t\"}", 200, error("unexpected account ID")},
        {kAdmin, "DELETE", "/qnnvr/cloud/token/0", "", 200, error("unexpected account ID")},
        {kViewer, "GET", "/qnnvr/cloud/link/2", "", 200, error("could not get the link")},
        {kToken, "GET", "/qnnvr/cloud/link/1", "", 200, error("unexpected resource")},
        {kAdmin, "PUT", "/qnnvr/cloud/link/2?start=1", "", 200, success("Linking is enabled.")},
        {kAdmin, "POST", "/qnnvr/cloud/link/2?start=0", "", 200, error("unexpected request")},
        {kAdmin, "PUT", "/qnnvr/cloud/link/2?start=1x", "", 200, error("unexpected request")},
        {kAdmin, "PUT", "/qnnvr/cloud/link/2", "", 200, error("unexpected request")},
        {kAdmin, "PUT", "/qnnvr/cloud/link/3?start=1", "", 200, error("unexpected resource")},
        {kAdmin, "DELETE", "/qnnvr/cloud/link/2", "", 200, success("The link is removed.")},
        {kAdmin, "DELETE", "/qnnvr/cloud/link/1", "", 200, error("unexpected resource")},
        {kViewer, "GET", "/qnnvr/cloud/cameraplan/" + one, "", 200, "{\n    \"CloudUploadMode\": \"0\"\n}\n"},
        {kViewer, "GET", "/qnnvr/cloud/cameraplan/" + two, "", 200,
         error("Could not get Cloud Configuration")},
        {kAdmin, "GET", "/qnnvr/cloud/cameraplan/" + two, "", 200, "{\n    \"CloudUploadMode\": \"0\"\n}\n"},
        {kAdmin, "GET", "/qnnvr/cloud/cameraplan/999", "", 200, error("Could not get Cloud Configuration")},
        {kAdmin, "PUT", "/qnnvr/cloud/cameraplan/" + one, "[", 200, error("unexpected camera format")},
        {kAdmin, "PUT", "/qnnvr/cloud/cameraplan/" + one, "{\"CloudUploadMode\": \"abc\"}", 200,
         error("Could not update Cloud Configuration")},
        {kAdmin, "PUT", "/qnnvr/cloud/cameraplan/999", "{\"CloudUploadMode\": \"2\"}", 200,
         error("Could not update Cloud Configuration")},
        {kViewer, "GET", "/qnnvr/cloud/history/1", "", 200, "[]"},
        {kToken, "GET", "/qnnvr/cloud/history/2", "", 200, error("unexpected account ID")},
        {kToken, "GET", "/qnnvr/cloud/history", "", 200, error("could not list resources")},
        {kToken, "PUT", "/qnnvr/cloud/signin/1", "{}", 200, error("unexpected request")},
        {kToken, "PUT", "/qnnvr/cloud/hearthly/2", "{}", 200, error("unexpected request")},
    };
    // Every write by the read-only user.
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"PUT", "/qnnvr/cloud/token/1"},
             {"POST", "/qnnvr/cloud/token/1"},
             {"DELETE", "/qnnvr/cloud/token/1"},
             {"PUT", "/qnnvr/cloud/link/2?start=1"},
             {"DELETE", "/qnnvr/cloud/link/2"},
             {"PUT", "/qnnvr/cloud/cameraplan/" + one},
             {"POST", "/qnnvr/cloud/cameraplan/" + one},
         })
        rows.push_back({kViewer, method, path, "{\"Token\": \"t\", \"CloudUploadMode\": \"2\"}", 401, ""});
    // Ids that are not whole numbers in range.
    for (const char* bad : {"abc", "+x5", "2147483648"}) {
        // Text, a sign followed by text, and 2147483648, one more than a 32-bit int holds. Each
        // goes to four resources with GET and one with PUT, which makes 15 rows.
        for (const char* path : {"/qnnvr/cloud/token/", "/qnnvr/cloud/link/", "/qnnvr/cloud/cameraplan/",
                                 "/qnnvr/cloud/history/"})
            rows.push_back({kToken, "GET", path + std::string(bad), "", 200, error("unexpected request")});
        // The body is a good one, so only the id can be the reason for the error.
        rows.push_back({kToken, "PUT", "/qnnvr/cloud/token/" + std::string(bad), "{\"Token\": \"t\"}", 200,
                        error("unexpected request")});
    }
    for (const Row& row : rows) {
        const QNTest::CurlReply reply = send(row.caller, row.method, row.path, row.body);
        EXPECT_EQ(reply.status, row.status) << row.caller.user << " " << row.method << " " << row.path;
        if (!row.expected.empty()) {
            EXPECT_EQ(reply.body, row.expected) << row.caller.user << " " << row.method << " " << row.path;
        }
    }
    // Nothing of the refused links stayed.
    const Container* root = recorder_->getConfiguration();
    EXPECT_FALSE(root->hasParam(Token, false));
    // The cloud user's name is made from the recorder's Id, and its password is the token of the
    // link.
    const Caller cloud{"_cloud_" + root->getParam(Id, false), "secret-token"};
    // With no token stored, an empty password must not count as a match for it.
    EXPECT_EQ(send(Caller{cloud.user, ""}, "GET", "/qnnvr/users").status, 401);

    // Linked with a token, the cloud user signs in with it; unlinked, only the local users do.
    EXPECT_EQ(
        send(kAdmin, "PUT", "/qnnvr/cloud/token/1", "{\"Token\": \"secret-token\", \"R\": \"refresh\"}").body,
        success("The Token is updated."));
    EXPECT_EQ(send(cloud, "GET", "/qnnvr/users").status, 200);
    EXPECT_EQ(send(kAdmin, "GET", "/qnnvr/cloud/token/1").body, "{\n    \"Available\": \"0\"\n}\n")
        << "no cloud link is attached";
    // The local administrator removes the link, which takes the cloud user's way in but leaves the
    // local users.
    EXPECT_EQ(send(kAdmin, "DELETE", "/qnnvr/cloud/token/1").body, success("The Token is removed."));
    // The same after a restart on the saved configuration.
    stopApi();
    // Makes a new recorder from the data folder. The API has to be stopped before and started
    // after it, since the API object and its routes are tied to the recorder they were made with.
    ASSERT_EQ(startRecorder(), 0);
    startApi(true);
    EXPECT_EQ(send(cloud, "GET", "/qnnvr/users").status, 401);
    EXPECT_EQ(send(kAdmin, "GET", "/qnnvr/users").status, 200);
    EXPECT_EQ(send(kViewer, "GET", "/qnnvr/cloud/token/1").status, 200);
    // Asks the new recorder, as root above points into the configuration of the one before the
    // restart.
    EXPECT_FALSE(recorder_->getConfiguration()->hasParam(Token, false));
    EXPECT_FALSE(recorder_->getConfiguration()->hasParam(R, false));
}

TEST_F(CloudApiTest, RepliesThatWaitForTheLink) {
    recorder_->attachCloudLink(link_);
    startApi(true);
    EXPECT_EQ(send(kViewer, "GET", "/qnnvr/cloud/token/1").body, "{\n    \"Available\": \"1\"\n}\n");

    // Two plan changes whose outcomes come in the other order: each reply on its own connection.
    const std::string one = std::to_string(camera1_);
    // The reply stays open until the link reports an outcome, so the request has to run beside the
    // test.
    auto first = sendLater(kAdmin, "PUT", "/qnnvr/cloud/cameraplan/" + one, "{\"CloudUploadMode\": \"3\"}");
    // Waits until the first request has reached the link before the second is sent. Otherwise the
    // two could arrive in either order and the indexes below would mean nothing.
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return link_->planCalls.size() == 1; }, 120s, "first plan"));
    auto second = sendLater(kToken, "POST", "/qnnvr/cloud/cameraplan/" + one, "{\"CloudUploadMode\": \"2\"}");
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return link_->planCalls.size() == 2; }, 120s, "second plan"));
    // The numbers count up by one, and an outcome is brought back to its waiting reply by this
    // number.
    EXPECT_EQ(link_->planCalls[1].requestNumber, link_->planCalls[0].requestNumber + 1);
    EXPECT_EQ(link_->planCalls[0].plan, 3);
    EXPECT_EQ(link_->planCalls[1].plan, 2);
    // The second request is answered while the first still waits. A text is the reason of a
    // failure and becomes the message; no text, as for the first request below, means success.
    link_->deliverPlanOutcome(1, "The plan needs a subscription", 0ms);
    EXPECT_EQ(finish(second), error("The plan needs a subscription"));
    link_->deliverPlanOutcome(0, std::nullopt, 0ms);
    EXPECT_EQ(finish(first), success("Camera is Updated"));
}

// The handlers called directly, on a connection that records what they send.
class CloudHandlerTest : public CloudApiTest {
protected:
    // One direct call with a connection of its own, so replies are counted call by call. The
    // connection must stay declared before the responder, whose initializer uses it.
    struct Call {
        std::shared_ptr<QNTest::RecordingConnection> connection =
            std::make_shared<QNTest::RecordingConnection>();
        std::shared_ptr<HttpServer::Responder> responder =
            std::make_shared<HttpServer::Responder>(connection);
    };
    // Only the body is filled in: these tests pass the id to the handler themselves and no routing
    // takes place.
    HttpServer::Request request(const std::string& body = "") {
        HttpServer::Request r;
        r.body = body;
        return r;
    }
    bool answered(const Call& call) {
        // A head sent counts as an answer, so this also ends on a reply with an error.
        return QNTest::runUntil(
            *loop_, [&] { return call.connection->headCount > 0; }, 120s, "reply");
    }
};

TEST_F(CloudHandlerTest, NoOutcomeInTimeIsAnsweredAndForgotten) {
    recorder_->attachCloudLink(link_);
    // A handler of the test's own with a timeout of one second, so that the timeout can be waited
    // for.
    auto plans = std::make_shared<HttpServer::CRUD::CloudCameraCRUD>(recorder_.get(), loop_, 1s);
    Call late;
    plans->update(request("{\"CloudUploadMode\": \"3\"}"), late.responder, std::to_string(camera1_));
    // Checked without turning the loop first: update hands the plan to the link before it returns.
    ASSERT_EQ(link_->planCalls.size(), 1u);
    ASSERT_TRUE(answered(late));
    EXPECT_EQ(late.connection->body, error("Could not update Cloud Configuration"));
    // Calls back with the number of the request that has timed out. The handler no longer has a
    // reply for it, so the count of heads stays at one.
    plans->onCloudPlanUpdated(link_->planCalls[0].requestNumber, std::nullopt);  // too late: ignored
    EXPECT_EQ(late.connection->headCount, 1);

    // An outcome in time stops the timer: one reply only.
    Call onTime;
    plans->update(request("{\"CloudUploadMode\": \"2\"}"), onTime.responder, std::to_string(camera1_));
    // Index 1 because the timed-out request above was the link's first plan call.
    link_->deliverPlanOutcome(1, std::nullopt, 0ms);
    ASSERT_TRUE(answered(onTime));
    // Longer than the one-second timeout, so a timer left running would have fired by now and sent
    // a second head.
    QNTest::runFor(*loop_, 1500ms);
    EXPECT_EQ(onTime.connection->headCount, 1);
    EXPECT_EQ(onTime.connection->body, success("Camera is Updated"));
}

// Records the home-service link it is asked for.
class RecordingCloud : public Recorder::CRUD::IRecorderCloud {
public:
    // This and the other fixed answers only report failure; the home-link handler is tested
    // through linkHomeAccount alone.
    bool isCloudLinked() override { return false; }
    int linkCloudAccount(const std::string&, const std::string&) override { return -1; }
    int unlinkCloudAccount() override { return -1; }
    // Notes what the handler passed on and fills both outputs even when it then returns a failure,
    // so the test can see that they are used only on success.
    int linkHomeAccount(Container* account, std::string& accountId, std::string& userName) override {
        ++links;
        hadToken = account->hasParam(Token, false);
        name = account->getParam(Name, false);
        password = account->getParam(Password, false);
        accountId = "home-7";
        userName = "resident";
        return result;
    }
    int createPairingCode(std::shared_ptr<Recorder::CRUD::ICreatePairingCodeCallback>) override { return -1; }
    int checkPairingCode(int, std::string&) override { return -1; }
    int getCloudState() override { return -1; }

    // What linkHomeAccount returns; a test sets -1 to play a refusal.
    int result = 0;
    int links = 0;
    // Starts as true, so finding it false later proves that the account really came without a
    // token and that the value is not just the initial one.
    bool hadToken = true;
    std::string name, password;
};

TEST_F(CloudHandlerTest, UnroutedHandlers) {
    // The home-service link.
    RecordingCloud cloud;
    HttpServer::CRUD::HearthlyCRUD home(&cloud);
    Call wrongId, notJson, noToken, refused, byRecorder;
    // The home link takes id 2 only. The body here is a good one, so the id alone is refused.
    home.update(request("{\"Token\": \"t\"}"), wrongId.responder, "1");
    EXPECT_EQ(wrongId.connection->body, error("unexpected account ID"));
    home.update(request("Token"), notJson.responder, "2");
    EXPECT_EQ(notJson.connection->body, error("unexpected token format"));
    // Neither the wrong id nor the unreadable body got as far as the link.
    EXPECT_EQ(cloud.links, 0);
    // A token is not required: a body with name and password is passed on, and the id and user
    // name that come back are added to the reply.
    home.update(request("{\"Name\": \"house\", \"Password\": \"pw\"}"), noToken.responder, "2");
    EXPECT_EQ(cloud.links, 1);
    EXPECT_FALSE(cloud.hadToken);
    EXPECT_EQ(cloud.name, "house");
    EXPECT_EQ(cloud.password, "pw");
    EXPECT_EQ(noToken.connection->body,
              "{\n    \"success\": \"true\",\n    \"message\": \"The Token is updated.\",\n"
              "    \"id\": \"home-7\",\n    \"user\": \"resident\"\n}\n");
    cloud.result = -1;
    home.update(request("{\"Token\": \"t\"}"), refused.responder, "2");
    EXPECT_EQ(refused.connection->body, error("Failed to Link"));
    // The same handler over the real recorder, which has no cloud link here and so refuses.
    HttpServer::CRUD::HearthlyCRUD recorderHome(recorder_.get());
    recorderHome.update(request("{\"Token\": \"t\"}"), byRecorder.responder, "2");
    EXPECT_EQ(byRecorder.connection->body, error("Failed to Link"));

    // Sign-in writes nothing.
    HttpServer::SignInCRUD signIn;
    Call silent;
    // No head and no body: whoever calls this handler gets no answer from it on the connection.
    signIn.update(request("{}"), silent.responder, "1");
    EXPECT_EQ(silent.connection->headCount, 0);
    EXPECT_TRUE(silent.connection->body.empty());
}

// The pairing handlers: the routed pairing-code request, through curl and the scripted link, and
// the unrouted pairing password, called directly.
class CloudPairingTest : public CloudHandlerTest {};

TEST_F(CloudPairingTest, PairDeviceWithoutALink) {
    startApi(true);
    // A missing right is found before the missing link, so the viewer gets 401 where the others
    // get an error body. The pairing password is not routed, so even an id of the right length is
    // an unexpected request.
    const std::vector<std::tuple<Caller, std::string, std::string, int, std::string>> rows = {
        {kAdmin, "POST", "/qnnvr/cloud/pairdevice", 200, error("Could not create Pairing Code")},
        {kToken, "POST", "/qnnvr/cloud/pairdevice", 200, error("Could not create Pairing Code")},
        {kViewer, "POST", "/qnnvr/cloud/pairdevice", 401, ""},
        {kToken, "GET", "/qnnvr/cloud/pairdevice/1", 200, error("could not get resource")},
        {kToken, "GET", "/qnnvr/cloud/pairpassword/012345678", 200, error("unexpected request")},
    };
    for (const auto& [caller, method, path, status, expected] : rows) {
        const QNTest::CurlReply reply = send(caller, method, path);
        EXPECT_EQ(reply.status, status) << caller.user << " " << method << " " << path;
        if (!expected.empty()) {
            EXPECT_EQ(reply.body, expected) << caller.user << " " << method << " " << path;
        }
    }
}

TEST_F(CloudPairingTest, CodeArrivesLaterAndARequestMeanwhileIsPending) {
    recorder_->attachCloudLink(link_);
    startApi(true);
    // The pairing code comes a second later; a request meanwhile is refused as pending.
    auto pairing = sendLater(kAdmin, "POST", "/qnnvr/cloud/pairdevice");
    // The callback at the link shows that the first request has arrived and is now the pending
    // one. Without this wait the second request could overtake it.
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return link_->pairingCallbacks.size() == 1; }, 120s, "pairing"));
    // Answered at once on its own connection, while the first one stays open for its code.
    EXPECT_EQ(send(kToken, "POST", "/qnnvr/cloud/pairdevice").body,
              error("Previous request for the Pairing Code is pending. Please retry later."));
    // The right is checked before the pending state, so the viewer learns nothing of the waiting
    // request.
    EXPECT_EQ(send(kViewer, "POST", "/qnnvr/cloud/pairdevice").status, 401);
    // The link's timer runs on the loop, which finish turns until the code has gone out.
    link_->deliverPairingCode(0, 102030405, 1s);
    EXPECT_EQ(finish(pairing), successWith("Pairing Code is created", "id", "102030405"));
    // A code of 0 is no code.
    auto none = sendLater(kAdmin, "POST", "/qnnvr/cloud/pairdevice");
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return link_->pairingCallbacks.size() == 2; }, 120s, "pairing"));
    // The refused request left no callback behind, so this one has index 1.
    link_->deliverPairingCode(1, 0, 0ms);
    // This message ends with a full stop, unlike the one for a recorder without a link. The two
    // come from different places and are compared exactly.
    EXPECT_EQ(finish(none), error("Could not create Pairing Code."));
    EXPECT_EQ(link_->pairingCallbacks.size(), 2u) << "the pending request started none";
}

TEST_F(CloudPairingTest, NoCodeInTimeIsAnsweredAndForgotten) {
    recorder_->attachCloudLink(link_);
    // A handler of the test's own with a one-second timeout. The link takes the request but is
    // never told to deliver, so the timer has to answer.
    auto pairing = std::make_shared<HttpServer::CRUD::PairDevice>(recorder_.get(), loop_, 1s);
    Call waiting;
    pairing->create(request(), waiting.responder);
    ASSERT_TRUE(answered(waiting));
    EXPECT_EQ(waiting.connection->body, error("Could not create Pairing Code."));
    // The callback comes after the timeout has answered and must not send a second reply.
    pairing->onPairingCode(55);  // too late: ignored
    EXPECT_EQ(waiting.connection->headCount, 1);
    Call again;  // not refused as pending
    pairing->create(request(), again.responder);
    // No reply yet means that the request was taken and waits; one refused as pending would have
    // been answered straight away.
    EXPECT_EQ(again.connection->headCount, 0);
    // Index 0 is still the request that timed out, so the new one is at 1.
    link_->deliverPairingCode(1, 987654321, 0ms);
    ASSERT_TRUE(answered(again));
    EXPECT_EQ(again.connection->body, successWith("Pairing Code is created", "id", "987654321"));
}

TEST_F(CloudPairingTest, PairingPassword) {
    // The pairing password: nine characters, compared as a number.
    HttpServer::CRUD::PairPassword password(recorder_.get());
    // The code has eight digits, so nine characters need a leading zero: 012345678 is equal to it
    // as a number. The bare 12345678 and the ten characters of 0012345678 are refused for their
    // length although their values match.
    link_->code = 12345678;
    struct Case {
        std::string id;
        bool linked;
        std::string expected;  // "" for the password
    };
    for (const Case& c : std::vector<Case>{{"12345678", true, error("Invalid Pairing Code length")},
                                           {"012345678", true, ""},
                                           {"012345679", true, error("Invalid Pairing Code")},
                                           {"0012345678", true, error("Invalid Pairing Code length")},
                                           {"012345678", false, error("Invalid Pairing Code")}}) {
        // Attaching null takes the link away again, and then the right code is refused like a
        // wrong one.
        recorder_->attachCloudLink(c.linked ? link_ : nullptr);
        Call call;
        password.get(request(), call.responder, c.id);
        if (c.expected.empty()) {
            // The password is made anew and cannot be foretold, so the reply is compared only up
            // to where it starts.
            EXPECT_NE(
                call.connection->body.find("\"message\": \"Password is created\",\n    \"password\": \""),
                std::string::npos)
                << call.connection->body;
        } else {
            EXPECT_EQ(call.connection->body, c.expected) << c.id;
        }
    }
    Call bad;
    // Nine characters pass the length check, but the x makes the conversion throw. The handler
    // lets that through, so its caller has to turn it into a reply.
    EXPECT_THROW(password.get(request(), bad.responder, "0123x5678"), HttpServer::ValueConversionError);
}

TEST(UploadHistoryJson, Records) {
    const uint64_t t0 = Util::Time::from3339("2024-03-01T10:00:00.250Z").getTicks();
    const uint64_t t1 = Util::Time::from3339("2024-03-01T10:01:00Z").getTicks();
    // A record holds start, end, camera, id, error, message, duration and bytes. With error 0 the
    // duration is written and no error; a message is written only with the negative error, and
    // bytes whenever they are not 0. So the last record loses its message and its duration of 9
    // but keeps its 5 bytes.
    const std::vector<Recorder::UploadRecord> records = {
        {t0, t1, 3, 41, -3, "quota exceeded", 2.5, 0},
        {t0, t1, 3, 42, 0, "", 1.5, 123456789012},
        {t0, t1, 4, 43, 1, "", 0, 0},
        {t0, t1, 4, 44, 2, "ignored", 9, 5},
    };
    // Times are written with three decimals, also where the input had none: 10:01:00Z becomes
    // 10:01:00.000Z.
    const std::string times =
        "    \"startTime\": \"2024-03-01T10:00:00.250Z\",\n"
        "    \"endTime\": \"2024-03-01T10:01:00.000Z\",\n";
    EXPECT_EQ(
        HttpServer::CRUD::uploadHistoryJson(records),
        "[{\n" + times + "    \"camera\": \"3\",\n    \"id\": \"41\",\n    \"error\": \"-3\",\n" +
            "    \"errorMessage\": \"quota exceeded\"\n}\n" + ",{\n" + times +
            "    \"camera\": \"3\",\n    \"id\": \"42\",\n    \"uploadDuration\": \"1.5\",\n" +
            "    \"bytes\": \"123456789012\"\n}\n" + ",{\n" + times +
            "    \"camera\": \"4\",\n    \"id\": \"43\",\n    \"error\": \"1\"\n}\n" + ",{\n" + times +
            "    \"camera\": \"4\",\n    \"id\": \"44\",\n    \"error\": \"2\",\n    \"bytes\": \"5\"\n}\n]");
    // An empty history is the bare pair of brackets, without a line break.
    EXPECT_EQ(HttpServer::CRUD::uploadHistoryJson({}), "[]");
}

// The headless program on a data folder: linked with a token, with a local administrator and a
// read-only user added, then unlinked and started again. Both local users sign in, the cloud user
// does not, and the saved configuration no longer holds the token or its refresh text.
TEST(CloudProgram, UnlinkedAndRestartedTheLocalUsersStay) {
    // Declared before the program, so the folder is removed only after the program object is gone.
    QNTest::TempDir dir;
    QNTest::RecorderProgram program(QN_RECORDER_PROGRAM, dir.path());
    program.administrators = {"admin"};
    ASSERT_TRUE(program.start()) << program.output;
    auto send = [&](const std::string& credentials, const std::string& method, const std::string& path,
                    const std::string& body = "") {
        return program.curl("-X " + method + " -u '" + credentials + "'", path, "https", body);
    };
    const std::string system = send("x:TOKEN", "GET", "/qnnvr/system/system").body;
    const size_t at = system.find("\"id\": \"");
    ASSERT_NE(at, std::string::npos) << system;
    // Cuts out the recorder's Id. The searched text has 7 characters, so with a match at 10 and
    // the Id ab12 the value starts at 17, its closing quote is at 21, and 21 - 10 - 7 = 4
    // characters are taken.
    const std::string cloudUser = "_cloud_" + system.substr(at + 7, system.find('"', at + 7) - at - 7);

    EXPECT_EQ(send("x:TOKEN", "PUT", "/qnnvr/cloud/token/1",
                   "{\"Token\": \"secret-token\", \"R\": \"refresh-text\"}")
                  .body,
              success("The Token is updated."));
    // Both users are added while the link exists, so the test shows that removing the link later
    // does not take them along.
    for (const auto& [name, role] : {std::pair{"admin", "0"}, std::pair{"viewer", "1"}}) {
        const std::string body = std::string("{\"Name\": \"") + name + "\", \"Password\": \"" + name +
                                 "-pass\", \"Role\": \"" + role + "\"}";
        EXPECT_NE(send("x:TOKEN", "POST", "/qnnvr/users", body).body.find("user is added"), std::string::npos)
            << name;
    }
    EXPECT_EQ(send(cloudUser + ":secret-token", "GET", "/qnnvr/users").status, 200);
    // Read while the program is running, so the link must be saved without waiting for the stop.
    // Finding both texts here also gives the later search its worth: they are stored in a form in
    // which they can be found.
    const std::string linked = QNTest::readText(program.configFile());
    EXPECT_NE(linked.find("secret-token"), std::string::npos) << "the saved link";
    EXPECT_NE(linked.find("refresh-text"), std::string::npos) << "the saved link";

    EXPECT_EQ(send("admin:admin-pass", "DELETE", "/qnnvr/cloud/token/1").body,
              success("The Token is removed."));
    // A stop with exit code 0 and a new start: from here on the program knows only what it had
    // saved.
    ASSERT_EQ(program.stop(), 0);
    ASSERT_TRUE(program.start()) << program.output;

    EXPECT_EQ(send("admin:admin-pass", "GET", "/qnnvr/users").status, 200);
    EXPECT_EQ(send("viewer:viewer-pass", "GET", "/qnnvr/cloud/token/1").body,
              "{\n    \"Available\": \"0\"\n}\n");
    EXPECT_EQ(send("viewer:viewer-pass", "PUT", "/qnnvr/cloud/token/1", "{\"Token\": \"t\"}").status, 401);
    // The old token no longer signs the cloud user in after the restart.
    EXPECT_EQ(send(cloudUser + ":secret-token", "GET", "/qnnvr/users").status, 401);
    // Read again after the restart, so a copy of the token written back on stopping or starting
    // would be found as well.
    const std::string unlinked = QNTest::readText(program.configFile());
    EXPECT_EQ(unlinked.find("secret-token"), std::string::npos);
    EXPECT_EQ(unlinked.find("refresh-text"), std::string::npos);
    EXPECT_EQ(program.stop(), 0);
}

}  // namespace
