// Sustained recording of N camera streams in one process, for a given time, in one of three modes:
//   graph  whole camera graphs (camera client, stream, key-frame pictures, motion analysis on,
//          event store, recording gate, output stream) of the generic RTSP camera type, nobody
//          watching: what the recorder runs per camera;
//   graph-motion-off  the same with the recorder's motion detection off;
//   chain  our RTSP client, the camera input stream and the recording output stream alone, into
//          segment files and their rows.
// bench/recording_sustained.sh runs them beside N ffmpeg processes doing the same job.
//   recording_sustained URL N SECONDS FOLDER [graph|graph-motion-off|chain]
// Prints "cpu_seconds=<user+system> max_rss_kib=<peak> rss_kib=<now> pss_kib=<now> samples=<count>
// files=<count>", the resident and proportional set sizes read from /proc/self/smaps_rollup at
// the end of the recording time, while every stream still records.
#include <sys/resource.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "QNLib/DB/Sqlite/DBLocation.h"
#include "QNLib/DB/Sqlite/Database.h"
#include "QNLib/DB/Sqlite/RecFileDB.h"
#include "QNLib/Devices/RTSP/RtspIpCamera.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Network/InputStreams/RtspInputStream.h"
#include "QNLib/Recorder/Graph.h"
#include "QNLib/Recorder/OutputStreams/QuickTimeFileOutputStream.h"
#include "QNLib/Util/FileSystem.h"
#include "QNLib/Util/ServiceThread.h"
#include "tests/storage/OneLocation.h"

using namespace QNLib;
using namespace QNLib::Network::OutputStreams;
namespace IS = QNLib::Network::InputStreams;

namespace {

class Recording : public IS::IInputStreamDelegate {
public:
    explicit Recording(std::unique_ptr<QuickTimeFileOutputStream> out) : out_(std::move(out)) {}
    void inputStreamOnSample(const IS::IInputStreamPtr&, const AutoVideoSample& sample) override {
        out_->addSample(sample, false);
        out_->checkTimeout(sample->getTime());
        ++samples;
    }
    void inputStreamConnectionLost(const IS::IInputStreamPtr&) override {}
    void inputStreamAccessDenied(const IS::IInputStreamPtr&, int) override {}
    void inputStreamMediaStarted(const IS::IInputStreamPtr&, const AutoVideoSample&) override {}
    void close() { out_->closeFile(); }
    uint64_t samples = 0;

private:
    std::unique_ptr<QuickTimeFileOutputStream> out_;
};

class NoPush : public Recorder::IPushNotifier {
public:
    int notify(const AutoContainer&, int, int, uint64_t) override { return 0; }
};

class NoMail : public Network::IMailSender {
public:
    int sendMail(const Network::MailJob&) override { return 0; }
};

// A graph's live receiver: counts what the graph hands on.
class SampleCount : public Recorder::ILiveVideoDelegate {
public:
    int getWantedSampleTypes() override { return 7; }
    void onLiveSample(VideoSample*) override { ++samples; }
    void onEOS() override {}
    uint64_t samples = 0;
};

// One camera of the generic RTSP type on url, over TCP, recorded always, with or without the
// recorder's motion detection.
std::shared_ptr<Recorder::Graph> makeGraph(const std::string& url, int id, bool motion,
                                           const RecordingContext& context,
                                           const std::shared_ptr<Recorder::EventManager>& events) {
    AutoContainer camera = Container::create();
    camera->setApi(RtspIpCamera::instance());
    camera->setParamInt(Id, id);
    camera->setParam(Name, "Camera " + std::to_string(id));
    camera->setParam(StreamUri, url);
    camera->setParam(TransportProtocol, "TCP");
    camera->setParam(ServerMotionDetection, motion ? "1" : "0");
    camera->setParam(ServerMotionDetectionThreshold, "1");
    const auto always = std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, '1'));
    std::shared_ptr<IOutputStream> file(QuickTimeFileOutputStream::create(
        id, 0, 0, Recorder::Graph::recordingAudioCodec(camera.get()), context));
    auto gate = std::make_shared<ScheduledOutputStream>(0, 0, always, always, file);
    auto processor = std::make_shared<Recorder::EventProcessor>(
        std::make_shared<NoPush>(), Container::create(), always, always, 0, 0, std::make_shared<NoMail>());
    return std::make_shared<Recorder::Graph>(events, processor, camera, gate);
}

// The "Rss:" and "Pss:" lines of /proc/self/smaps_rollup, in KiB (0 when missing).
void memoryNow(long& rssKib, long& pssKib) {
    rssKib = pssKib = 0;
    std::ifstream in("/proc/self/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Rss:", 0) == 0) rssKib = std::atol(line.c_str() + 4);
        if (line.rfind("Pss:", 0) == 0) pssKib = std::atol(line.c_str() + 4);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: %s URL N SECONDS FOLDER [graph|graph-motion-off|chain]\n", argv[0]);
        return 2;
    }
    const std::string url = argv[1], folder = argv[4], mode = argc == 6 ? argv[5] : "graph";
    const bool graphMode = mode == "graph" || mode == "graph-motion-off";
    if (!graphMode && mode != "chain") return 2;
    ServiceThreadScope serviceThread;  // this thread runs the loop
    const int n = std::atoi(argv[2]), seconds = std::atoi(argv[3]);
    if (n <= 0 || seconds <= 0) return 2;
    if (DB::Database::create(folder + "/qnnvr.db") != 0) return 1;
    int pathKey = 0;
    if (DB::DBLocation::insertPath(folder + "/loc", pathKey) != 0) return 1;
    Util::FileSystem::createDirectories(folder + "/loc");

    auto loop = std::make_shared<boost::asio::io_context>();
    auto work = boost::asio::make_work_guard(*loop);
    Network::Client::AsioUrlLoaderFactory::instance().setService(loop);
    RecordingContext context;
    context.loop = loop;
    context.locations = std::make_shared<QNTest::OneLocation>(folder + "/loc", pathKey);
    context.writers = std::make_shared<SegmentWriterPool>();

    std::vector<std::shared_ptr<Recording>> recordings;
    std::vector<std::shared_ptr<IS::RtspInputStream>> inputs;
    std::vector<std::shared_ptr<Recorder::Graph>> graphs;
    std::vector<std::shared_ptr<SampleCount>> counts;
    const auto events = std::make_shared<Recorder::EventManager>();
    for (int i = 0; graphMode && i < n; ++i) {
        graphs.push_back(makeGraph(url, i + 1, mode == "graph", context, events));
        counts.push_back(std::make_shared<SampleCount>());
        graphs.back()->addLiveVideoDelegate(counts.back());
        if (graphs.back()->start() != 0) return 1;
        // One stream at a time, as below.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (counts.back()->samples == 0 && std::chrono::steady_clock::now() < deadline)
            loop->run_for(std::chrono::milliseconds(20));
    }
    for (int i = 0; mode == "chain" && i < n; ++i) {
        recordings.push_back(
            std::make_shared<Recording>(QuickTimeFileOutputStream::create(i + 1, 0, 0, 0, context)));
        IS::InitStreamParams params;
        params.delegate = recordings.back();
        params.camera = Container::create();
        params.ioService = loop;
        IS::RtspStreamSettings settings;
        settings.url = url;
        settings.transport = 2;
        settings.ioService = loop;
        inputs.push_back(std::make_shared<IS::RtspInputStream>(params, settings));
        if (inputs.back()->start() != 0) return 1;
        // One stream at a time: the simulator's server cannot start a shared stream for several
        // PLAYs at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (recordings.back()->samples == 0 && std::chrono::steady_clock::now() < deadline)
            loop->run_for(std::chrono::milliseconds(20));
    }
    loop->run_for(std::chrono::seconds(seconds));
    long rssKib = 0, pssKib = 0;
    memoryNow(rssKib, pssKib);
    uint64_t samples = 0;
    for (auto& input : inputs) input->close();
    for (size_t i = 0; i < graphs.size(); ++i) {
        graphs[i]->stop();
        samples += counts[i]->samples;
    }
    graphs.clear();
    for (auto& recording : recordings) {
        recording->close();
        samples += recording->samples;
    }
    for (int round = 0; round < 20; ++round) {
        context.writers->flush();
        loop->restart();
        if (loop->poll() == 0) break;
    }
    size_t files = 0;
    for (int i = 0; i < n; ++i) {
        std::vector<DB::FileRecord> rows;
        DB::RecFileDB::listFiles(i + 1, 0, UINT64_MAX, 0, rows);
        files += rows.size();
    }
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf("cpu_seconds=%.3f max_rss_kib=%ld rss_kib=%ld pss_kib=%ld samples=%llu files=%zu\n", cpu,
                usage.ru_maxrss, rssKib, pssKib, static_cast<unsigned long long>(samples), files);
    return samples > 0 ? 0 : 1;
}
