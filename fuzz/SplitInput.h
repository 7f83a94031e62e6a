// The input of the fuzz targets of message parsers fed in reads: the first byte gives the number
// of splits (0 to 15), each split then takes two bytes (the length of that read, little-endian),
// and the rest is the message. A parser must give the same outcome whole, split there, and fed
// byte by byte while the message is short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QNFuzz {

// feed(message, size, pieces) returns an outcome comparable with ==; empty pieces mean whole.
template <class Feed>
void checkSplitReads(const uint8_t* data, size_t size, Feed feed) {
    if (size == 0) return;
    const size_t splits = data[0] % 16;
    size_t pos = 1;
    std::vector<size_t> pieces;
    for (size_t i = 0; i < splits && pos + 1 < size; ++i, pos += 2) {
        pieces.push_back(static_cast<size_t>(data[pos]) | static_cast<size_t>(data[pos + 1]) << 8);
    }
    const uint8_t* message = data + pos;
    const size_t messageSize = size - pos;
    const auto whole = feed(message, messageSize, std::vector<size_t>{});
    if (!(feed(message, messageSize, pieces) == whole)) __builtin_trap();
    if (messageSize <= 4096 && !(feed(message, messageSize, std::vector<size_t>(messageSize, 1)) == whole)) {
        __builtin_trap();
    }
}

}  // namespace QNFuzz
