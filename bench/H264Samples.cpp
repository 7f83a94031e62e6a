// Splitting an H.264 elementary stream into the samples the QuickTime writer takes.
#include "bench/H264Samples.h"

#include <cstring>
#include <string>
#include <utility>

#include "QNLib/Codecs/Video/H264AccessUnit.h"
#include "QNLib/Container/QNMediaType.h"

namespace QNBench {

int forEachH264Sample(const uint8_t* in, size_t size, double fps,
                      const std::function<bool(QNLib::AutoVideoSample)>& take) {
    std::vector<std::pair<size_t, size_t>> units;
    size_t begin = std::string::npos;
    // Each 0x01 byte (found with memchr) that follows two zeros ends a start code.
    for (size_t i = 2; i < size;) {
        const void* one = std::memchr(in + i, 1, size - i);
        if (!one) break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(one) - in);
        if (in[i - 1] != 0 || in[i - 2] != 0 || (begin != std::string::npos && i - 2 < begin)) {
            ++i;
            continue;
        }
        if (begin != std::string::npos) {
            size_t end = i - 2;
            while (end > begin && in[end - 1] == 0) --end;
            units.emplace_back(begin, end - begin);
        }
        begin = i + 1;
        i += 3;
    }
    if (begin != std::string::npos) units.emplace_back(begin, size - begin);
    QNLib::H264MediaType h;
    h.width = 1920;
    h.height = 1080;
    for (const auto& [at, length] : units) {
        const int type = in[at] & 0x1F;
        if (type == 7 && h.sprop1.empty()) h.sprop1.assign(in + at, in + at + length);
        if (type == 8 && h.sprop2.empty()) h.sprop2.assign(in + at, in + at + length);
    }
    const QNLib::MediaTypePtr mt = QNLib::MediaType::createH264(h);
    if (!mt) return -1;
    long picture = -1;
    bool prevWasVcl = false;
    for (const auto& [at, length] : units) {
        const uint8_t* nal = in + at;
        if (picture < 0 || QNLib::Codecs::Video::H264::startsAccessUnit(nal, length, prevWasVcl)) ++picture;
        prevWasVcl = QNLib::Codecs::Video::H264::isVclUnit(nal, length);
        QNLib::AutoVideoSample s = QNLib::createH264Sample(nal, length, mt);
        s->setTime(800000000.0 + static_cast<double>(picture) / fps);
        if (!take(std::move(s))) return -2;
    }
    return 0;
}

int h264SamplesOf(const std::vector<uint8_t>& in, double fps, QNLib::QuickTime::SampleList& samples) {
    return forEachH264Sample(in.data(), in.size(), fps, [&samples](QNLib::AutoVideoSample s) {
        samples.push_back(std::move(s));
        return true;
    });
}

}  // namespace QNBench
