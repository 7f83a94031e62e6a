// Support for the input-stream tests: the scripted camera (multipart_server.py) as a child
// process, a delegate that records every call in order, and a fixture with its own I/O service
// installed in the loader factory and a camera container to expand templates against.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "QNLib/Container/QNContainer.h"
#include "QNLib/Network/InputStreams/IInputStreamDelegate.h"
#include "QNLib/Network/InputStreams/InputStreamFactory.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/http/LoaderTestSupport.h"

namespace QNTest {

// multipart_server.py with the given switches; port 0 lets the system choose.
class MultipartServer {
public:
    explicit MultipartServer(const std::vector<std::string>& args, int port = 0);
    int port() const { return port_; }
    // The paths of the requests it has printed so far (waits up to timeout for the first one).
    std::vector<std::string> requests(std::chrono::milliseconds timeout = std::chrono::milliseconds(200));
    int pid() const { return process_->pid(); }

private:
    std::unique_ptr<PeerProcess> process_;
    int port_ = 0;
};

// Every delegate call, in order: "started", "sample", "lost", "denied <status>", "wants",
// "reply".
class RecordingStreamDelegate : public QNLib::Network::InputStreams::IInputStreamDelegate {
public:
    using StreamPtr = QNLib::Network::InputStreams::IInputStreamPtr;

    void inputStreamOnSample(const StreamPtr& stream, const QNLib::AutoVideoSample& sample) override;
    void inputStreamConnectionLost(const StreamPtr& stream) override;
    void inputStreamAccessDenied(const StreamPtr& stream, int status) override;
    void inputStreamMediaStarted(const StreamPtr& stream, const QNLib::AutoVideoSample& sample) override;
    bool inputStreamWantsReply(const StreamPtr& stream,
                               const QNLib::Network::Client::IUrlLoaderPtr& loader) override;
    void inputStreamOnReply(const StreamPtr& stream,
                            const QNLib::Network::Client::IUrlLoaderPtr& loader) override;

    int count(const std::string& event) const;
    size_t samplesOfType(int type) const;

    std::vector<std::string> events;
    std::vector<QNLib::AutoVideoSample> samples;
    bool answerWantsReply = false;
    std::string reply;  // the raw reply at inputStreamOnReply
    // Runs after a sample was recorded (to stop or close the stream inside the call).
    std::function<void(const StreamPtr&)> afterSample;
};

class StreamFixture : public testing::Test {
protected:
    StreamFixture();
    ~StreamFixture() override;

    // A camera at 127.0.0.1 and port with the credentials, and a request of the mode whose URL
    // template is "http://{3}:{9}" + path.
    void setCamera(int port, const std::string& user = "", const std::string& password = "");
    QNLib::HttpApiRequest request(const std::string& path, int mode) const;
    QNLib::Network::InputStreams::InitStreamParams params(const QNLib::HttpApiRequest& request) const;

    testing::AssertionResult runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
                                      const std::string& what);

    QNLib::ServiceThreadScope serviceThread_;  // the test's thread runs the loop
    std::shared_ptr<boost::asio::io_context> io_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::shared_ptr<RecordingStreamDelegate> delegate_ = std::make_shared<RecordingStreamDelegate>();
    QNLib::AutoContainer camera_;
};

}  // namespace QNTest
