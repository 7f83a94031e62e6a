// Codec set-up data and stored samples from files and cameras: the same bytes go to
// fromH264Extradata (both layouts) and to deserializeSample (the "ascd" form, PNG, and the JPEG
// search), and whatever they build is read back. The seeds are the set-up data of an ffmpeg-made
// MP4 file and raw stream, a stored key frame, small ffmpeg-made JPEG and PNG pictures, and a
// JPEG cut short.
#include <cstddef>
#include <cstdint>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::MediaType;
    const QNLib::MediaTypePtr mt = MediaType::fromH264Extradata(data, size, 320, 240);
    if (mt) {
        const auto profile = mt->getH264()->getProfileLevelId();
        if (profile.size() != 3 || !MediaType::isEqual(mt, MediaType::createH264(*mt->getH264())))
            __builtin_trap();
    }
    const QNLib::AutoVideoSample sample = QNLib::deserializeSample(data, size);
    if (sample) {
        (void)sample->isKeyFrame();
        const QNLib::MediaTypePtr own = MediaType::forSample(sample.get());
        if (own && !own->matchesSample(sample.get())) __builtin_trap();
        if (sample->sampleType() == QNLib::stH264 && !sample->getMediaType()) __builtin_trap();
    }
    return 0;
}
