// The JPEG picture search without a sample.
#include "QNLib/Codecs/Video/JpegImage.h"

#include "QNLib/Codecs/Video/JpegPictureSearch.h"

namespace QNLib::Codecs::Video::Jpeg {

bool findJpegImage(const uint8_t* bytes, size_t length, size_t& start, size_t& end) {
    if (!bytes) return false;
    JpegPicture picture;
    if (!findPicture(bytes, length, picture)) return false;
    start = picture.start;
    end = picture.end;
    return true;
}

}  // namespace QNLib::Codecs::Video::Jpeg
