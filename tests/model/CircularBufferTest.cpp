// The receive buffer: its sizes, the failures that leave it unchanged (the loaders see a full
// buffer by -20 and -21), compaction instead of growth, and a long random run against a string.
#include "QNLib/Util/QNCircularBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

using QNLib::Util::CircularBuffer;

std::string pattern(size_t n, char first) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(first + i % 61);
    return s;
}

// What a caller can see of the buffer; equal before and after a failed operation.
struct Snapshot {
    std::string data;
    size_t storage;
    size_t freeSpace;
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const CircularBuffer& b) {
    return {b.toString(), b.storageSize(), b.freeSpace()};
}

int appendText(CircularBuffer& b, const std::string& s) {
    return b.append(s.data(), s.size());
}

int commitText(CircularBuffer& b, const std::string& s) {
    EXPECT_LE(s.size(), b.freeSpace());
    std::memcpy(b.writePtr(), s.data(), s.size());
    return b.commit(s.size());
}

struct SizeCase {
    size_t maxSize, minFreeSize, initialSize;
    size_t expectedMaxSize, expectedStorage;
};

TEST(CircularBuffer, SizesFromTheConstructor) {
    const SizeCase cases[] = {
        {0, 4096, 0, 1024, 9216},  // the maximum never goes below 1024
        {16 * 1024 * 1024, 4096, 0, 16 * 1024 * 1024, 9216},
        {1 << 20, 0, 100, 1 << 20, 1124},
    };
    for (const auto& c : cases) {
        const CircularBuffer b(c.maxSize, c.minFreeSize, c.initialSize);
        EXPECT_EQ(b.maxSize(), c.expectedMaxSize);
        EXPECT_EQ(b.storageSize(), c.expectedStorage);
        EXPECT_EQ(b.freeSpace(), c.expectedStorage);
        EXPECT_EQ(b.size(), 0u);
        EXPECT_EQ(b.toString(), "");
    }
}

TEST(CircularBuffer, EmptyOperationsAndShortConsumeChangeNothing) {
    CircularBuffer b(4096, 512);
    EXPECT_EQ(b.append("x", 0), -1);
    EXPECT_EQ(b.commit(0), -1);
    EXPECT_EQ(b.consume(1), -1);
    EXPECT_EQ(b.size(), 0u);

    ASSERT_EQ(appendText(b, "abcdef"), 0);
    const Snapshot before = snapshot(b);
    EXPECT_EQ(b.consume(7), -2);
    EXPECT_EQ(snapshot(b), before);

    EXPECT_EQ(b.consume(2), 0);
    EXPECT_EQ(b.toString(), "cdef");
    // Consuming everything empties the buffer but moves nothing (a socket read may be under way
    // at writePtr); the consumed space comes back by compaction.
    const uint8_t* front = b.data() - 2;
    EXPECT_EQ(b.consume(4), 0);
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.freeSpace(), b.storageSize() - 6);
    b.compact();
    EXPECT_EQ(b.freeSpace(), b.storageSize());
    EXPECT_EQ(b.writePtr(), front);
}

// Without backlog the bytes keep going to the front of the storage instead of walking through it.
TEST(CircularBuffer, AppendToAnEmptyBufferStartsAtTheFront) {
    CircularBuffer b(4096, 512);
    const uint8_t* front = b.writePtr();
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(appendText(b, pattern(300, static_cast<char>('a' + i % 26))), 0);
        EXPECT_EQ(b.data(), front) << i;
        ASSERT_EQ(b.consume(300), 0);
    }
    ASSERT_EQ(appendText(b, "abc"), 0);
    ASSERT_EQ(b.consume(1), 0);
    ASSERT_EQ(appendText(b, "d"), 0);  // not empty: goes after the data
    EXPECT_EQ(b.toString(), "bcd");
    EXPECT_EQ(b.data(), front + 1);
}

TEST(CircularBuffer, FullBufferFailsUnchangedWithTwentyOneThenTwenty) {
    // Storage 2048 to start with; at most 2048 + 512 bytes.
    CircularBuffer b(2048, 512);
    ASSERT_EQ(b.storageSize(), 2048u);
    ASSERT_EQ(appendText(b, pattern(1500, 'a')), 0);

    // Over the maximum while the storage could still grow: -21.
    Snapshot before = snapshot(b);
    EXPECT_EQ(appendText(b, pattern(600, 'b')), -21);
    EXPECT_EQ(snapshot(b), before);
    EXPECT_EQ(b.grow(600), -21);
    EXPECT_EQ(snapshot(b), before);

    // Up to the maximum the storage grows to its limit.
    ASSERT_EQ(appendText(b, pattern(500, 'c')), 0);
    EXPECT_EQ(b.storageSize(), 2560u);
    EXPECT_EQ(b.size(), 2000u);

    // At the limit: -20, for appended and for committed bytes alike.
    before = snapshot(b);
    EXPECT_EQ(appendText(b, pattern(100, 'd')), -20);
    EXPECT_EQ(snapshot(b), before);
    EXPECT_EQ(commitText(b, pattern(100, 'e')), -20);
    EXPECT_EQ(b.toString(), before.data);
    EXPECT_EQ(b.storageSize(), before.storage);
    EXPECT_EQ(b.grow(1), -20);

    // Consuming makes room again, without growth.
    ASSERT_EQ(b.consume(1000), 0);
    EXPECT_EQ(appendText(b, pattern(100, 'd')), 0);
    EXPECT_EQ(b.toString(), before.data.substr(1000) + pattern(100, 'd'));
    EXPECT_EQ(b.storageSize(), 2560u);
}

TEST(CircularBuffer, AppendMovesDataToTheFrontInsteadOfGrowing) {
    CircularBuffer b(1 << 20, 1024);  // storage 3072
    const std::string first = pattern(2000, 'a');
    ASSERT_EQ(appendText(b, first), 0);
    ASSERT_EQ(b.consume(1900), 0);
    // 100 + 1500 + 1024 fit the storage only without the 1900 consumed bytes.
    const std::string second = pattern(1500, 'k');
    ASSERT_EQ(appendText(b, second), 0);
    EXPECT_EQ(b.storageSize(), 3072u);
    EXPECT_EQ(b.toString(), first.substr(1900) + second);
    EXPECT_EQ(b.freeSpace(), b.storageSize() - b.size());  // the data starts the storage
}

TEST(CircularBuffer, CommitCompactsToKeepTheFreeSpace) {
    CircularBuffer b(1 << 20, 1024);  // storage 3072
    ASSERT_EQ(commitText(b, pattern(1500, 'a')), 0);
    ASSERT_EQ(b.consume(1400), 0);
    // 1400 consumed + 100 + 600 + 1024 free would pass the storage: the data moves to the front.
    ASSERT_EQ(commitText(b, pattern(600, 'q')), 0);
    EXPECT_EQ(b.storageSize(), 3072u);
    EXPECT_EQ(b.toString(), pattern(1500, 'a').substr(1400) + pattern(600, 'q'));
    EXPECT_EQ(b.freeSpace(), 3072u - 700u);
}

TEST(CircularBuffer, GrowsByDoublingToTheMaximum) {
    CircularBuffer b(64 * 1024, 4096);
    std::string model;
    int rc = 0;
    size_t storage = b.storageSize();
    while ((rc = appendText(b, pattern(1000, 'a' + model.size() % 7))) == 0) {
        model += pattern(1000, 'a' + model.size() % 7);
        // The storage only doubles (or stops at its limit).
        EXPECT_TRUE(b.storageSize() == storage || b.storageSize() == 2 * storage ||
                    b.storageSize() == 64 * 1024 + 4096);
        storage = b.storageSize();
    }
    EXPECT_EQ(rc, -20);
    EXPECT_EQ(model.size(), 65000u);  // 65 appends of 1000 below 65536
    EXPECT_EQ(b.toString(), model);
    EXPECT_EQ(b.storageSize(), 64u * 1024 + 4096);
}

TEST(CircularBuffer, ResetLeavesOneByteAndGrowsAgainFromThere) {
    CircularBuffer b(1 << 20, 4096);
    ASSERT_EQ(appendText(b, "abc"), 0);
    b.reset();
    EXPECT_EQ(b.storageSize(), 1u);
    EXPECT_EQ(b.size(), 0u);
    ASSERT_EQ(appendText(b, "0123456789"), 0);
    EXPECT_EQ(b.storageSize(), 8192u);  // the first power of two above 10 + 4096
    EXPECT_EQ(b.toString(), "0123456789");
    b.clear();
    EXPECT_EQ(b.size(), 0u);
    EXPECT_EQ(b.storageSize(), 8192u);
}

struct FakeSample {
    std::string bytes;
    const uint8_t* getData() const { return reinterpret_cast<const uint8_t*>(bytes.data()); }
    int getSize() const { return static_cast<int>(bytes.size()); }
};

TEST(CircularBuffer, AppendsSampleBytes) {
    CircularBuffer b(4096, 0);
    EXPECT_EQ(b.appendSample(FakeSample{"\xff\xd8 picture"}), 0);
    EXPECT_EQ(b.appendSample(FakeSample{""}), -1);
    EXPECT_EQ(b.toString(), "\xff\xd8 picture");
}

// Socket-like traffic: reads into the free space, appends and parser-sized consumes, checked
// against a plain string, with the buffer full now and then.
TEST(CircularBuffer, RandomTrafficKeepsTheByteStream) {
    constexpr size_t kMax = 32 * 1024;
    constexpr size_t kMinFree = 1024;
    CircularBuffer b(kMax, kMinFree);
    std::mt19937 rng(20150102);
    std::string model;
    char next = 'a';
    int changedByFailure = 0;
    for (int step = 0; step < 20000; ++step) {
        const Snapshot before = snapshot(b);
        const int op = static_cast<int>(rng() % 3);
        if (op == 0) {
            const std::string s = pattern(1 + rng() % 6000, next++);
            const int rc = appendText(b, s);
            // The storage starts below its limit, so an append fails exactly past the maximum.
            EXPECT_EQ(rc == 0, model.size() + s.size() <= kMax) << "step " << step;
            if (rc == 0) model += s;
        } else if (op == 1 && b.freeSpace() > 0) {
            const std::string s = pattern(1 + rng() % b.freeSpace(), next++);
            const int rc = commitText(b, s);
            if (rc == 0) model += s;
            if (rc != 0) {
                EXPECT_GT(b.size() + s.size() + kMinFree, b.storageSize());
            }
        } else {
            const size_t n = rng() % 9000;
            const int rc = b.consume(n);
            EXPECT_EQ(rc, model.empty() ? -1 : (n > model.size() ? -2 : 0));
            if (rc == 0) model.erase(0, n);
        }
        if (b.toString() != model) {
            ADD_FAILURE() << "byte stream differs after step " << step;
            return;
        }
        if (before.data == model && before.data.size() != 0 && snapshot(b) != before) ++changedByFailure;
        EXPECT_LE(b.storageSize(), kMax + kMinFree);
    }
    EXPECT_EQ(changedByFailure, 0) << "a failed operation changed the buffer";
}

}  // namespace
