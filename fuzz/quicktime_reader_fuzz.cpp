// Movie files from a disk, a cloud store or a viewer: the reader's index, then a sample made from
// every entry. Whatever the bytes, the result is a code or entries inside the file, never a crash.
// Seeds: tiny files of ours, ffmpeg's moov-last .mov, the same with co64, and an MP4 with B-frames
// (an edit list and composition offsets).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/QuickTime/MovieReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr mediaType;
    if (QNLib::QuickTime::readMovieFile(data, size, entries, mediaType) != 0) return 0;
    for (const QNLib::MovieSample& e : entries) {
        if (e.offset > size || e.size > size - e.offset) __builtin_trap();
        (void)QNLib::QuickTime::createSampleFromEntry(e, mediaType, data, size);
    }
    return 0;
}
