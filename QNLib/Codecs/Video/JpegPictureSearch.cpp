// The JPEG picture search: a walk over marker segments and scan data from each start-of-image
// marker. A walk that fails marks the positions it passed as leading nowhere, so that the walks
// from later start markers stop there instead of covering the same bytes again.
#include "QNLib/Codecs/Video/JpegPictureSearch.h"

#include <cstring>
#include <utility>
#include <vector>

#include "QNLib/Codecs/Video/JpegMarkers.h"
#include "QNLib/Util/ByteOrder.h"

namespace QNLib::Codecs::Video::Jpeg {

namespace {

class PictureSearch {
public:
    PictureSearch(const uint8_t* bytes, size_t length) : d_(bytes), n_(length) {}

    bool find(JpegPicture& picture) {
        size_t from = 0;
        while (n_ >= 2 && from < n_ - 1) {
            const void* ff = std::memchr(d_ + from, kMarker, n_ - 1 - from);
            if (!ff) return false;
            const size_t soi = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d_);
            if (d_[soi + 1] == kSOI && walk(soi, picture)) return true;
            from = soi + 1;
        }
        return false;
    }

private:
    // The state of a walk at a position is its mode alone, so a position once seen to fail in a
    // mode fails for every later walk too.
    enum Dead : uint8_t { kDeadInSegments = 1, kDeadInScan = 2 };

    bool walk(size_t soi, JpegPicture& picture) {
        segmentsSeen_.clear();
        scansSeen_.clear();
        picture = JpegPicture{};
        picture.start = soi;
        bool haveSize = false;
        size_t p = soi + 2;
        for (;;) {
            if (p >= n_ || isDead(p, kDeadInSegments)) return fail();
            if (d_[p] != kMarker) {
                segmentsSeen_.emplace_back(p, p + 1);
                return fail();
            }
            size_t q = p;
            while (q + 1 < n_ && d_[q + 1] == kMarker) ++q;  // fill bytes before a marker
            // From anywhere in a run of fill bytes the walk goes on alike.
            segmentsSeen_.emplace_back(p, q + 1);
            if (q + 1 >= n_) return fail();
            const uint8_t m = d_[q + 1];
            const size_t after = q + 2;
            if (m == kEOI) {
                picture.end = after;
                return true;
            }
            if (m == kSOI || m == 0) return fail();  // a new picture begins, or stuffing outside scan data
            if (isStandaloneMarker(m)) {
                p = after;
                continue;
            }
            if (n_ - after < 2) return fail();
            const size_t segmentLength = Util::readBe16(d_ + after);
            if (segmentLength < 2 || segmentLength > n_ - after) return fail();
            if (!haveSize && isFrameHeaderMarker(m) && segmentLength >= 7) {
                picture.height = Util::readBe16(d_ + after + 3);
                picture.width = Util::readBe16(d_ + after + 5);
                haveSize = true;
            }
            p = after + segmentLength;
            if (m == kSOS && !scan(p)) return fail();
        }
    }

    // Moves p from the start of scan data to the marker that ends it. Stuffed zero bytes, restart
    // markers and fill bytes belong to the scan.
    bool scan(size_t& p) {
        const size_t from = p;
        size_t i = p;
        for (;;) {
            if (dead_.empty()) {
                const void* ff = i < n_ ? std::memchr(d_ + i, kMarker, n_ - i) : nullptr;
                i = ff ? static_cast<size_t>(static_cast<const uint8_t*>(ff) - d_) : n_;
            } else {
                while (i < n_ && d_[i] != kMarker && !isDead(i, kDeadInScan)) ++i;
                if (i < n_ && isDead(i, kDeadInScan)) break;
            }
            if (i + 1 >= n_) break;
            const uint8_t x = d_[i + 1];
            if (x == 0 || isRestartMarker(x)) {
                i += 2;
            } else if (x == kMarker) {
                i += 1;
            } else {
                scansSeen_.emplace_back(from, i);
                p = i;
                return true;
            }
        }
        scansSeen_.emplace_back(from, i < n_ ? i : n_);
        return false;
    }

    bool isDead(size_t i, Dead mode) const { return !dead_.empty() && (dead_[i] & mode); }

    bool fail() {
        if (dead_.empty()) dead_.assign(n_, 0);
        for (const auto& [from, to] : segmentsSeen_)
            for (size_t i = from; i < to; ++i) dead_[i] |= kDeadInSegments;
        for (const auto& [from, to] : scansSeen_)
            for (size_t i = from; i < to; ++i) dead_[i] |= kDeadInScan;
        return false;
    }

    const uint8_t* d_;
    size_t n_;
    std::vector<uint8_t> dead_;  // per byte, the Dead modes; allocated at the first failed walk
    // The ranges of positions the current walk passed, in each mode.
    std::vector<std::pair<size_t, size_t>> segmentsSeen_;
    std::vector<std::pair<size_t, size_t>> scansSeen_;
};

// Moves p from the start of scan data to the marker that ends it (stuffed zero bytes, restart
// markers and fill bytes belong to the scan); false when the bytes end first.
bool skipScanData(const uint8_t* d, size_t n, size_t& p) {
    for (;;) {
        const void* ff = p < n ? std::memchr(d + p, kMarker, n - p) : nullptr;
        if (!ff) return false;
        p = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
        if (p + 1 >= n) return false;
        const uint8_t x = d[p + 1];
        if (x == 0 || isRestartMarker(x)) {
            p += 2;
        } else if (x == kMarker) {
            p += 1;
        } else {
            return true;
        }
    }
}

}  // namespace

bool findPicture(const uint8_t* bytes, size_t length, JpegPicture& picture) {
    if (!bytes) return false;
    return PictureSearch(bytes, length).find(picture);
}

// The walk of PictureSearch from one start marker, telling running out of bytes from a fault.
bool mayStillComplete(const uint8_t* d, size_t n) {
    size_t p = 2;
    for (;;) {
        if (p >= n) return true;
        if (d[p] != kMarker) return false;
        while (p + 1 < n && d[p + 1] == kMarker) ++p;
        if (p + 1 >= n) return true;
        const uint8_t m = d[p + 1];
        const size_t after = p + 2;
        if (m == kEOI || m == kSOI || m == 0) return false;
        if (isStandaloneMarker(m)) {
            p = after;
            continue;
        }
        if (n - after < 2) return true;
        const size_t segmentLength = Util::readBe16(d + after);
        if (segmentLength < 2) return false;
        if (segmentLength > n - after) return true;
        p = after + segmentLength;
        if (m == kSOS && !skipScanData(d, n, p)) return true;
    }
}

int progressiveScanCount(const uint8_t* d, size_t n) {
    if (!d || n < 2 || d[0] != kMarker || d[1] != kSOI) return 0;
    bool progressive = false;
    int scans = 0;
    size_t p = 2;
    for (;;) {
        // As the decoder's next-marker step: anything up to a marker is passed over.
        const void* ff = p < n ? std::memchr(d + p, kMarker, n - p) : nullptr;
        if (!ff) break;
        p = static_cast<size_t>(static_cast<const uint8_t*>(ff) - d);
        while (p + 1 < n && d[p + 1] == kMarker) ++p;
        if (p + 1 >= n) break;
        const uint8_t m = d[p + 1];
        const size_t after = p + 2;
        if (m == kEOI) break;
        if (m == 0 || m == kSOI || isStandaloneMarker(m)) {
            p = after;
            continue;
        }
        if (n - after < 2) break;
        const size_t segmentLength = Util::readBe16(d + after);
        if (segmentLength < 2 || segmentLength > n - after) break;
        // SOF2, SOF6, SOF10 and SOF14 are the progressive frame headers.
        if (isFrameHeaderMarker(m) && (m & 0x03) == 0x02) progressive = true;
        p = after + segmentLength;
        if (m != kSOS) continue;
        ++scans;
        if (!skipScanData(d, n, p)) break;
    }
    return progressive ? scans : 0;
}

}  // namespace QNLib::Codecs::Video::Jpeg
