// The HTTP loader against lighttpd with mod_auth: Basic credentials go out with the first
// request, a Digest challenge gets one answer that the server accepts, and a large file loads.
#include <fstream>

#include <gtest/gtest.h>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/Md5.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using namespace std::chrono_literals;

constexpr size_t kBigFileSize = 8 * 1024 * 1024;

// Byte i is i % 251, so byte 4096 holds 80, not 0. The period divides no power of two, so a
// 4096-byte block that is lost, repeated or swapped shifts the values and shows up in the
// comparison; a period of 256 would hide it.
std::string pattern(size_t count) {
    std::string out(count, '\0');
    for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(i % 251);
    return out;
}

// Takes positions 9 to 11 of a status line such as "HTTP/1.1 200 OK". A reply shorter than 9
// characters makes substr throw, which is why the tests assert a completed exchange first.
std::string statusOf(const std::string& reply) {
    return reply.substr(9, 3);
}

// Cuts at the first blank line, so later ones stay in the body. A reply whose headers never end
// gives an empty string.
std::string bodyOf(const std::string& reply) {
    const size_t end = reply.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// lighttpd in the foreground on a listening socket handed over by socket activation, so
// connections wait in its backlog from the start.
class LighttpdLoaderTest : public QNTest::LoaderFixture {
protected:
    void SetUp() override {
        const auto root = dir_.path();
        std::filesystem::create_directories(root / "www" / "basic");
        std::filesystem::create_directories(root / "www" / "digest");
        std::ofstream(root / "www" / "basic" / "index.txt") << "basic area\n";
        std::ofstream(root / "www" / "digest" / "index.txt") << "digest area\n";
        std::ofstream(root / "www" / "big.bin", std::ios::binary) << pattern(kBigFileSize);
        // An htdigest line is user, realm and the MD5 of "user:realm:password". The realm "cam"
        // has to be the same in the hash, in this line and in both auth.require entries, or
        // correct credentials are refused. The temporary streams close at the end of their
        // statements, so the files are complete before the server starts.
        std::ofstream(root / "htdigest")
            << "viewer:cam:" << QNLib::Util::md5Hex("viewer:cam:se cret") << "\n";
        server_ = QNTest::startLighttpd(
            root, socket_,
            "auth.backend = \"htdigest\"\n"
            "auth.backend.htdigest.userfile = \"" +
                (root / "htdigest").string() + "\"\n" +
                "auth.require = (\n"
                "  \"/basic/\" => (\"method\" => \"basic\", \"realm\" => \"cam\", \"require\" => "
                "\"valid-user\"),\n"
                "  \"/digest/\" => (\"method\" => \"digest\", \"realm\" => \"cam\", \"require\" => "
                "\"valid-user\"))\n");
    }

    void load(const std::string& path, const QNLib::Credentials& credentials = {}) {
        QNLib::HttpServer::Request request;
        request.method = "GET";
        request.uri = "http://127.0.0.1:" + std::to_string(socket_.port()) + path;
        request.credentials = credentials;
        AsioUrlLoaderFactory::instance().createLoader(delegate_, request, 0, nullptr);
    }

    // Members are destroyed in reverse order: the server handle goes first, while its socket and
    // folder still exist.
    QNTest::TempDir dir_;
    QNTest::ListeningSocket socket_;
    std::unique_ptr<QNTest::PeerProcess> server_;
};

TEST_F(LighttpdLoaderTest, BasicCredentialsGoOutWithTheFirstRequest) {
    load("/basic/index.txt", {"viewer", "se cret"});
    ASSERT_TRUE(runUntilFinished());
    ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
    EXPECT_EQ(statusOf(delegate_->response), "200");
    EXPECT_EQ(bodyOf(delegate_->response), "basic area\n");
}

// The response begins with the final status, so the first 401 must be kept from the delegate when
// the answer to it succeeds.
TEST_F(LighttpdLoaderTest, DigestChallengeIsAnsweredOnce) {
    load("/digest/index.txt", {"viewer", "se cret"});
    ASSERT_TRUE(runUntilFinished());
    ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
    EXPECT_EQ(statusOf(delegate_->response), "200");
    EXPECT_EQ(bodyOf(delegate_->response), "digest area\n");

    // A fresh delegate, because the counter and the response of the first load would otherwise mix
    // with the second.
    delegate_ = std::make_shared<QNTest::RecordingDelegate>();
    load("/digest/index.txt", {"viewer", "wrong"});
    ASSERT_TRUE(runUntilFinished());
    // A refused login is still a completed exchange; the 401 arrives as an ordinary response.
    ASSERT_EQ(delegate_->completed, 1);
    EXPECT_EQ(statusOf(delegate_->response), "401") << "the second challenge reaches the delegate";
}

TEST_F(LighttpdLoaderTest, LargeFileLoadsWhole) {
    load("/big.bin");
    ASSERT_TRUE(runUntilFinished(30s));
    ASSERT_EQ(delegate_->completed, 1) << delegate_->error.message();
    const std::string body = bodyOf(delegate_->response);
    EXPECT_EQ(body.size(), kBigFileSize);
    // Compared inside EXPECT_TRUE, so a mismatch doesn't print two 8 MiB strings.
    EXPECT_TRUE(body == pattern(kBigFileSize));
}

}  // namespace
