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
#include "fuzz/SampleRecords.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QNLib::MediaTypePtr mt = FuzzSamples::mediaType();
    const QNLib::QuickTime::SampleList samples = FuzzSamples::samplesOf(data, size, mt);
    FuzzSamples::CountingSubtitles subtitles;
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
