// The JPEG decoders' shared input checks.
#include "QNLib/Codecs/Video/JpegDecoderInput.h"

#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

int checkJpegSample(const AutoVideoSample& in) {
    // The empty test has to come first, since the type is read through the sample.
    if (!in) {
        logError(__FILE__, __LINE__, "no JPEG sample to decode", "");
        return kDecodeNoSample;
    }
    if (in->sampleType() != stJPEG) {
        logErrorCode(__FILE__, __LINE__, "the JPEG decoder cannot decode sample type", in->sampleType());
        return kDecodeUnsupported;
    }
    return 0;
}

int decodeSingleJpegPicture(IDecoder& decoder, const std::vector<AutoVideoSample>& units,
                            AutoVideoSample& out) {
    // Cleared before the count check, so a refused call leaves no earlier picture in out.
    out.reset();
    if (units.size() != 1) {
        logErrorCode(__FILE__, __LINE__, "a JPEG picture is one sample, not", static_cast<int>(units.size()));
        // No units gives kDecodeNoSample; two or more give kDecodeUnsupported, and none of them is
        // decoded.
        return units.empty() ? kDecodeNoSample : kDecodeUnsupported;
    }
    return decoder.decode(units.front(), out);
}

}  // namespace QNLib::Codecs::Video
