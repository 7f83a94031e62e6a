// The growable receive buffer: doubling growth up to maxSize + minFreeSize bytes of storage, and
// compaction instead of growth when the consumed space in front of the data suffices.
#include "QNLib/Util/QNCircularBuffer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

namespace QNLib::Util {
namespace {

constexpr size_t kMinMaxSize = 1024;

// a + b + c <= limit, without the sum wrapping around.
bool fitsIn(size_t a, size_t b, size_t c, size_t limit) {
    return a <= limit && b <= limit - a && c <= limit - a - b;
}

}  // namespace

CircularBuffer::CircularBuffer(size_t maxSize, size_t minFreeSize, size_t initialSize)
    : minFreeSize_(minFreeSize), maxSize_(std::max(maxSize, kMinMaxSize)) {
    assert((maxSize != 0 || minFreeSize != 0) && "one of the sizes is required");
    vec_.resize(initialSize + 2 * minFreeSize + 1024);
}

int CircularBuffer::grow(size_t count) {
    const size_t limit = maxSize_ + minFreeSize_;
    if (vec_.size() >= limit) return -20;
    if (size_ > maxSize_ || count > maxSize_ - size_) return -21;
    const size_t needed = size_ + count + minFreeSize_;  // <= limit, as size_ + count <= maxSize_
    size_t newSize = std::min(vec_.size() * 2, limit);
    while (newSize < needed) newSize = std::min(newSize * 2, limit);
    vec_.resize(newSize);
    return 0;
}

int CircularBuffer::append(const void* bytes, size_t count) {
    if (count == 0) return -1;
    assert(bytes && "bytes");
    // Empty: the bytes go to the start of the storage again, not further into cold memory.
    if (size_ == 0) offset_ = 0;
    if (!fitsIn(size_, count, minFreeSize_, vec_.size())) {
        if (const int rc = grow(count); rc != 0) return rc;
    }
    if (!fitsIn(offset_ + size_, count, minFreeSize_, vec_.size())) compact();
    std::memcpy(writePtr(), bytes, count);
    size_ += count;
    return 0;
}

int CircularBuffer::commit(size_t count) {
    if (count == 0) return -1;
    assert(count <= freeSpace() && "count <= freeSpace()");
    if (!fitsIn(size_, count, minFreeSize_, vec_.size())) {
        // The bytes are in the storage already: only the limits for one more byte are checked.
        if (const int rc = grow(1); rc != 0) return rc;
    }
    size_ += count;
    if (!fitsIn(offset_, size_, minFreeSize_, vec_.size())) compact();
    return 0;
}

int CircularBuffer::consume(size_t count) {
    if (size_ == 0) return -1;
    if (size_ < count) return -2;
    offset_ += count;
    size_ -= count;
    return 0;
}

void CircularBuffer::compact() {
    if (offset_ == 0) return;
    if (size_ > 0) std::memmove(vec_.data(), vec_.data() + offset_, size_);
    offset_ = 0;
}

void CircularBuffer::clear() {
    offset_ = 0;
    size_ = 0;
}

void CircularBuffer::reset() {
    clear();
    vec_.resize(1);
    vec_.shrink_to_fit();
}

std::string CircularBuffer::toString() const {
    if (size_ == 0) return {};
    return std::string(reinterpret_cast<const char*>(data()), size_);
}

}  // namespace QNLib::Util
