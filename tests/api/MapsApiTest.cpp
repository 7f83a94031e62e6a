// The site maps and their pictures through the running API over HTTPS: curl with the token, an
// administrator and a read-only user; the viewer's own upload body sent by Python's http.client;
// pictures made by ffmpeg and compared with cmp.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// The whole reply body, compared letter for letter: four-space indent, "success" as a string and
// not a boolean, and a final line feed. The message goes in unescaped, so it must not need JSON
// escapes.
std::string error(const std::string& message) {
    return "{\n    \"success\": \"false\",\n    \"message\": \"" + message + "\"\n}\n";
}
std::string success(const std::string& message) {
    return "{\n    \"success\": \"true\",\n    \"message\": \"" + message + "\"\n}\n";
}

struct Caller {
    const char* user;
    const char* password;
};
// The token travels as the password of curl's -u, in the same place as a user's password.
const Caller kToken{"x", "TOKEN"};
const Caller kAdmin{"admin", "admin-pass"};
const Caller kViewer{"viewer", "view-pass"};  // Role 1

std::string viewerBody(const std::string& picture) {
    return "--BoundaryMacClient\r\nContent-Disposition: form-data; name=\"file\"; filename=\"file.jpg\"\r\n"
           "Content-Type: image/jpeg\r\n\r\n" +
           picture + "\r\n--BoundaryMacClient\r\n";
}

// Binary mode keeps every byte. A file that cannot be opened gives an empty string and no error.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Work files of the helpers go to dataFolder(), while the pictures the API stores are looked up
// and disturbed directly in mapFolder().
class MapsApiTest : public QNTest::ApiFixture {
protected:
    void SetUp() override {
        ApiFixture::SetUp();
        // Both users are added before the API starts. They differ in role: 0 may change maps and
        // pictures, 1 may only read them.
        addUser("admin", "admin-pass", 0, {});
        addUser("viewer", "view-pass", 1, {0});
        startApi(true);
    }

    QNTest::CurlReply send(const Caller& caller, const std::string& method, const std::string& path,
                           const std::string& body = "") {
        // The body goes through a file, so its quotes, NUL bytes and length never meet the shell,
        // and --data-binary keeps the line ends that --data would strip. Every call overwrites the
        // same file, so calls must follow one another. An empty body adds no data option at all.
        // curl labels the data as a urlencoded form, so multipart bodies sent this way arrive
        // without a multipart content type.
        std::string args = "-X " + method + " -u '" + caller.user + ":" + caller.password + "'";
        if (!body.empty()) {
            writeAll(dataFolder() + "/body", body);
            args += " --data-binary @" + dataFolder() + "/body";
        }
        return curl(args, path, "https");
    }
    // A new map's Id, from the reply's "id".
    int create(const std::string& name) {
        // The name is put into the JSON as it is, so it must hold no quote or backslash.
        const QNTest::CurlReply reply =
            send(kAdmin, "POST", "/qnnvr/map/info", "{\"Name\": \"" + name + "\"}");
        std::smatch m;
        if (!std::regex_search(reply.body, m, std::regex("\"id\": \"([0-9]+)\"")) ||
            reply.body.find("map is created") == std::string::npos) {
            // ASSERT macros need a void function, so a failure is recorded here and -1 returned;
            // the test then runs on with an id no reply gave.
            ADD_FAILURE() << reply.body;
            return -1;
        }
        return std::stoi(m[1]);
    }
    // GET of the map's picture into a file; the status.
    int fetchPicture(const std::string& id, const std::string& file) {
        // curl writes whatever body comes into the file, and refusals in JSON also come with
        // status 200. A caller therefore needs both the status and a comparison of the file to
        // know that it got the picture.
        return curl("-u 'x:TOKEN' -o " + file, "/qnnvr/map/image/" + id, "https").status;
    }
    std::string mapFolder() const { return storageFolder() + "/map"; }
    // A JPEG of the given size made by ffmpeg.
    std::string makeJpeg(const std::string& name, const std::string& size) {
        const std::string file = dataFolder() + "/" + name;
        // The input from /dev/null keeps ffmpeg from reading the test's own standard input, and -y
        // lets it replace an existing file. A failure is only recorded, and the path is returned
        // all the same.
        EXPECT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i testsrc=size=" + size + " -frames:v 1 " +
                               file + " </dev/null")
                                  .c_str()),
                  0);
        return file;
    }
    bool same(const std::string& a, const std::string& b) {
        // cmp exits with 0 only for equal files, so a missing file counts as different.
        return std::system(("cmp -s " + a + " " + b).c_str()) == 0;
    }
};

TEST_F(MapsApiTest, MapsTable) {
    const int first = create("one");
    const int second = create("two");
    const int third = create("three");
    // Ids grow by one. After the middle map is removed, the next map gets third + 1 and not the
    // freed id, so the id in "two" stays unknown for the rows below.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(third, second + 1);
    EXPECT_EQ(send(kAdmin, "DELETE", "/qnnvr/map/info/" + std::to_string(second)).body,
              success("map is removed"));
    const int fourth = create("four");
    EXPECT_EQ(fourth, third + 1);
    ASSERT_LT(fourth, 10);  // the "00" + id rows below

    const std::string one = std::to_string(first);
    const std::string two = std::to_string(second);
    const std::string three = std::to_string(third);
    struct Row {
        const char* what;
        Caller caller;
        std::string method;
        std::string path;
        std::string body;
        int status;
        std::string expected;  // the whole body; "" checks only the status
    };
    // 150 nested arrays are well-formed JSON, so only their depth can get them refused; the
    // message is the same as for broken syntax.
    const std::string deep = std::string(150, '[') + std::string(150, ']');
    // The rows run in order against one API and build on each other. The lookup of "00" + three
    // must come before the removal by the same path: the map still exists then, so the refusal
    // shows that GET does not take the padded id, while DELETE does. Map one must still be called
    // "one" and have no children when it is read. Missing rights give 401; other refusals here are
    // status 200 with "success" set to "false".
    const std::vector<Row> rows = {
        {"list by a read-only user", kViewer, "GET", "/qnnvr/map/info", "", 200, ""},
        {"get by a read-only user", kViewer, "GET", "/qnnvr/map/info/" + one, "", 200,
         "{\n    \"Id\": \"" + one + "\",\n    \"Name\": \"one\"\n}\n"},
        {"picture by a read-only user", kViewer, "GET", "/qnnvr/map/image/" + one, "", 200, ""},
        {"create by a read-only user", kViewer, "POST", "/qnnvr/map/info", "{\"Name\": \"v\"}", 401, ""},
        {"update by a read-only user", kViewer, "PUT", "/qnnvr/map/info/" + one, "{\"Name\": \"v\"}", 401,
         ""},
        {"POST update by a read-only user", kViewer, "POST", "/qnnvr/map/info/" + one, "{\"Name\": \"v\"}",
         401, ""},
        {"remove by a read-only user", kViewer, "DELETE", "/qnnvr/map/info/" + one, "", 401, ""},
        {"upload by a read-only user", kViewer, "PUT", "/qnnvr/map/image/" + one, viewerBody("x"), 401, ""},
        {"POST upload by a read-only user", kViewer, "POST", "/qnnvr/map/image/" + one, viewerBody("x"), 401,
         ""},
        {"create, not JSON", kAdmin, "POST", "/qnnvr/map/info", "Name=x", 200, error("Could not parse JSON")},
        {"create, too deep", kAdmin, "POST", "/qnnvr/map/info", deep, 200, error("Could not parse JSON")},
        {"create without Name", kAdmin, "POST", "/qnnvr/map/info", "{}", 200, error("missing map name")},
        {"get by \"00\" + id", kToken, "GET", "/qnnvr/map/info/00" + three, "", 200,
         error("map does not exist")},
        {"get unknown", kToken, "GET", "/qnnvr/map/info/" + two, "", 200, error("map does not exist")},
        {"update, not JSON", kAdmin, "PUT", "/qnnvr/map/info/" + one, "[", 200,
         error("Could not parse JSON")},
        {"update, too deep", kAdmin, "PUT", "/qnnvr/map/info/" + one, deep, 200,
         error("Could not parse JSON")},
        {"update without Name", kAdmin, "PUT", "/qnnvr/map/info/" + one, "{\"children\": []}", 200,
         error("missing name")},
        {"update of a removed map", kAdmin, "PUT", "/qnnvr/map/info/" + two, "{\"Name\": \"x\"}", 200,
         error("clould not update the map")},
        {"remove of a removed map", kAdmin, "DELETE", "/qnnvr/map/info/" + two, "", 200,
         error("clould not remove the map")},
        {"children not an array", kToken, "PUT", "/qnnvr/map/info/" + one,
         "{\"Name\": \"one\", \"children\": 5}", 200, success("map is updated")},
        {"remove by \"00\" + id", kToken, "DELETE", "/qnnvr/map/info/00" + three, "", 200,
         success("map is removed")},
        {"picture list", kToken, "GET", "/qnnvr/map/image", "", 200, error("could not list resources")},
        {"picture create", kToken, "POST", "/qnnvr/map/image", "", 200, error("could not create resource")},
        // An empty id names the collection.
        {"update, empty id", kToken, "PUT", "/qnnvr/map/info/", "{\"Name\": \"x\"}", 200,
         error("unexpected HTTP method. use GET to list resources; POST to add a resource")},
        {"remove, empty id", kToken, "DELETE", "/qnnvr/map/info/", "", 200,
         error("unexpected HTTP method. use GET to list resources; POST to add a resource")},
        {"picture, empty id", kToken, "GET", "/qnnvr/map/image/", "", 200, error("could not list resources")},
        {"upload, empty id", kToken, "PUT", "/qnnvr/map/image/", viewerBody(std::string(200, 'j')), 200,
         error("unexpected HTTP method. use GET to list resources; POST to add a resource")},
        {"picture remove", kToken, "DELETE", "/qnnvr/map/image/" + one, "", 200,
         error("could not delete resource")},
    };
    std::vector<Row> all = rows;
    // No digits, a sign before a letter, one more than the largest 32-bit signed integer
    // (2147483647), and a fraction. With two methods on each of the two paths this adds 16 rows.
    for (const char* bad : {"abc", "+x5", "2147483648", "1.5"}) {
        const std::string id = bad;
        for (const char* method : {"PUT", "DELETE"})
            all.push_back({"bad info id", kToken, method, "/qnnvr/map/info/" + id, "{\"Name\": \"x\"}", 200,
                           error("unexpected request")});
        // The 200 bytes of data are above the upload minimum of 100, so a PUT can only be refused
        // for its id.
        for (const char* method : {"GET", "PUT"})
            all.push_back({"bad image id", kToken, method, "/qnnvr/map/image/" + id,
                           viewerBody(std::string(200, 'j')), 200, error("unexpected request")});
    }
    for (const Row& row : all) {
        // The checks do not stop the loop, so one failing row does not hide the others; the method
        // and path in the message tell apart rows that share a name.
        const QNTest::CurlReply reply = send(row.caller, row.method, row.path, row.body);
        EXPECT_EQ(reply.status, row.status) << row.what << " " << row.method << " " << row.path;
        if (!row.expected.empty()) {
            EXPECT_EQ(reply.body, row.expected) << row.what << " " << row.method << " " << row.path;
        }
    }
    // "+5" passes the id rule: the map has no picture yet, so the placeholder comes.
    EXPECT_EQ(send(kToken, "GET", "/qnnvr/map/image/+5").status, 200);

    // Two items replace every item; the items keep only the map's keys.
    const std::string items =
        "{\"Name\": \"renamed\", \"Width\": \"9\", \"children\": [{\"X\": \"1\", \"Y\": \"2\", "
        "\"Foo\": \"3\", \"Reference\": \"7\"}, {\"Angle\": \"90\"}]}";
    // The same update is sent twice: if items were added and not replaced, the reply below would
    // list four. "Width" on the map itself and "Foo" on an item must both be missing from it.
    EXPECT_EQ(send(kAdmin, "PUT", "/qnnvr/map/info/" + one, items).body, success("map is updated"));
    EXPECT_EQ(send(kAdmin, "PUT", "/qnnvr/map/info/" + one, items).body, success("map is updated"));
    EXPECT_EQ(
        send(kViewer, "GET", "/qnnvr/map/info/" + one).body,
        "{\n    \"Id\": \"" + one +
            "\",\n    \"Name\": \"renamed\",\n    \"children\": [\n        {\n            \"X\": \"1\",\n"
            "            \"Y\": \"2\",\n            \"Reference\": \"7\"\n        },\n        {\n"
            "            \"Angle\": \"90\"\n        }\n    ]\n}\n");

    // 10,000 items within a request.
    std::string many = "{\"Name\": \"many\", \"children\": [";
    // A comma goes before every item but the first. The values are at most four digits, so the
    // whole text is about 139,000 bytes, far below the 2u << 20 asserted next.
    for (int i = 0; i < 10000; ++i) many += (i ? ",{\"X\": \"" : "{\"X\": \"") + std::to_string(i) + "\"}";
    many += "]}";
    ASSERT_LT(many.size(), 2u << 20);
    EXPECT_EQ(send(kAdmin, "PUT", "/qnnvr/map/info/" + std::to_string(fourth), many).body,
              success("map is updated"));
    const std::string listed = send(kViewer, "GET", "/qnnvr/map/info").body;
    size_t count = 0;
    // With its quotes the search text matches only the key, as the values sent for it are digits.
    // Maps two and three are gone by now, and map one's second item has only an angle, which gives
    // 10000 + 1.
    for (size_t at = listed.find("\"X\""); at != std::string::npos; at = listed.find("\"X\"", at + 1))
        ++count;
    EXPECT_EQ(count, 10001u);  // the map's items and map one's first item
}

TEST_F(MapsApiTest, Pictures) {
    const int first = create("one");
    const int second = create("two");
    const std::string one = std::to_string(first);
    const std::string two = std::to_string(second);
    const std::string big = makeJpeg("map.jpg", "800x600");
    const std::string small = makeJpeg("small.jpg", "320x240");
    const std::string got = dataFolder() + "/got.jpg";

    // A browser form, with curl's own boundary.
    QNTest::CurlReply reply =
        curl("-u 'admin:admin-pass' -F file=@" + big, "/qnnvr/map/image/" + one, "https");
    // Here curl builds the multipart body itself, so the separator is not known to the test and
    // the API has to take it from the request.
    EXPECT_EQ(reply.body, success("image is updated"));
    ASSERT_EQ(fetchPicture(one, got), 200);
    EXPECT_TRUE(same(big, got));

    // The viewer's body, and the bodies of bad uploads, by http.client.
    const std::string hundred = std::string(1, '\xff') + std::string(98, 'a') + "\xd9";
    struct Upload {
        std::string path;
        std::string body;
        std::string expected;
    };
    // The first row stores a picture for map two; the refused ones all aim at map one, whose
    // picture is compared afterwards. "hundred" is 1 + 98 + 1 bytes, so without its first byte it
    // is 99 and too small. The last row names an id that is written out and not taken from
    // create(): the upload needs only a valid id. The body one byte over 2u << 20 is answered in
    // plain text and not in JSON.
    const std::vector<Upload> uploads = {
        {"/qnnvr/map/image/" + two, viewerBody(readAll(small)), success("image is updated")},
        {"/qnnvr/map/image/" + one, viewerBody(hundred.substr(1)), error("file is too small")},
        {"/qnnvr/map/image/" + one, "--BoundaryMacClient\r\n" + readAll(small), error("no empty line")},
        {"/qnnvr/map/image/" + one, "\r\n\r\n" + readAll(small), error("missing start separator")},
        {"/qnnvr/map/image/" + one, "--B\r\n\r\n" + readAll(small), error("missing end separator")},
        {"/qnnvr/map/image/" + one, viewerBody(std::string(500, '\n')), error("file is too small")},
        {"/qnnvr/map/image/" + one, std::string((2u << 20) + 1, 'a'), "413 Content Too Large\n"},
        {"/qnnvr/map/image/6", viewerBody(hundred), success("image is updated")},
    };
    std::string requests = "{\"requests\": [";
    for (size_t i = 0; i < uploads.size(); ++i) {
        const std::string file = dataFolder() + "/upload" + std::to_string(i);
        // Each body gets a file of its own, because the list names them all before the first is
        // sent and raw picture bytes could not stand in a JSON string.
        writeAll(file, uploads[i].body);
        requests += std::string(i ? "," : "") + "{\"method\": \"PUT\", \"path\": \"" + uploads[i].path +
                    "\", \"bodyFile\": \"" + file + "\"}";
    }
    writeAll(dataFolder() + "/requests.json", requests + "]}");
    const std::string output =
        curlOutput("python3 " + QNTest::sourceDir().string() +
                       "/tests/api/map_clients.py BASE admin admin-pass " + dataFolder() + "/requests.json",
                   "https");
    std::vector<std::string> bodies;
    // The second group takes the body as a JSON string with its quotes; the escape branch keeps a
    // \" inside from ending it early.
    const std::regex line("\\{\"status\": ([0-9]+), \"body\": (\"(?:[^\"\\\\]|\\\\.)*\")\\}");
    for (std::sregex_iterator it(output.begin(), output.end(), line), end; it != end; ++it)
        bodies.push_back((*it)[2]);
    // A request without a matching line in the output must stop the test here, since the loop
    // below indexes bodies by upload.
    ASSERT_EQ(bodies.size(), uploads.size()) << output;
    // The replies stay in their escaped form, so the expected text is escaped instead. Line feed
    // and quote are the only characters in these texts that JSON must escape: a final line feed
    // becomes a backslash and an n.
    auto quoted = [](const std::string& text) {
        std::string out = "\"";
        for (char c : text)
            out += c == '\n' ? std::string("\\n") : c == '"' ? std::string("\\\"") : std::string(1, c);
        return out + "\"";
    };
    for (size_t i = 0; i < uploads.size(); ++i) EXPECT_EQ(bodies[i], quoted(uploads[i].expected)) << i;

    ASSERT_EQ(fetchPicture(two, got), 200);
    EXPECT_TRUE(same(small, got));
    ASSERT_EQ(fetchPicture(one, got), 200);  // none of the refused uploads touched it
    EXPECT_TRUE(same(big, got));
    writeAll(dataFolder() + "/hundred", hundred);
    ASSERT_EQ(fetchPicture("6", got), 200);  // 100 bytes are written
    EXPECT_TRUE(same(dataFolder() + "/hundred", got));

    // A map without a picture answers the placeholder.
    const std::string placeholder = curlOutput(
        "curl -s -k -u 'x:TOKEN' -o /dev/null -w '%{http_code} %{content_type} "
        "%{size_download}' BASE/qnnvr/map/image/7",
        "https");
    // "200 image/jpeg " is 3 + 1 + 10 + 1 = 15 characters, so the download size starts at index
    // 15. A content type with anything after it would fail the comparison.
    EXPECT_EQ(placeholder.substr(0, 15), "200 image/jpeg ") << placeholder;
    EXPECT_GT(std::atoi(placeholder.substr(15).c_str()), 100) << placeholder;

    // A failed write keeps the old picture: the file aside cannot be made.
    fs::create_directory(mapFolder() + "/" + one + ".jpg.part");
    reply = curl("-u 'admin:admin-pass' -F file=@" + small, "/qnnvr/map/image/" + one, "https");
    // A directory under the name of the temporary file cannot be opened for writing by any user,
    // root included, so the failure does not depend on permissions.
    EXPECT_EQ(reply.body, error("could not write image"));
    ASSERT_EQ(fetchPicture(one, got), 200);
    EXPECT_TRUE(same(big, got));
    // It has to go before the next step, or that upload could fail because of it and not because
    // of the missing folder.
    fs::remove(mapFolder() + "/" + one + ".jpg.part");

    // The map folder replaced by a file.
    fs::rename(mapFolder(), dataFolder() + "/map.saved");
    // A plain file at this path means the folder can be neither used nor created again. The rename
    // before it needs the data and storage folders on one file system.
    writeAll(mapFolder(), "not a folder");
    reply = curl("-u 'admin:admin-pass' -F file=@" + small, "/qnnvr/map/image/" + one, "https");
    EXPECT_EQ(reply.body, error("could not write image"));
    // The file is removed first because a directory cannot be renamed onto a plain file.
    fs::remove(mapFolder());
    fs::rename(dataFolder() + "/map.saved", mapFolder());
    // The API was not restarted, so it must find the restored folder by itself.
    ASSERT_EQ(fetchPicture(one, got), 200);
    EXPECT_TRUE(same(big, got));

    // Removing a map leaves its picture.
    EXPECT_EQ(send(kAdmin, "DELETE", "/qnnvr/map/info/" + one).body, success("map is removed"));
    // The stored file is named by the map's id, and it is looked for on disk because the API would
    // also answer 200 with the placeholder.
    EXPECT_TRUE(fs::exists(mapFolder() + "/" + one + ".jpg"));
}

}  // namespace
