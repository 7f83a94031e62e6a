// HTTP over ICE (BM_X: the recorder's ICE channel with its HTTP manager, the viewer's ICE channel
// and loader, over UDP on 127.0.0.1) beside plain HTTP (BM_X_Peer: the recorder's HTTP server and
// the core's HTTP loader over TCP on 127.0.0.1), both answered by the same handler: the latency
// of a 200-byte reply, a 2 MiB reply handed over whole, and 2 MiB streamed in pieces of 59,984
// bytes as the connection lets it (canSend, and the written hook to go on). The recorder side runs
// on one loop thread, the viewer's on another, the HTTP loaders on a third; each iteration is one
// exchange, timed from the request to the end of the reply.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/IServerDelegate.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Common/Server.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/ICE/QNICEChannel.h"
#include "viewer/Classes/Model/Cloud/QNIceHttpChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCICEClientChannel.h"
#include "viewer/Classes/Model/Cloud/QNObjCIceUrlLoader.h"
#include "viewer/Classes/ObjC/QNAsioMainLoop.h"

namespace {

namespace asio = boost::asio;
namespace ice = QNLib::Network::ICE;
using QNLib::HttpServer::IConnection;

constexpr size_t kLarge = 2 * 1024 * 1024;
constexpr size_t kPiece = 59984;

// Answers "/small" with 200 bytes, "/large" with 2 MiB at once, "/stream" with 2 MiB in pieces
// sent while the connection can take them.
class BenchHandler : public QNLib::HttpServer::IServerDelegate {
public:
    BenchHandler() : small_(200, 's'), large_(kLarge, 'l') {}
    void onRequest(QNLib::HttpServer::Request& request,
                   const std::shared_ptr<IConnection>& connection) override {
        if (request.url == "/small") {
            reply(connection, small_);
        } else if (request.url == "/large") {
            reply(connection, large_);
        } else {
            connection->sendHeaders(200, {{"Content-Length", std::to_string(kLarge)}});
            auto sent = std::make_shared<size_t>(0);
            std::weak_ptr<IConnection> weak = connection;
            auto pump = std::make_shared<std::function<void()>>();
            *pump = [this, weak, sent] {
                const auto open = weak.lock();
                if (!open) return;
                while (*sent < kLarge && open->canSend()) {
                    const size_t n = std::min(kPiece, kLarge - *sent);
                    if (open->sendBodyChunk({asio::buffer(large_.data() + *sent, n)})) return;
                    *sent += n;
                }
                if (*sent == kLarge) open->close();
            };
            connection->setWrittenHandler([pump](size_t, bool closed) {
                if (!closed) (*pump)();
            });
            // The hook holds the pump; the pump holds the connection weakly.
            (*pump)();
        }
    }

private:
    static void reply(const std::shared_ptr<IConnection>& connection, const std::string& body) {
        connection->sendAndClose(200, {{"Content-Length", std::to_string(body.size())}},
                                 {asio::buffer(body)});
    }
    std::string small_;
    std::string large_;
};

// A loop on a thread of its own until destroyed.
class LoopThread {
public:
    LoopThread()
        : io(std::make_shared<asio::io_context>()),
          work_(asio::make_work_guard(*io)),
          thread_([this] { io->run(); }) {}
    ~LoopThread() {
        work_.reset();
        io->stop();
        thread_.join();
    }
    template <class F>
    auto call(F f) {
        std::packaged_task<decltype(f())()> task(std::move(f));
        auto result = task.get_future();
        asio::post(*io, [&task] { task(); });
        return result.get();
    }
    std::shared_ptr<asio::io_context> io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::thread thread_;
};

class Done {
public:
    void set(bool ok) {
        std::lock_guard lock(mutex_);
        done_ = true;
        ok_ = ok;
        changed_.notify_all();
    }
    bool wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return done_; });
        done_ = false;
        return ok_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    bool ok_ = false;
};

class IceDelegate : public QNUrlLoaderCallback {
public:
    explicit IceDelegate(Done& done) : done_(done) {}
    void urlLoaderComplete(QNIObjCUrlLoader& loader) override {
        loader.clearDelegate();
        done_.set(true);
    }
    void urlLoaderDidFailWithError(QNIObjCUrlLoader& loader, const QNError&) override {
        loader.clearDelegate();
        done_.set(false);
    }

private:
    Done& done_;
};

class HttpDelegate : public QNLib::Network::Client::IUrlLoaderDelegate {
public:
    explicit HttpDelegate(Done& done) : done_(done) {}
    void urlLoaderComplete(const QNLib::Network::Client::IUrlLoaderPtr&) override { done_.set(true); }
    void urlLoaderFailed(const QNLib::Network::Client::IUrlLoaderPtr&,
                         const boost::system::error_code&) override {
        done_.set(false);
    }

private:
    Done& done_;
};

class NoStunDelegate : public ice::ICEChannelDelegate, public QNObjCICEClientChannelDelegate {
public:
    void onStunComplete(const std::shared_ptr<ice::ICEChannel>&, const ice::SdpInfo& info) override {
        recorderSdp.set_value(ice::generateSdp(info));
    }
    void onStunComplete(QNObjCICEClientChannel&, const std::string& sdp) override {
        viewerSdp.set_value(sdp);
    }
    void onHolePunchingComplete(QNObjCICEClientChannel&, const std::string&) override {
        connected.set_value();
    }
    std::promise<std::string> recorderSdp;
    std::promise<std::string> viewerSdp;
    std::promise<void> connected;
};

// Both ends of both transports, made once.
class Rig {
public:
    static Rig& get() {
        static Rig rig;
        return rig;
    }

    // One exchange over ICE; false when it failed.
    bool ice(const std::string& path) {
        viewer_.call([&] {
            auto loader =
                QNObjCIceUrlLoader::initWithCallback(iceDelegate_, 1, nullptr, viewerChannel_->httpChannel());
            loader->setStringRequest("http://recorder" + path);
            loader->connect();
            return 0;
        });
        return done_.wait();
    }
    bool http(const std::string& path) {
        client_.call([&] {
            QNLib::HttpServer::Request request;
            request.uri = "http://127.0.0.1:" + std::to_string(httpPort_) + path;
            QNLib::Network::Client::AsioUrlLoaderFactory::instance().createLoader(httpDelegate_, request, 1,
                                                                                  nullptr);
            return 0;
        });
        return done_.wait();
    }
    bool ready() const { return ready_; }

    ~Rig() {
        viewer_.call([&] {
            if (viewerChannel_) viewerChannel_->stop();
            viewerChannel_.reset();
            loop_.reset();
            return 0;
        });
        recorder_.call([&] {
            if (recorderChannel_) recorderChannel_->close();
            recorderChannel_.reset();
            if (server_) server_->stop();
            server_.reset();
            return 0;
        });
    }

private:
    Rig() {
        QNLib::Network::Client::AsioUrlLoaderFactory::instance().setService(client_.io);
        recorder_.call([&] {
            server_ = std::make_shared<QNLib::HttpServer::Server>(
                recorder_.io, 0, &handler_, std::make_shared<QNLib::HttpServer::ConnectionFactory>(),
                httpPort_);
            server_->start();
            ice::ICEChannelOptions options;
            options.hostAddresses = std::vector<uint32_t>{asio::ip::address_v4::loopback().to_uint()};
            options.bindEndpoint = {asio::ip::address_v4::loopback(), 0};
            recorderChannel_ = ice::ICEChannel::createInstance(recorder_.io, &handler_, stun_, options);
            // Nobody answers there: the binding fails after its fourth request.
            recorderChannel_->requestStunServerReflexiveAddress({asio::ip::address_v4::loopback(), 9});
            return 0;
        });
        const std::string recorderSdp = stun_->recorderSdp.get_future().get();
        loop_ = std::make_shared<QNAsioMainLoop>(viewer_.io);
        viewer_.call([&] {
            QNICEClientChannelOptions options;
            options.localAddresses = std::vector<uint32_t>{asio::ip::address_v4::loopback().to_uint()};
            viewerChannel_ = QNObjCICEClientChannel::createChannelWithRecorderId(
                loop_, 1, 0, recorderSdp, "127.0.0.1", 9, stun_, options);
            viewerChannel_->start();
            return 0;
        });
        const std::string viewerSdp = stun_->viewerSdp.get_future().get();
        recorder_.call([&] { return recorderChannel_->setRemoteSdp(viewerSdp); });
        viewer_.call([&] { return viewerChannel_->beginPunchingHole(); });
        ready_ =
            stun_->connected.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    }

    BenchHandler handler_;
    LoopThread recorder_;
    LoopThread viewer_;
    LoopThread client_;
    std::shared_ptr<NoStunDelegate> stun_ = std::make_shared<NoStunDelegate>();
    std::shared_ptr<QNLib::HttpServer::Server> server_;
    int httpPort_ = 0;
    std::shared_ptr<ice::ICEChannel> recorderChannel_;
    std::shared_ptr<QNAsioMainLoop> loop_;
    std::shared_ptr<QNObjCICEClientChannel> viewerChannel_;
    Done done_;
    std::shared_ptr<IceDelegate> iceDelegate_ = std::make_shared<IceDelegate>(done_);
    std::shared_ptr<HttpDelegate> httpDelegate_ = std::make_shared<HttpDelegate>(done_);
    bool ready_ = false;
};

void run(benchmark::State& state, bool ice, const std::string& path, size_t bytes) {
    Rig& rig = Rig::get();
    if (!rig.ready()) {
        state.SkipWithError("the ICE channels did not connect");
        return;
    }
    for (auto _ : state) {
        if (!(ice ? rig.ice(path) : rig.http(path))) {
            state.SkipWithError("an exchange failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

void BM_SmallReply(benchmark::State& state) {
    run(state, true, "/small", 200);
}
void BM_SmallReply_Peer(benchmark::State& state) {
    run(state, false, "/small", 200);
}
void BM_LargeReply(benchmark::State& state) {
    run(state, true, "/large", kLarge);
}
void BM_LargeReply_Peer(benchmark::State& state) {
    run(state, false, "/large", kLarge);
}
// What the 1 ms pause after each packet of a chunk but the last costs a 2 MiB reply alone: the
// head goes as a part of its own, the body as 35 parts, so 34 pauses on the recorder's loop.
void BM_LargeReplyPauses(benchmark::State& state) {
    for (auto _ : state)
        for (int i = 0; i < 34; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}
void BM_StreamedBody(benchmark::State& state) {
    run(state, true, "/stream", kLarge);
}
void BM_StreamedBody_Peer(benchmark::State& state) {
    run(state, false, "/stream", kLarge);
}

BENCHMARK(BM_SmallReply)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SmallReply_Peer)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_LargeReply)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeReply_Peer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LargeReplyPauses)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamedBody)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);
BENCHMARK(BM_StreamedBody_Peer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(4.0);

}  // namespace

BENCHMARK_MAIN();
