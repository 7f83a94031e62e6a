// Cutting x264's Annex B output into pictures, and reading our movie files back into pictures.
#include "tests/storage/SegmentStream.h"

#include <fstream>
#include <iterator>

#include "QNLib/QuickTime/MovieReader.h"
#include "QNLib/Util/QNFile.h"

namespace QNTest {

namespace {

int nalType(const Bytes& unit) {
    return unit.empty() ? -1 : unit[0] & 0x1F;
}

std::vector<Bytes> splitAnnexB(const Bytes& s) {
    std::vector<Bytes> units;
    std::vector<size_t> starts;  // first byte after each start code
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) starts.push_back(i + 3);
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
        while (end > starts[k] && s[end - 1] == 0) --end;
        units.emplace_back(s.begin() + static_cast<long>(starts[k]), s.begin() + static_cast<long>(end));
    }
    return units;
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
        if (nalType(unit) == 9) {
            stream.pictures.emplace_back();
            continue;
        }
        if (stream.pictures.empty()) stream.pictures.emplace_back();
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
