// Helpers of the HTTP-over-ICE tests: a main loop that runs only when told (virtual time, read
// sources polled), a sender that records what the recorder side sends, a request handler that
// answers by a function, and a relay that carries the packets between a recorder's HttpManager and
// a viewer's QNIceHttpChannel in the process, dropping, repeating and reordering them by script,
// on a hand-ticked clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/Network/ICE/IIceChannelSender.h"
#include "QNLib/Network/ICE/QNICEHttpPacket.h"
#include "QNLib/Network/ICE/QNIceHttpServerManager.h"
#include "tests/cloud/CloudTestSupport.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCIceUrlLoader.h"
#include "viewer/Classes/ObjC/QNIMainLoop.h"

namespace QNCloudTest {

// Posted tasks run at runPosted; delayed calls when advance passes their time; read sources when
// pollSources finds them readable.
class ManualMainLoop : public QNIMainLoop {
public:
    void post(Task task) override { posted_.push_back(std::move(task)); }
    void performAfterDelay(const void* owner, const std::string& name, std::chrono::milliseconds delay,
                           Task task) override;
    void cancelPerform(const void* owner, const std::string& name) override;
    void cancelAllPerforms(const void* owner) override;
    int addReadSource(int fd, Task onReadable) override;
    void removeReadSource(int fd) override { sources_.erase(fd); }

    void runPosted();
    // Moves the loop's time on, running every delayed call that falls due, in time order.
    void advance(std::chrono::milliseconds by);
    // Calls the handler of each readable source, waiting up to timeout for the first; how many
    // were readable.
    int pollSources(std::chrono::milliseconds timeout);
    // Delayed calls pending for owner and name.
    size_t pending(const void* owner, const std::string& name) const;
    uint64_t nowMs() const { return nowMs_; }

private:
    struct Delayed {
        uint64_t dueMs;
        uint64_t order;
        const void* owner;
        std::string name;
        Task task;
    };
    std::deque<Task> posted_;
    std::vector<Delayed> delayed_;
    std::map<int, Task> sources_;
    uint64_t nowMs_ = 0;
    uint64_t order_ = 0;
};

// What the recorder side sends, datagram by datagram.
class RecordingSender : public QNLib::Network::ICE::IIceChannelSender {
public:
    int send(std::span<const uint8_t> packet) override {
        sent.emplace_back(packet.begin(), packet.end());
        return 0;
    }
    std::vector<Bytes> sent;
};

// Answers each request through answer (nothing when unset) and keeps every request it saw.
class StubHandler : public QNLib::HttpServer::IServerDelegate {
public:
    using Answer = std::function<void(QNLib::HttpServer::Request&,
                                      const std::shared_ptr<QNLib::HttpServer::IConnection>&)>;
    void onRequest(QNLib::HttpServer::Request& request,
                   const std::shared_ptr<QNLib::HttpServer::IConnection>& connection) override {
        requests.push_back(request);
        connections.push_back(connection);
        if (answer) answer(request, connection);
    }
    Answer answer;
    std::vector<QNLib::HttpServer::Request> requests;
    std::vector<std::shared_ptr<QNLib::HttpServer::IConnection>> connections;
};

// A reply of status 200 with a Content-Length and the body, as the API's responder writes one.
void answerWith(const std::shared_ptr<QNLib::HttpServer::IConnection>& connection, const std::string& body,
                int status = 200, const std::string& contentType = "text/plain");

// The fields of a packet for assertions.
struct PacketView {
    uint8_t type = 0;
    uint16_t sequence = 0;
    uint64_t requestId = 0;
    size_t size = 0;
    std::vector<uint16_t> confirmed;  // of a confirmation
};
PacketView viewOf(const Bytes& packet);
Bytes requestPacket(uint64_t requestId, uint16_t sequence, const std::string& text);
Bytes confirmationPacket(uint64_t requestId, const std::vector<uint16_t>& ids);
Bytes responsePart(uint64_t requestId, uint16_t sequence, const std::string& payload);

// Records what a loader's delegate hears, in order.
class RecordingDelegate : public QNUrlLoaderCallback, public QNUrlLoaderStreamCallback {
public:
    void urlLoaderComplete(QNIObjCUrlLoader& loader) override;
    void urlLoaderDidFailWithError(QNIObjCUrlLoader& loader, const QNError& error) override;
    void urlLoaderDidReceiveData(QNIObjCUrlLoader& loader) override;
    void urlLoaderGotSample(QNIObjCUrlLoader& loader, const QNLib::AutoVideoSample& sample) override;

    int completed = 0;
    int failed = 0;
    int dataCalls = 0;
    std::string reason;  // of the first failure
    std::string body;    // totalData at completion
    std::vector<QNLib::AutoVideoSample> samples;
    std::vector<std::string> events;  // "complete", "fail <reason>"
};

// A recorder's HttpManager and a viewer's QNIceHttpChannel joined in the process. Datagrams wait
// in one queue, in the order they were sent; deliver hands them over one by one after asking the
// script what to do with each.
class IceRelay : public QNLib::Network::ICE::IIceChannelSender {
public:
    enum class Action {
        Pass,
        Drop,
        Repeat,
        Swap
    };  // Swap: the next datagram of the same direction goes first
    struct Datagram {
        Bytes bytes;
        bool toRecorder = false;
        PacketView view;
        bool scripted = false;  // the script has decided on it already
    };
    using Script = std::function<Action(const Datagram&)>;

    static std::shared_ptr<IceRelay> create(QNLib::HttpServer::IServerDelegate& handler,
                                            QNLib::Network::ICE::IceHttpSettings settings = {});
    ~IceRelay() override;

    int send(std::span<const uint8_t> packet) override;  // from the recorder
    // Hands over every waiting datagram, also those sent while delivering.
    void deliver();
    // 0.1 s of the channels' timers: the clock moves, both timers run, datagrams are delivered.
    void step(int count = 1);
    // Steps until done holds or the virtual deadline passes; whether it held.
    bool stepUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

    std::shared_ptr<QNObjCIceUrlLoader> loader(const std::string& path,
                                               std::shared_ptr<RecordingDelegate> delegate,
                                               const QNLib::Credentials* creds = nullptr);

    FakeClock clock;
    std::shared_ptr<ManualMainLoop> loop = std::make_shared<ManualMainLoop>();
    std::shared_ptr<QNLib::Network::ICE::HttpManager> manager;
    std::shared_ptr<QNIceHttpChannel> http;
    Script script;
    std::vector<Datagram> log;  // every datagram that was delivered, in order of delivery

private:
    std::deque<Datagram> queue_;
};

}  // namespace QNCloudTest
