// Finding complete JPEG pictures in a byte buffer (camera replies, stored pictures, multipart
// parts) by walking their marker segments and entropy-coded data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace QNLib::Codecs::Video::Jpeg {

struct JpegPicture {
    size_t start = 0;  // offset of the start-of-image marker
    size_t end = 0;    // one past the end-of-image marker
    int width = 0;     // from the first frame header; 0 when the picture has none
    int height = 0;
};

// The first complete picture (start of image to end of image) in the bytes. Marker segments are
// skipped by their lengths, so an end-of-image marker inside a segment (an EXIF thumbnail) does not
// end the picture; scan data ends at its first marker other than stuffing and restart markers.
// Junk before a picture, and broken or truncated pictures before a complete one, are passed over.
// Linear in the length, whatever the bytes.
bool findPicture(const uint8_t* bytes, size_t length, JpegPicture& picture);

// Whether the picture whose start-of-image marker is bytes[0] may still complete as more bytes
// arrive: the walk over its marker segments and scan data runs out of bytes before it meets a
// fault. findPicture passes over a picture that is cut short and may find a later one, such as the
// thumbnail inside its EXIF segment; a reader of bytes still arriving asks this before taking it.
bool mayStillComplete(const uint8_t* bytes, size_t length);

// The scans of a progressive picture that starts at bytes[0] (0 for a picture that is not
// progressive), counted as a decoder's marker reader meets them up to the end-of-image marker
// or the end of the bytes: bytes between segments are skipped up to the next marker, scan data
// ends at its first marker other than stuffing and restart markers. Linear in the length.
int progressiveScanCount(const uint8_t* bytes, size_t length);

}  // namespace QNLib::Codecs::Video::Jpeg
