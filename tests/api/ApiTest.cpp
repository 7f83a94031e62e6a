// The API object over a real recorder, driven by curl over HTTP and HTTPS: access (the token,
// users, the anonymous paths, local and remote plain HTTP, Host, Origin and Sec-Fetch-Site),
// routing and the item id, camera status and recording info with their errors, all in one table;
// then requests over ICE, wrong passwords (counted per address and user, slowed down, never a
// right one refused), the look of an unknown user, and the published token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Recorder/Auth/PasswordHash.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/RecordingConnection.h"
#include "tests/support/LoopDriver.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kToken = "-u x:TOKEN";
constexpr const char* kViewer = "-u viewer:view-pass";        // Role 1, camera 1 only
constexpr const char* kAllCameras = "-u watcher:watch-pass";  // Role 1, the child Id 0
constexpr const char* kBoss = "-u boss:boss-pass";            // Role 0
constexpr const char* kRemote = "--interface 127.0.0.2";

std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}

class ApiTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        // Two cameras whose streams go nowhere: each has a graph, so each has a status.
        camera1_ = addRtspCamera("One", QNTest::closedPort(), "/none");
        camera2_ = addRtspCamera("Two", QNTest::closedPort(), "/none");
        addUser("viewer", "view-pass", 1, {camera1_});
        addUser("watcher", "watch-pass", 1, {0});
        addUser("boss", "boss-pass", 0, {});
    }
    int camera1_ = 0, camera2_ = 0;
};

struct Case {
    const char* name;
    std::string args;  // curl's options: credentials, address, headers, method
    std::string path;
    int status;
    std::string body;      // the whole body; "" leaves it unchecked
    std::string bodyPart;  // a part of the body; "" leaves it unchecked
    std::string location = "";
    std::string scheme = "http";
};

TEST_F(ApiTest, AccessRoutingStatusAndRecordingInfo) {
    startApi(true);
    const std::string c1 = std::to_string(camera1_), c2 = std::to_string(camera2_);
    const std::string status1 = "/qnnvr/status/camera/" + c1;
    const std::string info = "?start=2015-01-02T03:04:05Z&duration=3600";
    const std::string origin = "-H 'Origin: http://127.0.0.1:" + std::to_string(httpPort_) + "'";
    const std::string statusStart = "{\n    \"addressState\": \"";
    const std::string https = "https://myhost:" + std::to_string(httpsPort_);
    const std::vector<Case> cases = {
        // Who gets in.
        {"local, no credentials", "", status1, 401, "", ""},
        {"local, the token", kToken, status1, 200, "", statusStart},
        {"local, a wrong password", "-u boss:wrong", status1, 401, "", ""},
        {"local, an unknown user", "-u nobody:x", status1, 401, "", ""},
        {"local, a user", kBoss, status1, 200, "", statusStart},
        {"remote HTTP goes to HTTPS", std::string(kRemote) + " -H 'Host: myhost:8080'", "/qnnvr/devices?a=1",
         307, "", "", https + "/qnnvr/devices?a=1"},
        {"remote HTTP, credentials change nothing",
         std::string(kRemote) + " " + kToken + " -H 'Host: myhost'", status1, 307, "", "", https + status1},
        {"remote HTTP, no Host", std::string(kRemote) + " -H 'Host:'", status1, 401, "", ""},
        {"remote HTTPS, the token", std::string(kRemote) + " " + kToken, status1, 200, "", statusStart, "",
         "https"},
        {"remote HTTPS, no credentials", kRemote, status1, 401, "", "", "", "https"},
        {"remote HTTPS, a wrong password", std::string(kRemote) + " -u viewer:x", status1, 401, "", "", "",
         "https"},
        {"HTTPS, the viewer's camera", kViewer, status1, 200, "", statusStart, "", "https"},
        // Read-only users.
        {"read-only, another camera's status", kViewer, "/qnnvr/status/camera/" + c2, 200,
         error("unexpected camera ID"), ""},
        {"read-only, another camera's recordings", kViewer, "/qnnvr/video/rec/info/" + c2 + info, 200,
         error("unexpected device ID."), ""},
        {"read-only, its own camera's recordings", kViewer, "/qnnvr/video/rec/info/" + c1 + info, 200,
         QNTest::kNoSegments, ""},
        {"read-only with every camera", kAllCameras, "/qnnvr/status/camera/" + c2, 200, "", statusStart},
        {"read-only, POST on an item", std::string(kViewer) + " -X POST", status1, 401, "", ""},
        {"read-only, POST on the collection", std::string(kViewer) + " -X POST", "/qnnvr/status/camera", 401,
         "", ""},
        {"read-only, PUT", std::string(kViewer) + " -X PUT", status1, 401, "", ""},
        {"read-only, DELETE", std::string(kViewer) + " -X DELETE", status1, 401, "", ""},
        {"read-only, GET with _method PUT is a get", kViewer, status1 + "?_method=PUT", 200, "", statusStart},
        {"read-only, the collection", kViewer, "/qnnvr/status/camera", 200, error("could not list resources"),
         ""},
        // Method and shape.
        {"collection GET", kToken, "/qnnvr/status/camera", 200, error("could not list resources"), ""},
        {"collection with a final slash", kToken, "/qnnvr/status/camera/", 200,
         error("could not list resources"), ""},
        {"collection with a query", kToken, "/qnnvr/status/camera?x=1", 200,
         error("could not list resources"), ""},
        {"collection POST", std::string(kToken) + " -X POST", "/qnnvr/status/camera", 200,
         error("could not create resource"), ""},
        {"collection PUT", std::string(kToken) + " -X PUT", "/qnnvr/status/camera", 200,
         error("unexpected HTTP method. use GET to list resources; POST to add a resource"), ""},
        {"item POST", std::string(kToken) + " -X POST", status1, 200, error("could not update resource"), ""},
        {"item PUT", std::string(kToken) + " -X PUT", status1, 200, error("could not update resource"), ""},
        {"item GET with _method PUT is a get", kToken, status1 + "?_method=PUT", 200, "", statusStart},
        {"item POST with _method PUT", std::string(kToken) + " -X POST", status1 + "?_method=PUT", 200,
         error("could not update resource"), ""},
        {"item DELETE", std::string(kToken) + " -X DELETE", status1, 200, error("could not delete resource"),
         ""},
        {"item POST with _method DELETE", std::string(kToken) + " -X POST", status1 + "?_method=DELETE", 200,
         error("could not delete resource"), ""},
        {"item POST with _method delete", std::string(kToken) + " -X POST", status1 + "?_method=delete", 200,
         error("could not update resource"), ""},
        {"item PATCH", std::string(kToken) + " -X PATCH", status1, 200,
         error("unexpected HTTP method. use GET to query the device; POST or PUT to update resource"), ""},
        {"item with more path", kToken, status1 + "/extra", 200, "", statusStart},
        // Writes from another origin.
        {"write, a foreign Origin", std::string(kToken) + " -X POST -H 'Origin: http://evil.example'",
         status1, 403, "", ""},
        {"write, Origin null", std::string(kToken) + " -X POST -H 'Origin: null'", status1, 403, "", ""},
        {"write, another port", std::string(kToken) + " -X POST -H 'Origin: http://127.0.0.1:1'", status1,
         403, "", ""},
        {"write, its own Origin", std::string(kToken) + " -X POST " + origin, status1, 200,
         error("could not update resource"), ""},
        {"read, a foreign Origin", std::string(kToken) + " -H 'Origin: http://evil.example'", status1, 200,
         "", statusStart},
        {"write from another site", std::string(kToken) + " -X PUT -H 'Sec-Fetch-Site: cross-site'", status1,
         403, "", ""},
        {"write from another site, the name in lower case",
         std::string(kToken) + " -X DELETE -H 'sec-fetch-site: Cross-Site'", status1, 403, "", ""},
        {"write from the page itself", std::string(kToken) + " -X POST -H 'Sec-Fetch-Site: same-origin'",
         status1, 200, error("could not update resource"), ""},
        {"write typed into the address bar", std::string(kToken) + " -X POST -H 'Sec-Fetch-Site: none'",
         status1, 200, error("could not update resource"), ""},
        {"read from another site", std::string(kToken) + " -H 'Sec-Fetch-Site: cross-site'", status1, 200, "",
         statusStart},
        // Ids and paths.
        {"id abc", kToken, "/qnnvr/status/camera/abc", 200, error("unexpected request"), ""},
        {"id +5", kToken, "/qnnvr/status/camera/+5", 200, error("unexpected camera ID"), ""},
        {"id -0", kToken, "/qnnvr/status/camera/-0", 200, error("unexpected camera ID"), ""},
        {"id 2147483648", kToken, "/qnnvr/status/camera/2147483648", 200, error("unexpected request"), ""},
        {"id 999", kToken, "/qnnvr/status/camera/999", 200, error("unexpected camera ID"), ""},
        {"id //", kToken, "/qnnvr/status/camera//", 200, error("missing resource ID"), ""},
        {"id /?", std::string(kToken) + " -X POST", "/qnnvr/status/camera/?x=1", 200,
         error("missing resource ID"), ""},
        {"id %2e%2e", kToken, "/qnnvr/status/camera/%2e%2e", 200, error("unexpected request"), ""},
        {"rec/info id 3x", kToken, "/qnnvr/video/rec/info/3x" + info, 200, error("unexpected request"), ""},
        {"a prefix continued", kToken, "/qnnvr/devicesX", 200, error("unexpected request"), ""},
        {"no such route", kToken, "/qnnvr/nosuch/1", 200, error("unexpected request"), ""},
        {"status prefix continued", kToken, "/qnnvr/status/cameraX/1", 200, error("unexpected request"), ""},
        // The web front end.
        {"/ with a Host", "", "/", 307, "", "", base("http") + "/qn/"},
        {"/QN with a Host", "", "/QN", 307, "", "", base("http") + "/qn/"},
        {"/ without a Host", std::string(kToken) + " -H 'Host:'", "/", 200, error("unexpected request"), ""},
        {"/qn without a Host", std::string(kToken) + " -H 'Host:'", "/qn", 200, "<html>index</html>", ""},
        {"/FAVICON.ICO to anyone", kRemote, "/FAVICON.ICO", 200, "icon", ""},
        {"a front-end file with the token", kToken, "/qn/index.html", 200, "<html>index</html>", ""},
        {"a front-end file, no anonymous user", "", "/qn/login.html", 401, "", ""},
        // Recording info.
        {"rec/info, an empty window", kToken, "/qnnvr/video/rec/info/" + c1 + info, 200, QNTest::kNoSegments,
         ""},
        {"rec/info, oldest without recordings", kToken, "/qnnvr/video/rec/info/" + c1 + "?oldest=1", 200,
         error("could not find video"), ""},
        {"rec/info, oldest 0 is a span", kToken, "/qnnvr/video/rec/info/" + c1 + info + "&oldest=0", 200,
         QNTest::kNoSegments, ""},
        {"rec/info, oldest 0 without duration", kToken, "/qnnvr/video/rec/info/" + c1 + "?oldest=0", 200,
         error("missing duration"), ""},
        {"rec/info, oldest true", kToken, "/qnnvr/video/rec/info/" + c1 + info + "&oldest=true", 200,
         error("unexpected request"), ""},
        {"rec/info, no start", kToken, "/qnnvr/video/rec/info/" + c1 + "?duration=60", 200,
         error("missing start"), ""},
        {"rec/info, duration abc", kToken,
         "/qnnvr/video/rec/info/" + c1 + "?start=2015-01-02T00:00:00Z&duration=abc", 200,
         error("unexpected request"), ""},
        {"rec/info, duration nan", kToken,
         "/qnnvr/video/rec/info/" + c1 + "?start=2015-01-02T00:00:00Z&duration=nan", 200,
         error("unexpected request"), ""},
        {"rec/info, duration 1e300", kToken,
         "/qnnvr/video/rec/info/" + c1 + "?start=2015-01-02T00:00:00Z&duration=1e300", 200,
         error("unexpected request"), ""},
        {"rec/info, duration 0.5", kToken,
         "/qnnvr/video/rec/info/" + c1 + "?start=2015-01-02T00:00:00Z&duration=0.5", 200, QNTest::kNoSegments,
         ""},
        {"rec/info, another camera with the token", kToken, "/qnnvr/video/rec/info/" + c2 + info, 200,
         QNTest::kNoSegments, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QNTest::CurlReply reply = curl(c.args, c.path, c.scheme);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (!c.body.empty()) {
            EXPECT_EQ(reply.body, c.body);
        }
        if (!c.bodyPart.empty()) {
            EXPECT_NE(reply.body.find(c.bodyPart), std::string::npos) << reply.body;
        }
        if (!c.location.empty()) {
            EXPECT_EQ(reply.location, c.location);
        }
    }
}

// Header names in any case: both redirects find "host" as "Host". Without an HTTPS server, remote
// plain HTTP is refused.
TEST_F(ApiTest, HostHeaderNameCase) {
    startApi(true);
    struct RawCase {
        const char* name;
        const char* source;
        std::string head;
        std::string reply;
    };
    const std::string https = "https://myhost:" + std::to_string(httpsPort_);
    const std::vector<RawCase> cases = {
        {"remote, Host", "127.0.0.2", "GET /qnnvr/devices?a=1 HTTP/1.1\\r\\nHost: myhost:8080\\r\\n\\r\\n",
         "HTTP/1.1 307 Temporary Redirect\nLocation: " + https + "/qnnvr/devices?a=1"},
        {"remote, host in lower case", "127.0.0.2",
         "GET /qnnvr/devices HTTP/1.1\\r\\nhost: myhost\\r\\n\\r\\n",
         "HTTP/1.1 307 Temporary Redirect\nLocation: " + https + "/qnnvr/devices"},
        {"remote, HOST in upper case", "127.0.0.2", "GET /qnnvr/devices HTTP/1.1\\r\\nHOST: myhost\\r\\n\\r\\n",
         "HTTP/1.1 307 Temporary Redirect\nLocation: " + https + "/qnnvr/devices"},
        {"local /qn, host in lower case", "127.0.0.1", "GET /qn HTTP/1.1\\r\\nhost: h\\r\\n\\r\\n",
         "HTTP/1.1 307 Temporary Redirect\nLocation: /qn/"},
    };
    const std::string script = (QNTest::sourceDir() / "tests/api/api_raw_request.py").string();
    auto send = [&](const char* source, const std::string& head) {
        return curlOutput("python3 " + script + " " + std::to_string(httpPort_) + " " + source + " '" + head +
                          "'");
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(send(c.source, c.head), c.reply);
    }
    stopApi();
    startApi(false);
    EXPECT_EQ(send("127.0.0.2", cases[0].head), "HTTP/1.1 401 Authorization Required") << "no HTTPS server";
}

// The front end's files for the user "anonymous" with an empty password, and only those paths.
TEST_F(ApiTest, AnonymousUserReadsTheFrontEndOnly) {
    addUser("anonymous", "", 1, {0});
    startApi();
    const QNTest::CurlReply login = curl("", "/qn/login.html");
    EXPECT_EQ(login.status, 200);
    EXPECT_EQ(login.body, "<p>recorder " + recorder_->getIdWithoutDashes() + "</p>");
    EXPECT_EQ(curl("", "/qnnvr/status/camera/" + std::to_string(camera1_)).status, 401);
    EXPECT_EQ(curl("", "/qn").status, 307);
}

// Requests over ICE, which no socket carries here: the same rules as HTTPS, so no credentials
// and wrong ones get 401. A user's password is checked off the service thread: the answer comes
// once the loop has run.
TEST_F(ApiTest, IceNeedsTheTokenOrAUser) {
    startApi();
    struct IceCase {
        const char* name;
        std::string user, password;
        int status;
    };
    const std::vector<IceCase> cases = {
        {"no credentials", "", "", 401},
        {"a wrong password", "admin", "wrong", 401},
        {"the token", "admin", token(), 200},
        {"a user", "boss", "boss-pass", 200},
    };
    for (const IceCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = std::make_shared<QNTest::RecordingConnection>();
        QNLib::HttpServer::Request request;
        request.protocol = "ICE ";
        request.url = "/qnnvr/status/camera/" + std::to_string(camera1_);
        request.remoteAddress = "10.1.2.3";
        request.credentials = {c.user, c.password};
        api_->onRequest(request, connection);
        ASSERT_TRUE(QNTest::runUntil(*loop_, [&] { return connection->closed; }, 30s, "the answer"));
        EXPECT_EQ(connection->status, c.status) << connection->body;
    }
}

// What a browser sends without credentials (the front end's pages when the recorder has no user
// "anonymous") is no wrong password: however often, it never slows the right one down.
TEST_F(ApiTest, RequestsWithoutCredentialsAreNoFailures) {
    startApi(true);
    const std::string status1 = "/qnnvr/status/camera/" + std::to_string(camera1_);
    std::string urls;
    for (int i = 0; i < 25; ++i) urls += " -o /dev/null 'BASE/qn/login.html'";
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += "401 ";
    EXPECT_EQ(curlOutput("curl -s -w '%{http_code} '" + urls), expected);
    EXPECT_EQ(api_->failedChecks().trackedKeys(), 0u);
    EXPECT_EQ(curl(kBoss, status1).status, 200);
}

// Wrong passwords count for their address and user name together, and slow that pair down: a
// failed answer waits longer and longer, and the next check of the pair waits for it. The right
// password still gets in, at once from another address, after the wait from the same one; a
// success forgets the pair's failures.
TEST_F(ApiTest, WrongPasswordsSlowTheirSenderButNeverRefuseTheRightOne) {
    guesses_.freeFailures = 5;
    guesses_.firstDelay = 20ms;
    guesses_.maxDelay = 200ms;
    startApi(true);
    QNTest::LogCapture log;
    const std::string status1 = "/qnnvr/status/camera/" + std::to_string(camera1_);
    std::string urls;
    for (int i = 0; i < 25; ++i) urls += " -o /dev/null 'BASE" + status1 + "'";
    std::string expected;
    for (int i = 0; i < 25; ++i) expected += "401 ";
    // In parallel: the checks of the one pair are made one after the other all the same.
    EXPECT_EQ(curlOutput("curl -s --parallel --parallel-max 25 -w '%{http_code} ' -u boss:wrong" + urls),
              expected);
    EXPECT_EQ(api_->failedChecks().failures("127.0.0.1", "boss", std::chrono::steady_clock::now()), 25);
    EXPECT_EQ(log.count("ACCESS DENIED"), 25u);
    EXPECT_EQ(curl(std::string(kRemote) + " " + kBoss, status1, "https").status, 200) << "another address";
    EXPECT_EQ(curl(kBoss, status1).status, 200) << "the same address";
    EXPECT_EQ(api_->failedChecks().failures("127.0.0.1", "boss", std::chrono::steady_clock::now()), 0);
    // Another user's failures are the other user's.
    EXPECT_EQ(curl("-u viewer:wrong", status1).status, 401);
    EXPECT_EQ(api_->failedChecks().failures("127.0.0.1", "viewer", std::chrono::steady_clock::now()), 1);
    EXPECT_EQ(api_->failedChecks().failures("127.0.0.1", "boss", std::chrono::steady_clock::now()), 0);
}

// Past the process's budget of failures (many addresses, as a local program behind FastCGI may
// name any) the right password is still taken.
TEST_F(ApiTest, PastTheBudgetTheRightPasswordStillGetsIn) {
    guesses_.processBudget = 10;
    guesses_.maxDelay = 100ms;
    startApi(true);
    const std::string status1 = "/qnnvr/status/camera/" + std::to_string(camera1_);
    std::vector<std::shared_ptr<QNTest::RecordingConnection>> answers;
    for (int i = 0; i < 12; ++i) {
        auto connection = std::make_shared<QNTest::RecordingConnection>();
        QNLib::HttpServer::Request request;
        request.protocol = "FCGI";
        request.url = status1;
        request.remoteAddress = "10.9.0." + std::to_string(i + 1);
        request.credentials = {i % 2 ? "boss" : "nobody", "guess"};
        api_->onRequest(request, connection);
        answers.push_back(connection);
    }
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return std::all_of(answers.begin(), answers.end(), [](const auto& c) { return c->closed; }); },
        60s, "every guess answered"));
    for (const auto& answer : answers) EXPECT_EQ(answer->status, 401);
    EXPECT_TRUE(api_->failedChecks().overBudget(std::chrono::steady_clock::now()));
    EXPECT_EQ(curl(std::string(kRemote) + " " + kBoss, status1, "https").status, 200);
}

// The delays of one pair's failed answers, and the process's budget, by the limiter's clock.
TEST(FailedCheckLimiterTest, DelaysGrowPerPairAndThePairIsForgotten) {
    using QNLib::HttpServer::FailedCheckLimiter;
    FailedCheckLimiter::Settings settings;
    settings.freeFailures = 2;
    settings.firstDelay = 100ms;
    settings.maxDelay = 350ms;
    settings.window = 10min;
    settings.processBudget = 8;
    FailedCheckLimiter limiter(settings);
    const auto t0 = std::chrono::steady_clock::time_point{} + 1h;
    const std::chrono::milliseconds expected[] = {0ms, 0ms, 100ms, 200ms, 350ms, 350ms};
    for (const auto delay : expected) EXPECT_EQ(limiter.recordFailure("10.0.0.1", "a", t0), delay);
    EXPECT_EQ(limiter.failures("10.0.0.1", "a", t0), 6);
    EXPECT_EQ(limiter.recordFailure("10.0.0.1", "b", t0), 0ms) << "another user";
    EXPECT_EQ(limiter.recordFailure("10.0.0.2", "a", t0), 0ms) << "another address";
    EXPECT_FALSE(limiter.overBudget(t0));
    // The ninth failure of the minute is over the budget: every failed answer waits the most.
    EXPECT_EQ(limiter.recordFailure("10.0.0.3", "c", t0 + 1s), 350ms);
    EXPECT_TRUE(limiter.overBudget(t0 + 1s));
    EXPECT_FALSE(limiter.overBudget(t0 + 62s)) << "a minute later";
    // A window after its last failure a pair starts afresh, and quiet pairs are dropped.
    EXPECT_EQ(limiter.recordFailure("10.0.0.1", "a", t0 + 11min), 0ms);
    EXPECT_EQ(limiter.failures("10.0.0.1", "a", t0 + 11min), 1);
    EXPECT_EQ(limiter.trackedKeys(), 1u);
    limiter.recordSuccess("10.0.0.1", "a");
    EXPECT_EQ(limiter.trackedKeys(), 0u);
}

// A name that is no user and a wrong password look alike: the same status, head and body, after
// the same work. Both are hashed on the workers, not answered at once, the unknown name against a
// stand-in of the form and iteration count a user's password has. (Their times side by side:
// bench/api_guessing.sh.)
TEST_F(ApiTest, AnUnknownUserLooksLikeAWrongPassword) {
    startApi();
    const std::string status1 = "/qnnvr/status/camera/" + std::to_string(camera1_);
    const std::string unknownReply = curlOutput("curl -s -i -u nobody:guess 'BASE" + status1 + "'");
    const std::string wrongReply = curlOutput("curl -s -i -u boss:guess 'BASE" + status1 + "'");
    EXPECT_EQ(unknownReply, wrongReply);
    EXPECT_EQ(wrongReply.rfind("HTTP/1.1 401 Authorization Required\r\n", 0), 0u) << wrongReply;

    namespace Auth = QNLib::Recorder::Auth;
    const auto unknown = recorder_->beginPasswordCheck("nobody", "guess");
    const auto wrong = recorder_->beginPasswordCheck("boss", "guess");
    EXPECT_FALSE(unknown.cached);
    EXPECT_FALSE(wrong.cached);
    Auth::StoredHash standIn;
    Auth::StoredHash own;
    ASSERT_EQ(Auth::parseStoredHash(unknown.stored, standIn), 0);
    ASSERT_EQ(Auth::parseStoredHash(wrong.stored, own), 0);
    EXPECT_EQ(standIn.form, Auth::HashForm::Pbkdf2);
    EXPECT_EQ(standIn.form, own.form);
    EXPECT_EQ(standIn.iterations, own.iterations);
    EXPECT_EQ(standIn.salt.size(), own.salt.size());

    for (const char* name : {"nobody", "boss"}) {
        SCOPED_TRACE(name);
        auto connection = std::make_shared<QNTest::RecordingConnection>();
        QNLib::HttpServer::Request request;
        request.protocol = "HTTPS";
        request.url = status1;
        request.remoteAddress = "10.2.0.1";
        request.credentials = {name, "another guess"};
        api_->onRequest(request, connection);
        EXPECT_FALSE(connection->closed) << "answered before any hash";
        EXPECT_EQ(api_->passwordChecks().pendingCount(), 1u);
        ASSERT_TRUE(QNTest::runUntil(*loop_, [&] { return connection->closed; }, 30s, "the answer"));
        EXPECT_EQ(connection->status, 401);
    }
}

// Idle sockets cannot keep the real user out: at the server's cap, and at an address's, the
// connection that has waited longest for a request makes room. 1,100 from five addresses, then
// 300 from this computer's own address, whose plain HTTP the viewer uses.
TEST_F(ApiTest, IdleConnectionsNeverKeepTheRealUserOut) {
    startApi(true);
    const std::string status1 = "/qnnvr/status/camera/" + std::to_string(camera1_);
    const QNTest::TempDir dir;
    const std::string script = (QNTest::sourceDir() / "tests/api/server_clients.py").string();
    struct Flood {
        const char* sources;
        int count;
        const char* scheme;
    };
    for (const Flood& flood : {Flood{"127.0.0.2,127.0.0.3,127.0.0.4,127.0.0.5,127.0.0.6", 1100, "https"},
                               Flood{"127.0.0.1", 300, "http"}}) {
        SCOPED_TRACE(flood.sources);
        const auto release = dir.path() / (std::string("release-") + flood.scheme);
        const int port = flood.scheme == std::string("https") ? httpsPort_ : httpPort_;
        const int addresses = static_cast<int>(std::count(flood.sources, flood.sources + std::strlen(flood.sources), ',')) + 1;
        const std::string command = "/usr/bin/python3 " + script + " idle " + std::to_string(port) + " --count " +
                                    std::to_string(flood.count) + " --sources " + flood.sources +
                                    " --deadline 120 --release " + release.string();
        auto idle = std::async(std::launch::async, [command] { return QNTest::commandOutput(command); });
        // Every socket connected, and the server took them all in (closing the longest waiting).
        ASSERT_TRUE(QNTest::runUntil(
            *loop_,
            [&] {
                const auto& manager = (flood.scheme == std::string("https") ? https_ : http_)->connectionManager();
                return manager.startedCount() >=
                       std::min({flood.count, manager.maxConnections(), limits_.maxConnectionsPerAddress * addresses});
            },
            120s, "the idle connections"));
        const std::string from = flood.scheme == std::string("https") ? std::string(kRemote) + " " : "";
        EXPECT_EQ(curl(from + kBoss, status1, flood.scheme).status, 200);
        EXPECT_EQ(curl(from + kToken, status1, flood.scheme).status, 200);
        std::ofstream(release.string()) << "go";
        QNTest::runUntil(*loop_, [&] { return idle.wait_for(0s) == std::future_status::ready; }, 60s, "released");
        const std::string out = idle.get();
        EXPECT_EQ(out.rfind("OPEN " + std::to_string(flood.count), 0), 0u) << out;
    }
}

// The token is published for the HTTP port bound, readable by the recorder's user only, and gone
// with the API object.
TEST_F(ApiTest, TokenObjectIsTheOwnersOnly) {
    startApi();
    const std::string object = "/dev/shm/" + shmName();
    struct stat info {};
    ASSERT_EQ(::stat(object.c_str(), &info), 0) << object;
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(token().rfind(std::to_string(httpPort_) + "_", 0), 0u) << token();
    EXPECT_EQ(QNTest::readText(object), token());
    stopApi();
    EXPECT_NE(::stat(object.c_str(), &info), 0);
}

}  // namespace
