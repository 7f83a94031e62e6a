// The camera client against the camera simulator's HTTP side, through the real loaders: the root
// probe and its redirects, the init requests and their refusals, follow-up requests, PTZ and
// presets. The simulator's request log shows what reached the camera and at which address.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <boost/asio/io_context.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/Devices/DynamicJson/DynamicJsonInitRequestParser.h"
#include "QNLib/Devices/DynamicJson/SetParameterRule.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/CameraClient.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/support/HttpCameraSimulator.h"
#include "tests/support/LoopDriver.h"
#include "tests/support/TestSupport.h"

namespace QNLib::Recorder {
namespace {

using namespace std::chrono_literals;
// Runs a camera client on the test's own event loop and compares what it reports with what the
// simulator logged. A test puts request templates into api_, starts the client and turns io_ until
// delegate_ counts an outcome, then reads the client's status, the camera's parameters and the
// log. The loaders work on that same io_, so their replies arrive only while a test turns the
// loop. The simulator outlives the single test, which is why the log is read from a mark taken in
// SetUp. The parameter below is where the client keeps the base address learnt from a redirect.
constexpr ParamName kRedirectBase = static_cast<ParamName>(10008);

// A camera type whose requests each test sets; its init requests 0..9 are read by the JSON types'
// parser, which stores "firmware.version" in Comment (43), and counted.
class SimCameraApi : public BaseHttpApi {
public:
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Simulator | HTTP"; }
    std::string getDeviceType() const override { return " Test.simulator-http"; }
    int getPtzCapabilities() const override { return ptz; }
    int getPtzPresetCount() const override { return presets; }
    // Any id outside the ten init requests gets -1 and leaves out untouched. The ten share one
    // parser, so its counters run on across requests and restarts.
    int getInitRequestParser(int id,
                             std::shared_ptr<Network::Parser::IInitRequestParser>& out) const override {
        if (id < arInit0 || id > arInit9 || !withParser) return -1;
        out = parser_;
        return 0;
    }

    void set(int id, const std::string& url, int option = 0) {
        HttpApiRequest request;
        request.url = url;
        request.option = option;
        requests_[id] = request;
    }

    class CountingParser : public Network::Parser::IInitRequestParser {
    public:
        int parseReply(int id, const char* begin, const char* end, Container* camera,
                       std::string& text) override {
            // Counted before parsing, so calls tells how many replies got as far as a parser,
            // whatever the answer was.
            ++calls;
            const int answer = inner.parseReply(id, begin, end, camera, text);
            // The inner parser has already run here, so its parameters are stored even when its
            // answer is replaced. With restarts at 1 the first reply answers Restart and the
            // second gives the inner answer, leaving calls at 2; without the countdown the client
            // would be told to start over after every reply.
            if (restarts > 0) {
                --restarts;
                return Network::Parser::InitParseResult::Restart;
            }
            return answer;
        }
        // Splits the reply into lines and each line at "=", so a line "firmware.version=2.4.1"
        // puts "2.4.1" into Comment.
        Devices::DynamicJsonInitRequestParser inner{
            Network::Parser::TextNameValuePairsParser("\r\n", "="),
            {std::make_shared<Network::Parser::SetParameterRule>(
                Network::Parser::NameFilter("firmware.version"), Comment, "_1")},
            Network::Parser::InitParseResult::Done};
        int calls = 0;
        int restarts = 0;  // answers Restart this many times first
    };

    int ptz = 0;
    int presets = 0;
    bool withParser = true;
    std::shared_ptr<CountingParser> parser_ = std::make_shared<CountingParser>();
};

// Counters instead of flags, so a second start of the same client can be told from the first and a
// doubled report shows up as 2.
class Delegate : public IClientDelegate {
public:
    void clientInitComplete() override { ++completed; }
    void clientInitFailed() override {
        ++failed;
        // Runs after the count has gone up, because the callback may destroy the client that is
        // calling. An empty std::function would throw if called, hence the check.
        if (onFailed) onFailed();
    }
    int completed = 0;
    int failed = 0;
    std::function<void()> onFailed;
};

QNTest::HttpCameraSimulator& simulator() {
    // One for the whole program.
    static QNTest::HttpCameraSimulator instance;
    return instance;
}

class CameraClientTest : public testing::Test {
protected:
    void SetUp() override {
        port_ = simulator().httpPort();
        ASSERT_GT(port_, 0) << "the simulator did not start its HTTP side";
        // The factory is shared by the whole process while io_ is new for every test, so it must
        // be pointed at this test's loop before the client starts any request.
        Network::Client::AsioUrlLoaderFactory::instance().setService(io_);
        camera_ = Container::create();
        camera_->setParam(Name, "sim");
        camera_->setParam(Address, "127.0.0.1");
        camera_->setParamInt(Port, port_);
        camera_->setParam(Protocol, "http");
        camera_->setApi(&api_);
        delegate_ = std::make_shared<Delegate>();
        client_ = std::make_shared<CameraClient>(delegate_, camera_);
        // The log still holds the requests of earlier tests; requests() skips everything before
        // this mark.
        logMark_ = simulator().requests().size();
    }
    void TearDown() override {
        // Empty when the test itself has dropped the client.
        if (client_) client_->close();
        // Lets closed sockets and cancelled timers hand back the loaders their handlers hold.
        io_->restart();
        // Runs only handlers that are ready and does not wait. Without the restart before it, a
        // loop that had run out of work would count as stopped and poll would return at once.
        io_->poll();
        camera_->releaseChildren(true);  // the presets; a container leaves its children to its owner
    }

    // Starts the client and runs the loop until it reports.
    testing::AssertionResult runInit(std::chrono::milliseconds timeout = 30s) {
        // Taken before the start, so only a new report ends the wait: after one failure the sum is
        // 1 and the next run waits for 2. Success means that some report came, so callers still
        // check which one.
        const int before = delegate_->completed + delegate_->failed;
        client_->start();
        return QNTest::runUntil(
            *io_, [&] { return delegate_->completed + delegate_->failed > before; }, timeout,
            "the client's report");
    }
    // The simulator's request lines since the test began, as "<path> host=<address>:<port>".
    std::vector<std::string> requests() const {
        std::vector<std::string> out;
        const auto all = simulator().requests();
        for (size_t i = logMark_; i < all.size(); ++i) {
            const std::string& line = all[i];
            const size_t path = line.find(' ', 5) + 1;
            out.push_back(line.substr(path, line.find(" status=") - path));
        }
        return out;
    }
    // Uses the simulator's port rather than the camera's Port parameter, so the expected text
    // stays right after a test has changed Port.
    std::string at(const std::string& path, const char* host = "127.0.0.1") const {
        return path + " host=" + host + ":" + std::to_string(port_);
    }
    std::string base(const char* host = "127.0.0.1") const {
        return std::string("http://") + host + ":" + std::to_string(port_);
    }
    // Counts from the start of the test, so the probe and init requests are included: waiting for
    // the first PTZ request after both means a count of 3.
    testing::AssertionResult waitForRequests(size_t count) {
        return QNTest::runUntil(
            *io_, [&] { return requests().size() >= count; }, 30s, "the camera's log");
    }

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    std::shared_ptr<boost::asio::io_context> io_ = std::make_shared<boost::asio::io_context>();
    // The camera is given this object's plain address. Members are destroyed in reverse order, so
    // it has to stay declared before camera_ and client_ to outlive them.
    SimCameraApi api_;
    AutoContainer camera_;
    std::shared_ptr<Delegate> delegate_;
    std::shared_ptr<CameraClient> client_;
    size_t logMark_ = 0;
    int port_ = 0;
};

TEST_F(CameraClientTest, RedirectToTheSameHostBecomesTheBaseOfLaterRequests) {
    api_.set(arRootProbe, "{15}://{3}:{9}/redirect/same-host");
    api_.set(arInit0, "{15}://{3}:{9}/init/200");
    api_.set(arPtzStop, "{15}://{3}:{9}/ptz/stop");
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->completed, 1);
    EXPECT_EQ(camera_->getParam(kRedirectBase, false), base());
    EXPECT_EQ(client_->getStatus().redirectBase, base());
    EXPECT_EQ(client_->getStatus().addressState, CameraState::Done);
    EXPECT_EQ(client_->getStatus().initState, CameraState::Done);
    EXPECT_EQ(camera_->getParam(Comment, false), "2.4.1");
    // The base, not Address and Port, now leads every request.
    camera_->setParamInt(Port, QNTest::closedPort());
    // Port now names a closed port, so a URL built from the parameters would not reach the
    // simulator and the wait for the third request would fail.
    ASSERT_EQ(client_->movePtz(11), 0);
    ASSERT_TRUE(waitForRequests(3));
    EXPECT_EQ(requests(),
              (std::vector<std::string>{at("/redirect/same-host"), at("/init/200"), at("/ptz/stop")}));
}

TEST_F(CameraClientTest, RedirectToAnotherHostMovesTheInitRequests) {
    api_.set(arRootProbe, "{15}://{3}:{9}/redirect/other-host");
    api_.set(arInit0, "{15}://{3}:{9}/init/200");
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->completed, 1);
    // The second loopback address leads to the same simulator, and the host part of the log tells
    // the two apart. The probe itself still goes to 127.0.0.1.
    EXPECT_EQ(camera_->getParam(kRedirectBase, false), base("127.0.0.2"));
    EXPECT_EQ(requests(),
              (std::vector<std::string>{at("/redirect/other-host"), at("/init/200", "127.0.0.2")}));
}

TEST_F(CameraClientTest, InitRefusedWith401FailsAndTheRetryAsksAgain) {
    api_.set(arInit0, "{15}://{3}:{9}/init/401");
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(client_->getStatus().initState, CameraState::Failed);
    EXPECT_EQ(client_->getStatus().initError, "Access to the camera is denied: 401");
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->failed, 2);
    // The default root probe ("/", answered 200) comes before each init request.
    EXPECT_EQ(requests(), (std::vector<std::string>{at("/"), at("/init/401"), at("/"), at("/init/401")}));
    // A refused reply is dropped before parsing, on the first try and on the retry.
    EXPECT_EQ(api_.parser_->calls, 0);
}

TEST_F(CameraClientTest, TheOwnerMayDropTheClientWhileItHearsTheOutcome) {
    api_.set(arInit0, "{15}://{3}:{9}/init/403");
    std::weak_ptr<CameraClient> watch = client_;
    // Drops the test's only owning pointer from inside the client's own call, so the client has to
    // last until that call returns. The weak pointer watches without keeping it alive, and its
    // expiry shows that no loader or handler still holds the client.
    delegate_->onFailed = [this] { client_.reset(); };
    client_->start();
    ASSERT_TRUE(QNTest::runUntil(
        *io_, [&] { return delegate_->failed == 1; }, 30s, "the failure"));
    EXPECT_TRUE(watch.expired());
}

// Bad replies of a camera: the probe's never change the base; the init request's end as the table says.
struct BadReply {
    const char* name;
    const char* probe;  // request 31's path
    const char* init;   // request 0's path
    int option;
    int initState;
    const char* initError;  // "": any text (a transport error), or none when init succeeds
    int parserCalls;
};

class CameraClientBadReplyTest : public CameraClientTest, public testing::WithParamInterface<BadReply> {};

TEST_P(CameraClientBadReplyTest, EndsAsTheTableSays) {
    const BadReply& c = GetParam();
    api_.set(arRootProbe, std::string("{15}://{3}:{9}") + c.probe);
    api_.set(arInit0, std::string("{15}://{3}:{9}") + c.init, c.option);
    // Longer than the default wait, to leave room for the row whose init request gets no answer
    // and which the client has to end by itself.
    ASSERT_TRUE(runInit(60s));
    // The parameter must be absent, not merely empty, after a probe reply that gives no usable
    // base.
    EXPECT_FALSE(camera_->hasParam(kRedirectBase, false)) << camera_->getParam(kRedirectBase, false);
    EXPECT_EQ(client_->getStatus().redirectBase, "");
    EXPECT_EQ(client_->getStatus().initState, c.initState);
    if (*c.initError != '\0') {
        EXPECT_EQ(client_->getStatus().initError, c.initError);
    } else if (c.initState == CameraState::Failed) {
        EXPECT_NE(client_->getStatus().initError, "");
    }
    EXPECT_EQ(delegate_->completed, c.initState == CameraState::Done ? 1 : 0);
    EXPECT_EQ(api_.parser_->calls, c.parserCalls);
}

// A bad probe reply does not stop the init request, so those rows end in Done with one parser
// call. Option 1 lets the bodies of 404 and 500 through to the parser, while 401, 403 and 405 fail
// with or without it.
const BadReply kBadReplies[] = {
    {"RelativeLocation", "/redirect/relative", "/init/200", 0, CameraState::Done, "", 1},
    {"NoLocation", "/redirect/no-location", "/init/200", 0, CameraState::Done, "", 1},
    {"JunkLocation", "/redirect/junk-location", "/init/200", 0, CameraState::Done, "", 1},
    {"ProbeStatusNotHttp", "/redirect/not-http", "/init/200", 0, CameraState::Done, "", 1},
    {"Init401", "/", "/init/401", 0, CameraState::Failed, "Access to the camera is denied: 401", 0},
    {"Init401WithFlag", "/", "/init/401", 1, CameraState::Failed, "Access to the camera is denied: 401", 0},
    {"Init403", "/", "/init/403", 0, CameraState::Failed, "Access to the camera is denied: 403", 0},
    {"Init403WithFlag", "/", "/init/403", 1, CameraState::Failed, "Access to the camera is denied: 403", 0},
    {"Init405", "/", "/init/405", 0, CameraState::Failed, "Access to the camera is denied: 405", 0},
    {"Init405WithFlag", "/", "/init/405", 1, CameraState::Failed, "Access to the camera is denied: 405", 0},
    {"Init404", "/", "/init/404", 0, CameraState::Failed, "Camera reported error: 404", 0},
    {"Init404WithFlag", "/", "/init/404", 1, CameraState::Done, "", 1},
    {"Init500", "/", "/init/500", 0, CameraState::Failed, "Camera reported error: 500", 0},
    {"Init500WithFlag", "/", "/init/500", 1, CameraState::Done, "", 1},
    {"InitStatusNotHttp", "/", "/init/not-http", 0, CameraState::Failed, "Invalid Response from the Camera",
     0},
    {"InitNeverAnswers", "/", "/init/silent", 0, CameraState::Failed, "", 0},
};

INSTANTIATE_TEST_SUITE_P(Cases, CameraClientBadReplyTest, testing::ValuesIn(kBadReplies),
                         [](const testing::TestParamInfo<BadReply>& info) {
                             // The name becomes the end of the test's name, as in
                             // EndsAsTheTableSays/Init404, so names must be unique and hold only
                             // letters, digits and underscores.
                             return std::string(info.param.name);
                         });

TEST_F(CameraClientTest, ProbeThatCannotConnectFailsAddressAndInit) {
    camera_->setParamInt(Port, QNTest::closedPort());
    api_.set(arInit0, "{15}://{3}:{9}/init/200");
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->failed, 1);
    EXPECT_EQ(client_->getStatus().addressState, CameraState::Failed);
    EXPECT_FALSE(client_->getStatus().addressError.empty());
    EXPECT_EQ(client_->getStatus().initState, CameraState::Failed);
    // Unlike a bad HTTP reply, a failed connection ends the whole start, and the init state takes
    // over the probe's error text.
    EXPECT_EQ(client_->getStatus().initError, client_->getStatus().addressError);
}

TEST_F(CameraClientTest, FollowUpRequestsRunInOrderAndAFailureEndsTheInitWell) {
    api_.set(arOInit0, "{15}://{3}:{9}/followup/20");
    // A fixed URL lets this one request fail to connect while its neighbours would reach the
    // simulator.
    api_.set(arOInit1, "http://127.0.0.1:" + std::to_string(QNTest::closedPort()) + "/followup/21");
    api_.set(arOInit2, "{15}://{3}:{9}/followup/22");
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->completed, 1);
    EXPECT_EQ(client_->getStatus().initState, CameraState::Done);
    // The client has already reported, so the loop is run a little longer to let a wrongly sent
    // third request reach the log before it is compared.
    QNTest::runFor(*io_, 300ms);
    EXPECT_EQ(requests(), (std::vector<std::string>{at("/"), at("/followup/20")}));
}

TEST_F(CameraClientTest, AParserAskingForARestartRunsTheWholeStartAgain) {
    api_.ptz = PtzCapability::Presets;
    api_.presets = 3;
    api_.set(arInit0, "{15}://{3}:{9}/init/200");
    api_.parser_->restarts = 1;
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->completed, 1);
    EXPECT_EQ(api_.parser_->calls, 2);
    // Two passes must still leave three presets, not six.
    EXPECT_EQ(camera_->getChildrenCount(), 3);
    EXPECT_EQ(requests(), (std::vector<std::string>{at("/"), at("/init/200"), at("/"), at("/init/200")}));
}

TEST_F(CameraClientTest, WithoutInitRequestsTheClientCompletesAfterTheProbe) {
    ASSERT_TRUE(runInit());
    EXPECT_EQ(delegate_->completed, 1);
    EXPECT_EQ(client_->getStatus().initState, CameraState::Done);
    EXPECT_EQ(requests(), (std::vector<std::string>{at("/")}));
}

TEST_F(CameraClientTest, PtzCommandsAndPresets) {
    api_.ptz = PtzCapability::ContinuousPanTilt | PtzCapability::Presets;
    api_.presets = 2;
    api_.set(arPtzStop, "{15}://{3}:{9}/ptz/stop");
    api_.set(arPtzUp, "{15}://{3}:{9}/ptz/up");
    api_.set(arPtzGotoPreset, "{15}://{3}:{9}/preset?id={1}");
    ASSERT_TRUE(runInit());
    ASSERT_EQ(camera_->getChildrenCount(), 2);
    EXPECT_EQ(camera_->getParamInt(PtzCapabilities, false), api_.ptz);
    // The codes differ by cause: -2 for a command number out of range, such as 0 or 22, and -3 for
    // a valid command without a request or a preset beyond the count, here 3 of 2.
    EXPECT_EQ(client_->movePtz(0), -2);
    EXPECT_EQ(client_->movePtz(22), -2);
    EXPECT_EQ(client_->movePtz(4), -3);  // no request 202
    EXPECT_EQ(client_->gotoPreset(3), -3);
    // Each request runs on a loader of its own made under key 1, whatever its request id.
    EXPECT_EQ(client_->movePtz(13), 0);  // relative up: request 200
    ASSERT_EQ(client_->pendingPtzRequests().size(), 1u);
    // The loop has not turned since the move, so the loader is still in the list. The copy keeps
    // it alive for the check after the client has let it go.
    const Network::Client::IUrlLoaderPtr ptz = client_->pendingPtzRequests()[0];
    EXPECT_EQ(ptz->getKey(), 1);
    EXPECT_EQ(ptz->getUrl(), base() + "/ptz/up");
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_EQ(client_->gotoPreset(2), 0);
    ASSERT_FALSE(client_->pendingPtzRequests().empty());  // the move's may still be running
    // The newest request is at the end; the move's loader may still stand before it.
    const Network::Client::IUrlLoaderPtr preset = client_->pendingPtzRequests().back();
    EXPECT_EQ(preset->getKey(), 1);
    EXPECT_EQ(preset->getUrl(), base() + "/preset?id=2");
    ASSERT_TRUE(waitForRequests(3));
    // Their replies end them.
    ASSERT_TRUE(QNTest::runUntil(
        *io_, [&] { return client_->pendingPtzRequests().empty(); }, 30s, "the PTZ replies"));
    EXPECT_TRUE(ptz->isCancelled());
    EXPECT_EQ(requests(), (std::vector<std::string>{at("/"), at("/ptz/up"), at("/preset?id=2")}));
    client_->close();
    // Both calls would be valid on an open client, since the stop request is set and preset 1
    // exists, so -1 comes from the closing alone.
    EXPECT_EQ(client_->movePtz(11), -1);
    EXPECT_EQ(client_->gotoPreset(1), -1);
}

}  // namespace
}  // namespace QNLib::Recorder
