// The whole-file writer on a 60 s 1080p H.264 stream of about 4 Mbit/s (laid out, written into
// memory and to a file), and the sizing calls on the list of a 7200 s export.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/QuickTime/QtFileFormat.h"
#include "QNLib/Util/QNFile.h"
#include "bench/H264Samples.h"

namespace {

namespace fs = std::filesystem;
using QNLib::QuickTime::SampleList;

fs::path benchFolder() {
    const fs::path dir = fs::temp_directory_path() / "qn-bench-quicktime";
    fs::create_directories(dir);
    return dir;
}

// ffmpeg makes the stream once; later runs reuse it.
const std::vector<uint8_t>& stream1080p() {
    // The initializer runs once per process, on the first call. There is no benchmark state here
    // to carry an error, so a failure aborts. Without B-frames (-bf 0) the pictures are stored in
    // display order, which suits the evenly rising times that samplesOf() asks for.
    static const std::vector<uint8_t> bytes = [] {
        const fs::path file = benchFolder() / "in-1080p-60s.h264";
        if (!fs::exists(file)) {
            const std::string cmd =
                "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -t 60 -c:v libx264 "
                "-preset veryfast -bf 0 -g 25 -b:v 4M -maxrate 4M -bufsize 8M -pix_fmt yuv420p -f h264 '" +
                file.string() + "'";
            if (std::system(cmd.c_str()) != 0) std::abort();
        }
        std::vector<uint8_t> b;
        if (QNLib::readFile(file.string(), b) != 0) std::abort();
        return b;
    }();
    return bytes;
}

// 25 pictures a second.
SampleList samplesOf(const std::vector<uint8_t>& in) {
    // The rate must match the rate=25 the stream is made with.
    SampleList samples;
    if (QNBench::h264SamplesOf(in, 25.0, samples) != 0) std::abort();
    return samples;
}

void BM_QtLayoutAndWrite(benchmark::State& state) {
    const SampleList samples = samplesOf(stream1080p());
    QNLib::QuickTime::QtFileFormat format;
    // Sized once outside the loop, only to allocate the buffer.
    const int64_t size = format.getFileInfo(samples);
    std::vector<uint8_t> file(static_cast<size_t>(size));
    const std::string path = (benchFolder() / "out.mov").string();
    for (auto _ : state) {
        // Laid out again so that the layout is timed too. The list does not change, so n equals
        // the buffer's size.
        const int64_t n = format.getFileInfo(samples);
        if (format.writeHeader(samples, file.data(), static_cast<size_t>(n)) != 0)
            state.SkipWithError("write");
        // Each iteration truncates and rewrites the same file. A short write counts as a failure,
        // like a failed open or close.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0 || ::write(fd, file.data(), file.size()) != static_cast<ssize_t>(file.size()) ||
            ::close(fd) != 0)
            state.SkipWithError("file");
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["file_MB"] = static_cast<double>(size) / 1e6;
}
BENCHMARK(BM_QtLayoutAndWrite)->Unit(benchmark::kMillisecond);

// The export's subtitle: a ctime-like text per picture.
class ClockSubtitles : public QNLib::ISubtitleWriter {
public:
    // The text has 28 characters whatever the time, well within the buffer. A reftime of 3661
    // gives 01:01:01, one of 800000000 gives 06:13:20.
    void getSubtitle(double reftime, std::string& text) override {
        char buffer[40];
        std::snprintf(buffer, sizeof(buffer), "Sat Dec  5 %02d:%02d:%02d 2026 CET", int(reftime / 3600) % 24,
                      int(reftime / 60) % 60, int(reftime) % 60);
        text.assign(buffer);
    }
};

void BM_QtFileInfoAndFit7200s(benchmark::State& state) {
    // 25 pictures and 25 audio blocks a second; small data, as only the sizes count here.
    SampleList samples;
    // The start of the stream is enough, as only the first sample's media type is taken from it.
    const QNLib::MediaTypePtr mt =
        samplesOf(std::vector<uint8_t>(stream1080p().begin(), stream1080p().begin() + 4096))
            .front()
            ->getMediaType();
    std::vector<uint8_t> idr(120, 0x11), p(100, 0x22), audio(320, 0xFF);
    // The low five bits of the first byte are the H.264 NAL unit type: 0x65 gives 5, an IDR slice,
    // and 0x41 gives 1, a non-IDR slice.
    idr[0] = 0x65;
    idr[1] = 0x88;
    p[0] = 0x41;
    p[1] = 0x9A;
    // 180000 pictures with an IDR every 25th, so one a second, and as many audio blocks: 360000
    // samples.
    for (int k = 0; k < 7200 * 25; ++k) {
        const std::vector<uint8_t>& d = k % 25 == 0 ? idr : p;
        QNLib::AutoVideoSample v = QNLib::createH264Sample(d.data(), d.size(), mt);
        v->setTime(800000000.0 + k * 0.04);
        samples.push_back(v);
        QNLib::AutoVideoSample a = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, audio);
        // 10 ms after its picture and 30 ms before the next one, so the list stays in time order.
        a->setTime(800000000.0 + k * 0.04 + 0.01);
        samples.push_back(a);
    }
    ClockSubtitles subtitles;
    QNLib::QuickTime::QtFileFormat format;
    // The format gets a bare pointer; declared after the subtitles, it is destroyed before them.
    // Set before the sizing, so that all the calls below work with the same writer.
    format.setSubtitleWriter(&subtitles);
    const int64_t whole = format.getFileInfo(samples);
    size_t fit = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(format.getFileInfo(samples));
        // Half the full size puts the limit inside the list, so the call has to find a cut.
        fit = format.countSamplesThatFit(samples, whole / 2);
        benchmark::DoNotOptimize(fit);
    }
    state.counters["samples"] = static_cast<double>(samples.size());
    // The count from the last iteration; each one asks the same question.
    state.counters["fit"] = static_cast<double>(fit);
}
BENCHMARK(BM_QtFileInfoAndFit7200s)->Unit(benchmark::kMillisecond);

}  // namespace
