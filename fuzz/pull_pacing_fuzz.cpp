// The playback handler's pacing on any recording (sample times that jump forward and back), any
// speed and duration (as query texts, so that NaN and the infinities are refused on the way in),
// and any clock and connection state per tick: no undefined behaviour, at most one part per tick,
// nothing sent while the connection is full or says no, the samples sent in reading order without
// the last one, no part of a forward playback after its end limit, and nothing after the end.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Util/QNTime.h"
#include "tests/api/PlaybackFakes.h"

namespace {

using namespace QNTest::Playback;

constexpr size_t kBound = 4096;
constexpr double kStart = 800000000.0;

class Connection : public QNLib::HttpServer::IConnection {
public:
    boost::system::error_code start() override { return {}; }
    boost::system::error_code close() override {
        closed = true;
        return {};
    }
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int, const QNLib::HttpServer::HeaderList&) override { return {}; }
    boost::system::error_code sendBodyChunk(const QNLib::HttpServer::ByteRanges& ranges) override {
        if (closed) __builtin_trap();  // nothing after the end
        std::string piece;
        for (const auto& range : ranges) piece.append(static_cast<const char*>(range.data()), range.size());
        if (piece.find("X-H264-Sample") != std::string::npos || piece.find("image/jpeg") != std::string::npos)
            ++parts;
        return {};
    }
    bool canSend() override { return allowed; }
    bool isClosed() const override { return closed; }
    size_t sendQueueSize() const override { return 0; }
    size_t sendQueueBytes() const override { return queued; }

    bool allowed = true;
    size_t queued = 0;
    size_t parts = 0;
    bool closed = false;
};

double readDouble(const uint8_t* p) {
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

std::string text(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.17g", value);
    return buffer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 18) return 0;
    // Byte 0: h264 parts, a duration, H.264 samples (else JPEG), parameter sets that change
    // halfway, a speed from the input (else 1). Bytes 1 to 16: speed and duration. Byte 17: the
    // number of samples, each then two bytes of time step; the rest: one byte per tick.
    const bool h264Parts = data[0] & 1, hasDuration = data[0] & 2, h264 = data[0] & 4, change = data[0] & 8,
               hasSpeed = data[0] & 16;
    const double speed = readDouble(data + 1), duration = readDouble(data + 9);
    const size_t count = data[17];
    size_t at = 18;
    std::vector<double> times;
    double t = kStart;
    for (size_t i = 0; i < count && at + 2 <= size; ++i, at += 2) {
        const int16_t step = static_cast<int16_t>(data[at] | data[at + 1] << 8);
        // Steps of 10 ms, and with the low bit set of 10 s: gaps, and times that step back.
        t += (step & 1) ? (step >> 1) * 10.0 : (step >> 1) * 0.01;
        times.push_back(t);
    }

    FakeClock clock;
    FakeTimers timers;
    size_t reads = 0;
    const QNLib::MediaTypePtr first = h264Type(0x1E), second = h264Type(0x1F);
    QNLib::HttpServer::Streamers::PullStreamSettings settings;
    settings.maxQueueBytes = kBound;
    settings.openReader = [&](int, uint64_t, bool,
                              std::shared_ptr<QNLib::Recorder::Storage::PullFileReader>& reader) {
        if (times.empty()) return QNLib::Recorder::Storage::PullFileReader::kNoRecording;
        std::vector<QNLib::AutoVideoSample> samples;
        for (size_t i = 0; i < times.size(); ++i) {
            QNLib::AutoVideoSample s =
                h264 ? QNLib::VideoSample::create(QNLib::stH264, 640, 480, {0x41, 0x9a, 0x02, 0x00},
                                                  change && i >= times.size() / 2 ? second : first)
                     : QNLib::VideoSample::create(QNLib::stJPEG, 640, 480,
                                                  {0xFF, 0xD8, 0x01, 0x02, 0xFF, 0xD9});
            s->setTime(times[i]);
            samples.push_back(s);
        }
        reader =
            std::make_shared<ScriptedReader>(std::move(samples), h264 ? first : QNLib::MediaTypePtr(), reads);
        return 0;
    };
    auto crud = std::make_unique<QNLib::HttpServer::RecVideoPullCRUD>(
        nullptr, timers.factory(), [&] { return clock.now(); }, settings);

    std::string query = "start=" + QNLib::Util::ReftimeTo3339Z(kStart) + (h264Parts ? "&h264=1" : "");
    if (hasSpeed) query += "&speed=" + text(speed);
    if (hasDuration) query += "&duration=" + text(duration);
    QNLib::HttpServer::Request request;
    request.url = "/qnnvr/video/rec/video/1?" + query;
    request.queryParams = QNLib::HttpServer::Request::parseQueryString(query);
    auto connection = std::make_shared<Connection>();
    try {
        crud->get(request, std::make_shared<QNLib::HttpServer::Responder>(connection), "1");
    } catch (const std::exception&) {
        if (!crud->playbacks().empty()) __builtin_trap();  // a refused query starts nothing
        return 0;
    }
    if (crud->playbacks().empty()) return 0;
    const double usedSpeed = crud->playbacks().front().speed;
    const double endLimit = crud->playbacks().front().endLimit;
    for (; at < size && timers.pending(); ++at) {
        const uint8_t tick = data[at];
        const int queue = tick & 3;
        connection->queued = queue == 1 ? kBound + 1 : kBound;
        connection->allowed = queue != 2;
        if (tick >> 2) clock.jump(((tick >> 2) - 32) * 0.25);
        const size_t before = connection->parts;
        timers.fire(clock);
        const size_t sent = connection->parts - before;
        if (sent > 1) __builtin_trap();
        if (sent && (queue == 1 || queue == 2)) __builtin_trap();
        if (sent) {
            // Part i is sample i; the last sample is never sent.
            const size_t index = connection->parts - 1;
            if (index + 1 >= times.size()) __builtin_trap();
            if (usedSpeed > 0 && endLimit > 0 && times[index] > endLimit) __builtin_trap();
        }
        if (crud->playbacks().empty() != connection->closed) __builtin_trap();
    }
    if (timers.overlappingWaits() != 0) __builtin_trap();
    crud.reset();
    if (!connection->closed || timers.pending()) __builtin_trap();
    return 0;
}
