// The input rules that every JPEG decoder applies alike: a JPEG sample to decode, one sample a
// picture.
#pragma once

#include <vector>

#include "QNLib/Codecs/Video/IDecoder.h"

namespace QNLib::Codecs::Video {

// 0 when in is a JPEG sample; else kDecodeNoSample or kDecodeUnsupported, logged.
int checkJpegSample(const AutoVideoSample& in);

// IDecoder::decodePicture of a JPEG decoder: exactly one unit, handed to decoder.decode; out is
// emptied first.
int decodeSingleJpegPicture(IDecoder& decoder, const std::vector<AutoVideoSample>& units,
                            AutoVideoSample& out);

}  // namespace QNLib::Codecs::Video
