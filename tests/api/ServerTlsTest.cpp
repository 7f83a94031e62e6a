// The HTTPS server: the generated certificate and key of a fresh TLS folder, an admin's own pair,
// the protocol versions and Diffie-Hellman parameters it takes, against curl and openssl s_client.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <boost/asio/ssl/context.hpp>

#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/HttpServer/DirectHttp/TlsContext.h"
#include "tests/api/ServerTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/util/LogCapture.h"

namespace {

using namespace std::chrono_literals;
using QNLib::HttpServer::ConnectionLimits;
using QNLib::HttpServer::HttpsConnectionFactory;
using QNLib::HttpServer::makeServerTlsContext;
using QNLib::HttpServer::TlsSettings;
using QNTest::commandOutput;

// Starts HTTPS servers on TLS folders in different states and checks them with real clients. Each
// test's settings go through makeServerTlsContext, whose context goes to an HttpsConnectionFactory
// and from there to the fixture's startServer. Then curl, sClient or the client script connects to
// port_, and the tests read the tool's printed output, the files in the folder or the captured
// log. Tests that go through several folders stop the server before the next one starts. modeOf
// masks off the file type, so a regular file's 0100600 compares as 0600.
mode_t modeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

class HttpsServerTest : public QNTest::ServerFixture {
protected:
    // A server with the context of folder (made there on first use).
    void startTls(const TlsSettings& settings, const ConnectionLimits& limits = {}) {
        // A failed ASSERT leaves only this helper; the calling test goes on with the failure
        // recorded. The same limits go to the factory and to the server.
        std::shared_ptr<boost::asio::ssl::context> context;
        ASSERT_EQ(makeServerTlsContext(settings, context), 0);
        ASSERT_TRUE(startServer(std::make_shared<HttpsConnectionFactory>(context, limits), limits));
    }
    // The doubled backslashes leave \r\n for the shell's printf to expand. -ign_eof keeps s_client
    // reading after its input ends, so the reply is still printed, and 2>&1 adds the handshake
    // errors to the text searched.
    std::string sClient(const std::string& options) {
        return commandOutput(
            "printf 'GET /v HTTP/1.1\\r\\nConnection: close\\r\\n\\r\\n' | timeout 60 openssl s_client -connect 127.0.0.1:" +
            std::to_string(port_) + " " + options + " -ign_eof 2>&1");
    }
    // Not created here: the first start makes it, which lets a test check the mode it is given.
    std::filesystem::path folder() const { return dir_.path() / "tls"; }

    QNTest::TempDir dir_;
};

TEST_F(HttpsServerTest, FirstStartMakesAKeyAndCertificateThatCurlTrusts) {
    startTls({folder(), ""});
    EXPECT_EQ(modeOf(folder()), 0700u);
    EXPECT_EQ(modeOf(folder() / "key.pem"), 0600u);
    const std::string cert = (folder() / "cert.pem").string();
    const std::string text = commandOutput("openssl x509 -in " + cert + " -noout -text");
    // The buffer starts zeroed and gethostname is told one byte less, so the name is terminated
    // even if it was cut.
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    for (const std::string& part : {std::string("Public-Key: (2048 bit)"), std::string("DNS:localhost"),
                                    std::string("IP Address:127.0.0.1"), "DNS:" + std::string(host)}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    // Valid for ten years: still in nine, no longer in eleven.
    EXPECT_TRUE(
        QNTest::run("openssl x509 -in " + cert + " -noout -checkend " + std::to_string(9 * 365 * 86400L)));
    // -checkend succeeds only if the certificate is still valid after that many seconds. 11 * 365
    // * 86400 = 346896000 s lies beyond ten years, so the command has to fail.
    EXPECT_FALSE(QNTest::run("openssl x509 -in " + cert + " -noout -checkend " +
                             std::to_string(11 * 365 * 86400L) + " >/dev/null"));

    const std::string port = std::to_string(port_);
    // Only this prefix is compared; the header and query counts that follow in the reply are left
    // out.
    const std::string expected = "protocol=HTTPS method=GET url=/x remote=127.0.0.1 user=u pass=p body=0";
    // -k skips verification. The two --cacert rows do verify, one against the certificate's IP
    // address entry and one against its DNS name localhost.
    for (const std::string& options :
         {"-k https://127.0.0.1:" + port, "--cacert " + cert + " https://127.0.0.1:" + port,
          "--cacert " + cert + " https://localhost:" + port}) {
        const std::string out = commandOutput("curl -s --max-time 30 -u u:p " + options + "/x");
        EXPECT_EQ(out.substr(0, expected.size()), expected) << options;
    }
    // Without the certificate curl refuses the server.
    EXPECT_EQ(commandOutput("curl -s --max-time 30 https://127.0.0.1:" + port + "/x"), "");
}

TEST_F(HttpsServerTest, TwoFreshFoldersGiveTwoKeys) {
    std::shared_ptr<boost::asio::ssl::context> first;
    std::shared_ptr<boost::asio::ssl::context> second;
    ASSERT_EQ(makeServerTlsContext({dir_.path() / "a", ""}, first), 0);
    ASSERT_EQ(makeServerTlsContext({dir_.path() / "b", ""}, second), 0);
    // Takes the public key from the certificate, so the comparison covers cert.pem as well as
    // key.pem.
    const auto publicKey = [](const std::filesystem::path& folder) {
        return commandOutput("openssl x509 -in " + (folder / "cert.pem").string() + " -noout -pubkey");
    };
    EXPECT_NE(QNTest::readText(dir_.path() / "a" / "key.pem"),
              QNTest::readText(dir_.path() / "b" / "key.pem"));
    EXPECT_NE(publicKey(dir_.path() / "a"), publicKey(dir_.path() / "b"));
    // Two different texts need not be keys, so one is checked to be a PEM public key.
    EXPECT_NE(publicKey(dir_.path() / "a").find("BEGIN PUBLIC KEY"), std::string::npos);
    // A second start keeps the pair.
    const std::string key = QNTest::readText(dir_.path() / "a" / "key.pem");
    ASSERT_EQ(makeServerTlsContext({dir_.path() / "a", ""}, first), 0);
    EXPECT_EQ(QNTest::readText(dir_.path() / "a" / "key.pem"), key);
}

// One protocol version the client insists on, with the text s_client prints once it is agreed.
struct VersionCase {
    const char* options;
    const char* negotiated;  // null: refused
};

TEST_F(HttpsServerTest, TlsOneTwoAndLaterOnly) {
    startTls({folder(), ""});
    const VersionCase cases[] = {
        // Debian's client offers 1.1 only at security level 0.
        {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", nullptr},
        {"-tls1_2", "New, TLSv1.2"},
        {"-tls1_3", "New, TLSv1.3"},
    };
    for (const auto& c : cases) {
        const std::string out = sClient(c.options);
        if (c.negotiated) {
            EXPECT_NE(out.find(c.negotiated), std::string::npos) << c.options << "\n" << out;
            // An agreed version is not enough: the request must also be answered over it.
            EXPECT_NE(out.find("HTTP/1.1 200 OK"), std::string::npos) << c.options << "\n" << out;
        } else {
            // s_client does not echo the request it sends, so "HTTP/1.1" in the output could only
            // come from a reply.
            EXPECT_EQ(out.find("HTTP/1.1"), std::string::npos) << c.options << "\n" << out;
        }
    }
}

struct SuiteCase {
    const char* options;  // the one suite the client offers
    bool accepted;
};

// Mozilla's intermediate profile: TLS 1.3, and TLS 1.2 with ECDHE or DHE and AEAD ciphers only.
// Every suite without forward secrecy (RSA key exchange) or with CBC is refused, however the client
// insists.
TEST_F(HttpsServerTest, OnlyForwardSecretAuthenticatedSuites) {
    startTls({folder(), ""});
    // Each row offers a single suite, so the result depends on that suite alone. -tls1_2 is needed
    // beside -cipher: TLS 1.3 suites are set separately, and a row meant to be refused could
    // connect with one of them.
    const SuiteCase cases[] = {
        {"-tls1_2 -cipher AES128-SHA", false},
        {"-tls1_2 -cipher AES256-SHA", false},
        {"-tls1_2 -cipher AES128-SHA256", false},
        {"-tls1_2 -cipher AES256-SHA256", false},
        {"-tls1_2 -cipher AES128-GCM-SHA256", false},
        {"-tls1_2 -cipher AES256-GCM-SHA384", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-SHA256", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-SHA384", false},
        {"-tls1_2 -cipher DHE-RSA-AES128-SHA", false},
        {"-tls1_2 -cipher DHE-RSA-AES256-SHA256", false},
        {"-tls1_2 -cipher ECDHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384", true},
        {"-tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_2 -cipher DHE-RSA-AES128-GCM-SHA256", true},
        {"-tls1_2 -cipher DHE-RSA-AES256-GCM-SHA384", true},
        {"-tls1_2 -cipher DHE-RSA-CHACHA20-POLY1305", true},
        {"-tls1_3 -ciphersuites TLS_AES_128_GCM_SHA256", true},
        {"-tls1_3 -ciphersuites TLS_AES_256_GCM_SHA384", true},
        {"-tls1_3 -ciphersuites TLS_CHACHA20_POLY1305_SHA256", true},
    };
    // This machine's OpenSSL may have been built without finite-field DHE: client and server alike
    // then know no DHE suite, and those rows say nothing.
    const bool dhe = QNTest::run("openssl ciphers DHE-RSA-AES128-GCM-SHA256 >/dev/null 2>&1");
    if (!dhe) std::printf("no DHE suite in this OpenSSL: the DHE rows are left out\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        // The space before DHE- matters: it matches "-cipher DHE-RSA-..." but not "ECDHE-RSA-...",
        // whose rows must still run.
        if (!dhe && std::string(c.options).find(" DHE-") != std::string::npos) continue;
        const std::string out = sClient(c.options);
        // One comparison serves both kinds of row: a reply where none is accepted fails just as a
        // missing one does.
        EXPECT_EQ(out.find("HTTP/1.1 200 OK") != std::string::npos, c.accepted) << out;
        if (c.accepted) {
            // The suite is the text after the last space: "-tls1_3 -ciphersuites
            // TLS_AES_128_GCM_SHA256" gives "TLS_AES_128_GCM_SHA256", which s_client must name as
            // the cipher in use.
            const std::string suite = std::string(c.options).substr(std::string(c.options).rfind(' ') + 1);
            EXPECT_NE(out.find("Cipher is " + suite), std::string::npos) << out;
        }
    }
}

TEST_F(HttpsServerTest, PlainHttpAndSilenceOnTheHttpsPortAreClosed) {
    ConnectionLimits limits;
    // Short, so the silent client below is closed after about 1.5 s.
    limits.requestTimeout = 1500ms;
    startTls({folder(), ""}, limits);
    const std::string reply =
        QNTest::decodeReply(client("raw", "--data " + QNTest::hex("GET /x HTTP/1.1\r\n\r\n") + " --replies 1"));
    // Bytes that are not HTTP may still come back, so only the absence of an HTTP reply is
    // checked, not an empty answer.
    EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << reply;
    // No handshake at all: the request time-out covers it.
    EXPECT_EQ(client("raw", "--data ''"), "CLOSED");
    // Neither client got as far as onRequest. The counter is atomic, so it can be read from the
    // test's thread.
    EXPECT_EQ(delegate_.requests, 0);
}

TEST_F(HttpsServerTest, AResetIsLoggedAnEndWithoutTlsCloseIsNot) {
    startTls({folder(), ""});
    // Captured from here on, so messages from the server's start do not count.
    QNTest::LogCapture log;
    ASSERT_EQ(client("tlsend"), "ENDED");
    ASSERT_EQ(client("tlsend", "--reset"), "ENDED");
    // The client can finish before the server has handled the end of its connection. Counting log
    // lines before no connection is left could miss the reset's line.
    ASSERT_TRUE(
        waitOnLoop([this] { return server_->connectionManager().startedCount() == 0; }, "both ended"));
    // One line, for the reset, with no request recorded yet.
    EXPECT_EQ(log.count("HttpsConnection.cpp"), 1u);
    EXPECT_EQ(log.count("):  + Connection reset by peer"), 1u);
}

// One state of dh512.pem in a TLS folder, and whether the log must mention the file.
struct DhCase {
    const char* name;
    const char* command;  // makes dh512.pem in the folder given as %s; null for none
    bool refused;         // the file is logged and automatic parameters are used
};

TEST_F(HttpsServerTest, DhParametersOnlyWhenStrongEnough) {
    // Debian's OpenSSL offers no finite-field DHE suite, so the handshakes below use ECDHE; what
    // is checked is which file the context takes.
    const DhCase cases[] = {
        {"None", nullptr, false},
        {"Weak", "openssl dhparam -dsaparam -out %s/dh512.pem 1024", true},
        {"Strong", "openssl genpkey -genparam -algorithm DH -pkeyopt group:ffdhe3072 -out %s/dh512.pem",
         false},
        {"NotParameters", "echo junk > %s/dh512.pem", true},
    };
    for (const auto& c : cases) {
        const auto tls = dir_.path() / c.name;
        // Made by the test because the command writes into the folder before the server's first
        // start.
        std::filesystem::create_directories(tls);
        if (c.command) {
            char command[512];
            // The command serves as the format string, so it must hold exactly one %s and no other
            // percent sign.
            std::snprintf(command, sizeof command, c.command, tls.c_str());
            ASSERT_TRUE(QNTest::run(std::string(command) + " 2>/dev/null")) << c.name;
        }
        // Set up before startTls, since the message about the file comes while the context is
        // made. A new capture for each case keeps one case's message out of the next.
        QNTest::LogCapture log;
        startTls({tls, ""});
        // Checks both ways: a refused file must be named in the log, while a missing or strong one
        // must not be.
        EXPECT_EQ(log.contains("dh512.pem"), c.refused) << c.name;
        const std::string out = sClient("-tls1_2");
        // A temporary key and a reply are expected in every case, so a refused file does not keep
        // the server from serving.
        EXPECT_NE(out.find("Server Temp Key: "), std::string::npos) << c.name << "\n" << out;
        EXPECT_NE(out.find("HTTP/1.1 200 OK"), std::string::npos) << c.name;
        stopServer();
    }
}

// A key made by openssl req, the pass phrase given to the server and the result
// makeServerTlsContext must return.
struct OwnKeyCase {
    const char* name;
    const char* keyOptions;  // for openssl req
    const char* passPhrase;
    int result;
};

TEST_F(HttpsServerTest, AnAdminsOwnPairIsUsed) {
    const OwnKeyCase cases[] = {
        {"Plain", "-nodes", "", 0},
        {"Encrypted", "-passout pass:s3cret", "s3cret", 0},
        {"EncryptedNoPhrase", "-passout pass:s3cret", "", -4},
    };
    for (const auto& c : cases) {
        const auto tls = dir_.path() / c.name;
        std::filesystem::create_directories(tls);
        // The subject admin-supplied marks this certificate, so the handshake below can show that
        // the server presents this pair and not a generated one.
        ASSERT_TRUE(QNTest::run("openssl req -x509 -newkey rsa:2048 " + std::string(c.keyOptions) +
                                " -keyout " + (tls / "key.pem").string() + " -out " +
                                (tls / "cert.pem").string() +
                                " -days 2 -subj /CN=admin-supplied 2>/dev/null"));
        std::shared_ptr<boost::asio::ssl::context> context;
        QNTest::LogCapture log;
        ASSERT_EQ(makeServerTlsContext({tls, c.passPhrase}, context), c.result) << c.name;
        // A key that cannot be opened gives -4. The log must then name the folder, and no server
        // is started for that case.
        if (c.result != 0) {
            EXPECT_TRUE(log.contains(tls.string())) << c.name;
            continue;
        }
        ASSERT_TRUE(startServer(std::make_shared<HttpsConnectionFactory>(context)));
        // s_client prints the subject with spaces around the equals sign, unlike the /CN= form
        // given to openssl req.
        EXPECT_NE(sClient("-tls1_3").find("CN = admin-supplied"), std::string::npos) << c.name;
        stopServer();
    }
}

}  // namespace
