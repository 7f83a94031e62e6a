// The JPEG picture search for callers that want the picture's place, not a sample.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNLib::Codecs::Video::Jpeg {

// True when a complete picture (start of image to end of image) lies in the bytes, with start at
// its start-of-image marker and end one past its end-of-image marker; the search of findPicture,
// which passes over junk and broken pictures before it. False (start and end untouched) otherwise.
bool findJpegImage(const uint8_t* bytes, size_t length, size_t& start, size_t& end);

}  // namespace QNLib::Codecs::Video::Jpeg
