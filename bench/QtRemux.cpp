// A small remuxer on the writer's code: an H.264 elementary stream (Annex B) into a QuickTime
// movie, pictures 1/fps apart. bench/quicktime.sh times it beside `ffmpeg -c copy`.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "QNLib/QuickTime/QtFileFormat.h"
#include "QNLib/Util/QNFile.h"
#include "bench/H264Samples.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qt_remux IN.h264 OUT.mov [fps]\n");
        return 2;
    }
    const double fps = argc > 3 ? std::atof(argv[3]) : 25.0;
    std::vector<uint8_t> in;
    if (QNLib::readFile(argv[1], in) != 0) return 1;
    QNLib::QuickTime::SampleList samples;
    if (QNBench::h264SamplesOf(in, fps, samples) != 0) return 1;
    QNLib::QuickTime::QtFileFormat format;
    const int64_t size = format.getFileInfo(samples);
    if (size <= 0) return 1;
    std::vector<uint8_t> file(static_cast<size_t>(size));
    if (format.writeHeader(samples, file.data(), file.size()) != 0) return 1;
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) return 1;
    const bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    return std::fclose(out) == 0 && written ? 0 : 1;
}
