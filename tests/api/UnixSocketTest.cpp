// The API on a UNIX socket file through curl --unix-socket: the token answers, no credentials get
// 401, the file's mode holds from the start; what is at the path before (a file, a folder, a link,
// a socket someone serves, a stale socket) and paths of 107 and 108 bytes; the live stream.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "QNLib/HttpServer/UNIX/UnixConnection.h"
#include "QNLib/HttpServer/UNIX/UnixServer.h"
#include "QNLib/Util/Logger.h"
#include "tests/api/FrontEndTestSupport.h"

namespace {

namespace fs = std::filesystem;
using QNLib::HttpServer::UnixServer;

class UnixSocketTest : public QNTest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        startApi();
        path_ = (dir_.path() / "api.sock").string();
    }
    void TearDown() override {
        for (auto& server : servers_) server->stop();
        servers_.clear();
        FrontEndFixture::TearDown();
    }

    // A started server on path; the errno of its failure otherwise (0 on success).
    int startServer(const std::string& path, mode_t mode = 0600) {
        try {
            auto server = std::make_shared<UnixServer>(
                loop_, path, api_.get(), std::make_shared<QNLib::HttpServer::UnixConnectionFactory>(limits_),
                mode, limits_);
            server->start();
            servers_.push_back(server);
            return 0;
        } catch (const boost::system::system_error& e) {
            return e.code().value();
        }
    }
    // curl over the socket at path: the body and the status.
    QNTest::CurlReply unixCurl(const std::string& args, const std::string& target, const std::string& path) {
        const std::string out =
            curlOutput("curl -s --max-time 60 --unix-socket '" + path + "' -w '\n##STATUS %{http_code}' " +
                       args + " 'http://localhost" + target + "'");
        QNTest::CurlReply reply;
        const size_t at = out.rfind("\n##STATUS ");
        if (at == std::string::npos) return reply;
        reply.body = out.substr(0, at);
        reply.status = std::atoi(out.c_str() + at + 10);
        return reply;
    }
    std::string errorLog() const { return QNTest::readText(QNLib::Logger::errorLogPath().string()); }

    QNTest::TempDir dir_;
    std::string path_;
    std::vector<std::shared_ptr<UnixServer>> servers_;
};

// The token answers and no credentials get 401 with the challenge; the socket file has the mode
// asked for (stat), a wrong password is logged from 127.0.0.1, and stop removes the file.
TEST_F(UnixSocketTest, TokenAnswersModeHoldsStopRemoves) {
    for (const auto& [mode, shown] :
         std::vector<std::pair<mode_t, std::string>>{{0600, "600"}, {0660, "660"}}) {
        SCOPED_TRACE(shown);
        ASSERT_EQ(startServer(path_, mode), 0);
        EXPECT_EQ(curlOutput("stat -c %a '" + path_ + "'"), shown);
        const QNTest::CurlReply devices = unixCurl("-u x:TOKEN", "/qnnvr/devices", path_);
        EXPECT_EQ(devices.status, 200);
        EXPECT_EQ(devices.body, "[]");
        const std::string refused =
            curlOutput("curl -s -i --unix-socket '" + path_ + "' http://localhost/qnnvr/devices");
        EXPECT_EQ(refused.rfind("HTTP/1.1 401 ", 0), 0u) << refused;
        EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Qunell Secure Area\""), std::string::npos);
        EXPECT_EQ(unixCurl("-u someone:wrong", "/qnnvr/devices", path_).status, 401);
        EXPECT_NE(errorLog().find("From: 127.0.0.1, User: someone"), std::string::npos);
        servers_.back()->stop();
        servers_.clear();
        EXPECT_FALSE(fs::exists(fs::symlink_status(path_)));
    }
}

// What is at the path decides: nothing or a stale socket (no one answers) makes way for the
// server; a file, a folder, a link and a socket someone serves stay as they were, and the server
// does not start, saying why in the log. A path of 107 bytes is the longest that works.
TEST_F(UnixSocketTest, WhatIsAtThePath) {
    const std::string kept = "the recorder's database, say\n";
    struct Case {
        std::string what;
        std::function<void(const std::string&)> prepare;
        int error;
    };
    const std::vector<Case> cases = {
        {"a regular file", [&](const std::string& p) { std::ofstream(p, std::ios::binary) << kept; }, EEXIST},
        {"a folder", [](const std::string& p) { fs::create_directory(p); }, EEXIST},
        {"a link to a file",
         [&](const std::string& p) {
             std::ofstream(p + ".target", std::ios::binary) << kept;
             fs::create_symlink(p + ".target", p);
         },
         EEXIST},
        {"a socket someone serves", [&](const std::string& p) { ASSERT_EQ(startServer(p), 0); }, EADDRINUSE},
        {"a stale socket",
         [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             p.copy(address.sun_path, sizeof(address.sun_path) - 1);
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
             ::close(fd);  // the file stays, no one listens
         },
         0},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir_.path() / ("s" + std::to_string(index++))).string();
        c.prepare(path);
        const std::string copy = path + ".copy";
        if (fs::is_regular_file(path)) fs::copy_file(path, copy);
        EXPECT_EQ(startServer(path), c.error);
        if (c.error == 0) {
            EXPECT_EQ(unixCurl("-u x:TOKEN", "/qnnvr/devices", path).body, "[]");
            continue;
        }
        EXPECT_NE(errorLog().find("UNIX socket " + path + ": "), std::string::npos);
        if (fs::is_regular_file(copy)) EXPECT_TRUE(QNTest::run("cmp -s '" + path + "' '" + copy + "'"));
        if (c.what == "a folder") EXPECT_TRUE(fs::is_directory(path));
        if (c.what == "a link to a file") EXPECT_TRUE(fs::is_symlink(path));
        if (c.what == "a socket someone serves")
            EXPECT_EQ(unixCurl("-u x:TOKEN", "/qnnvr/devices", path).body, "[]");  // the first still serves
    }

    // 107 bytes: the longest path a socket address holds; 108 is refused before anything is made.
    const std::string folder = (dir_.path() / "long").string();
    fs::create_directories(folder);
    const std::string longest = folder + "/" + std::string(107 - folder.size() - 1, 'a');
    ASSERT_EQ(longest.size(), 107u);
    EXPECT_EQ(startServer(longest), 0);
    EXPECT_EQ(unixCurl("-u x:TOKEN", "/qnnvr/devices", longest).status, 200);
    const std::string tooLong = folder + "/" + std::string(108 - folder.size() - 1, 'b');
    EXPECT_EQ(startServer(tooLong), ENAMETOOLONG);
    EXPECT_FALSE(fs::exists(fs::symlink_status(tooLong)));
}

// The live stream over the socket reads like the one over TCP (curl -N).
TEST_F(UnixSocketTest, LiveStreamReads) {
    ASSERT_EQ(startServer(path_), 0);
    startCamera();
    EXPECT_TRUE(streamReads("curl -s -i -N --max-time 60 --unix-socket '" + path_ +
                            "' -u x:TOKEN 'http://localhost" + livePath() + "'"));
}

}  // namespace
