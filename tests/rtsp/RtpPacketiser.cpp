// The test packetiser: RTP headers, RFC 6184 and RFC 2435 packetisation, Annex B and JPEG splitting.
#include "tests/rtsp/RtpPacketiser.h"

#include <algorithm>

namespace QNTest {

namespace {

// Network byte order, high byte first. Bits above the low 16 are dropped: 0x12345 is written as 23
// 45.
void put16(Bytes& out, unsigned v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

void put32(Bytes& out, uint32_t v) {
    put16(out, v >> 16);
    put16(out, v & 0xffff);
}

// Types 1 to 5 carry slice data; parameter sets, SEI and delimiters do not.
bool isVcl(int type) {
    return type >= 1 && type <= 5;
}

// Whether unit begins a new access unit after the previous one (H.264 section 7.4.1.2.3, reduced
// to what encoders emit: a delimiter, SEI or parameter set after a slice, or a slice whose
// first_mb_in_slice is 0).
bool startsAccessUnit(const Bytes& unit, bool previousWasVcl) {
    // Units after a non-slice never open a new access unit, so SPS, PPS, SEI and the slice behind
    // them stay together. The first of them, coming after a slice, has already opened it.
    if (!previousWasVcl || unit.empty()) return false;
    const int type = unit[0] & 0x1f;
    if (type == 6 || type == 7 || type == 8 || type == 9 || (type >= 14 && type <= 18)) return true;
    // first_mb_in_slice comes right after the NAL header as an Exp-Golomb number, where 0 is a
    // single one bit. The top bit of the second byte therefore marks the first slice of a picture.
    return isVcl(type) && unit.size() > 1 && (unit[1] & 0x80) != 0;
}

}  // namespace

Bytes makeRtpPacket(int payloadType, bool marker, uint16_t sequence, uint32_t timestamp, uint32_t ssrc,
                    const Bytes& payload, const RtpHeaderOptions& options) {
    Bytes p;
    // 0x80 is RTP version 2. The count field has four bits while the loop below writes csrcCount
    // entries, so the two agree for counts from 0 to 15.
    uint8_t first = 0x80 | static_cast<uint8_t>(options.csrcCount & 0x0f);
    // A negative count means no extension at all, while 0 still sets the bit and writes the
    // four-byte extension header with no words behind it.
    if (options.extensionWords >= 0) first |= 0x10;
    if (options.paddingBytes > 0) first |= 0x20;
    p.push_back(first);
    // The marker shares its byte with the payload type, which is cut to seven bits.
    p.push_back(static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7f)));
    put16(p, sequence);
    put32(p, timestamp);
    put32(p, ssrc);
    for (int i = 0; i < options.csrcCount; ++i) put32(p, 0xc5c00000u + static_cast<uint32_t>(i));
    if (options.extensionWords >= 0) {
        put16(p, 0xbede);
        put16(p, static_cast<unsigned>(options.extensionWords));
        for (int i = 0; i < options.extensionWords; ++i) put32(p, 0xe7e7e7e7u);
    }
    p.insert(p.end(), payload.begin(), payload.end());
    // The last padding byte gives the number of padding bytes including itself, so 4 is written as
    // 00 00 00 04. One byte holds that number, which limits it to 255.
    if (options.paddingBytes > 0) {
        for (int i = 1; i < options.paddingBytes; ++i) p.push_back(0);
        p.push_back(static_cast<uint8_t>(options.paddingBytes));
    }
    return p;
}

// Walks the segments up to the scan and collects what the RTP payload header can express. It
// returns false for anything else: damaged segments, non-baseline coding, other sampling or
// unsuitable sizes. picture is filled along the way, so its content means something only after
// true.
bool dissectJpeg(const Bytes& jpeg, RtpJpegPicture& picture) {
    const size_t n = jpeg.size();
    if (n < 4 || jpeg[0] != 0xff || jpeg[1] != 0xd8) return false;
    Bytes tables[2];
    int tableCount = 0;
    // Stays -1 until a frame header is seen, so a scan without one matches neither sampling and is
    // refused.
    int lumaSampling = -1;
    size_t pos = 2;
    while (pos + 4 <= n) {
        if (jpeg[pos] != 0xff) return false;
        const uint8_t marker = jpeg[pos + 1];
        const size_t length = (size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        // A length includes its own two bytes, so less than 2 is invalid. The loop condition
        // guarantees four bytes from pos on, so the subtraction cannot wrap.
        if (length < 2 || length > n - pos - 2) return false;
        const uint8_t* seg = jpeg.data() + pos + 4;
        const size_t segLength = length - 2;
        if (marker == 0xdb) {
            // One segment may hold several tables, each an id byte and 64 entries.
            for (size_t i = 0; i + 65 <= segLength; i += 65) {
                const int precision = seg[i] >> 4;
                const int id = seg[i] & 0x0f;
                // Tables with 16-bit entries would take 128 bytes, and RTP types 0 and 1 use just
                // one luminance and one chrominance table.
                if (precision != 0 || id > 1) return false;
                tables[id].assign(seg + i + 1, seg + i + 65);
                tableCount = std::max(tableCount, id + 1);
            }
        } else if (marker == 0xc0) {
            // 15 bytes are precision 1, height 2, width 2, component count 1 and three bytes for
            // each of three components. The sampling factors of the components are at 7, 10 and
            // 13, and both chroma components must be 1x1.
            if (segLength < 15 || seg[0] != 8 || seg[5] != 3) return false;
            picture.height = (seg[1] << 8) | seg[2];
            picture.width = (seg[3] << 8) | seg[4];
            lumaSampling = seg[7];
            if (seg[10] != 0x11 || seg[13] != 0x11) return false;
        } else if (marker == 0xc1 || marker == 0xc2 || marker == 0xc3) {
            return false;  // not baseline
        } else if (marker == 0xdd) {
            if (segLength < 2) return false;
            picture.restartInterval = (seg[0] << 8) | seg[1];
        } else if (marker == 0xda) {
            size_t scan = pos + 2 + length;
            // Compressed data has a zero byte or a restart marker after each 0xff, so the first ff
            // d9 is the real end of the image. It is left out of scan, and jpeg() can add it
            // again.
            size_t end = scan;
            while (end + 1 < n && !(jpeg[end] == 0xff && jpeg[end + 1] == 0xd9)) ++end;
            if (end + 1 >= n) return false;
            picture.scan.assign(jpeg.begin() + static_cast<long>(scan),
                                jpeg.begin() + static_cast<long>(end));
            // 0x21 is luma sampled 2x1, which is 4:2:2, and 0x22 is 2x2, which is 4:2:0.
            if (lumaSampling == 0x21)
                picture.type = 0;
            else if (lumaSampling == 0x22)
                picture.type = 1;
            else
                return false;
            // Types from 64 on tell the receiver that a restart header follows the main header, so
            // type 1 becomes 65.
            if (picture.restartInterval) picture.type += 64;
            picture.tables.clear();
            for (int i = 0; i < tableCount; ++i)
                picture.tables.insert(picture.tables.end(), tables[i].begin(), tables[i].end());
            // The payload header holds width and height in units of 8 pixels in one byte each, so
            // they must be multiples of 8 and at most 255 * 8 = 2040.
            return picture.width % 8 == 0 && picture.height % 8 == 0 && picture.width <= 2040 &&
                   picture.height <= 2040 && (tableCount == 1 || tableCount == 2);
        }
        pos += 2 + length;
    }
    return false;
}

RtpPacketiser::RtpPacketiser(int payloadType, uint32_t ssrc, uint16_t firstSequence, size_t mtu)
    : payloadType_(payloadType), ssrc_(ssrc), sequence_(firstSequence), mtu_(mtu) {}

// All packets of this class pass through here, so the sequence numbers run without gaps whichever
// payload formats are mixed.
void RtpPacketiser::add(bool marker, uint32_t timestamp, const Bytes& payload) {
    packets.push_back(makeRtpPacket(payloadType_, marker, sequence_++, timestamp, ssrc_, payload));
}

// mtu_ limits the RTP payload and does not include the RTP header. A fragment carries two bytes of
// its own, hence mtu_ - 2: with 1400, a full fragment has 1398 bytes of the unit and fills the
// limit exactly.
void RtpPacketiser::nal(const Bytes& unit, uint32_t timestamp, bool marker) {
    if (unit.size() <= mtu_)
        add(marker, timestamp, unit);
    else
        fuA(unit, timestamp, marker, mtu_ - 2);
}

void RtpPacketiser::fuA(const Bytes& unit, uint32_t timestamp, bool marker, size_t fragmentBytes) {
    // The unit's header byte is split up: its top three bits go here with type 28, and its type
    // goes into the second byte with the start and end bits. For 0x65 the indicator is 0x7c,
    // followed by 0x85 first, 0x05 in the middle and 0x45 last.
    const uint8_t indicator = static_cast<uint8_t>((unit[0] & 0xe0) | 28);
    const uint8_t type = unit[0] & 0x1f;
    // Skips the unit's own header byte, which the receiver rebuilds from the two fragment bytes.
    size_t pos = 1;
    bool first = true;
    // The test for first makes a unit of one byte still produce a packet, with start and end both
    // set. fragmentBytes must be above 0, or pos would never advance.
    while (pos < unit.size() || first) {
        const size_t take = std::min(fragmentBytes, unit.size() - pos);
        const bool last = pos + take >= unit.size();
        Bytes payload{indicator, static_cast<uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type)};
        payload.insert(payload.end(), unit.begin() + static_cast<long>(pos),
                       unit.begin() + static_cast<long>(pos + take));
        // The marker closes the picture, so it may sit on the last fragment alone.
        add(last && marker, timestamp, payload);
        pos += take;
        first = false;
    }
}

void RtpPacketiser::stapA(const std::vector<Bytes>& units, uint32_t timestamp, bool marker) {
    // The aggregate must be ranked as high as its most important unit, so it takes the largest of
    // their two-bit values. An SPS 0x67 and a PPS 0x68 both have 0x60, giving the header 0x78. No
    // unit may be empty, as its first byte is read.
    uint8_t nri = 0;
    for (const auto& u : units) nri = std::max<uint8_t>(nri, u[0] & 0x60);
    Bytes payload{static_cast<uint8_t>(nri | 24)};
    for (const auto& u : units) {
        // The size field has 16 bits, so a unit can be at most 65535 bytes long.
        put16(payload, static_cast<unsigned>(u.size()));
        payload.insert(payload.end(), u.begin(), u.end());
    }
    add(marker, timestamp, payload);
}

// Sends an encoder's stream unit by unit, working out from neighbouring units where each picture
// starts and ends. With stapParameterSets, SPS and PPS are held back and go out together just
// before the next other unit.
void RtpPacketiser::annexB(const Bytes& stream, bool stapParameterSets) {
    const auto units = splitAnnexB(stream);
    uint32_t timestamp = 90000;
    bool previousWasVcl = false;
    std::vector<Bytes> parameterSets;
    for (size_t i = 0; i < units.size(); ++i) {
        const Bytes& unit = units[i];
        // Needs the state of the unit before this one, so it must come before previousWasVcl is
        // updated. 3600 ticks of the 90 kHz clock are one picture at 25 per second.
        if (startsAccessUnit(unit, previousWasVcl)) timestamp += 3600;
        const int type = unit[0] & 0x1f;
        // Updated before the continue below. After slice, SPS, PPS the PPS thus sees a non-slice
        // before it, and the timestamp moves once instead of twice.
        previousWasVcl = isVcl(type);
        if (stapParameterSets && (type == 7 || type == 8)) {
            parameterSets.push_back(unit);
            continue;
        }
        if (!parameterSets.empty()) {
            // Without the marker, because the unit that follows belongs to the same access unit.
            stapA(parameterSets, timestamp, false);
            parameterSets.clear();
        }
        // Looks one unit ahead: the marker is due when the stream ends or the next unit opens a
        // new picture.
        const bool lastOfAccessUnit = i + 1 == units.size() || startsAccessUnit(units[i + 1], previousWasVcl);
        nal(unit, timestamp, lastOfAccessUnit);
    }
}

// Cuts the scan into packets that each repeat the main header with their own byte offset. The
// receiver builds the JPEG headers again from type, Q and size.
void RtpPacketiser::jpeg(const RtpJpegPicture& picture, uint32_t timestamp, const JpegSendOptions& options) {
    Bytes data = picture.scan;
    if (options.appendEndOfImage) {
        data.push_back(0xff);
        data.push_back(0xd9);
    }
    size_t offset = 0;
    // Runs once even for empty data, so such a picture still yields a packet with the marker.
    do {
        Bytes payload;
        payload.push_back(0);
        // The offset has 24 bits: 70000 is 0x11170 and is sent as 01 11 70.
        payload.push_back(static_cast<uint8_t>(offset >> 16));
        put16(payload, static_cast<unsigned>(offset & 0xffff));
        payload.push_back(static_cast<uint8_t>(picture.type));
        payload.push_back(static_cast<uint8_t>(options.q));
        payload.push_back(static_cast<uint8_t>(picture.width / 8));
        payload.push_back(static_cast<uint8_t>(picture.height / 8));
        // The restart header is repeated in every packet of such a picture, unlike the tables.
        if (picture.type >= 64) {
            put16(payload, static_cast<unsigned>(picture.restartInterval));
            put16(payload, 0xffff);  // first and last bits set, count 0x3fff: whole picture
        }
        // A Q of 128 or more means the tables travel in the stream, and then only in the packet
        // with offset 0. A length of 0 announces that this packet brings none.
        if (offset == 0 && options.q >= 128) {
            payload.push_back(0);
            payload.push_back(0);  // 8-bit precision
            const Bytes& tables = picture.tables;
            put16(payload, options.withTables ? static_cast<unsigned>(tables.size()) : 0);
            if (options.withTables) payload.insert(payload.end(), tables.begin(), tables.end());
        }
        // What the headers leave over. With maxPayload 1400, type 1 and two tables, the first
        // packet has 8 + 4 + 128 = 140 header bytes and room for 1260, later ones for 1392. At
        // least one byte is sent even if the headers fill the limit, so the loop always ends.
        const size_t room = options.maxPayload > payload.size() ? options.maxPayload - payload.size() : 1;
        const size_t take = std::min(room, data.size() - offset);
        payload.insert(payload.end(), data.begin() + static_cast<long>(offset),
                       data.begin() + static_cast<long>(offset + take));
        offset += take;
        add(offset >= data.size(), timestamp, payload);
    } while (offset < data.size());
}

void RtpPacketiser::pcmu(const Bytes& samples, uint32_t timestamp) {
    add(false, timestamp, samples);
}

// Cuts a stream of joined JPEG files into pictures, each with its start and end markers. Bytes
// between pictures are skipped, and a picture cut off at the end is dropped while those before it
// are returned.
std::vector<Bytes> splitJpegs(const Bytes& stream) {
    std::vector<Bytes> pictures;
    size_t start = 0;
    const size_t n = stream.size();
    while (start + 1 < n) {
        if (!(stream[start] == 0xff && stream[start + 1] == 0xd8)) {
            ++start;
            continue;
        }
        // Segments up to the scan, then the scan up to its end-of-image marker.
        size_t pos = start + 2;
        bool ok = false;
        // Jumps from segment to segment by length, so marker-like bytes inside a segment, such as
        // an embedded thumbnail, are not taken for the end of the picture.
        while (pos + 4 <= n && stream[pos] == 0xff) {
            const uint8_t marker = stream[pos + 1];
            const size_t length = (size_t{stream[pos + 2]} << 8) | stream[pos + 3];
            pos += 2 + length;
            if (marker == 0xda) {
                while (pos + 1 < n && !(stream[pos] == 0xff && stream[pos + 1] == 0xd9)) ++pos;
                ok = pos + 1 < n;
                // Steps over the end marker, so it is part of this picture and the next search
                // starts behind it.
                pos += 2;
                break;
            }
        }
        // Reached when the segments or the scan broke off before an end marker.
        if (!ok) break;
        pictures.emplace_back(stream.begin() + static_cast<long>(start),
                              stream.begin() + static_cast<long>(pos));
        start = pos;
    }
    return pictures;
}

// Appends the unit as it is. It must already be in escaped form, or a 00 00 01 inside it would
// read as another start code.
void appendAnnexB(Bytes& out, const uint8_t* unit, size_t length) {
    static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), unit, unit + length);
}

}  // namespace QNTest
