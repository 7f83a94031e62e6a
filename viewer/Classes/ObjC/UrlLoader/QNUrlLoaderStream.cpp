/*
 * Adapts the core's multipart parser to the viewer's stream loaders, keeping no state of its own
 * between calls.
 */
#include "viewer/Classes/ObjC/UrlLoader/QNUrlLoaderStream.h"

using QNLib::Network::InputStreams::PartStatus;

QNLib::MediaTypePtr QNUrlLoaderStream::parseHeaders(const uint8_t* bytes, size_t len, std::string& boundary) {
    return QNLib::Network::InputStreams::readStreamHead(bytes, len, boundary);
}

QNLib::AutoVideoSample QNUrlLoaderStream::parseH264Sample(
    const uint8_t* bytes, size_t len, long& parsedBytes,
    QNLib::Network::InputStreams::PartReaderState& state) {
    const auto result = QNLib::Network::InputStreams::readPart(bytes, len, state);
    if (result.status == PartStatus::Broken) {
        // Negative, because 0 already means that more bytes are needed; callers must test for it
        // before dropping bytes.
        parsedBytes = -1;
        return {};
    }
    parsedBytes = static_cast<long>(result.consumed);
    return result.sample;
}
