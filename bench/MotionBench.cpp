// Motion detection per camera picture: the 1280 x 960 JPEG pictures of an MJPEG clip, each
// decoded scaled to gray and compared with the one before, as the camera graph analyses them.
// The clip is $QN_MOTION_CLIP (bench/motion.sh passes the one it feeds the motion daemon), or one
// that ffmpeg makes here. bench/motion.sh sets the CPU time per picture beside the daemon's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QNLib/Analytics/MotionDetector.h"
#include "QNLib/Codecs/Video/VideoSample.h"

namespace {

std::vector<QNLib::AutoVideoSample> loadClip() {
    std::string path;
    if (const char* clip = std::getenv("QN_MOTION_CLIP")) {
        path = clip;
    } else {
        path = (std::filesystem::temp_directory_path() / "qn-motion-bench-1280x960.mjpeg").string();
        const std::string command =
            "ffmpeg -v error -y -f lavfi -i testsrc2=s=1280x960:r=10:d=10 -c:v mjpeg "
            "-q:v 4 -pix_fmt yuvj420p -f mjpeg " +
            path;
        if (!std::filesystem::exists(path) && std::system(command.c_str()) != 0) return {};
    }
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<QNLib::AutoVideoSample> pictures;
    size_t offset = 0;
    while (offset < bytes.size()) {
        size_t end = 0;
        auto sample =
            QNLib::createJpegSampleFromBuffer(bytes.data() + offset, bytes.size() - offset, nullptr, &end);
        if (!sample) break;
        pictures.push_back(sample);
        offset += end;
    }
    return pictures;
}

void BM_MotionFrame(benchmark::State& state) {
    const auto pictures = loadClip();
    if (pictures.empty()) {
        state.SkipWithError("no clip");
        return;
    }
    // A five-point area over most of the picture, as users draw them.
    QNLib::Analytics::MotionDetector detector(
        {{{0.05, 0.1}, {0.95, 0.05}, {0.9, 0.9}, {0.5, 0.95}, {0.1, 0.8}}});
    QNLib::Analytics::DetectionResult result;
    size_t n = 0;
    int64_t levels = 0;
    for (auto _ : state) {
        if (detector.detect(pictures[n], result) != 0) {
            state.SkipWithError("detection failed");
            return;
        }
        levels += result.level;
        n = (n + 1) % pictures.size();
    }
    benchmark::DoNotOptimize(levels);
    state.SetItemsProcessed(state.iterations());
    // What each picture costs: the decode at 1/denominator of the picture's size, the analysis at
    // the analysis size.
    const int width = pictures.front()->getWidth();
    const int height = pictures.front()->getHeight();
    int analysisWidth = 0;
    int analysisHeight = 0;
    QNLib::Analytics::MotionDetector::analysisSize(width, height, analysisWidth, analysisHeight);
    const int denominator =
        QNLib::Analytics::MotionDetector::jpegScaleDenominator(width, height, analysisWidth, analysisHeight);
    state.counters["width"] = width;
    state.counters["height"] = height;
    state.counters["decoded_width"] = (width + denominator - 1) / denominator;  // TurboJPEG rounds up
    state.counters["decoded_height"] = (height + denominator - 1) / denominator;
    state.counters["analysed_width"] = analysisWidth;
    state.counters["analysed_height"] = analysisHeight;
}
BENCHMARK(BM_MotionFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
