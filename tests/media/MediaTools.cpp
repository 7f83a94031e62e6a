// Helpers of the motion and audio tests.
#include "tests/media/MediaTools.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

namespace QNTest {

bool runCommand(const std::string& commandLine) {
    const int status = std::system(commandLine.c_str());
    const bool ok = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok) ADD_FAILURE() << "command failed: " << commandLine;
    return ok;
}

std::vector<QNLib::AutoVideoSample> h264Pictures(const std::vector<uint8_t>& stream, int width, int height) {
    QNLib::H264MediaType h;
    h.width = width;
    h.height = height;
    std::vector<QNLib::AutoVideoSample> pictures;
    QNLib::MediaTypePtr mt;
    for (const auto& unit : splitAnnexB(stream)) {
        // The low five bits of the first byte are the NAL unit type: 0x65 gives 5, a key-frame
        // slice. Types 7 and 8 are the SPS and PPS, which must precede the first slice because the
        // media type is built there, once.
        const int type = unit.empty() ? 0 : unit[0] & 0x1F;
        if (type == 7 && h.sprop1.empty()) h.sprop1 = unit;
        if (type == 8 && h.sprop2.empty()) h.sprop2 = unit;
        if (type < 1 || type > 5) continue;
        if (!mt) mt = QNLib::MediaType::createH264(h);
        if (!mt) {
            ADD_FAILURE() << "no SPS and PPS before the first slice";
            return {};
        }
        auto sample = QNLib::createH264Sample(unit.data(), unit.size(), mt);
        sample->setTime(0.2 * static_cast<double>(pictures.size()));
        pictures.push_back(sample);
    }
    return pictures;
}

std::vector<QNLib::AutoVideoSample> jpegPictures(const std::vector<uint8_t>& stream) {
    std::vector<QNLib::AutoVideoSample> pictures;
    size_t offset = 0;
    while (offset < stream.size()) {
        size_t start = 0;
        size_t end = 0;
        auto sample =
            QNLib::createJpegSampleFromBuffer(stream.data() + offset, stream.size() - offset, &start, &end);
        if (!sample) break;
        sample->setTime(0.2 * static_cast<double>(pictures.size()));
        pictures.push_back(sample);
        // end counts from offset, not from the start of the stream, so it is added.
        offset += end;
    }
    return pictures;
}

}  // namespace QNTest
