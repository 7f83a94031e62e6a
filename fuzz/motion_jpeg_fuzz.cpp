// Camera JPEG pictures into the motion detector: the bytes go in as a JPEG sample and, when the
// JPEG decoder takes them, as the decoded RGB24 picture too. The seeds are small ffmpeg-made
// pictures (4:2:0, 4:2:2, 4:4:4), a gray progressive one with restart markers from cjpeg, one cut
// short, and one whose corrupt tables decode differently on a second pass.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/Analytics/MotionDetector.h"
#include "QNLib/Codecs/Video/CodecFactory.h"

namespace {

bool inRange(const QNLib::Analytics::DetectionResult& r) {
    const auto& q = r.rect;
    return r.level >= 0 && r.level <= 100 && q.x >= 0 && q.y >= 0 && q.w >= 0 && q.h >= 0 &&
           q.x + q.w <= 1.0001f && q.y + q.h <= 1.0001f;
}

// Twice the same picture. For a raw picture the second analysis must show no motion; a corrupt
// JPEG may decode differently the second time (the decoder keeps the tables of the pictures
// before), so for JPEG only the ranges hold.
void detectTwice(const QNLib::AutoVideoSample& picture, bool sameTwice) {
    QNLib::Analytics::MotionDetector detector({{{0.1, 0.1}, {0.9, 0.2}, {0.5, 0.9}}});
    QNLib::Analytics::DetectionResult result;
    if (detector.detect(picture, result) != 0) return;
    if (result.level != 0 || !result.rect.isEmpty()) __builtin_trap();  // nothing to compare with yet
    if (detector.detect(picture, result) != 0) return;
    if (!inRange(result)) __builtin_trap();
    if (sameTwice && (result.level != 0 || !result.rect.isEmpty())) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 20)) return 0;
    const auto jpeg =
        QNLib::VideoSample::create(QNLib::stJPEG, 0, 0, std::vector<uint8_t>(data, data + size));
    detectTwice(jpeg, false);
    auto decoder = QNLib::Codecs::Video::createVideoDecoder(QNLib::MediaType::createRaw(0, 0));
    QNLib::AutoVideoSample rgb;
    if (decoder && decoder->decode(jpeg, rgb) == 0) detectTwice(rgb, true);
    return 0;
}
