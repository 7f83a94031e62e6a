// One live sample through the live video streamers to the last byte at their readers: each
// streamer writes to a real HTTP connection of the recorder's server side on 127.0.0.1, whose
// reader is a loopback socket on the same loop; an iteration hands the sample to every streamer
// (onLiveSample) and runs the loop until every reader has the whole part. Samples: a 640x480 JPEG
// picture (45 KB) and a 100 KB H.264 key frame unit, with 1 and 50 streamers. The peer writes the
// same bytes (the part as the first stream sent it) to the same sockets with plain asynchronous
// writes: the ratio is what the streamer, the responder and the connection's queue add.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/Common/IConnectionDelegate.h"
#include "QNLib/HttpServer/DirectHttp/ConnectionFactory.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/HttpServer/Streamers/LiveVideoStreamer.h"
#include "QNLib/Util/ServiceThread.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using QNLib::AutoVideoSample;
using QNLib::VideoSample;
using QNLib::HttpServer::IConnection;
using QNLib::HttpServer::Responder;
using QNLib::HttpServer::Streamers::LiveVideoStreamer;

// A reader that takes everything its socket gets and counts it; the first one also keeps it.
struct Reader {
    explicit Reader(asio::io_context& loop) : socket(loop) {}
    void read() {
        socket.async_read_some(asio::buffer(buffer),
                               [this](const boost::system::error_code& error, size_t n) {
                                   received += n;
                                   if (keep) kept.append(buffer.data(), n);
                                   if (!error) read();
                               });
    }
    tcp::socket socket;
    std::vector<char> buffer = std::vector<char>(256 * 1024);
    size_t received = 0;
    bool keep = false;
    std::string kept;
};

// Makes a streamer per request, as the live video handler does.
class Delegate : public QNLib::HttpServer::IConnectionDelegate {
public:
    void onConnectionError(const std::shared_ptr<IConnection>&, const boost::system::error_code&) override {}
    void onRequest(const std::shared_ptr<IConnection>& connection, QNLib::HttpServer::Request&) override {
        streamers.push_back(
            std::make_shared<LiveVideoStreamer>(std::make_shared<Responder>(connection), 1, false));
    }
    void onConnectionClosed(const std::shared_ptr<IConnection>&) override {}
    std::vector<std::shared_ptr<LiveVideoStreamer>> streamers;
};

// count live streams on loopback, started with the sample: the first sample sends the stream head
// (and an H.264 stream's header) and settles; the second one's bytes are one part, the unit that
// every later sample sends to every reader.
class Streams {
public:
    Streams(int count, VideoSample* sample) {
        tcp::acceptor acceptor(loop_, {asio::ip::make_address("127.0.0.1"), 0});
        QNLib::HttpServer::ConnectionFactory factory;
        const auto loop = std::shared_ptr<asio::io_context>(&loop_, [](asio::io_context*) {});
        for (int i = 0; i < count; ++i) {
            auto connection = factory.createConnection(loop, &delegate_);
            readers_.push_back(std::make_unique<Reader>(loop_));
            readers_.back()->socket.connect(acceptor.local_endpoint());
            acceptor.accept(*connection->socket());
            connection->start();
            connections_.push_back(connection);
            asio::write(readers_.back()->socket, asio::buffer(std::string("GET /live HTTP/1.1\r\n\r\n")));
        }
        while (delegate_.streamers.size() < static_cast<size_t>(count)) loop_.run_one();
        for (auto& reader : readers_) reader->read();
        feed(sample);
        settle();
        const size_t head = readers_.front()->received;
        readers_.front()->keep = true;
        feed(sample);
        settle();
        readers_.front()->keep = false;
        part_ = readers_.front()->kept.substr(readers_.front()->kept.size() -
                                              (readers_.front()->received - head));
        for (auto& reader : readers_) target_.push_back(reader->received);
    }
    ~Streams() {
        for (auto& streamer : delegate_.streamers) streamer->close();
        loop_.poll();
        for (auto& reader : readers_) reader->socket.close();
        loop_.poll();
    }

    // The sample to every streamer, then the loop until every reader has its part.
    void send(VideoSample* sample) {
        feed(sample);
        waitForParts();
    }
    // The part's bytes written straight to the server side's sockets, for the peer.
    void sendRaw() {
        for (auto& connection : connections_)
            asio::async_write(*connection->socket(), asio::buffer(part_),
                              [](const boost::system::error_code&, size_t) {});
        waitForParts();
    }
    size_t partBytes() const { return part_.size(); }

private:
    void feed(VideoSample* sample) {
        for (auto& streamer : delegate_.streamers) streamer->onLiveSample(sample);
    }
    // Runs the loop until nothing is queued or unread: a write on loopback hands its bytes to the
    // reader's socket at once.
    void settle() {
        for (;;) {
            loop_.poll();
            bool busy = false;
            for (auto& connection : connections_) busy = busy || connection->sendQueueBytes() > 0;
            for (auto& reader : readers_) busy = busy || reader->socket.available() > 0;
            if (!busy) break;
        }
        loop_.poll();
    }
    void waitForParts() {
        for (size_t i = 0; i < readers_.size(); ++i) {
            target_[i] += part_.size();
            while (readers_[i]->received < target_[i]) loop_.run_one();
        }
    }

    QNLib::ServiceThreadScope serviceThread_;
    asio::io_context loop_;
    Delegate delegate_;
    std::vector<std::shared_ptr<IConnection>> connections_;
    std::vector<std::unique_ptr<Reader>> readers_;
    std::vector<size_t> target_;
    std::string part_;
};

AutoVideoSample jpegPicture() {
    // The size of a 640x480 camera picture; the streamer never looks inside.
    std::vector<uint8_t> bytes(45 * 1024, 0x5a);
    bytes[0] = 0xFF;
    bytes[1] = 0xD8;
    bytes[bytes.size() - 2] = 0xFF;
    bytes[bytes.size() - 1] = 0xD9;
    AutoVideoSample sample = VideoSample::create(QNLib::stJPEG, 640, 480, bytes);
    sample->setTime(800000000.0);
    return sample;
}

AutoVideoSample h264KeyFrame() {
    static const QNLib::MediaTypePtr type = [] {
        QNLib::H264MediaType mt;
        mt.width = 1920;
        mt.height = 1080;
        mt.sprop1 = {0x67, 0x64, 0x00, 0x28, 0xAC, 0xD9, 0x40, 0x78};
        mt.sprop2 = {0x68, 0xEB, 0xE3, 0xCB, 0x22, 0xC0};
        return QNLib::MediaType::createH264(mt);
    }();
    std::vector<uint8_t> bytes(100 * 1000, 0x3c);
    bytes[0] = 0x65;
    AutoVideoSample sample = VideoSample::create(QNLib::stH264, 1920, 1080, bytes, type);
    sample->setTime(800000000.0);
    return sample;
}

void liveSamples(benchmark::State& state, const AutoVideoSample& sample, bool peer) {
    const int count = static_cast<int>(state.range(0));
    Streams streams(count, sample.get());
    for (auto _ : state) {
        if (peer)
            streams.sendRaw();
        else
            streams.send(sample.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count *
                            static_cast<int64_t>(streams.partBytes()));
}

void BM_LiveJpegPicture(benchmark::State& state) {
    liveSamples(state, jpegPicture(), false);
}
void BM_LiveJpegPicture_Peer(benchmark::State& state) {
    liveSamples(state, jpegPicture(), true);
}
void BM_LiveH264Unit100KB(benchmark::State& state) {
    liveSamples(state, h264KeyFrame(), false);
}
void BM_LiveH264Unit100KB_Peer(benchmark::State& state) {
    liveSamples(state, h264KeyFrame(), true);
}

BENCHMARK(BM_LiveJpegPicture)->Arg(1)->Arg(50)->UseRealTime();
BENCHMARK(BM_LiveJpegPicture_Peer)->Arg(1)->Arg(50)->UseRealTime();
BENCHMARK(BM_LiveH264Unit100KB)->Arg(1)->Arg(50)->UseRealTime();
BENCHMARK(BM_LiveH264Unit100KB_Peer)->Arg(1)->Arg(50)->UseRealTime();

}  // namespace
