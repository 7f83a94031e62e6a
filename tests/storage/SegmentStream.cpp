// Cutting x264's Annex B output into pictures, and reading our movie files back into pictures.
#include "tests/storage/SegmentStream.h"

#include <fstream>
#include <iterator>

#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/Util/QNFile.h"
#include "tests/support/AnnexB.h"

namespace QNTest {

namespace {

// Cuts H.264 video into pictures from two sources, a raw Annex B file and a movie file, so that
// the two lists can be compared. The raw path opens a picture at each access unit delimiter, the
// movie path wherever the sample time changes. Raw pictures keep their SPS and PPS, so
// withoutParameterSets drops those before a comparison.
int nalType(const Bytes& unit) {
    return unit.empty() ? -1 : unit[0] & 0x1F;
}

}  // namespace

PictureStream loadPictureStream(const std::string& path, int width, int height) {
    PictureStream stream;
    std::ifstream in(path, std::ios::binary);
    const Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    QNLib::H264MediaType type;
    type.width = width;
    type.height = height;
    for (Bytes& unit : splitAnnexB(bytes)) {
        if (unit.empty()) continue;
        // The type is the low five bits of the first byte, so 0x09 gives 9. The delimiter opens a
        // picture but is not stored in it.
        if (nalType(unit) == 9) {
            stream.pictures.emplace_back();
            continue;
        }
        // Units ahead of the first delimiter still need a picture, since back() on an empty vector
        // is undefined.
        if (stream.pictures.empty()) stream.pictures.emplace_back();
        // The first SPS and PPS win; they are copied here because the unit is moved away below.
        if (nalType(unit) == 7 && type.sprop1.empty()) type.sprop1 = unit;
        if (nalType(unit) == 8 && type.sprop2.empty()) type.sprop2 = unit;
        stream.pictures.back().push_back(std::move(unit));
    }
    stream.mediaType = QNLib::MediaType::createH264(type);
    return stream;
}

std::vector<Picture> readMoviePictures(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (QNLib::readFile(path, bytes) != 0) return {};
    std::vector<QNLib::MovieSample> entries;
    QNLib::MediaTypePtr type;
    if (QNLib::QuickTime::readMovieFile(bytes.data(), bytes.size(), entries, type) != 0) return {};
    std::vector<Picture> pictures;
    double last = -1;
    for (const QNLib::MovieSample& entry : entries) {
        if (entry.isAudio) continue;
        QNLib::AutoVideoSample sample =
            QNLib::QuickTime::createSampleFromEntry(entry, type, bytes.data(), bytes.size());
        if (!sample) return {};
        // Times are compared exactly and only with the previous video entry: 0, 0, 0.04 give two
        // pictures, of two units and one. The empty() test covers a first entry whose time equals
        // the initial -1.
        if (pictures.empty() || entry.time != last) pictures.emplace_back();
        last = entry.time;
        pictures.back().emplace_back(sample->getData(), sample->getData() + sample->getSize());
    }
    return pictures;
}

Picture withoutParameterSets(const Picture& picture) {
    Picture out;
    for (const Bytes& unit : picture)
        if (nalType(unit) != 7 && nalType(unit) != 8) out.push_back(unit);
    return out;
}

}  // namespace QNTest
