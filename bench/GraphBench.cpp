// Samples per second through a camera graph's sample path (Graph::inputStreamOnSample) and its
// recording gate into an output stream that drops them, motion analysis on: 1080p H.264 NAL
// units (key frames decoded and analysed by the picture workers, their results handled on the
// loop) and 640 x 480 JPEG at 25 pictures a second (every 0.2 s of them decoded and analysed on
// the loop). One iteration is one sample; the loop runs what the workers post once a second of
// stream time. The samples come far faster than in real time, so most key frames go unanalysed
// (the workers are behind): the figure is the loop's cost. The H.264 clip scrolls, so that its key
// frames differ enough for motion.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Devices/BaseHttpApi.h"
#include "QNLib/Network/Client/UrlLoader/AsioUrlLoaderFactory.h"
#include "QNLib/Recorder/Graph.h"
#include "QNLib/Util/QNFile.h"
#include "bench/H264Samples.h"

namespace {

namespace fs = std::filesystem;
using namespace QNLib;
using namespace QNLib::Recorder;
using Network::OutputStreams::IOutputStream;
using Network::OutputStreams::ScheduledOutputStream;

class NullStream : public IOutputStream {
public:
    int addSample(const AutoVideoSample&, bool) override {
        ++samples;
        return 0;
    }
    void checkTimeout(double) override {}
    void closeFile() override {}
    uint64_t samples = 0;
};

class NoPush : public IPushNotifier {
public:
    int notify(const AutoContainer&, int, int, uint64_t) override { return 0; }
};

class NoMail : public Network::IMailSender {
public:
    int sendMail(const Network::MailJob&) override { return 0; }
};

// A camera type without requests: the graph opens no stream, the benchmark hands it the samples.
class BenchCameraApi : public BaseHttpApi {
public:
    int getCategory() const override { return DeviceCategory::Camera; }
    std::string getFriendlyName() const override { return "Bench | Samples"; }
    std::string getDeviceType() const override { return " Bench.samples"; }
};

// A clip's samples as one pass of them: bytes, time from the clip's start, kind.
struct Clip {
    struct Unit {
        std::vector<uint8_t> bytes;
        double time;
    };
    std::vector<Unit> units;
    MediaTypePtr mediaType;  // H.264 only
    double seconds = 0;
    bool h264 = false;
};

fs::path clipFile(const std::string& name, const std::string& ffmpegArgs) {
    const fs::path dir = fs::temp_directory_path() / "qn-bench-graph";
    fs::create_directories(dir);
    const fs::path file = dir / name;
    if (!fs::exists(file)) {
        const std::string cmd = "ffmpeg -nostdin -v error -y " + ffmpegArgs + " '" + file.string() + "'";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    return file;
}

const Clip& h264Clip() {
    static const Clip clip = [] {
        Clip c;
        c.h264 = true;
        const fs::path file =
            clipFile("in-1080p-10s-scroll.h264",
                     "-f lavfi -i testsrc2=size=1920x1080:rate=25,scroll=h=0.005 -t 10 -c:v libx264 -preset "
                     "veryfast -bf 0 -g 25 -b:v 4M -maxrate 4M -bufsize 8M -pix_fmt yuv420p -f h264");
        std::vector<uint8_t> bytes;
        if (file.empty() || readFile(file.string(), bytes) != 0) return c;
        double first = -1;
        QNBench::forEachH264Sample(bytes.data(), bytes.size(), 25.0, [&](AutoVideoSample s) {
            if (first < 0) first = s->getTime();
            if (!c.mediaType) c.mediaType = s->getMediaType();
            c.units.push_back(
                {std::vector<uint8_t>(s->getData(), s->getData() + s->getSize()), s->getTime() - first});
            return true;
        });
        c.seconds = c.units.empty() ? 0 : c.units.back().time + 0.04;
        return c;
    }();
    return clip;
}

const Clip& jpegClip() {
    static const Clip clip = [] {
        Clip c;
        const fs::path file = clipFile("in-640x480-10s.mjpeg",
                                       "-f lavfi -i testsrc2=s=640x480:r=25:d=10 -c:v mjpeg -q:v 5 "
                                       "-pix_fmt yuvj420p -f mjpeg");
        std::vector<uint8_t> bytes;
        if (file.empty() || readFile(file.string(), bytes) != 0) return c;
        size_t offset = 0;
        while (offset < bytes.size()) {
            size_t end = 0;
            if (!createJpegSampleFromBuffer(bytes.data() + offset, bytes.size() - offset, nullptr, &end))
                break;
            c.units.push_back({std::vector<uint8_t>(bytes.begin() + static_cast<long>(offset),
                                                    bytes.begin() + static_cast<long>(offset + end)),
                               static_cast<double>(c.units.size()) / 25.0});
            offset += end;
        }
        c.seconds = static_cast<double>(c.units.size()) / 25.0;
        return c;
    }();
    return clip;
}

// Fresh samples of one pass of the clip, as a stream makes them, pass seconds into the stream.
std::vector<AutoVideoSample> passOf(const Clip& clip, double start) {
    std::vector<AutoVideoSample> out;
    out.reserve(clip.units.size());
    for (const Clip::Unit& u : clip.units) {
        AutoVideoSample s = clip.h264 ? createH264Sample(u.bytes.data(), u.bytes.size(), clip.mediaType)
                                      : createJpegSampleFromBuffer(u.bytes.data(), u.bytes.size());
        s->setTime(start + u.time);
        out.push_back(std::move(s));
    }
    return out;
}

void runGraph(benchmark::State& state, const Clip& clip) {
    if (clip.units.empty()) return state.SkipWithError("no clip (ffmpeg)");
    auto loop = std::make_shared<boost::asio::io_context>();
    Network::Client::AsioUrlLoaderFactory::instance().setService(loop);
    BenchCameraApi type;
    AutoContainer camera = Container::create();
    camera->setApi(&type);
    camera->setParamInt(Id, 1);
    camera->setParam(Name, "Bench");
    camera->setParam(ServerMotionDetection, "1");
    camera->setParam(ServerMotionDetectionThreshold, "1");
    const auto always = std::make_shared<ScheduleTester>(std::string(ScheduleTester::kLength, '1'));
    auto sink = std::make_shared<NullStream>();
    auto gate = std::make_shared<ScheduledOutputStream>(0, 0, always, always, sink);
    auto processor = std::make_shared<EventProcessor>(std::make_shared<NoPush>(), Container::create(), always,
                                                      always, 0, 0, std::make_shared<NoMail>());
    auto graph = std::make_shared<Graph>(nullptr, processor, camera, gate);
    graph->start();
    loop->poll();  // the init completes: nothing to open

    const double base = 800000000.0;
    double start = base;
    std::vector<AutoVideoSample> pass = passOf(clip, start);
    graph->inputStreamMediaStarted(nullptr, pass.front());
    size_t next = 0;
    uint64_t fed = 0;
    for (auto _ : state) {
        if (next == pass.size()) {
            state.PauseTiming();
            start += clip.seconds;
            pass = passOf(clip, start);
            next = 0;
            state.ResumeTiming();
        }
        graph->inputStreamOnSample(nullptr, pass[next]);
        if (++next % 25 == 0) loop->poll();
        ++fed;
    }
    state.SetItemsProcessed(static_cast<int64_t>(fed));
    state.counters["analysed_motion"] = graph->lastMotionTime() > 0 ? 1 : 0;
    state.counters["media_state"] = graph->mediaState();
    state.counters["recorded_share"] =
        fed ? static_cast<double>(sink->samples) / static_cast<double>(fed) : 0;
    graph->stop();
    graph.reset();
    loop->restart();
    loop->poll();
}

void BM_GraphSampleH264_1080p(benchmark::State& state) {
    runGraph(state, h264Clip());
}
BENCHMARK(BM_GraphSampleH264_1080p)->Unit(benchmark::kMicrosecond);

void BM_GraphSampleJpeg_640x480(benchmark::State& state) {
    runGraph(state, jpegClip());
}
BENCHMARK(BM_GraphSampleJpeg_640x480)->Unit(benchmark::kMicrosecond);

}  // namespace
