// Support for the input-stream tests.
#include "tests/media/StreamTestSupport.h"

#include <algorithm>

#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "tests/support/TestSupport.h"

namespace QNTest {

using namespace std::chrono_literals;

// Runs the scripted camera as a child process and gives stream tests an I/O loop that they turn
// themselves. The server object learns its port from the script's first output line and later
// reads the request lines from the same output. The fixture installs its loop in the loader
// factory, describes the camera in a container and builds the stream parameters from both. Streams
// report to the recording delegate, whose lists the tests inspect between turns of the loop.
MultipartServer::MultipartServer(const std::vector<std::string>& args, int port) {
    std::vector<std::string> argv{"/usr/bin/python3",
                                  (sourceDir() / "tests/media/multipart_server.py").string(), "--port",
                                  std::to_string(port)};
    argv.insert(argv.end(), args.begin(), args.end());
    process_ = std::make_unique<PeerProcess>(argv);
    const std::string line = process_->readLine(10s);
    if (line.rfind("PORT ", 0) == 0) port_ = std::stoi(line.substr(5));
    EXPECT_GT(port_, 0) << "the scripted camera printed no port";
}

std::vector<std::string> MultipartServer::requests(std::chrono::milliseconds timeout) {
    std::vector<std::string> out;
    // Only the first read waits the full timeout; after that a 50 ms pause ends the list. Lines
    // are consumed, so a second call gives only newer requests.
    for (std::string line = process_->readLine(timeout); !line.empty(); line = process_->readLine(50ms)) {
        if (line.rfind("REQUEST ", 0) == 0) out.push_back(line.substr(8));
    }
    return out;
}

void RecordingStreamDelegate::inputStreamOnSample(const StreamPtr& stream,
                                                  const QNLib::AutoVideoSample& sample) {
    events.push_back("sample");
    samples.push_back(sample);
    // Runs last, so that a callback which stops or closes the stream finds the sample already
    // recorded.
    if (afterSample) afterSample(stream);
}

void RecordingStreamDelegate::inputStreamConnectionLost(const StreamPtr&) {
    events.push_back("lost");
}

void RecordingStreamDelegate::inputStreamAccessDenied(const StreamPtr&, int status) {
    events.push_back("denied " + std::to_string(status));
}

void RecordingStreamDelegate::inputStreamMediaStarted(const StreamPtr&,
                                                      const QNLib::AutoVideoSample& sample) {
    // The sample is checked but not stored, so it does not count among the delivered samples.
    EXPECT_TRUE(sample);
    events.push_back("started");
}

bool RecordingStreamDelegate::inputStreamWantsReply(const StreamPtr&,
                                                    const QNLib::Network::Client::IUrlLoaderPtr&) {
    events.push_back("wants");
    return answerWantsReply;
}

void RecordingStreamDelegate::inputStreamOnReply(const StreamPtr&,
                                                 const QNLib::Network::Client::IUrlLoaderPtr& loader) {
    events.push_back("reply");
    // Kept as a string of its own, so tests can read it after the loader is gone.
    reply = loader->getResponseData().toString();
}

// Matches the whole text: a refusal is found as "denied 401", not as "denied".
int RecordingStreamDelegate::count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
}

size_t RecordingStreamDelegate::samplesOfType(int type) const {
    return static_cast<size_t>(std::count_if(samples.begin(), samples.end(),
                                             [type](const auto& s) { return s->sampleType() == type; }));
}

StreamFixture::StreamFixture()
    : io_(std::make_shared<boost::asio::io_context>()), work_(boost::asio::make_work_guard(*io_)) {
    // The factory is reached through a shared instance, so the fixture's loop must be in place
    // before a test opens a stream.
    QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(io_);
    camera_ = QNLib::Container::create();
}

StreamFixture::~StreamFixture() {
    // Lets cancelled loaders and timers hand back what their handlers hold.
    work_.reset();
    // A stopped loop would run no handlers until it is restarted. poll then runs what is ready
    // without waiting.
    if (io_->stopped()) io_->restart();
    io_->poll();
}

void StreamFixture::setCamera(int port, const std::string& user, const std::string& password) {
    camera_->setParam(QNLib::Address, "127.0.0.1");
    camera_->setParamInt(QNLib::Port, port);
    camera_->setParam(QNLib::UserName, user);
    camera_->setParam(QNLib::Password, password);
}

QNLib::HttpApiRequest StreamFixture::request(const std::string& path, int mode) const {
    QNLib::HttpApiRequest r;
    // The placeholders stay in the request; the address and port set by setCamera fill them when
    // the URL is expanded.
    r.url = "http://{3}:{9}" + path;
    r.mode = mode;
    return r;
}

QNLib::Network::InputStreams::InitStreamParams StreamFixture::params(
    const QNLib::HttpApiRequest& request) const {
    QNLib::Network::InputStreams::InitStreamParams p;
    // Taken at the time of the call, so a test that replaces the delegate must do so before
    // building parameters.
    p.delegate = delegate_;
    p.camera = camera_;
    p.request = request;
    p.ioService = io_;
    return p;
}

testing::AssertionResult StreamFixture::runUntil(const std::function<bool()>& done,
                                                 std::chrono::milliseconds timeout, const std::string& what) {
    // The qualified name is needed: inside the class the plain one would find this member again.
    return QNTest::runUntil(*io_, done, timeout, what);
}

}  // namespace QNTest
