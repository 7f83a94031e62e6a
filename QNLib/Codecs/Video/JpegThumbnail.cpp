// Thumbnails at the JPEG scale nearest a requested size, and JPEG pictures of an exact size.
#include "QNLib/Codecs/Video/JpegThumbnail.h"

#include <cstdlib>

#include "QNLib/Codecs/Video/IDecoder.h"
#include "QNLib/Codecs/Video/PictureScaler.h"
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"
#include "QNLib/Codecs/Video/TurboJpegEncoder.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

constexpr int kDenominators[] = {1, 2, 4, 8};

// A side scaled by 1/denominator, rounded up as the JPEG decoders do.
int scaled(int side, int denominator) {
    return (side + denominator - 1) / denominator;
}

bool isRequestable(int width, int height) {
    return width > 0 && height > 0 && width <= kMaxDecodeDimension && height <= kMaxDecodeDimension;
}

int encodePicture(const AutoVideoSample& picture, AutoVideoSample& out, double quality) {
    TurboJpegEncoder encoder;
    return encoder.encode(picture, out, quality) == 0 ? 0 : kThumbnailEncodeFailed;
}

// The picture of a JPEG sample at 1/denominator as RGB24.
int decodeJpeg(TurboJpegDecoder& decoder, const AutoVideoSample& sample, int denominator,
               AutoVideoSample& picture) {
    const int rc = decoder.decodeScaled(sample->getData(), static_cast<size_t>(sample->getSize()),
                                        denominator, stRGB24, sample->getTime(), picture);
    return rc == 0 ? 0 : kThumbnailDecodeFailed;
}

bool isRawPicture(int type) {
    return type == stRGB24 || type == stRGB32 || type == stGray;
}

int checkRequest(const AutoVideoSample& sample, int width, int height) {
    if (!sample) {
        logError(__FILE__, __LINE__, "no sample for a JPEG picture", "");
        return kThumbnailNoSample;
    }
    if (!isRequestable(width, height)) {
        logErrorCode(__FILE__, __LINE__, "JPEG picture asked of a bad size, width", width);
        return kThumbnailBadSize;
    }
    const int type = sample->sampleType();
    if (type != stJPEG && !isRawPicture(type)) {
        logErrorCode(__FILE__, __LINE__, "no JPEG picture can be made of sample type", type);
        return kThumbnailUnsupported;
    }
    if (isRawPicture(type) && checkRawPicture(sample) != 0) return kThumbnailUnsupported;
    return 0;
}

}  // namespace

int chooseJpegScale(int sourceWidth, int sourceHeight, int width, int height) {
    if (sourceWidth <= 0 || sourceHeight <= 0) return 1;
    const long long target = static_cast<long long>(width) * height;
    int best = 1;
    long long bestDistance = -1;
    // From the largest picture down, so that a tie keeps the larger one.
    for (int denominator : kDenominators) {
        const long long area =
            static_cast<long long>(scaled(sourceWidth, denominator)) * scaled(sourceHeight, denominator);
        const long long distance = std::llabs(area - target);
        if (bestDistance < 0 || distance < bestDistance) {
            best = denominator;
            bestDistance = distance;
        }
    }
    return best;
}

bool asksForSmallerPicture(int64_t w, int64_t h, int width, int height) {
    if (w <= 0 || h <= 0 || w > width || h > height) return false;
    return w * h <= int64_t{width} * height / 4;
}

int createJpegThumbnail(const AutoVideoSample& sample, AutoVideoSample& out, int width, int height,
                        double quality) {
    out.reset();
    if (int rc = checkRequest(sample, width, height); rc != 0) return rc;
    AutoVideoSample picture;
    if (sample->sampleType() == stJPEG) {
        TurboJpegDecoder decoder;
        JpegHeader header;
        if (decoder.readHeader(sample->getData(), static_cast<size_t>(sample->getSize()), header) != 0)
            return kThumbnailDecodeFailed;
        const int denominator = chooseJpegScale(header.width, header.height, width, height);
        if (int rc = decodeJpeg(decoder, sample, denominator, picture); rc != 0) return rc;
    } else {
        const int denominator = chooseJpegScale(sample->getWidth(), sample->getHeight(), width, height);
        picture = sample;
        if (denominator != 1) {
            PictureScaler scaler;
            if (scaler.scale(sample, picture, scaled(sample->getWidth(), denominator),
                             scaled(sample->getHeight(), denominator), sample->sampleType()) != 0)
                return kThumbnailDecodeFailed;
        }
    }
    return encodePicture(picture, out, quality);
}

}  // namespace QNLib::Codecs::Video

namespace QNLib {

using namespace Codecs::Video;

int resizeSampleToJpeg(const AutoVideoSample& sample, AutoVideoSample& out, int width, int height,
                       double quality) {
    out.reset();
    if (int rc = checkRequest(sample, width, height); rc != 0) return rc;
    AutoVideoSample picture = sample;
    if (sample->sampleType() == stJPEG) {
        TurboJpegDecoder decoder;
        JpegHeader header;
        if (decoder.readHeader(sample->getData(), static_cast<size_t>(sample->getSize()), header) != 0)
            return kThumbnailDecodeFailed;
        // Decoding at the smallest JPEG scale still at least as large as the result saves most of
        // the work and loses nothing the resize would keep.
        int denominator = 1;
        for (int d : kDenominators) {
            if (scaled(header.width, d) >= width && scaled(header.height, d) >= height) denominator = d;
        }
        if (int rc = decodeJpeg(decoder, sample, denominator, picture); rc != 0) return rc;
    }
    if (picture->getWidth() != width || picture->getHeight() != height || picture->sampleType() != stRGB24) {
        PictureScaler scaler;
        AutoVideoSample resized;
        if (scaler.scale(picture, resized, width, height, stRGB24) != 0) return kThumbnailDecodeFailed;
        picture = resized;
    }
    return encodePicture(picture, out, quality);
}

}  // namespace QNLib
