// An H.264 elementary stream cut into pictures (the NAL units of each, delimiters left out), as
// the recovery tests and their segment driver both read it; and what our reader finds in a file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "QNLib/Container/QNMediaType.h"

namespace QNTest {

using Bytes = std::vector<uint8_t>;
using Picture = std::vector<Bytes>;  // the NAL units of one picture, without start codes

struct PictureStream {
    std::vector<Picture> pictures;
    QNLib::MediaTypePtr mediaType;
};

// Reads Annex B bytes written by x264 with access unit delimiters (aud=1): a delimiter opens each
// picture, independently of our own boundary test. Empty pictures when the file cannot be read.
PictureStream loadPictureStream(const std::string& path, int width, int height);

// The pictures of a movie file as our reader gives them back (NAL units grouped by time, the
// parameter sets left out). Empty when the file cannot be read.
std::vector<Picture> readMoviePictures(const std::string& path);

// The picture without the units the reader leaves out (SPS, PPS), for comparing.
Picture withoutParameterSets(const Picture& picture);

}  // namespace QNTest
