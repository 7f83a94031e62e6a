// Sample lists as cameras and clocks could make them, written and read back: odd NAL types,
// empty samples, JPEG and audio mixed in, times that step back, are unset, NaN, infinite or jump
// far ahead. The written size must be getFileInfo's, the fit call must agree with it, and the
// reader must read the file back.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/QuickTime/QtFileFormat.h"

namespace {

// The parameter sets of a 64x64 x264 stream.
const uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xb2, 0x02, 0x83, 0xf6, 0x02, 0x20, 0x00,
                        0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x06, 0x41, 0xe2, 0x85, 0x49};
const uint8_t kPps[] = {0x68, 0xeb, 0xc3, 0xcb, 0x22, 0xc0};

class CountingSubtitles : public QNLib::ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override {
        text = std::isfinite(reftime) ? "t " + std::to_string(static_cast<long long>(reftime)) : "t";
    }
};

QNLib::MediaTypePtr mediaType() {
    QNLib::H264MediaType h;
    h.width = h.height = 64;
    h.sprop1.assign(kSps, kSps + sizeof(kSps));
    h.sprop2.assign(kPps, kPps + sizeof(kPps));
    return QNLib::MediaType::createH264(h);
}

// Each record: kind, clock, length (2 bytes), then that many data bytes (fewer at the end).
QNLib::QuickTime::SampleList samplesOf(const uint8_t* data, size_t size, const QNLib::MediaTypePtr& mt) {
    QNLib::QuickTime::SampleList list;
    double t = 800000000.0;
    size_t at = 0;
    while (size - at >= 4 && list.size() < 2000) {
        const uint8_t kind = data[at] % 6;
        const uint8_t clock = data[at + 1] % 8;
        const size_t length =
            std::min<size_t>((size_t{data[at + 2]} << 8 | data[at + 3]) % 2048, size - at - 4);
        const std::vector<uint8_t> bytes(data + at + 4, data + at + 4 + length);
        at += 4 + length;
        static const double kSteps[] = {0.04, -0.02, 0.0, 1e6, 0.001, 0.04, 0.04, 0.04};
        t += kSteps[clock];
        double when = t;
        if (clock == 5) when = -1;
        if (clock == 6) when = NAN;
        if (clock == 7 && length % 2) when = INFINITY;
        QNLib::AutoVideoSample s;
        switch (kind) {
            case 0:
            case 1:
                s = QNLib::VideoSample::create(QNLib::stH264, 64, 64, bytes, mt);
                break;
            case 2:
                s = QNLib::VideoSample::create(QNLib::stJPEG, 64, 64, bytes);
                break;
            case 3:
                s = QNLib::VideoSample::create(QNLib::stAudio, 0, 0, bytes);
                break;
            case 4:
                s = QNLib::VideoSample::create(QNLib::stPNG, 64, 64, bytes);
                break;
            default:
                s = QNLib::VideoSample::create(QNLib::stH264, 64, 64, bytes);
                break;  // no media type
        }
        s->setTime(when);
        list.push_back(s);
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QNLib::MediaTypePtr mt = mediaType();
    const QNLib::QuickTime::SampleList samples = samplesOf(data, size, mt);
    CountingSubtitles subtitles;
    QNLib::QuickTime::QtFileFormat format;
    if (size % 3 == 0) format.setSubtitleWriter(&subtitles);
    const int64_t fileSize = format.getFileInfo(samples);
    const size_t fit = format.countSamplesThatFit(samples, fileSize);
    if (fileSize <= 0) {
        if (fit != 0) __builtin_trap();
        return 0;
    }
    if (fit != samples.size() || format.countSamplesThatFit(samples, fileSize - 1) >= samples.size())
        __builtin_trap();
    std::vector<uint8_t> file(static_cast<size_t>(fileSize));
    if (format.writeHeader(samples, file.data(), file.size()) != 0) __builtin_trap();
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr back;
    if (QNLib::QuickTime::readMovieFile(file.data(), file.size(), entries, back) != 0) __builtin_trap();
    for (size_t i = 1; i < entries.size(); ++i)
        if (entries[i].time < entries[i - 1].time) __builtin_trap();
    return 0;
}
