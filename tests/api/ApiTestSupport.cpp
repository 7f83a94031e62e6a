/*
 * Runs a started recorder, its API object and the HTTP and HTTPS servers on the test's own loop,
 * and talks to them with curl as an outside process. SetUp starts only the recorder; a test sets
 * limits_ and guesses_ first and then calls startApi, which reads them. A curl command runs on a
 * second thread while the test's thread keeps turning the loop, because the servers answer from
 * that loop. Each output then goes through keepReplyOf to the ledger, and TearDown collects the
 * configuration's secrets once more before the servers and the recorder go.
 */
#include "tests/api/ApiTestSupport.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/HttpServer/Api/RecorderRoutes.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/HttpServer/DirectHttp/TlsContext.h"
#include "tests/api/ReplyLedger.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using namespace std::chrono_literals;
using namespace QNLib;

namespace {

// One TLS context for every HTTPS server of the program: making its key is the slow part.
std::shared_ptr<boost::asio::ssl::context> sharedTlsContext() {
    // Declared before the context, so it is destroyed after it and the tls folder outlives the
    // context made from it.
    static TempDir folder;
    static std::shared_ptr<boost::asio::ssl::context> context;
    if (!context) {
        EXPECT_EQ(HttpServer::makeServerTlsContext({folder.path() / "tls", ""}, context), 0);
    }
    return context;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    // The search goes on behind the inserted text, so a replacement that itself contains the
    // searched word is not replaced again. The searched word must not be empty.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

void ApiFixture::SetUp() {
    RecorderGraphFixture::SetUp();
    static std::atomic<int> counter{0};
    // The process id keeps test programs that run side by side apart, the counter the tests of one
    // program: the second test of process 812 gets qn_api_test_812_2.
    shmName_ = "qn_api_test_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    ASSERT_EQ(startRecorder(), 0);
}

void ApiFixture::TearDown() {
    // The secrets are read while the recorder is still there, and the servers stop before the base
    // class takes down the recorder and loop they use.
    keepSecrets(recorder_ ? recorder_->getConfiguration() : nullptr);
    stopApi();
    RecorderGraphFixture::TearDown();
}

void ApiFixture::startApi(bool https) {
    const std::filesystem::path web = std::filesystem::path(storageFolder()) / "web";
    writeFile(web / "index.html", "<html>index</html>");
    writeFile(web / "login.html", "<p>recorder {1}</p>");
    writeFile(web / "favicon.ico", "icon");
    // The clock reads clockShift_ at each call, so a test can move the limiter's time while the
    // servers run. It holds this, so api_ must be gone before the fixture is.
    api_ = std::make_shared<HttpRecorderApi>(
        recorder_, [this] { return std::chrono::steady_clock::now() + clockShift_; }, guesses_);
    HttpServer::addRecorderRoutes(*api_, recorder_, storageFolder(), {});
    http_ = std::make_shared<HttpServer::Server>(
        loop_, 0, api_.get(), std::make_shared<HttpServer::ConnectionFactory>(limits_), httpPort_, limits_);
    http_->start();
    // Zero is what the recorder is told below when there is no HTTPS server, also after an earlier
    // start that had one.
    httpsPort_ = 0;
    if (https) {
        https_ = std::make_shared<HttpServer::Server>(
            loop_, 0, api_.get(),
            std::make_shared<HttpServer::HttpsConnectionFactory>(sharedTlsContext(), limits_), httpsPort_,
            limits_);
        https_->start();
    }
    api_->createLocalAccessServer(static_cast<uint16_t>(httpPort_), shmName_);
    recorder_->setServerPorts(httpPort_, httpsPort_);
}

void ApiFixture::stopApi() {
    // The servers hold a bare pointer to the API object, so both go before api_ does. Null servers
    // are skipped, which lets TearDown call this after a test already has.
    for (auto* server : {&http_, &https_}) {
        if (*server) (*server)->stop();
        server->reset();
    }
    api_.reset();
}

std::string ApiFixture::base(const std::string& scheme) const {
    return scheme + "://127.0.0.1:" + std::to_string(scheme == "https" ? httpsPort_ : httpPort_);
}

std::string ApiFixture::curlOutput(const std::string& commandLine, const std::string& scheme) {
    std::string command = commandLine;
    // Plain text replacement over the whole command line: the word TOKEN or BASE in a path or an
    // argument is replaced too.
    replaceAll(command, "TOKEN", token());
    replaceAll(command, "BASE", base(scheme));
    auto output = std::async(std::launch::async, [command] { return commandOutput(command); });
    EXPECT_TRUE(runUntil(
        *loop_, [&] { return output.wait_for(0s) == std::future_status::ready; }, 120s,
        "end of: " + command));
    std::string out = output.get();
    keepReplyOf(commandLine, out);
    return out;
}

void ApiFixture::keepReplyOf(const std::string& commandLine, const std::string& output) {
    auto [user, password] = curlCredentials(commandLine);
    // The command line comes here as the test wrote it, so the placeholder must become the real
    // token before the reader is worked out from it.
    if (password == "TOKEN") password = token();
    keepReply(output, readerOf(recorder_->getConfiguration(), user, password, token()));
    keepSecrets(recorder_->getConfiguration());
}

CurlReply ApiFixture::curl(const std::string& args, const std::string& path, const std::string& scheme) {
    const std::string marker = "\n##STATUS ";
    const std::string out = curlOutput("curl -s -k --max-time 60 -w '" + marker.substr(1) +
                                           "%{http_code} %{redirect_url}' " + args + " 'BASE" + path + "'",
                                       scheme);
    CurlReply reply;
    const size_t at = out.rfind("##STATUS ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no reply: " << out;
        return reply;
    }
    reply.body = out.substr(0, at);
    std::string rest = out.substr(at + 9);
    reply.status = std::atoi(rest.c_str());
    const size_t blank = rest.find(' ');
    if (blank != std::string::npos) reply.location = rest.substr(blank + 1);
    return reply;
}

int ApiFixture::addUser(const std::string& name, const std::string& password, int role,
                        const std::vector<int>& cameras) {
    AutoContainer user = Container::create();
    user->setParam(Name, name);
    user->setParam(Password, password);
    user->setParamInt(Role, role);
    for (int camera : cameras) user->addNewChild()->setParamInt(Id, camera);
    EXPECT_EQ(recorder_->addUser(user.get()), 0) << name;
    // The recorder writes the new Id into the container it was handed, so it is read back from
    // there.
    const int id = user->getParamInt(Id, false);
    user->releaseChildren(true);
    return id;
}

int ApiFixture::addRtspCamera(const std::string& name, int port, const std::string& mount) {
    AutoContainer camera = Container::create();
    camera->setParam(DeviceType, RtspIpCamera::kTypeId);
    camera->setParam(Name, name);
    camera->setParam(StreamUri, "rtsp://127.0.0.1:" + std::to_string(port) + mount);
    camera->setParam(Address, "127.0.0.1");
    camera->setParamInt(PortRTSP, port);
    std::string message;
    EXPECT_EQ(recorder_->addCamera(camera.get(), message), 0) << message;
    return camera->getParamInt(Id, false);
}

}  // namespace QNTest
