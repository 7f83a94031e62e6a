// The export's streamed form of a movie: sample lists as cameras and clocks could make them,
// described the way a series of recorded references describes them, laid out as a head and
// payload pieces. The head and the pieces joined must be the file that writeHeader writes into a
// buffer, of getFileInfo's size, and the described samples must size and cut as the list does.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QNLib/QuickTime/QtFileFormat.h"
#include "fuzz/SampleRecords.h"

namespace {

using namespace QNLib::QuickTime;

class ListDescriptors : public SampleDescriptors {
public:
    explicit ListDescriptors(const SampleList& samples) : samples_(samples) {}
    size_t count() const override { return samples_.size(); }
    void describe(size_t index, SampleDescriptor& out) const override {
        out = samples_[index] ? SampleDescriptor::of(*samples_[index]) : SampleDescriptor();
    }

private:
    const SampleList& samples_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const QNLib::MediaTypePtr mt = FuzzSamples::mediaType();
    const SampleList samples = FuzzSamples::samplesOf(data, size, mt);
    const ListDescriptors described(samples);
    FuzzSamples::CountingSubtitles subtitles;
    QtFileFormat format;
    if (size % 2 == 0) format.setSubtitleWriter(&subtitles);
    const int64_t fileSize = format.getFileInfo(samples);
    FileInfo info;
    if (format.getFileInfo(described, info) != fileSize) __builtin_trap();
    StreamLayout layout;
    const int rc = format.layoutStream(described, layout);
    if (fileSize <= 0) {
        if (rc != kWriteNothingToWrite || !layout.pieces.empty()) __builtin_trap();
        return 0;
    }
    if (rc != 0 || layout.info.fileSize != fileSize) __builtin_trap();
    for (int64_t limit : {fileSize, fileSize - 1, fileSize / 2})
        if (format.countSamplesThatFit(described, limit) != format.countSamplesThatFit(samples, limit))
            __builtin_trap();
    std::vector<uint8_t> joined(layout.head);
    for (const PayloadPiece& piece : layout.pieces) {
        const uint8_t* payload = nullptr;
        if (piece.kind == PayloadPiece::kSample) {
            if (piece.index >= samples.size() || !samples[piece.index]) __builtin_trap();
            const auto& s = *samples[piece.index];
            if (static_cast<size_t>(s.getSize()) + piece.lengthBytes != piece.size) __builtin_trap();
            payload = s.getData();
        }
        const size_t at = joined.size();
        joined.resize(at + piece.size);
        layout.writePiece(piece, payload, joined.data() + at);
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(fileSize));
    if (format.writeHeader(samples, buffer.data(), buffer.size()) != 0) __builtin_trap();
    if (joined != buffer) __builtin_trap();
    return 0;
}
