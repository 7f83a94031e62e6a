// The readers of this recorder's multipart media streams as the viewer's stream loaders call
// them, over the one multipart parser of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "QNLib/Codecs/Video/VideoSample.h"
#include "QNLib/Container/QNMediaType.h"
#include "QNLib/Network/InputStreams/MultipartReader.h"

class QNUrlLoaderStream {
public:
    QNUrlLoaderStream() = delete;

    // The H.264 media type of the stream's head (the X-MediaType, X-Width, X-Height, X-SPS,
    // X-PPS stream-header part), read from the reply's head or its body; null while incomplete
    // and for a stream that is not H.264. boundary: as the reply's Content-Type gives it (empty:
    // learnt from the first delimiter); receives the boundary found.
    static QNLib::MediaTypePtr parseHeaders(const uint8_t* bytes, size_t len, std::string& boundary);
    // Takes the first part from the front of the body: its sample (null for a part without one,
    // and while the part is incomplete) and in parsedBytes the bytes to drop (the part, or junk
    // before the next one; 0 while there is nothing to take). state carries the boundary and the
    // media type between calls; -1 in parsedBytes for a stream that cannot be read on.
    static QNLib::AutoVideoSample parseH264Sample(const uint8_t* bytes, size_t len, long& parsedBytes,
                                                  QNLib::Network::InputStreams::PartReaderState& state);
};
