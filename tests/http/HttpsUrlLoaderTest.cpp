// The HTTPS loader's certificate policy against openssl s_server: camera hosts are reached with
// self-signed certificates and old protocol versions, hosts under a cloud domain are verified.
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/Client/UrlLoader/VerifiedHosts.h"
#include "tests/http/LoaderTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib::Network::Client;
using namespace std::chrono_literals;

const char kFileText[] = "served over TLS\n";

// openssl s_server -WWW serving a folder with one file, on a port it picked.
class TlsServer {
public:
    TlsServer(const QNTest::TestCertificate& certificate, const std::filesystem::path& folder,
              const std::vector<std::string>& extra = {}) {
        std::ofstream(folder / "file.txt") << kFileText;
        std::vector<std::string> argv{"/usr/bin/openssl",
                                      "s_server",
                                      "-accept",
                                      "127.0.0.1:0",
                                      "-WWW",
                                      "-cert",
                                      certificate.cert.string(),
                                      "-key",
                                      certificate.key.string()};
        argv.insert(argv.end(), extra.begin(), extra.end());
        process_ =
            std::make_unique<QNTest::PeerProcess>(argv, std::map<std::string, std::string>{}, -1, folder);
        // "ACCEPT 127.0.0.1:<port>" once it listens.
        for (std::string line = process_->readLine(); !line.empty(); line = process_->readLine()) {
            if (line.rfind("ACCEPT ", 0) == 0) {
                port_ = std::stoi(line.substr(line.rfind(':') + 1));
                break;
            }
        }
    }
    int port() const { return port_; }

private:
    std::unique_ptr<QNTest::PeerProcess> process_;
    int port_ = 0;
};

class HttpsUrlLoaderTest : public QNTest::LoaderFixture {
protected:
    ~HttpsUrlLoaderTest() override {
        setVerifiedHostSuffixes({});
        unsetenv("SSL_CERT_FILE");
    }

    void load(const std::string& host, int port) {
        QNLib::HttpServer::Request request;
        request.method = "GET";
        request.uri = "https://" + host + ":" + std::to_string(port) + "/file.txt";
        AsioUrlLoaderFactory::instance().createLoader(delegate_, request, 0, nullptr);
    }

    bool completedWithFile() {
        return delegate_->completed == 1 && delegate_->response.find(kFileText) != std::string::npos;
    }

    QNTest::TempDir dir_;
};

TEST_F(HttpsUrlLoaderTest, CameraHostWithSelfSignedCertificateIsReached) {
    TlsServer server(QNTest::makeCertificate(dir_.path(), false), dir_.path());
    ASSERT_GT(server.port(), 0);
    load("localhost", server.port());
    ASSERT_TRUE(runUntilFinished());
    EXPECT_TRUE(completedWithFile()) << delegate_->error.message();
}

TEST_F(HttpsUrlLoaderTest, CloudHostWithSelfSignedCertificateIsRefused) {
    TlsServer server(QNTest::makeCertificate(dir_.path(), false), dir_.path());
    ASSERT_GT(server.port(), 0);
    setVerifiedHostSuffixes({"LOCALHOST", ""});
    load("localhost", server.port());
    ASSERT_TRUE(runUntilFinished());
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_TRUE(delegate_->error);
}

// "localhost" ends with the letters of "host" but is no name under a domain "host": it is a
// camera like any other, and its self-signed certificate is taken.
TEST_F(HttpsUrlLoaderTest, HostGluedToACloudSuffixIsNotACloudHost) {
    TlsServer server(QNTest::makeCertificate(dir_.path(), false), dir_.path());
    ASSERT_GT(server.port(), 0);
    setVerifiedHostSuffixes({"host", "calhost"});
    load("localhost", server.port());
    ASSERT_TRUE(runUntilFinished());
    EXPECT_TRUE(completedWithFile()) << delegate_->error.message();
}

TEST_F(HttpsUrlLoaderTest, CloudHostIsVerifiedAgainstTheSystemAuthorities) {
    const auto certificate = QNTest::makeCertificate(dir_.path(), true);
    TlsServer server(certificate, dir_.path());
    ASSERT_GT(server.port(), 0);
    setVerifiedHostSuffixes({"", "localhost"});
    setenv("SSL_CERT_FILE", certificate.caCert.c_str(), 1);  // read when the loader is made
    load("localhost", server.port());
    ASSERT_TRUE(runUntilFinished());
    EXPECT_TRUE(completedWithFile()) << delegate_->error.message();
}

// Debian's policy asks for TLS 1.2 at security level 2; a camera that speaks only TLS 1.1 is
// still reached.
TEST_F(HttpsUrlLoaderTest, CameraSpeakingOnlyAnOldVersionIsReached) {
    TlsServer server(QNTest::makeCertificate(dir_.path(), false), dir_.path(),
                     {"-tls1_1", "-cipher", "DEFAULT@SECLEVEL=0"});
    if (server.port() == 0) GTEST_SKIP() << "the installed OpenSSL no longer offers TLS 1.1";
    load("127.0.0.1", server.port());
    ASSERT_TRUE(runUntilFinished());
    EXPECT_TRUE(completedWithFile()) << delegate_->error.message();
}

}  // namespace
