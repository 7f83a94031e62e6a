// The receive buffer under every network parser: bytes are appended (copied in, or written by a
// socket at writePtr and committed) at the back and consumed from the front. The data is one
// contiguous run in a growable vector; consumed space is reclaimed by moving the data to the
// front when room is needed, and an empty buffer starts again at the front (a socket reader does
// that before each read: LoaderSupport's prepareReceiveRoom). Used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace QNLib::Util {

class CircularBuffer {
public:
    // The data may grow to maxSize (at least 1024) bytes; appending and committing try to keep
    // minFreeSize bytes free after the data, for the next socket read. The first storage is
    // initialSize + 2 * minFreeSize + 1024 bytes. maxSize and minFreeSize must not both be 0.
    CircularBuffer(size_t maxSize, size_t minFreeSize, size_t initialSize = 0);
    CircularBuffer(const CircularBuffer&) = delete;
    CircularBuffer& operator=(const CircularBuffer&) = delete;

    // Copies count bytes after the data (to the front of the storage when the buffer is empty): 0;
    // -1 for no bytes; -20 when the storage has reached its limit, -21 when the data would pass
    // maxSize. On failure the buffer is unchanged.
    int append(const void* bytes, size_t count);
    // Any sample type with getData() and getSize() (the video sample).
    template <class Sample>
    int appendSample(const Sample& sample) {
        const auto size = sample.getSize();
        return append(sample.getData(), size > 0 ? static_cast<size_t>(size) : 0);
    }
    // The caller wrote count bytes at writePtr (count <= freeSpace): they become data. Results as
    // for append; on failure the bytes are not added.
    int commit(size_t count);
    // Drops count bytes from the front: 0; -1 when the buffer is empty; -2 when it holds fewer
    // than count bytes (nothing is dropped then). Nothing moves, so a read under way at writePtr
    // stays valid; the space before the data comes back by compact (which, on an empty buffer,
    // only starts it again at the front) or by the next append to an empty buffer.
    int consume(size_t count);
    // Enlarges the storage for count more bytes of data: 0, -20 or -21 as for append.
    int grow(size_t count);
    // Moves the data to the start of the storage.
    void compact();
    // Drops the data, keeping the storage.
    void clear();
    // Drops the data and shrinks the storage to one byte.
    void reset();

    uint8_t* data() { return vec_.data() + offset_; }
    const uint8_t* data() const { return vec_.data() + offset_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::string toString() const;
    // Where a socket may write up to freeSpace() bytes before commit.
    uint8_t* writePtr() { return vec_.data() + offset_ + size_; }
    size_t freeSpace() const { return vec_.size() - offset_ - size_; }
    // The most data the buffer may hold: a reader fills only the room below it.
    size_t maxSize() const { return maxSize_; }
    size_t minFreeSize() const { return minFreeSize_; }
    // Bytes of storage in use (data, the space consumed before it and the free space after it).
    size_t storageSize() const { return vec_.size(); }

private:
    std::vector<uint8_t> vec_;
    size_t offset_ = 0;
    size_t size_ = 0;
    size_t minFreeSize_;
    size_t maxSize_;
};

}  // namespace QNLib::Util
