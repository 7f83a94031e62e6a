// Sample lists made from fuzz input for the movie writer's targets: records of a kind, a clock
// step and bytes, so that odd NAL types, empty samples, JPEG, PNG and audio mixed in, units
// without a media type, and times that step back, are unset, NaN, infinite or jump far ahead all
// come up.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/QuickTime/ISubtitleWriter.h"
#include "QNLib/QuickTime/QtFileFormat.h"

namespace FuzzSamples {

// The parameter sets of a 64x64 x264 stream.
inline const uint8_t kSps[] = {0x67, 0x64, 0x00, 0x0a, 0xac, 0xb2, 0x02, 0x83, 0xf6, 0x02, 0x20, 0x00,
                               0x00, 0x03, 0x00, 0x20, 0x00, 0x00, 0x06, 0x41, 0xe2, 0x85, 0x49};
inline const uint8_t kPps[] = {0x68, 0xeb, 0xc3, 0xcb, 0x22, 0xc0};

class CountingSubtitles : public QNLib::ISubtitleWriter {
public:
    void getSubtitle(double reftime, std::string& text) override {
        text = std::isfinite(reftime) ? "t " + std::to_string(static_cast<long long>(reftime)) : "t";
    }
};

inline QNLib::MediaTypePtr mediaType() {
    QNLib::H264MediaType h;
    h.width = h.height = 64;
    h.sprop1.assign(kSps, kSps + sizeof(kSps));
    h.sprop2.assign(kPps, kPps + sizeof(kPps));
    return QNLib::MediaType::createH264(h);
}

// Each record: kind, clock, length (2 bytes), then that many data bytes (fewer at the end).
inline QNLib::QuickTime::SampleList samplesOf(const uint8_t* data, size_t size,
                                              const QNLib::MediaTypePtr& mt) {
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

}  // namespace FuzzSamples
