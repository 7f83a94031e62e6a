// Multipart media streams into the readers as a loader's buffer delivers them: the first byte
// picks the framing (camera parts with the boundary "myboundary", the JPEG scan without boundary,
// single-part audio) and the second the read sizes (its value plus one, varying per read by the
// bytes that follow). The stream-head reader sees the same bytes. Seeds: this system's own
// stream (H.264 header, H.264, JPEG and audio parts), camera MJPEG parts with and without
// lengths, and parts with broken fields.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "QNLib/Util/QNCircularBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using QNLib::Network::InputStreams::MultipartReader;
    if (size < 2) return 0;
    const MultipartReader::Framing framing = data[0] % 3 == 0   ? MultipartReader::Framing::Parts
                                             : data[0] % 3 == 1 ? MultipartReader::Framing::JpegScan
                                                                : MultipartReader::Framing::RawAudio;
    const size_t step = data[1] + 1u;
    const uint8_t* stream = data + 2;
    const size_t length = size - 2;

    std::string boundary;
    (void)QNLib::Network::InputStreams::readStreamHead(stream, length, boundary);

    MultipartReader reader(framing, framing == MultipartReader::Framing::Parts ? "myboundary" : "");
    QNLib::Util::CircularBuffer buffer(16 * 1024 * 1024, 4096);
    for (size_t pos = 0; pos < length;) {
        // Read sizes drawn from the input itself.
        const size_t n = std::min(length - pos, (step + stream[pos]) % 4096 + 1);
        if (buffer.append(stream + pos, n) != 0) break;
        pos += n;
        size_t consumed = 0;
        const int rc =
            reader.read(buffer.data(), buffer.size(), consumed, [](const QNLib::AutoVideoSample& s) {
                if (!s || s->getSize() < 0) __builtin_trap();
                if (s->sampleType() == QNLib::stH264 && !s->getMediaType()) __builtin_trap();
                return true;
            });
        if (consumed > buffer.size()) __builtin_trap();
        if (consumed > 0) buffer.consume(consumed);
        if (rc != 0) break;
    }
    return 0;
}
