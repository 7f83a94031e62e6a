// The configuration resources through the running API over HTTPS: one table of requests with the
// five kinds of caller, sent by curl and again by Python's http.client (whose json module must
// read every JSON reply), status and body bytes compared; the rights of read-only users included.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/api/ConfigTestSupport.h"
#include "tests/api/ReplyLedger.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
namespace pt = boost::property_tree;

// Login pair for one kind of caller. The password TOKEN is a marker: the http.client loop swaps it
// for the current access token, while the curl loop passes the word on to the curl helper
// unchanged.
struct Caller {
    const char* user;
    const char* password;
};
const Caller kToken{"x", "TOKEN"};
const Caller kAdmin{"admin", "admin-pass"};
const Caller kViewer{"viewer", "view-pass"};     // Role 1, the first camera only
const Caller kWatcher{"watcher", "watch-pass"};  // Role 1, the child Id 0
const Caller kAnonymous{"anonymous", ""};

// Builds the exact refusal body, with its four-space indent and final newline, since replies are
// compared byte for byte. The message goes in unescaped, so one holding a quote or backslash would
// not give valid JSON here.
std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}
std::string success(const std::string& message) {
    return "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\"\n}\n";
}

// One request and its expected outcome, used by both clients. In this table missing rights show up
// as status 401, while a bad argument from a caller with the rights gives 200 with a body whose
// success is "false", so those rows need an expected body to tell refusal from acceptance.
struct Row {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    Caller caller;
    int status;
    std::string expected;  // the whole body; "" checks only the status
};

// Gives each test two cameras with one recording apiece and four users with different rights. The
// rows rely on this data, down to the user ids and the recording sizes.
class ConfigApiTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        // The cameras come before the users because the viewer's rights are given by the id
        // returned here. Their port is a closed one, so no stream comes in to add to the
        // recordings inserted below.
        camera1_ = addRtspCamera("One", QNTest::closedPort(), "/none");
        camera2_ = addRtspCamera("Two", QNTest::closedPort(), "/none");
        // The order of the users matters: the rows address the viewer as /qnnvr/users/2 and expect
        // Id 2 back, so a user added ahead of it would shift that id.
        addUser("admin", "admin-pass", 0, {});
        addUser("viewer", "view-pass", 1, {camera1_});
        addUser("watcher", "watch-pass", 1, {0});
        addUser("anonymous", "", 1, {0});
        int pathKey = 0;
        // The recordings refer to the storage path by the key filled in here. A failure ends the
        // setup, and gtest then skips the test body.
        ASSERT_EQ(DB::DBLocation::insertPath(dataFolder() + "/disk", pathKey), 0);
        for (int camera : {camera1_, camera2_}) {
            // Each recording starts one minute after start_ and lasts one minute, so it lies
            // inside the range the space rows ask for. The size of 1000 plus the camera id differs
            // per camera, which shows up any mix-up between the two.
            const uint64_t start = start_ + kTicksPerSecond * 60;
            QNTest::addRecording(camera, pathKey, dataFolder() + "/disk/" + std::to_string(camera), start,
                                 start + 60 * kTicksPerSecond, 1000 + camera);
        }
    }
    std::string token() { return recorder_->getLocalAccessToken(); }
    // The space reply expected for one camera. With a single recording, start equals oldest and
    // bytes equals total; camera id 1, for example, would give 1001 for both sizes. It has to
    // follow the times and sizes used in SetUp.
    std::string spaceEntry(int camera) {
        const std::string t = Util::ticksTo3339Z(start_ + kTicksPerSecond * 60);
        const std::string size = std::to_string(1000 + camera);
        return "{\n    \"id\": \"" + std::to_string(camera) + "\",\n    \"start\": \"" + t +
               "\",\n    \"oldest\": \"" + t + "\",\n    \"bytes\": \"" + size + "\",\n    \"total\": \"" +
               size + "\"\n}\n";
    }

    int camera1_ = 0, camera2_ = 0;
    // The same instant as the start parameter in the space rows; change both together.
    const uint64_t start_ = Util::Time::from3339("2024-03-01T10:00:00Z").getTicks();
};

TEST_F(ConfigApiTest, CurlAndHttpClientTables) {
    startApi(true);
    const std::string space = "/qnnvr/space/used/all?start=2024-03-01T10:00:00Z";
    // Camera one comes first, and only a comma separates the entries, because each entry already
    // ends in a newline.
    const std::string both = "[" + spaceEntry(camera1_) + "," + spaceEntry(camera2_) + "]";
    // The position of a row counts: the role check after the curl loop reads the body at index 20,
    // "a read-only user's role", so a row inserted above that one means changing the index. Rows
    // that write must also give the same status when sent a second time.
    const std::vector<Row> rows = {
        // Users.
        {"users by the token", "GET", "/qnnvr/users", "", kToken, 200, ""},
        {"users by a read-only user", "GET", "/qnnvr/users/2", "", kViewer, 200,
         "{\n    \"Id\": \"2\",\n    \"Name\": \"viewer\",\n    \"Role\": \"1\"\n}\n"},
        {"add by a read-only user", "POST", "/qnnvr/users", "{\"Name\": \"x1\", \"Password\": \"abcdef\"}",
         kViewer, 401, ""},
        {"add by anonymous", "POST", "/qnnvr/users", "{\"Name\": \"x1\", \"Password\": \"abcdef\"}",
         kAnonymous, 401, ""},
        {"update by all-cameras user", "PUT", "/qnnvr/users/2", "{\"Role\": \"0\"}", kWatcher, 401, ""},
        {"remove by a read-only user", "DELETE", "/qnnvr/users/1", "", kViewer, 401, ""},
        {"a colon in a new name", "POST", "/qnnvr/users", "{\"Name\": \"a:b\", \"Password\": \"abcdef\"}",
         kAdmin, 200, error("User name must contain letters or numbers only.")},
        {"multibyte 6-byte password", "POST", "/qnnvr/users",
         "{\"Name\": \"euro\", \"Password\": \"\xe2\x82\xac\xe2\x82\xac\"}", kAdmin, 200, ""},
        {"rename to a blank", "PUT", "/qnnvr/users/2", "{\"Name\": \"a b\"}", kToken, 200,
         error("User name must contain letters or numbers only.")},
        {"apnsdevice", "PUT", "/qnnvr/users/2?apnsdevice=1", "{}", kAdmin, 200, error("invalid parameter")},
        // Schedules.
        {"schedules by a read-only user", "GET", "/qnnvr/schedule", "", kViewer, 200, ""},
        {"add schedule by a read-only user", "POST", "/qnnvr/schedule", "{}", kViewer, 401, ""},
        {"short week", "POST", "/qnnvr/schedule", "{\"Name\": \"x\", \"Schedule\": \"1\"}", kAdmin, 200,
         error("could not add schedule")},
        // Storage and space used.
        {"storage by a read-only user", "GET", "/qnnvr/storage", "", kViewer, 200, ""},
        {"storage switched by a read-only user", "PUT", "/qnnvr/storage/1", "{\"IsRecording\": \"0\"}",
         kWatcher, 401, ""},
        {"space: camera one only", "GET", space, "", kViewer, 200, "[" + spaceEntry(camera1_) + "]"},
        {"space: every camera", "GET", space, "", kWatcher, 200, both},
        {"space: administrator", "GET", space, "", kAdmin, 200, both},
        {"space: the token", "GET", space, "", kToken, 200, both},
        {"space without start", "GET", "/qnnvr/space/used/all", "", kAdmin, 200, error("unexpected request")},
        // System.
        {"a read-only user's role", "GET", "/qnnvr/system/system", "", kViewer, 200, ""},
        {"ports by a read-only user", "PUT", "/qnnvr/system/system", "{\"httpsPort\": 1}", kViewer, 401, ""},
        {"port 70000", "PUT", "/qnnvr/system/system", "{\"httpsPort\": 70000}", kAdmin, 200,
         error("could not update the system")},
        {"deep body", "PUT", "/qnnvr/system/system", std::string(150, '[') + std::string(150, ']'), kAdmin,
         200, error("unexpected request")},
        {"no list", "GET", "/qnnvr/system", "", kAdmin, 200, error("could not list resources")},
        {"other", "GET", "/qnnvr/system/other", "", kViewer, 200, error("unexpected resource")},
        {"cloud", "POST", "/qnnvr/system/cloud", "", kAdmin, 200, success("update is pending")},
    };

    // curl, the body from a file so that the shell sees none of it.
    const std::string bodyFile = dataFolder() + "/body";
    // Gets one entry per row, even when a check fails, because the checks in the loop do not stop
    // it. Indexes here therefore match those of the table.
    std::vector<std::string> curlBodies;
    for (const Row& row : rows) {
        {
            // The inner block closes the stream, which flushes the body to disk before curl reads
            // it. Truncating removes the previous row's body, and binary mode keeps the bytes as
            // they are.
            std::ofstream out(bodyFile, std::ios::binary | std::ios::trunc);
            out << row.body;
        }
        // The single quotes keep the shell from interpreting the login, so a user or password in
        // the table must not contain a single quote itself.
        std::string args =
            "-X " + row.method + " -u '" + std::string(row.caller.user) + ":" + row.caller.password + "'";
        // --data-binary sends the file unaltered, where plain --data would strip newlines. On its
        // own it would turn the request into a POST; the -X above keeps PUT rows as PUT. An empty
        // body leaves the option out altogether.
        if (!row.body.empty()) args += " --data-binary @" + bodyFile;
        const QNTest::CurlReply reply = curl(args, row.path, "https");
        EXPECT_EQ(reply.status, row.status) << row.what;
        if (!row.expected.empty()) EXPECT_EQ(reply.body, row.expected) << row.what;
        curlBodies.push_back(reply.body);
    }
    // The caller's own role.
    EXPECT_NE(curlBodies[20].find("\"role\": \"1\""), std::string::npos) << curlBodies[20];

    // http.client: the same rows again, from the state the curl rows left (their writes were
    // refusals, or an added user whose second add is refused with a status of 200 alike).
    pt::ptree list;
    for (const Row& row : rows) {
        pt::ptree request;
        request.put("method", row.method);
        request.put("path", row.path);
        request.put("body", row.body);
        request.put("user", row.caller.user);
        // Wrapped in std::string so that the text is compared; two const char pointers would
        // compare by address.
        request.put("password", std::string(row.caller.password) == "TOKEN" ? token() : row.caller.password);
        // Children with an empty key are what the property tree writes as a JSON array, which
        // keeps the requests in table order.
        list.push_back({"", request});
    }
    const std::string requestsFile = dataFolder() + "/requests.json";
    pt::ptree file;
    // write_json always writes the root as an object, so the array has to sit under a key of its
    // own.
    file.add_child("requests", list);
    pt::write_json(requestsFile, file);
    const std::string output = curlOutput(
        "python3 " + QNTest::sourceDir().string() + "/tests/api/config_clients.py BASE " + requestsFile,
        "https");
    std::istringstream lines(output);
    std::string line;
    size_t index = 0;
    // Replies are matched to rows by position, one line of output per row. The index test keeps
    // surplus lines from reading past the end of the table.
    for (; std::getline(lines, line) && index < rows.size(); ++index) {
        pt::ptree reply;
        std::istringstream in(line);
        // Throws on a line that is not JSON, such as a stray message in the script's output, which
        // ends the test there as a failure.
        pt::read_json(in, reply);
        const Row& row = rows[index];
        const std::string user = row.caller.user;
        // The reply is filed by who could read it: the token and admin count as administrators,
        // everyone else as other. The choice goes by user name, so a further administrator in the
        // table would have to be added to this condition.
        QNTest::keepReply(reply.get<std::string>("body"), user == kToken.user || user == kAdmin.user
                                                              ? QNTest::ReplyReader::Administrator
                                                              : QNTest::ReplyReader::Other);
        EXPECT_EQ(reply.get<int>("status"), row.status) << row.what;
        // Asked of the 200 replies only; the body of a 401 is not required to be JSON.
        if (row.status == 200) EXPECT_EQ(reply.get<std::string>("json"), "true") << row.what;
        // Bodies the table leaves open (lists, free space) change between the two runs.
        if (!row.expected.empty()) EXPECT_EQ(reply.get<std::string>("body"), row.expected) << row.what;
    }
    // Catches a script that stopped early: with fewer lines than rows the loop just ends, and the
    // rows left over would otherwise go unchecked. The output is printed to show where it broke
    // off.
    EXPECT_EQ(index, rows.size()) << output;
}

}  // namespace
