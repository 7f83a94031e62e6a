// JPEG decoding on TurboJPEG, with the picture's size checked before anything is allocated.
#include "QNLib/Codecs/Video/TurboJpegDecoder.h"

#include <turbojpeg.h>

#include <climits>

#include "QNLib/Codecs/Video/JpegDecoderInput.h"
#include "QNLib/Codecs/Video/JpegPictureSearch.h"
#include "QNLib/Codecs/Video/PictureScaler.h"
#include "QNLib/Util/Log.h"

namespace QNLib::Codecs::Video {

namespace {

// TurboJPEG's own limit on scans (500) stays behind the budget, which is checked first.
constexpr int kDecodeFlags = TJFLAG_LIMITSCANS;

bool isSupportedDenominator(int denominator) {
    return denominator == 1 || denominator == 2 || denominator == 4 || denominator == 8;
}

}  // namespace

TurboJpegDecoder::TurboJpegDecoder(uint64_t progressiveBudget)
    : handle_(tjInitDecompress()), progressiveBudget_(progressiveBudget) {}

TurboJpegDecoder::~TurboJpegDecoder() {
    if (handle_) tjDestroy(handle_);
}

void TurboJpegDecoder::resetHandle() {
    // A failed header read leaves TurboJPEG's decompressor half-way through the old picture, and
    // it would refuse every later one ("two SOI markers"): start a fresh one.
    if (handle_) tjDestroy(handle_);
    handle_ = tjInitDecompress();
}

int TurboJpegDecoder::readHeader(const uint8_t* jpeg, size_t length, JpegHeader& header) {
    if (!handle_) {
        logError(__FILE__, __LINE__, "no TurboJPEG decompressor", tjGetErrorStr2(nullptr));
        return kDecodeFailed;
    }
    if (!jpeg || length == 0 || length > ULONG_MAX) {
        logErrorCode(__FILE__, __LINE__, "no JPEG bytes to decode", 0);
        return kDecodeFailed;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    // A warning (bytes before a marker, as some cameras send) leaves a header that was read whole.
    if (tjDecompressHeader3(handle_, jpeg, static_cast<unsigned long>(length), &width, &height, &subsampling,
                            &colorspace) != 0 &&
        tjGetErrorCode(handle_) != TJERR_WARNING) {
        logError(__FILE__, __LINE__, "unreadable JPEG header", tjGetErrorStr2(handle_));
        resetHandle();
        return kDecodeFailed;
    }
    if (width <= 0 || height <= 0) {
        // Only warnings, but the bytes ended before the frame header.
        logError(__FILE__, __LINE__, "JPEG header without a frame header", tjGetErrorStr2(handle_));
        resetHandle();
        return kDecodeFailed;
    }
    if (width <= 0 || height <= 0 || width > kMaxDecodeDimension || height > kMaxDecodeDimension ||
        static_cast<long long>(width) * height > kMaxDecodePixels) {
        logErrorCode(__FILE__, __LINE__, "JPEG picture of a refused size, width", width);
        return kDecodeBadSize;
    }
    header.width = width;
    header.height = height;
    return 0;
}

int TurboJpegDecoder::decodeScaled(const uint8_t* jpeg, size_t length, int denominator, int outType,
                                   double time, AutoVideoSample& out) {
    out.reset();
    if (!isSupportedDenominator(denominator) || (outType != stRGB24 && outType != stGray)) {
        logErrorCode(__FILE__, __LINE__, "unsupported JPEG decoding, scale 1 /", denominator);
        return kDecodeUnsupported;
    }
    JpegHeader header;
    if (int rc = readHeader(jpeg, length, header); rc != 0) return rc;
    // Every scan is decoded over the whole frame, whatever the scale.
    if (const int scans = Jpeg::progressiveScanCount(jpeg, length);
        scans > 0 && static_cast<uint64_t>(header.width) * static_cast<uint64_t>(header.height) *
                             static_cast<uint64_t>(scans) >
                         progressiveBudget_) {
        if (!budgetLogged_) {
            logErrorCode(__FILE__, __LINE__, "progressive JPEG picture past the decoding budget, scans",
                         scans);
            budgetLogged_ = true;
        }
        return kDecodeBadSize;
    }
    const tjscalingfactor factor{1, denominator};
    const int width = TJSCALED(header.width, factor);
    const int height = TJSCALED(header.height, factor);
    const int bpp = bytesPerPixel(outType);
    std::vector<uint8_t> picture(static_cast<size_t>(width) * static_cast<size_t>(height) * bpp);
    const int pixelFormat = outType == stGray ? TJPF_GRAY : TJPF_RGB;
    if (tjDecompress2(handle_, jpeg, static_cast<unsigned long>(length), picture.data(), width, 0, height,
                      pixelFormat, kDecodeFlags) != 0) {
        // Warnings (extraneous bytes, a premature end) leave a whole picture; some cameras warn
        // on every frame, so they are neither refused nor logged.
        if (tjGetErrorCode(handle_) != TJERR_WARNING) {
            logError(__FILE__, __LINE__, "JPEG decoding failed", tjGetErrorStr2(handle_));
            resetHandle();
            return kDecodeFailed;
        }
    }
    out = VideoSample::create(outType, width, height, std::move(picture));
    out->setTime(time);
    return 0;
}

int TurboJpegDecoder::decode(const AutoVideoSample& in, AutoVideoSample& out) {
    out.reset();
    if (int rc = checkJpegSample(in); rc != 0) return rc;
    return decodeScaled(in->getData(), static_cast<size_t>(in->getSize()), 1, stRGB24, in->getTime(), out);
}

int TurboJpegDecoder::decodePicture(const std::vector<AutoVideoSample>& units, AutoVideoSample& out) {
    return decodeSingleJpegPicture(*this, units, out);
}

}  // namespace QNLib::Codecs::Video
