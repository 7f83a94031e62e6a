// N playbacks at speed 1 of one recording, as the recorded-video resource runs them: a segment is
// recorded from an H.264 elementary stream (Annex B, its pictures repeated with advancing times
// for SECONDS + 10 s), then N playbacks start at its beginning on the handler over this process's
// loop, as H.264 parts or as JPEG pictures of the key frames (transcoder threads), and run for
// SECONDS. Their connections take every byte at once, so the figure is the playback's own work:
// reading, pacing, the parts and the transcoding.
//   rec_playback IN.h264 FOLDER N SECONDS h264|jpeg
// Prints: cpu_seconds (user + system over the playbacks' run, every thread) parts bytes, and
// rss_growth_kib: how much the resident set grew from before the playbacks to their end (while
// they are open).
#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/HttpServer/CRUD/RecVideoPullCRUD.h"
#include "QNLib/HttpServer/Common/IConnection.h"
#include "QNLib/HttpServer/Common/Request.h"
#include "QNLib/HttpServer/Responder/Responder.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/QNTime.h"
#include "QNLib/Util/ServiceThread.h"
#include "bench/H264Samples.h"
#include "tests/storage/OneLocation.h"

namespace {

using namespace QNLib;

// Takes every piece at once and keeps only the counts.
class Sink : public HttpServer::IConnection {
public:
    boost::system::error_code start() override { return {}; }
    boost::system::error_code close() override {
        closed = true;
        return {};
    }
    boost::asio::ip::tcp::socket* socket() override { return nullptr; }
    boost::system::error_code sendHeaders(int, const HttpServer::HeaderList&) override { return {}; }
    boost::system::error_code sendBodyChunk(const HttpServer::ByteRanges& body) override {
        for (const auto& range : body) bytes += range.size();
        ++pieces;
        return {};
    }
    bool isClosed() const override { return closed; }
    size_t sendQueueSize() const override { return 0; }
    size_t sendQueueBytes() const override { return 0; }

    uint64_t bytes = 0;
    uint64_t pieces = 0;
    bool closed = false;
};

// The resident set now (VmRSS), in KiB.
long rssKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double cpuSeconds() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s IN.h264 FOLDER N SECONDS h264|jpeg\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[2], mode = argv[5];
    const int n = std::atoi(argv[3]), seconds = std::atoi(argv[4]);
    if (n <= 0 || seconds <= 0 || (mode != "h264" && mode != "jpeg")) return 2;
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<uint8_t> stream((std::istreambuf_iterator<char>(file)),
                                      std::istreambuf_iterator<char>());
    QuickTime::SampleList gop;
    if (QNBench::h264SamplesOf(stream, 25.0, gop) != 0 || gop.empty()) return 1;

    ServiceThreadScope serviceThread;  // this thread runs the loop
    if (DB::Database::create(folder + "/qnnvr.db") != 0) return 1;
    int pathKey = 0;
    if (DB::DBLocation::insertPath(folder + "/loc", pathKey) != 0) return 1;
    Util::FileSystem::createDirectories(folder + "/loc");
    auto loop = std::make_shared<boost::asio::io_context>();
    auto work = boost::asio::make_work_guard(*loop);
    Network::OutputStreams::RecordingContext context;
    context.loop = loop;
    context.locations = std::make_shared<QNTest::OneLocation>(folder + "/loc", pathKey);
    context.writers = std::make_shared<Network::OutputStreams::SegmentWriterPool>();

    // The pictures of the stream again and again, 40 ms apart, from now minus the recording's span.
    const double gopSeconds = gop.back()->getTime() - gop.front()->getTime() + 0.04;
    const double span = seconds + 10.0;
    const double start = std::floor(filetimeToAbsoluteTime(nowFiletime())) - span - 60;
    {
        auto out = Network::OutputStreams::QuickTimeFileOutputStream::create(1, 0, 0, 0, context);
        for (double offset = 0; offset < span; offset += gopSeconds) {
            for (const AutoVideoSample& sample : gop) {
                AutoVideoSample copy =
                    createH264Sample(sample->getData(), sample->getSize(), sample->getMediaType());
                copy->setTime(start + offset + sample->getTime() - gop.front()->getTime());
                out->addSample(copy, false);
            }
        }
    }
    for (int round = 0; round < 50; ++round) {
        context.writers->flush();
        loop->restart();
        if (loop->poll() == 0) break;
    }

    HttpServer::Streamers::PullStreamSettings settings;
    settings.io = loop;
    HttpServer::RecVideoPullCRUD crud(nullptr, HttpServer::loopPacingTimers(loop),
                                      HttpServer::wallClockSeconds, settings);
    std::vector<std::shared_ptr<Sink>> sinks;
    const std::string query = "start=" + Util::ReftimeTo3339Z(start) + (mode == "h264" ? "&h264=1" : "");
    const double cpuBefore = cpuSeconds();
    const long rssBefore = rssKib();
    for (int i = 0; i < n; ++i) {
        HttpServer::Request request;
        request.url = "/qnnvr/video/rec/video/1?" + query;
        request.queryParams = HttpServer::Request::parseQueryString(query);
        sinks.push_back(std::make_shared<Sink>());
        crud.get(request, std::make_shared<HttpServer::Responder>(sinks.back()), "1");
    }
    if (crud.playbacks().size() != static_cast<size_t>(n)) {
        std::fprintf(stderr, "%zu of %d playbacks started\n", crud.playbacks().size(), n);
        return 1;
    }
    loop->run_for(std::chrono::seconds(seconds));
    const double cpu = cpuSeconds() - cpuBefore;
    uint64_t bytes = 0, pieces = 0;
    for (const auto& sink : sinks) {
        bytes += sink->bytes;
        pieces += sink->pieces;
    }
    std::printf("cpu_seconds=%.3f parts=%llu bytes=%llu playing=%zu rss_growth_kib=%ld\n", cpu,
                static_cast<unsigned long long>(pieces), static_cast<unsigned long long>(bytes),
                crud.playbacks().size(), rssKib() - rssBefore);
    return pieces > 0 ? 0 : 1;
}
