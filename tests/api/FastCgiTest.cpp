// The API behind a web server over FastCGI: cgi-fcgi and nginx (started here with a prefix of its
// own) against the HTTPS answers byte for byte, a map picture through nginx, the live stream
// through nginx; the record forms and the refusals with a raw client.
#include <sys/socket.h>
#include <sys/time.h>

#include <fstream>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/Container/QNString.h"
#include "QNLib/HttpServer/FastCgi/FcgiConnection.h"
#include "QNLib/HttpServer/FastCgi/FcgiRecords.h"
#include "QNLib/Util/Logger.h"
#include "tests/api/FrontEndTestSupport.h"
#include "tests/http/LoaderTestSupport.h"

namespace {

using namespace std::chrono_literals;
namespace fcgi = QNLib::FcgiServer;

struct Record {
    uint8_t type = 0;
    uint16_t id = 0;
    std::string content;
    size_t padding = 0;
};

// The records of a reply; a cut one at the end is left out (cut set).
std::vector<Record> records(const std::string& bytes, bool* cut = nullptr) {
    std::vector<Record> out;
    size_t at = 0;
    while (bytes.size() - at >= 8) {
        const auto* h = reinterpret_cast<const uint8_t*>(bytes.data() + at);
        const size_t length = static_cast<size_t>(h[4]) << 8 | h[5];
        if (bytes.size() - at < 8 + length + h[6]) break;
        out.push_back({h[1], static_cast<uint16_t>(h[2] << 8 | h[3]), bytes.substr(at + 8, length), h[6]});
        at += 8 + length + h[6];
    }
    if (cut) *cut = at != bytes.size();
    return out;
}

// The FCGI_STDOUT content of a reply, joined.
std::string output(const std::vector<Record>& list) {
    std::string out;
    for (const auto& r : list)
        if (r.type == fcgi::kStdout) out += r.content;
    return out;
}

std::string beginRecord(uint16_t id, uint16_t role = fcgi::kResponderRole) {
    const char body[8] = {static_cast<char>(role >> 8), static_cast<char>(role & 0xff), 0, 0, 0, 0, 0, 0};
    std::string out;
    fcgi::appendRecord(out, fcgi::kBeginRequest, id, std::string_view(body, 8));
    return out;
}

std::string pairs(const std::map<std::string, std::string>& params) {
    std::string out;
    for (const auto& [name, value] : params) fcgi::appendPair(out, name, value);
    return out;
}

// Records of type holding bytes, 65,535 at most each (none for no bytes).
std::string stream(uint8_t type, uint16_t id, const std::string& bytes) {
    std::string out;
    for (size_t at = 0; at < bytes.size(); at += 0xffff)
        fcgi::appendRecord(out, type, id, std::string_view(bytes).substr(at, 0xffff));
    return out;
}

std::string endOf(uint8_t type, uint16_t id) {
    std::string out;
    fcgi::appendRecord(out, type, id, {});
    return out;
}

class FastCgiTest : public QNTest::FrontEndFixture {
protected:
    void SetUp() override {
        FrontEndFixture::SetUp();
        // A request cut short is dropped after this, a reply that makes no progress after that.
        limits_.requestTimeout = 5s;
        limits_.writeTimeout = 3s;
        // A reply of several FCGI_STDOUT records.
        std::filesystem::create_directories(std::filesystem::path(storageFolder()) / "web");
        std::ofstream(std::filesystem::path(storageFolder()) / "web" / "big.html", std::ios::binary) << page_;
        startApi(true);
        fcgi_ = std::make_shared<QNLib::HttpServer::Server>(
            loop_, 0, api_.get(), std::make_shared<fcgi::ConnectionFactory>(limits_), fcgiPort_, limits_, 0ms,
            boost::asio::ip::make_address("127.0.0.1"));
        fcgi_->start();
        auth_ = "Basic " + QNLib::String::base64Encode("x:" + token());
    }
    void TearDown() override {
        nginx_.reset();
        if (fcgi_) fcgi_->stop();
        fcgi_.reset();
        FrontEndFixture::TearDown();
    }

    // The whole of a request: BEGIN_REQUEST, the parameters, the standard input.
    std::string request(const std::map<std::string, std::string>& params, const std::string& body = "",
                        uint16_t id = 1) {
        return beginRecord(id) + stream(fcgi::kParams, id, pairs(params)) + endOf(fcgi::kParams, id) +
               stream(fcgi::kStdin, id, body) + endOf(fcgi::kStdin, id);
    }
    std::map<std::string, std::string> get(const std::string& uri) {
        const size_t mark = uri.find('?');
        return {{"REQUEST_METHOD", "GET"},
                {"REQUEST_URI", uri},
                {"QUERY_STRING", mark == std::string::npos ? "" : uri.substr(mark + 1)},
                {"QUNELL_AUTH", auth_},
                {"REMOTE_ADDR", "127.0.0.9"}};
    }

    struct Exchange {
        std::string bytes;
        bool closed = false;  // the server closed its end (not the reader's time-out)
    };
    // Sends bytes on a fresh connection and reads until the server closes it (60 s at most).
    Exchange exchange(const std::string& bytes) {
        const int port = fcgiPort_;
        auto done = std::async(std::launch::async, [port, bytes] {
            Exchange out;
            boost::asio::io_context io;
            boost::asio::ip::tcp::socket socket(io);
            boost::system::error_code error;
            socket.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)}, error);
            if (error) return out;
            boost::asio::write(socket, boost::asio::buffer(bytes), error);
            timeval timeout{60, 0};
            ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::recv(socket.native_handle(), buffer, sizeof(buffer), 0);
                if (n > 0) {
                    out.bytes.append(buffer, static_cast<size_t>(n));
                    continue;
                }
                out.closed = n == 0 || errno == ECONNRESET;
                return out;
            }
        });
        EXPECT_TRUE(QNTest::runUntil(
            *loop_, [&] { return done.wait_for(0s) == std::future_status::ready; }, 120s, "raw exchange"));
        return done.get();
    }

    // nginx in front of the FastCGI server, on a port of its own: one the system had free a moment
    // before, so another pick follows when nginx cannot bind it.
    testing::AssertionResult startNginx() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            {
                boost::asio::io_context io;
                boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
                nginxPort_ = probe.local_endpoint().port();
            }
            writeNginxConfig();
            const std::string r = (dir_.path() / "nginx").string();
            nginx_ = std::make_unique<QNTest::PeerProcess>(std::vector<std::string>{
                "/usr/sbin/nginx", "-p", r, "-e", r + "/error.log", "-c", r + "/nginx.conf"});
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (std::chrono::steady_clock::now() < deadline) {
                if (curlOutput("curl -s -o /dev/null -w '%{http_code}' " + nginxBase() + "/qnnvr/devices") ==
                    "401")
                    return testing::AssertionSuccess();
                if (nginx_->waitExit(0ms) != -1) break;  // it could not bind: next port
                QNTest::runFor(*loop_, 200ms);
            }
            nginx_.reset();
        }
        return testing::AssertionFailure()
               << "nginx does not answer: " << QNTest::readText(dir_.path() / "nginx" / "error.log");
    }
    void writeNginxConfig() {
        const auto root = dir_.path() / "nginx";
        std::filesystem::create_directories(root / "logs");
        const std::string r = root.string();
        std::ofstream(root / "nginx.conf")
            << "daemon off;\nmaster_process off;\nworker_processes 1;\nerror_log " << r
            << "/error.log info;\n"
            << "pid " << r << "/nginx.pid;\nevents { worker_connections 64; }\nhttp {\n"
            << "  access_log off;\n  client_max_body_size 4m;\n"
            << "  client_body_temp_path " << r << "/body;\n  fastcgi_temp_path " << r << "/fastcgi;\n"
            << "  proxy_temp_path " << r << "/proxy;\n  uwsgi_temp_path " << r << "/uwsgi;\n"
            << "  scgi_temp_path " << r << "/scgi;\n"
            << "  server {\n    listen 127.0.0.1:" << nginxPort_ << ";\n    location / {\n"
            << "      fastcgi_pass 127.0.0.1:" << fcgiPort_ << ";\n      fastcgi_buffering off;\n"
            << "      fastcgi_param REQUEST_METHOD $request_method;\n"
            << "      fastcgi_param REQUEST_URI $request_uri;\n"
            << "      fastcgi_param QUERY_STRING $query_string;\n"
            << "      fastcgi_param CONTENT_TYPE $content_type;\n"
            << "      fastcgi_param CONTENT_LENGTH $content_length;\n"
            << "      fastcgi_param REMOTE_ADDR $remote_addr;\n"
            << "      fastcgi_param QUNELL_AUTH $http_authorization;\n    }\n  }\n}\n";
    }
    std::string nginxBase() const { return "http://127.0.0.1:" + std::to_string(nginxPort_); }

    // cgi-fcgi with the environment and the body on its standard input: what it printed.
    std::string cgiFcgi(const std::map<std::string, std::string>& environment, const std::string& body = "") {
        const std::string input = (dir_.path() / "stdin").string();
        std::ofstream(input, std::ios::binary) << body;
        std::string command = "env -i";
        for (const auto& [name, value] : environment) command += " " + name + "='" + value + "'";
        return curlOutput(command + " cgi-fcgi -bind -connect 127.0.0.1:" + std::to_string(fcgiPort_) +
                          " < " + input);
    }

    std::shared_ptr<QNLib::HttpServer::Server> fcgi_;
    int fcgiPort_ = 0;
    std::string auth_;
    const std::string page_ = std::string(70000, 'p');
    QNTest::TempDir dir_;
    int nginxPort_ = 0;
    std::unique_ptr<QNTest::PeerProcess> nginx_;
};

// The HTTPS reply (curl -i) as the CGI output of the same reply: its status line as the Status
// header, none for 200.
std::string asCgi(const std::string& https) {
    const size_t lineEnd = https.find("\r\n");
    if (https.compare(0, 15, "HTTP/1.1 200 OK") == 0) return https.substr(lineEnd + 2);
    return "Status: " + https.substr(9);
}

// cgi-fcgi gets the HTTPS answers byte for byte, heads included, with and without credentials.
TEST_F(FastCgiTest, CgiFcgiGetsTheHttpsAnswers) {
    struct Case {
        std::string what, path, auth;
    };
    const std::vector<Case> cases = {
        {"the cameras", "/qnnvr/devices", "token"},
        {"a camera that is not there", "/qnnvr/status/camera/77", "token"},
        {"a web file", "/qn/login.html", "token"},
        {"a query", "/qnnvr/events?limit=5", "token"},
        {"no credentials", "/qnnvr/devices", ""},
        {"a wrong password", "/qnnvr/devices", "wrong"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string args = "-s -k -i";
        auto env = get(c.path);
        if (c.auth == "token") {
            args += " -u x:TOKEN";
        } else if (c.auth == "wrong") {
            args += " -u admin:nope";
            env["QUNELL_AUTH"] = "Basic " + QNLib::String::base64Encode("admin:nope");
        } else {
            env.erase("QUNELL_AUTH");
        }
        const std::string https = curlOutput("curl " + args + " 'BASE" + c.path + "'", "https");
        ASSERT_NE(https.find("\r\n\r\n"), std::string::npos) << https;
        EXPECT_EQ(cgiFcgi(env), asCgi(https));
    }
}

// A body on cgi-fcgi's standard input reaches the API whole: a new map of that name is listed.
TEST_F(FastCgiTest, CgiFcgiBodyArrives) {
    // Over 64 KiB: several FCGI_STDIN records.
    const std::string body = "{\"Name\": \"from-fastcgi\"" + std::string(100000, ' ') + "}";
    auto env = get("/qnnvr/map/info");
    env["REQUEST_METHOD"] = "POST";
    env["CONTENT_LENGTH"] = std::to_string(body.size());
    env["CONTENT_TYPE"] = "application/json";
    const std::string reply = cgiFcgi(env, body);
    EXPECT_NE(reply.find("\"success\": \"true\""), std::string::npos) << reply;
    const QNTest::CurlReply list = curl("-u x:TOKEN", "/qnnvr/map/info", "https");
    EXPECT_NE(list.body.find("from-fastcgi"), std::string::npos) << list.body;
}

// Through nginx: the HTTPS bodies byte for byte, the 401 with its challenge, a 1 MiB map picture
// stored whole, and the live stream.
TEST_F(FastCgiTest, NginxInFront) {
    ASSERT_TRUE(startNginx());
    for (const std::string path : {"/qnnvr/devices", "/qnnvr/status/camera/77", "/qn/login.html"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(curlOutput("curl -s -u x:TOKEN '" + nginxBase() + path + "'"),
                  curlOutput("curl -s -k -u x:TOKEN 'BASE" + path + "'", "https"));
    }
    const std::string refused = curlOutput("curl -s -i '" + nginxBase() + "/qnnvr/devices'");
    EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
    EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Qunell Secure Area\"\r\n"), std::string::npos)
        << refused;
    EXPECT_NE(refused.find("\r\n\r\n<HTML><HEAD><TITLE>Access Denied</TITLE>"), std::string::npos) << refused;

    // A picture of 1 MiB and more, noise that JPEG cannot shrink.
    const std::string picture = (dir_.path() / "map.jpg").string();
    ASSERT_TRUE(
        QNTest::run("ffmpeg -v error -y -f lavfi -i 'nullsrc=s=1600x1200,geq=random(1)*255:128:128' "
                    "-frames:v 1 -q:v 1 " +
                    picture));
    ASSERT_GE(std::filesystem::file_size(picture), 1u << 20);
    const std::string created = curlOutput(
        "curl -s -u x:TOKEN -H 'Content-Type: application/json' -d "
        "'{\"Name\": \"site\"}' " +
        nginxBase() + "/qnnvr/map/info");
    const size_t idAt = created.find("\"id\": \"");
    ASSERT_NE(idAt, std::string::npos) << created;
    const std::string id = created.substr(idAt + 7, created.find('"', idAt + 7) - idAt - 7);
    EXPECT_NE(
        curlOutput("curl -s -u x:TOKEN -F file=@" + picture + " " + nginxBase() + "/qnnvr/map/image/" + id)
            .find("image is updated"),
        std::string::npos);
    const std::string got = (dir_.path() / "got.jpg").string();
    EXPECT_EQ(curlOutput("curl -s -u x:TOKEN -o " + got + " -w '%{http_code}' " + nginxBase() +
                         "/qnnvr/map/image/" + id),
              "200");
    EXPECT_TRUE(QNTest::run("cmp -s " + picture + " " + got));

    // The live stream: nginx's own head names the stream's type; the body is the stream after its
    // head, whose last line end nginx took as the end of the CGI head.
    startCamera();
    const std::string head = (dir_.path() / "head").string();
    EXPECT_TRUE(
        streamReads("{ printf 'HTTP/1.0 200 OK\\r\\nCache-Control: no-cache\\r\\nPragma: "
                    "no-cache\\r\\nExpires: Sun, 16 Oct "
                    "2011 12:00:00 GMT\\r\\nContent-Type: multipart/x-mixed-replace; "
                    "boundary=myboundary\\r\\n\\r\\n'; curl -s -N "
                    "--max-time 60 -D " +
                    head + " -u x:TOKEN '" + nginxBase() + livePath() + "'; }"));
    const std::string nginxHead = QNTest::readText(head);
    EXPECT_EQ(nginxHead.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << nginxHead;
    EXPECT_NE(nginxHead.find("Content-Type: multipart/x-mixed-replace; boundary=myboundary\r\n"),
              std::string::npos)
        << nginxHead;
}

// One table of raw requests through every HTTP server: plain HTTP and HTTPS directly, and FastCGI
// with nginx in front, whose parameters carry what the client sent. Header names in any case,
// lengths that agree or not, chunked bodies (in pieces, with extensions and a trailer), codings
// that are not read, encoded and malformed queries. Where nginx answers a request itself (it
// refuses a repeated Content-Length), its column says so.
TEST_F(FastCgiTest, OneRequestTableOnEveryServer) {
    ASSERT_TRUE(startNginx());
    const std::string info = "/qnnvr/video/rec/info/" + std::to_string(addRtspCamera("Quiet", QNTest::closedPort(), "/none"));
    const std::string auth = "Authorization: " + auth_;
    const std::string map = "{\"Name\": \"raw\"}";
    const std::string length = std::to_string(map.size());
    const std::string chunked = "9;x=y\\r\\n{\"Name\": \\r\\n6\\r\\n\"raw\"}\\r\\n0\\r\\nX-Trailer: 1\\r\\n\\r\\n";
    struct Case {
        const char* name;
        std::string request;  // after the request line's method, with \r\n as four characters
        int direct;           // the status over HTTP and HTTPS
        int nginx;            // through nginx; 0: not asked
        const char* bodyPart = "";
        int split = 0;
    };
    const std::vector<Case> cases = {
        {"authorization in lower case", "GET /qnnvr/system/system HTTP/1.1\\r\\nHost: h\\r\\nauthorization: " + auth_ +
                                            "\\r\\n\\r\\n",
         200, 200, "\"friendlyVersion\""},
        {"AUTHORIZATION in upper case", "GET /qnnvr/system/system HTTP/1.1\\r\\nHost: h\\r\\nAUTHORIZATION: " + auth_ +
                                            "\\r\\n\\r\\n",
         200, 200, "\"friendlyVersion\""},
        {"a body after a lower-case length", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                                                 "\\r\\ncontent-length: " + length + "\\r\\n\\r\\n" + map,
         200, 200, "map is created"},
        {"two equal lengths", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth + "\\r\\nContent-Length: " +
                                  length + "\\r\\nCONTENT-LENGTH: " + length + "\\r\\n\\r\\n" + map,
         200, 400, "map is created"},
        {"lengths that differ", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                                    "\\r\\nContent-Length: 3\\r\\ncontent-length: 4\\r\\n\\r\\nabcd",
         400, 400},
        {"a length beside chunks", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                                       "\\r\\nContent-Length: 3\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n" + chunked,
         400, 400},
        {"chunks in pieces", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                                 "\\r\\ntransfer-encoding: chunked\\r\\n\\r\\n" + chunked,
         200, 200, "map is created", 7},
        {"a bad chunk size", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                                 "\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n",
         400, 400},
        {"a chunk over the bound", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                                       "\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n300000\\r\\n",
         413, 0},
        {"another coding", "POST /qnnvr/map/info HTTP/1.1\\r\\nHost: h\\r\\n" + auth +
                               "\\r\\nTransfer-Encoding: gzip\\r\\n\\r\\nabc",
         501, 501},
        // Undecoded, the start would be no time: "unexpected request".
        {"an encoded query", "GET " + info + "?start=2015-01-02T03%3A04%3A05Z&duration=60 HTTP/1.1\\r\\nHost: h\\r\\n" +
                                 auth + "\\r\\n\\r\\n",
         200, 200, "\"segments\""},
        {"a malformed escape", "GET " + info + "?start=2015-01-02T03%3A04%3A05Z&duration=%G0 HTTP/1.1\\r\\nHost: h\\r\\n" +
                                   auth + "\\r\\n\\r\\n",
         400, 400},
    };
    const std::string script = (QNTest::sourceDir() / "tests/api/api_raw_request.py").string();
    auto send = [&](int port, bool tls, const Case& c) {
        const std::string out = curlOutput("python3 " + script + " " + std::to_string(port) + " 127.0.0.1 '" +
                                           c.request + "' --body" + (tls ? " --tls" : "") +
                                           (c.split ? " --split " + std::to_string(c.split) : ""));
        return std::pair{std::atoi(out.substr(out.find(' ') + 1, 3).c_str()), out};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& [port, tls, expected] :
             {std::tuple{httpPort_, false, c.direct}, std::tuple{httpsPort_, true, c.direct},
              std::tuple{nginxPort_, false, c.nginx}}) {
            if (expected == 0) continue;
            SCOPED_TRACE(port == nginxPort_ ? "nginx" : tls ? "HTTPS" : "HTTP");
            const auto [status, out] = send(port, tls, c);
            EXPECT_EQ(status, expected) << out;
            if (expected == 200) {
                EXPECT_NE(out.find(c.bodyPart), std::string::npos) << out;
            }
        }
    }
}

// The record forms of a reply: the CGI head with Status for all but 200, FCGI_STDOUT records of
// at most 30,720 bytes padded to a multiple of 8, an empty FCGI_STDOUT, then FCGI_END_REQUEST
// with 8 zero bytes, all under the request's id; the client's address is REMOTE_ADDR.
TEST_F(FastCgiTest, ReplyRecords) {
    const Exchange reply = exchange(request(get("/qn/big.html"), "", 513));
    ASSERT_TRUE(reply.closed);
    bool cut = true;
    const auto list = records(reply.bytes, &cut);
    EXPECT_FALSE(cut);
    ASSERT_GE(list.size(), 3u);
    for (const auto& r : list) {
        EXPECT_EQ(r.id, 513);
        EXPECT_EQ((r.content.size() + r.padding) % 8, 0u);
        EXPECT_LE(r.content.size(), fcgi::kStdoutRecordBytes);
    }
    EXPECT_EQ(list[list.size() - 2].type, fcgi::kStdout);
    EXPECT_TRUE(list[list.size() - 2].content.empty());
    EXPECT_EQ(list.back().type, fcgi::kEndRequest);
    EXPECT_EQ(list.back().content, std::string(8, '\0'));
    const std::string out = output(list);
    EXPECT_EQ(out.find("Status:"), std::string::npos) << out.substr(0, 200);
    EXPECT_TRUE(out.substr(out.find("\r\n\r\n") + 4) == page_) << out.substr(0, 300);

    // A refused password counts against the web server's client, not the web server.
    auto wrong = get("/qnnvr/devices");
    wrong["QUNELL_AUTH"] = "basic " + QNLib::String::base64Encode("admin:pass:with:colons");
    const std::string refused = output(records(exchange(request(wrong)).bytes));
    EXPECT_EQ(refused.rfind("Status: 401 Authorization Required\r\nWWW-Authenticate: ", 0), 0u) << refused;
    const std::string log = QNTest::readText(QNLib::Logger::errorLogPath().string());
    EXPECT_NE(log.find("From: 127.0.0.9, User: admin"), std::string::npos);
}

// What the web server may send besides one plain request, and what it must not: each gets its
// answer or a closed connection, and the API answers on.
TEST_F(FastCgiTest, RecordTable) {
    const auto devices = get("/qnnvr/devices");
    const std::string params = pairs(devices);
    std::string split = beginRecord(1);
    // One pair cut across three records: the parameters are one stream.
    for (size_t at = 0; at < params.size(); at += 7)
        fcgi::appendRecord(split, fcgi::kParams, 1, params.substr(at, 7));
    split += endOf(fcgi::kParams, 1) + endOf(fcgi::kStdin, 1);
    std::string padded = beginRecord(1);
    {
        std::string record = {1, fcgi::kParams, 0, 1, 0, 0, static_cast<char>(255), 0};
        record[4] = static_cast<char>(params.size() >> 8);
        record[5] = static_cast<char>(params.size() & 0xff);
        padded += record + params + std::string(255, '\0');
    }
    padded += endOf(fcgi::kParams, 1) + endOf(fcgi::kStdin, 1);
    std::string overLength = pairs({{"REQUEST_METHOD", "GET"}});
    overLength += std::string("\x80\x00\x03\xe8\x01", 5) + "NAME";  // a name of 1000 bytes, 4 there
    std::string getValues;
    fcgi::appendRecord(getValues, fcgi::kGetValues, 0, pairs({{"FCGI_MPXS_CONNS", ""}, {"FCGI_OTHER", ""}}));
    std::string unknown;
    fcgi::appendRecord(unknown, 42, 0, "abcd");
    const std::string answered = "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n[]";

    constexpr int kAny = -2;
    struct Case {
        std::string what;
        std::string bytes;
        std::string output;  // the FCGI_STDOUT content, joined
        std::string extra;   // a management record expected first: its type and content
        int endStatus;       // the protocol status of FCGI_END_REQUEST, -1: none
    };
    std::string extraMpxs;
    fcgi::appendRecord(extraMpxs, fcgi::kGetValuesResult, 0, pairs({{"FCGI_MPXS_CONNS", "0"}}));
    std::string extraUnknown;
    fcgi::appendRecord(extraUnknown, fcgi::kUnknownType, 0, std::string("\x2a\0\0\0\0\0\0\0", 8));
    const std::vector<Case> cases = {
        {"records in one write", request(devices), answered, "", 0},
        {"a pair across records", split, answered, "", 0},
        {"padding 255", padded, answered, "", 0},
        {"standard input of a whole record and more", request(devices, std::string(0xffff + 10, 's')),
         answered, "", 0},
        {"records of another request are ignored",
         beginRecord(1) + stream(fcgi::kParams, 2, "junk") + beginRecord(2) + request(devices).substr(16),
         answered, "", 0},
        {"GET_VALUES", getValues + request(devices), answered, extraMpxs, 0},
        {"an unknown type", unknown + request(devices), answered, extraUnknown, 0},
        {"another role", beginRecord(1, 2) + request(devices).substr(16), "", "", fcgi::kUnknownRole},
        {"aborted", beginRecord(1) + stream(fcgi::kParams, 1, params) + endOf(fcgi::kAbortRequest, 1), "", "",
         0},
        {"no BEGIN_REQUEST", request(devices).substr(16), "", "", -1},
        {"a BEGIN_REQUEST of 4 bytes", std::string("\1\1\0\1\0\4\4\0\0\1\0\0\0\0\0\0", 16), "", "", -1},
        {"a four-byte length past the parameters",
         beginRecord(1) + stream(fcgi::kParams, 1, overLength) + endOf(fcgi::kParams, 1) +
             endOf(fcgi::kStdin, 1),
         "", "", 0},
        {"a length of 2^31 - 1",
         beginRecord(1) + stream(fcgi::kParams, 1, std::string("\xff\xff\xff\xff\x01", 5)), "", "", 0},
        {"STDIN before the parameters end",
         beginRecord(1) + stream(fcgi::kParams, 1, params) + stream(fcgi::kStdin, 1, "body"), "", "", 0},
        {"2 MiB + 1 of standard input", request(devices, std::string((2u << 20) + 1, 'b')), "", "", kAny},
        {"a cut header", std::string("\1\1\0", 3), "", "", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Exchange reply = exchange(c.bytes);
        EXPECT_TRUE(reply.closed);
        auto list = records(reply.bytes);
        if (!c.extra.empty()) {
            ASSERT_FALSE(list.empty());
            const auto expected = records(c.extra).front();
            EXPECT_EQ(list.front().type, expected.type);
            EXPECT_EQ(list.front().content, expected.content);
            list.erase(list.begin());
        }
        EXPECT_EQ(output(list), c.output);
        if (c.endStatus == kAny) {
            // The reader may lose the end to the reset that closing on unread input sends.
        } else if (c.endStatus < 0) {
            EXPECT_TRUE(list.empty() || list.back().type != fcgi::kEndRequest);
        } else {
            ASSERT_FALSE(list.empty());
            EXPECT_EQ(list.back().type, fcgi::kEndRequest);
            EXPECT_EQ(static_cast<int>(static_cast<uint8_t>(list.back().content[4])), c.endStatus);
        }
    }
    EXPECT_EQ(curl("-u x:TOKEN", "/qnnvr/devices", "https").body, "[]");
}

// A write whose browser Origin (HTTP_ORIGIN) is not the Host it asked (HTTP_HOST) is refused, as
// over HTTPS; a matching one or none goes through.
TEST_F(FastCgiTest, OriginRuleReadsTheBrowsersHeaders) {
    struct Case {
        std::string what, origin, host;
        bool allowed;
        std::string site = "";  // Sec-Fetch-Site
    };
    const std::vector<Case> cases = {
        {"no Origin", "", "recorder.example:8443", true},
        {"the same origin", "https://recorder.example:8443", "recorder.example:8443", true},
        {"another site", "https://other.example", "recorder.example:8443", false},
        {"an Origin without a Host", "https://recorder.example:8443", "", false},
        {"a page of another site", "", "recorder.example:8443", false, "cross-site"},
        {"the page itself", "", "recorder.example:8443", true, "same-origin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto params = get("/qnnvr/map/info");
        params["REQUEST_METHOD"] = "POST";
        if (!c.origin.empty()) params["HTTP_ORIGIN"] = c.origin;
        if (!c.host.empty()) params["HTTP_HOST"] = c.host;
        if (!c.site.empty()) params["HTTP_SEC_FETCH_SITE"] = c.site;
        const std::string out = output(records(exchange(request(params, "{\"Name\": \"o\"}")).bytes));
        EXPECT_EQ(out.rfind("Status: 403 ", 0) == 0, !c.allowed) << out;
        EXPECT_EQ(out.find("map is created") != std::string::npos, c.allowed) << out;
    }
}

// The progress handler hears of the pieces its user queued, with their own byte counts (not the
// records'), then of the closing; the connection's own end records are not reported.
TEST_F(FastCgiTest, WrittenPiecesAreTheUsersOwn) {
    struct Writer : QNLib::HttpServer::IServerDelegate {
        std::vector<std::pair<size_t, bool>> reports;
        void onRequest(QNLib::HttpServer::Request&,
                       const std::shared_ptr<QNLib::HttpServer::IConnection>& connection) override {
            EXPECT_TRUE(connection->setWrittenHandler(
                [this](size_t bytes, bool closed) { reports.emplace_back(bytes, closed); }));
            connection->sendHeaders(200, {{"Content-Type", "text/plain"}});
            const std::string body(70000, 'w');
            connection->sendBodyChunk({boost::asio::buffer(body)});
            connection->sendBodyChunk({boost::asio::buffer(body.data(), 5)});
            connection->close();
        }
    } writer;
    int port = 0;
    auto server = std::make_shared<QNLib::HttpServer::Server>(
        loop_, 0, &writer, std::make_shared<fcgi::ConnectionFactory>(limits_), port, limits_, 0ms,
        boost::asio::ip::make_address("127.0.0.1"));
    server->start();
    std::swap(port, fcgiPort_);
    const Exchange reply = exchange(request(get("/any")));
    std::swap(port, fcgiPort_);
    server->stop();
    EXPECT_EQ(output(records(reply.bytes)), "Content-Type: text/plain\r\n\r\n" + std::string(70005, 'w'));
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return !writer.reports.empty() && writer.reports.back().second; }, 30s, "the closing"));
    const std::vector<std::pair<size_t, bool>> expected = {
        {28, false}, {70000, false}, {5, false}, {0, true}};
    EXPECT_EQ(writer.reports, expected);
}

// A web server that asks for the live stream and then reads nothing is closed after the
// no-progress time and counts against the caps no more; the live stream goes on for others.
TEST_F(FastCgiTest, StalledWebServerIsClosed) {
    // 4 Mbit/s: the stalled connection's kernel buffers fill within seconds.
    startCamera("/h264-1080p30");
    boost::asio::ip::tcp::socket stalled(*loop_);
    // A small receive buffer, so the stream fills it at once.
    stalled.open(boost::asio::ip::tcp::v4());
    stalled.set_option(boost::asio::socket_base::receive_buffer_size(4096));
    stalled.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(fcgiPort_)});
    boost::asio::write(stalled, boost::asio::buffer(request(get(livePath()))));
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return fcgi_->connectionManager().startedCount() == 1; }, 30s,
        "the stalled one counted"));
    ASSERT_TRUE(QNTest::runUntil(
        *loop_, [&] { return fcgi_->connectionManager().startedCount() == 0; }, 60s,
        "the stalled one closed"));
    stalled.close();
    EXPECT_TRUE(streamReads("curl -s -i -N --max-time 60 -u x:TOKEN 'BASE" + livePath() + "'"));
}

}  // namespace
