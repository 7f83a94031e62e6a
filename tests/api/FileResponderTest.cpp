// The web front end's files: the archive (made by Python's zipfile) unpacked with only its safe
// entries, the folder loaded without following links out of it, and requests answered from memory
// with exact names, the content-type table and the parameter fill.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/HttpServer/CRUD/FileResponder.h"
#include "QNLib/HttpServer/CRUD/WebArchive.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "tests/api/RecordingConnection.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using QNLib::HttpServer::CRUD::FileResponder;

// The request target as the server received it (the record's field for it, whichever it has).
template <class R = QNLib::HttpServer::Request>
R requestFor(const std::string& target) {
    R request;
    // The test depends on R, so the branch naming a field the record lacks is discarded instead of
    // compiled. In a plain function, without the template parameter, the missing field would be a
    // compile error.
    if constexpr (requires { request.url; })
        request.url = target;
    else
        request.uri = target;
    return request;
}

struct Answer {
    int status = 0;
    std::string contentType;
    std::string body;
};

// Each call gets its own connection, so no status, header or body carries over from an earlier
// answer. The results are read straight after the call with no wait, which relies on the responder
// having answered before list or get returns.
Answer ask(FileResponder& files, const std::string& target, bool collection = false) {
    auto connection = std::make_shared<QNTest::RecordingConnection>();
    auto responder = std::make_shared<QNLib::HttpServer::Responder>(connection);
    const auto request = requestFor(target);
    if (collection)
        files.list(request, responder);
    else
        files.get(request, responder, "");
    Answer answer{connection->status, "", connection->body};
    // The type stays an empty string when no such header was recorded, and the 404 rows further
    // down compare against exactly that.
    for (const auto& [name, value] : connection->headers)
        if (name == "Content-Type") answer.contentType = value;
    return answer;
}

void writeText(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the caller goes on.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<uint8_t> readArchive(const fs::path& path) {
    const auto bytes = QNTest::readBytes(path);
    return {bytes.begin(), bytes.end()};
}

class FileResponderArchive : public testing::Test {
protected:
    void SetUp() override {
        // The absolute entry name points inside this test's temporary folder, so an entry that did
        // land there could be looked for and would be removed with the rest. It differs from run
        // to run, hence the script takes it as an argument.
        absoluteName_ = (dir_.path() / "absolute-entry.html").string();
        const fs::path script = QNTest::sourceDir() / "tests/api/web_archive.py";
        ASSERT_TRUE(QNTest::run("python3 " + script.string() + " " + (dir_.path() / "web.zip").string() +
                                " " + absoluteName_));
        archive_ = readArchive(dir_.path() / "web.zip");
        // Only the parent is created. With web() itself absent the responder unpacks the archive;
        // a test that needs the folder to exist creates it first.
        fs::create_directory(dir_.path() / "data");
    }

    fs::path web() const { return dir_.path() / "data" / "web"; }

    QNTest::TempDir dir_;
    std::string absoluteName_;
    std::vector<uint8_t> archive_;
};

TEST_F(FileResponderArchive, UnpacksOnlyEntriesThatStayInTheFolder) {
    // The capture has to be in place before the responder is constructed, because the refused
    // entries are logged during construction.
    QNTest::LogCapture log;
    FileResponder files("/qn/", web(), archive_);

    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(web())) {
        EXPECT_FALSE(entry.is_symlink()) << entry.path();
        found.push_back(entry.path().lexically_relative(web()).generic_string());
    }
    std::sort(found.begin(), found.end());
    // Folders are listed along with files. README, img/a.JPG and empty.html are unpacked although
    // requests for them get 404: unpacking and serving apply separate rules.
    EXPECT_EQ(found, (std::vector<std::string>{"Docs", "Docs/Guide.html", "README", "css", "css/site.css",
                                               "empty.html", "img", "img/a.JPG", "index.html", "login.html",
                                               "sub"}));
    // Nothing landed beside the folder or at the absolute name, and the staging folder is gone.
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir_.path() / "data"))
        beside.push_back(entry.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"web"});
    // From data/web, "../outside.html" would land in data and show up in the listing above. This
    // covers the level above that.
    EXPECT_FALSE(fs::exists(dir_.path() / "outside.html"));
    EXPECT_FALSE(fs::exists(absoluteName_));
    for (const char* name : {"../outside.html", "css/../../outside2.html", "link.html", "..\\backslash.html"})
        EXPECT_TRUE(log.contains(name)) << name;
}

// An empty contentType means that no such header was sent, and a null body means that the body is
// not compared.
struct GetCase {
    const char* target;
    int status;
    const char* contentType;
    const char* body;
};

TEST_F(FileResponderArchive, AnswersFromMemoryByExactName) {
    QNTest::LogCapture log;
    FileResponder files("/qn/", web(), archive_);
    auto params = QNLib::Container::create();
    // This value has to turn up in the body expected for login.html in the first row below.
    params->setParam(static_cast<QNLib::ParamName>(1), "5f0c-recorder-id");
    files.setFileParams("Login.HTML", params);  // kept under the lower-case name
    EXPECT_TRUE(log.contains("empty.html"));    // an empty file is logged and not served
    fs::remove_all(web());                      // answers come from memory

    // The query is cut off before the lookup, as the first row shows. Names match by exact case,
    // so Docs/Guide.html is found and docs/guide.html is not, even though setFileParams accepts
    // its name in mixed case.
    const GetCase cases[] = {
        {"/qn/login.html?lang=en", 200, "text/html", "<p>recorder 5f0c-recorder-id</p>"},
        {"/qn/index.html", 200, "text/html", "<html>index</html>"},
        {"/qn/css/site.css", 200, "text/css", "body { color: #333 }"},
        {"/qn/Docs/Guide.html", 200, "text/html", "<p>guide</p>"},
        {"/qn/docs/guide.html", 404, "", nullptr},
        {"/qn/LOGIN.HTML", 404, "", nullptr},
        {"/qn/img/a.JPG", 404, "", nullptr},
        {"/qn/README", 404, "", nullptr},
        {"/qn/empty.html", 404, "", nullptr},
        {"/qn/link.html", 404, "", nullptr},
        {"/qn/%2e%2e/outside.html", 404, "", nullptr},
        {"/qn/../outside.html", 404, "", nullptr},
        {"/qn/", 404, "", nullptr},  // an item path without a name: the index is the collection's
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.target);
        const Answer answer = ask(files, c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.contentType, c.contentType);
        // Comparing a std::string with a null pointer is undefined, so the rows without a body
        // must skip this check.
        if (c.body) {
            EXPECT_EQ(answer.body, c.body);
        }
    }
    // "/qn/" gives 404 through get in the table above but the index through list here: the method
    // called makes the difference, not the target.
    for (const char* target : {"/qn", "/qn/", "/qn?x=1"}) {
        const Answer index = ask(files, target, true);
        EXPECT_EQ(index.status, 200) << target;
        EXPECT_EQ(index.contentType, "text/html");
        EXPECT_EQ(index.body, "<html>index</html>");
    }
}

TEST_F(FileResponderArchive, AnExistingFolderIsNeverUnpackedOver) {
    fs::create_directory(web());
    FileResponder files("/qn/", web(), archive_);
    // The folder's existence alone decides, even when it is empty. Nothing is unpacked, so there
    // is no index to serve.
    EXPECT_TRUE(fs::is_empty(web()));
    EXPECT_EQ(ask(files, "/qn", true).status, 404);
    EXPECT_EQ(ask(files, "/qn/index.html").status, 404);
}

TEST_F(FileResponderArchive, AStartCutShortIsUnpackedAgain) {
    // The staging folder is the target's name plus ".unpacking". The text "half" would appear in
    // the answer below if leftovers were reused.
    writeText(dir_.path() / "data" / "web.unpacking" / "index.html", "half");
    FileResponder files("/qn/", web(), archive_);
    EXPECT_FALSE(fs::exists(dir_.path() / "data" / "web.unpacking"));
    EXPECT_EQ(ask(files, "/qn/index.html").body, "<html>index</html>");
}

TEST(FileResponder, NoArchiveAndNoFolderOrABrokenArchiveServeNothing) {
    QNTest::TempDir dir;
    QNTest::LogCapture log;
    FileResponder none("/qn/", dir.path() / "web", {});
    EXPECT_EQ(ask(none, "/qn", true).status, 404);
    EXPECT_TRUE(log.contains((dir.path() / "web").string()));

    // The text starts like a ZIP file, so a look at the first bytes alone would not reject it.
    const std::string junk = "PK\x03\x04 not really an archive";
    FileResponder broken("/qn/", dir.path() / "web", std::vector<uint8_t>(junk.begin(), junk.end()));
    EXPECT_EQ(ask(broken, "/qn", true).status, 404);
    // A folder left behind here would block every later unpacking, since an existing one is not
    // unpacked over.
    EXPECT_FALSE(fs::exists(dir.path() / "web"));  // the next start tries again
    EXPECT_FALSE(fs::exists(dir.path() / "web.unpacking"));
}

TEST(FileResponder, LoadingFollowsNoLinkOutOfTheFolder) {
    QNTest::TempDir dir;
    const fs::path web = dir.path() / "web";
    writeText(web / "index.html", "<html>index</html>");
    writeText(web / "pages" / "a.html", "a");
    writeText(dir.path() / "secret.html", "secret");
    writeText(dir.path() / "elsewhere" / "b.html", "b");
    fs::create_symlink(dir.path() / "secret.html", web / "out.html");
    // A relative link is resolved from the folder that holds it, so this one leads to the same
    // secret.html as the absolute link above.
    fs::create_symlink("../secret.html", web / "relative-out.html");
    fs::create_symlink(dir.path() / "elsewhere", web / "outdir");
    fs::create_symlink("pages/a.html", web / "in.html");
    fs::create_symlink("pages", web / "inside");
    // This link leads back to web itself, so following it would give loop/loop/index.html and so
    // on without end. Its target lies inside the folder, yet loop/index.html is expected to be
    // 404.
    fs::create_symlink(".", web / "loop");
    fs::create_symlink("missing.html", web / "dangling.html");
    // If the pipe could not be made, the 404 expected for it would only show that the file is
    // absent, so the test stops here.
    ASSERT_EQ(::mkfifo((web / "pipe.html").c_str(), 0600), 0);  // reading it would never end

    QNTest::LogCapture log;
    FileResponder files("/qn/", web, {});
    EXPECT_EQ(ask(files, "/qn/in.html").body, "a");
    EXPECT_EQ(ask(files, "/qn/inside/a.html").body, "a");
    EXPECT_EQ(ask(files, "/qn/pages/a.html").body, "a");
    for (const char* target : {"/qn/out.html", "/qn/relative-out.html", "/qn/outdir/b.html",
                               "/qn/loop/index.html", "/qn/dangling.html", "/qn/pipe.html"})
        EXPECT_EQ(ask(files, target).status, 404) << target;
    EXPECT_TRUE(log.contains("out.html"));
    EXPECT_TRUE(log.contains("pipe.html"));
}

TEST(WebArchive, EntryNames) {
    // True marks a name that may be unpacked. Two dots are refused only as a whole path part, so
    // "a..b.html" passes. One trailing slash is allowed, as in "sub/", but "sub//" has an empty
    // part. A part of 255 characters passes and one of 256 does not.
    const std::pair<std::string, bool> cases[] = {
        {"index.html", true},
        {"css/site.css", true},
        {"Docs/Guide.HTML", true},
        {"sub/", true},
        {"a..b.html", true},
        {std::string(255, 'a'), true},
        {"", false},
        {"/", false},
        {"../x", false},
        {"..", false},
        {"a/../b", false},
        {"a/..", false},
        {"./a", false},
        {"a/./b", false},
        {"a//b", false},
        {"/etc/passwd", false},
        {"//server/share", false},
        {"C:x.html", false},
        {"c:/x.html", false},
        {"..\\x", false},
        {"a\\b", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {std::string(256, 'a'), false},
        {[] {
             // The loop adds three characters at a time and stops at 1026, and the final x makes
             // 1027. Each part is at most two characters long, so only the total length can be the
             // reason for refusal.
             std::string name;
             while (name.size() <= 1024) name += "ab/";
             return name + "x";
         }(),
         false},
        {"sub//", false},
    };
    for (const auto& [name, safe] : cases)
        EXPECT_EQ(QNLib::HttpServer::CRUD::isSafeEntryName(name), safe) << name;
}

}  // namespace
