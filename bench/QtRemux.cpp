// A small remuxer on the writer's code: an H.264 elementary stream (Annex B) into a QuickTime
// movie, pictures 1/fps apart. bench/quicktime.sh times it beside `ffmpeg -c copy`.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/QuickTime/QtFileFormat.h"
#include "QNLib/Util/QNFile.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qt_remux IN.h264 OUT.mov [fps]\n");
        return 2;
    }
    const double fps = argc > 3 ? std::atof(argv[3]) : 25.0;
    std::vector<uint8_t> in;
    if (QNLib::readFile(argv[1], in) != 0) return 1;
    // The units between start codes, trailing zeros dropped.
    std::vector<std::pair<size_t, size_t>> units;
    size_t begin = std::string::npos;
    for (size_t i = 0; i + 2 < in.size(); ++i) {
        if (in[i] != 0 || in[i + 1] != 0 || in[i + 2] != 1) continue;
        if (begin != std::string::npos) {
            size_t end = i;
            while (end > begin && in[end - 1] == 0) --end;
            units.emplace_back(begin, end - begin);
        }
        begin = i + 3;
        i += 2;
    }
    if (begin != std::string::npos) units.emplace_back(begin, in.size() - begin);
    QNLib::H264MediaType h;
    h.width = 1920;
    h.height = 1080;
    for (const auto& [at, size] : units) {
        const int type = in[at] & 0x1F;
        if (type == 7 && h.sprop1.empty()) h.sprop1.assign(in.begin() + at, in.begin() + at + size);
        if (type == 8 && h.sprop2.empty()) h.sprop2.assign(in.begin() + at, in.begin() + at + size);
    }
    const QNLib::MediaTypePtr mt = QNLib::MediaType::createH264(h);
    if (!mt) return 1;
    QNLib::QuickTime::SampleList samples;
    samples.reserve(units.size());
    long picture = -1;
    bool prevWasVcl = false;
    for (const auto& [at, size] : units) {
        const uint8_t* nal = in.data() + at;
        if (picture < 0 || QNLib::Codecs::Video::H264::startsAccessUnit(nal, size, prevWasVcl)) ++picture;
        prevWasVcl = QNLib::Codecs::Video::H264::isVclUnit(nal, size);
        QNLib::AutoVideoSample s = QNLib::createH264Sample(nal, size, mt);
        s->setTime(800000000.0 + static_cast<double>(picture) / fps);
        samples.push_back(std::move(s));
    }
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
