// The live streamer's drop rules on any sequence of (kind, key flag, time step, queue length,
// queued bytes): nothing is written while the connection holds more than the byte bound, no
// sound goes before the first picture, and once an H.264 frame was dropped no non-key frame is
// written before a key frame.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/HttpServer/Streamers/LiveVideoStreamer.h"

namespace {

constexpr size_t kBound = 64 * 1024;

// A connection whose queue the input sets; it keeps the last piece it was handed.
class QueueStandIn : public QNLib::HttpServer::IConnection {
public:
    boost::system::error_code start() override { return {}; }
    boost::system::error_code close() override {
        closed = true;
        return {};
    }
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int, const QNLib::HttpServer::HeaderList&) override { return {}; }
    boost::system::error_code sendBodyChunk(const QNLib::HttpServer::ByteRanges& ranges) override {
        last.clear();
        for (const auto& range : ranges) last.append(static_cast<const char*>(range.data()), range.size());
        ++pieces;
        return {};
    }
    bool isClosed() const override { return closed; }
    size_t sendQueueSize() const override { return queued; }
    size_t sendQueueBytes() const override { return queuedBytes; }

    size_t queued = 0;
    size_t queuedBytes = 0;
    std::string last;
    size_t pieces = 0;
    bool closed = false;
};

QNLib::AutoVideoSample makeSample(int kind, bool key, double time) {
    static const QNLib::MediaTypePtr h264 = [] {
        QNLib::H264MediaType mt;
        mt.width = 640;
        mt.height = 480;
        mt.sprop1 = {0x67, 0x42, 0x00, 0x1E, 0x95};
        mt.sprop2 = {0x68, 0xCE, 0x38, 0x80};
        return QNLib::MediaType::createH264(mt);
    }();
    QNLib::AutoVideoSample s;
    if (kind == QNLib::stH264) {
        s = QNLib::VideoSample::create(QNLib::stH264, 640, 480,
                                       {static_cast<uint8_t>(key ? 0x65 : 0x41), 0x88, 0x84, 0x00}, h264);
    } else if (kind == QNLib::stJPEG) {
        s = QNLib::VideoSample::create(QNLib::stJPEG, 640, 480, {0xFF, 0xD8, 0x01, 0xFF, 0xD9});
    } else {
        s = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, std::vector<uint8_t>(16, 0x7f));
    }
    s->setTime(time);
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // The first byte: the request's audio flag and whether the camera is a JPEG one.
    const bool audio = data[0] & 1;
    const int videoKind = (data[0] & 2) ? QNLib::stJPEG : QNLib::stH264;
    auto connection = std::make_shared<QueueStandIn>();
    QNLib::HttpServer::Streamers::LiveVideoStreamer streamer(
        std::make_shared<QNLib::HttpServer::Responder>(connection), 1, audio, {kBound});
    double time = 100;
    bool videoStarted = false;
    bool awaitingKey = false;
    for (size_t at = 1; at + 5 <= size; at += 5) {
        const uint8_t* r = data + at;
        const int kind = (r[0] & 1) ? QNLib::stAudio : videoKind;
        const bool key = r[0] & 2;
        time += static_cast<int8_t>(r[1]) / 4.0;
        connection->queued = r[2];
        connection->queuedBytes = (size_t{r[3]} << 8 | r[4]) * 2;
        const size_t queuedBytes = connection->queuedBytes;
        const size_t before = connection->pieces;
        QNLib::AutoVideoSample sample = makeSample(kind, key, time);
        streamer.onLiveSample(sample.get());
        if (streamer.isClosed()) __builtin_trap();  // no write fails and the media type never changes
        const bool written = connection->pieces > before;
        if (written && queuedBytes > kBound) __builtin_trap();
        if (kind == QNLib::stAudio) {
            if (written && !videoStarted) __builtin_trap();
            continue;
        }
        videoStarted = videoStarted || written;
        if (kind != QNLib::stH264) continue;
        if (!written) {
            awaitingKey = true;
        } else if (key) {
            awaitingKey = false;
        } else if (awaitingKey) {
            __builtin_trap();
        }
    }
    return 0;
}
