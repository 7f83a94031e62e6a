// The multipart readers: this system's own stream from the test generator's exact bytes in
// chunks of 1, 7 and 4096 bytes; camera MJPEG streams in their many forms; the stream-head
// reader; and the bad input each must survive with a log line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "QNLib/Container/QNString.h"
#include "QNLib/Network/InputStreams/MultipartReader.h"
#include "tests/media/InputTestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace QNLib;
using namespace QNLib::Network::InputStreams;
using QNTest::Bytes;
using QNTest::concat;
using QNTest::toBytes;

// Feeds byte streams to MultipartReader through feedInChunks and checks the samples that come out
// against what was put in, for the framings Parts, JpegScan and RawAudio. The two fixtures make
// their inputs once per suite, a whole own stream or a pair of JPEG pictures, and share them
// through static members. Small helpers wrap bodies in delimiters and headers, so that a case can
// get exactly one detail wrong. How the bytes are cut must not change the result, which is why
// many streams are fed in several chunk sizes. A reader keeps its parsing state between feeds, so
// each run starts with a new one.
class OwnStreamTest : public testing::TestWithParam<size_t> {
protected:
    // GoogleTest calls this once before the first test of the suite, so all chunk sizes read the
    // same stream and the tests must not change it.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        fixture_ = QNTest::makeOwnStream(dir_->path());
    }
    // Only the directory object goes here; the stream and the expected records are held in memory
    // by fixture_.
    static void TearDownTestSuite() { dir_.reset(); }

    // The body as the loader hands it over: the head and its blank line gone.
    static Bytes body() {
        const std::string text(fixture_.stream.begin(), fixture_.stream.end());
        // Adding 4 steps over the CR LF CR LF itself. The stream must contain that blank line;
        // both callers first assert that the stream is not empty.
        const size_t end = text.find("\r\n\r\n");
        return Bytes(fixture_.stream.begin() + static_cast<long>(end + 4), fixture_.stream.end());
    }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static QNTest::OwnStreamFixture fixture_;
};
std::unique_ptr<QNTest::TempDir> OwnStreamTest::dir_;
QNTest::OwnStreamFixture OwnStreamTest::fixture_;

TEST_P(OwnStreamTest, EverySampleComesOutWithItsTimeCrcAndSequence) {
    ASSERT_FALSE(fixture_.stream.empty());
    // A minimum number of samples keeps the comparison loop below from passing on next to nothing.
    ASSERT_GT(fixture_.expected.size(), 20u);
    MultipartReader reader(MultipartReader::Framing::Parts, "myboundary");
    bool broken = false;
    // Bytes still held by the reader after the last chunk; 0 means that the final part was
    // complete and used up.
    size_t leftOver = 0;
    const auto samples = QNTest::feedInChunks(reader, body(), GetParam(), &broken, &leftOver);
    EXPECT_FALSE(broken);
    EXPECT_EQ(leftOver, 0u);
    // Fatal on purpose: the loop indexes both lists with the same i.
    ASSERT_EQ(samples.size(), fixture_.expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const QNTest::SampleRecord got = QNTest::recordOf(samples[i]);
        const QNTest::SampleRecord& want = fixture_.expected[i];
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(got.size, want.size);
        EXPECT_EQ(got.crc, want.crc);
        // The sample's own CRC is checked for video kinds only; for audio the comparison of the
        // record's CRC above has to do.
        if (got.kind != "audio") {
            EXPECT_EQ(samples[i]->getCrc32(), want.crc);
        }
        EXPECT_EQ(got.sequence, want.sequence);
        // Half a millisecond is the most that rounding to three decimals, as in 07:08:09.125Z, can
        // move a time.
        EXPECT_NEAR(got.time, want.time, 0.0005);
        if (got.kind == "h264") {
            ASSERT_TRUE(samples[i]->getMediaType());
            EXPECT_EQ(samples[i]->getWidth(), fixture_.width);
            EXPECT_EQ(samples[i]->getHeight(), fixture_.height);
        }
    }
    ASSERT_TRUE(reader.mediaType());
    // The low five bits of the first byte of an H.264 NAL unit are its type, and 7 is a sequence
    // parameter set. 0x67 & 0x1F gives 7, so sprop1 must begin with the NAL byte itself, not with
    // a start code.
    EXPECT_EQ(reader.mediaType()->getH264()->sprop1[0] & 0x1F, 7);
}

TEST_P(OwnStreamTest, StreamHeadReaderWaitsForTheHeaderPart) {
    ASSERT_FALSE(fixture_.stream.empty());
    const Bytes& whole = fixture_.stream;
    const std::string text(whole.begin(), whole.end());
    // The first media part bounds the loop below: each prefix tried there ends before it, so the
    // media type has to come from the header part alone.
    const size_t firstMedia = text.find("application/octet-stream");
    ASSERT_NE(firstMedia, std::string::npos);
    // Incomplete heads give nothing; from the end of the header part on, the media type.
    for (size_t n = 0; n < firstMedia; n += GetParam()) {
        // Declared inside the loop so that a boundary found for one prefix cannot carry over to
        // the next.
        std::string boundary;
        const MediaTypePtr mt = readStreamHead(whole.data(), n, boundary);
        // "X-Sign: QNNVR\r\n" is 15 bytes long, so the sum is the offset just past that line. With
        // steps of 1 this checks the exact turning point: 14 bytes of the line give nothing, 15
        // give the media type.
        const bool headerPartComplete = n >= text.find("X-Sign: QNNVR\r\n") + 15;
        ASSERT_EQ(static_cast<bool>(mt), headerPartComplete) << n;
        if (mt) {
            EXPECT_EQ(boundary, "myboundary");
            EXPECT_EQ(mt->getWidth(), fixture_.width);
        }
    }
    // The body alone, with the boundary learnt from its first line.
    const Bytes b = body();
    // Left empty on purpose: no stream head names the boundary here, so the result can only come
    // from the body.
    std::string boundary;
    ASSERT_TRUE(readStreamHead(b.data(), b.size(), boundary));
    EXPECT_EQ(boundary, "myboundary");
}

// Size 1 splits every delimiter, header and number, 7 lets the cuts drift across them, and 4096
// can bring several lines or parts in one call.
INSTANTIATE_TEST_SUITE_P(Chunks, OwnStreamTest, testing::Values(1, 7, 4096));

// Camera streams, made from real pictures around the given framing.
class CameraStreamTest : public testing::Test {
protected:
    // Runs once for the suite; the tests build altered pictures from copies and leave a_ and b_ as
    // they are.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<QNTest::TempDir>();
        a_ = QNTest::ffmpegJpeg(dir_->path(), "160x120", 0);
        b_ = QNTest::ffmpegJpeg(dir_->path(), "160x120", 7);
    }
    static void TearDownTestSuite() { dir_.reset(); }

    static std::unique_ptr<QNTest::TempDir> dir_;
    static Bytes a_;
    static Bytes b_;
};
std::unique_ptr<QNTest::TempDir> CameraStreamTest::dir_;
Bytes CameraStreamTest::a_;
Bytes CameraStreamTest::b_;

Bytes part(const std::string& headers, const Bytes& body) {
    // The headers must already end in CR LF, so the one added here makes the blank line that
    // closes them. The CR LF after the body separates it from the next delimiter and is not part
    // of the data.
    return concat({toBytes(headers + "\r\n"), body, toBytes("\r\n")});
}

std::string lengthOf(const Bytes& b, long delta = 0) {
    // The cast to signed long comes before the addition so that a negative delta simply shortens
    // the stated length.
    return std::to_string(static_cast<long>(b.size()) + delta);
}

TEST_F(CameraStreamTest, FramingVariantsAllGiveEveryPicture) {
    ASSERT_FALSE(a_.empty());
    // Eight bytes, to agree with the Content-Length: 8 written in the audio cases.
    const Bytes audio{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* what;
        std::string boundary;
        Bytes body;
        std::vector<std::string> kinds;  // what comes out, in order
    };
    // A JPEG carries its own end, so a missing or wrong length still gives the exact picture.
    // Audio has no end mark, so audio without a length needs a delimiter after it; hence the
    // closing "--frame" lines. Cutting the last two bytes removes the end marker FF D9, and that
    // picture is dropped without harming the next part. Bytes 4 and 5 of a JPEG are its first
    // segment's length: FF F0 claims 65520 bytes, more than the picture has.
    const std::vector<Case> cases = {
        {"lengths, another letter case",
         "frame",
         concat(
             {part("--frame\r\nContent-type: image/jpeg\r\nContent-length: " + lengthOf(a_) + "\r\n", a_),
              part("--frame\r\ncontent-type: IMAGE/JPEG\r\nCONTENT-LENGTH: " + lengthOf(b_) + "\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"no lengths",
         "frame",
         concat({part("--frame\r\nContent-Type: image/jpeg\r\n", a_),
                 part("--frame\r\nContent-Type: image/jpeg\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"a boundary beginning with --, written with and without another --",
         "--cam",
         concat({part("--cam\r\nContent-Type: image/jpeg\r\n", a_),
                 part("----cam\r\nContent-Type: image/jpeg\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"length too long: cut at the boundary inside",
         "frame",
         concat(
             {part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + lengthOf(a_, 40) + "\r\n", a_),
              part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + lengthOf(b_) + "\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"length too short: read to the picture's end",
         "frame",
         concat(
             {part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + lengthOf(a_, -40) + "\r\n",
                   a_),
              part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + lengthOf(b_) + "\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"junk between parts",
         "frame",
         concat({part("--frame\r\nContent-Type: image/jpeg\r\n", a_), toBytes("garbage garbage\r\n"),
                 part("--frame\r\nContent-Type: image/jpeg\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"parts without headers",
         "frame",
         concat({toBytes("--frame\r\n"), a_, toBytes("\r\n--frame\r\n\r\n"), b_, toBytes("\r\n")}),
         {"jpeg", "jpeg"}},
        {"audio parts and a closing delimiter",
         "frame",
         concat({part("--frame\r\nContent-Type: audio/basic\r\nContent-Length: 8\r\n", audio),
                 part("--frame\r\nContent-Type: image/jpeg\r\n", a_), toBytes("--frame--\r\n"),
                 part("--frame\r\nContent-Type: audio/x-g711\r\n", audio), toBytes("--frame\r\n")}),
         {"audio", "jpeg", "audio"}},
        {"a length that is no number, and a negative one",
         "frame",
         concat({part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: many\r\n", a_),
                 part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: -1\r\n", b_)}),
         {"jpeg", "jpeg"}},
        {"a broken picture between whole ones",
         "frame",
         concat({part("--frame\r\nContent-Type: image/jpeg\r\n", Bytes(a_.begin(), a_.end() - 2)),
                 part("--frame\r\nContent-Type: image/jpeg\r\n", b_),
                 part("--frame\r\nContent-Type: audio/basic\r\n", audio), toBytes("--frame\r\n")}),
         {"jpeg", "audio"}},
        {"a segment length past the end of the picture",
         "frame",
         concat({part("--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + lengthOf(a_) + "\r\n",
                      concat({Bytes(a_.begin(), a_.begin() + 4), Bytes{0xFF, 0xF0},
                              Bytes(a_.begin() + 6, a_.end())})),
                 part("--frame\r\nContent-Type: image/jpeg\r\n", b_)}),
         {"jpeg"}},
        {"unknown part types are skipped",
         "frame",
         concat({part("--frame\r\nContent-Type: text/html\r\nContent-Length: 4\r\n", toBytes("<p/>")),
                 part("--frame\r\nContent-Type: image/jpeg\r\n", a_)}),
         {"jpeg"}},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
            SCOPED_TRACE(std::string(c.what) + ", chunks of " + std::to_string(chunk));
            MultipartReader reader(MultipartReader::Framing::Parts, c.boundary);
            bool broken = false;
            const auto samples = QNTest::feedInChunks(reader, c.body, chunk, &broken);
            // Every case here is damage or variation that a reader has to live with; none may end
            // the stream.
            EXPECT_FALSE(broken);
            std::vector<std::string> kinds;
            for (const auto& s : samples) kinds.push_back(QNTest::recordOf(s).kind);
            // Comparing whole lists checks number and order at once, so an extra, lost or swapped
            // sample fails.
            EXPECT_EQ(kinds, c.kinds);
            for (const auto& s : samples) {
                const QNTest::SampleRecord r = QNTest::recordOf(s);
                if (r.kind == "jpeg") {
                    // Exact bytes show that no header, line end or junk slipped into a picture and
                    // that nothing was cut off.
                    EXPECT_TRUE(r.data == a_ || r.data == b_);
                } else {
                    EXPECT_EQ(r.data, audio);
                }
                EXPECT_GT(s->getTime(), 700000000.0);  // stamped with the current time
            }
        }
    }
}

TEST_F(CameraStreamTest, PicturesAreDeliveredWithoutWaitingForTheNextBoundary) {
    // With a length the reader can count its way to the end; without one it has to recognise the
    // end inside the JPEG data.
    for (const bool withLength : {true, false}) {
        SCOPED_TRACE(withLength);
        const std::string headers = "--frame\r\nContent-Type: image/jpeg\r\n" +
                                    (withLength ? "Content-Length: " + lengthOf(a_) + "\r\n" : "");
        // The stream stops at the picture's last byte, with no CR LF and no delimiter, so a reader
        // that waits for either would deliver nothing.
        const Bytes stream = concat({toBytes(headers + "\r\n"), a_});
        MultipartReader reader(MultipartReader::Framing::Parts, "frame");
        // Starts at 1 so that the 0 expected below must have been written by the call.
        size_t leftOver = 1;
        const auto samples = QNTest::feedInChunks(reader, stream, 4096, nullptr, &leftOver);
        ASSERT_EQ(samples.size(), 1u);
        EXPECT_EQ(samples[0]->getSize(), static_cast<int>(a_.size()));
        EXPECT_EQ(samples[0]->getWidth(), 160);
        EXPECT_EQ(leftOver, 0u);
    }
}

TEST_F(CameraStreamTest, AnExifThumbnailDoesNotEndThePicture) {
    // The small picture inside an APP1 segment of the large one, FF D9 and all.
    const Bytes thumb = QNTest::ffmpegJpeg(dir_->path(), "32x24", 3);
    ASSERT_FALSE(thumb.empty());
    // A JPEG segment length counts its own two bytes and the payload, here the six bytes of
    // "Exif\0\0" plus the thumbnail, but not the marker FF E1. It goes out high byte first: a
    // thumbnail of 1000 bytes gives 1008, written as 03 F0. The total must stay within 65535.
    const size_t app1Length = 2 + 6 + thumb.size();
    const Bytes app1 = concat({Bytes{0xFF, 0xE1, uint8_t(app1Length >> 8), uint8_t(app1Length)},
                               toBytes(std::string("Exif\0\0", 6)), thumb});
    // The first two bytes are the start marker FF D8, and the new segment goes directly behind it,
    // ahead of all that a_ already holds.
    const Bytes picture = concat({Bytes(a_.begin(), a_.begin() + 2), app1, Bytes(a_.begin() + 2, a_.end())});
    const Bytes stream = concat({part("--frame\r\nContent-Type: image/jpeg\r\n", picture),
                                 part("--frame\r\nContent-Type: image/jpeg\r\n", b_)});
    // No part states a length, so the end must be found by stepping over whole segments; a plain
    // search for FF D9 would stop inside the thumbnail.
    MultipartReader reader(MultipartReader::Framing::Parts, "frame");
    const auto samples = QNTest::feedInChunks(reader, stream, 7);
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(QNTest::recordOf(samples[0]).data, picture);
    // 160 is the width of the outer picture; 32 would mean that the thumbnail's header had been
    // read.
    EXPECT_EQ(samples[0]->getWidth(), 160);
}

TEST_F(CameraStreamTest, WithoutBoundaryEveryPictureInTheBytesIsFound) {
    // Three whole pictures lie among the fragments: a_, a_ and b_. The 100-byte piece of b_ has no
    // end, so it must be given up without swallowing the a_ behind it, and the last 60 bytes never
    // become a picture.
    const Bytes stream =
        concat({toBytes("junk"), a_, toBytes("\r\n\r\n"), Bytes(b_.begin(), b_.begin() + 100), a_, b_,
                Bytes(a_.begin(), a_.begin() + 60)});
    for (size_t chunk : {size_t{1}, size_t{7}, size_t{4096}}) {
        SCOPED_TRACE(chunk);
        MultipartReader reader(MultipartReader::Framing::JpegScan, "");
        const auto samples = QNTest::feedInChunks(reader, stream, chunk);
        ASSERT_EQ(samples.size(), 3u);
        EXPECT_EQ(QNTest::recordOf(samples[0]).data, a_);
        EXPECT_EQ(QNTest::recordOf(samples[1]).data, a_);
        EXPECT_EQ(QNTest::recordOf(samples[2]).data, b_);
    }
}

TEST(RawAudioTest, EveryPieceIsAnAudioSample) {
    Bytes audio(1000);
    // The pattern repeats only after 256 bytes, so lost or swapped pieces of 160 show up in the
    // comparison.
    for (size_t i = 0; i < audio.size(); ++i) audio[i] = static_cast<uint8_t>(i * 13);
    MultipartReader reader(MultipartReader::Framing::RawAudio, "");
    const auto samples = QNTest::feedInChunks(reader, audio, 160);
    // 1000 bytes in pieces of 160 make six full ones and a last one of 40; raw audio has no
    // framing, so each feed is delivered as it comes.
    ASSERT_EQ(samples.size(), 7u);
    Bytes joined;
    for (const auto& s : samples) {
        EXPECT_EQ(s->sampleType(), stAudio);
        joined.insert(joined.end(), s->getData(), s->getData() + s->getSize());
    }
    EXPECT_EQ(joined, audio);
}

// Parts that break the stream, and truncated ones that simply never complete.
TEST_F(CameraStreamTest, LengthsThatBreakTheStreamAndPartsThatNeverEnd) {
    struct Case {
        const char* what;
        Bytes body;
        bool broken;
        size_t samples;
        // Used by every case that gives no boundary of its own; only the two about boundary length
        // do.
        std::string boundary = "f";
    };
    const std::string seventy(70, 'b');
    const std::string seventyOne(71, 'b');
    // 16777217 is 16 MiB plus one byte, the first length refused. The huge length does not fit in
    // 64 bits and must not wrap round to a small, acceptable number. Data that merely stops early
    // is different: with 300 of 900 bytes present the part stays pending, the stream is not
    // broken, and the picture before it has already come out.
    const Case cases[] = {
        {"a length above 16 MiB", part("--f\r\nContent-Type: image/jpeg\r\nContent-Length: 16777217\r\n", a_),
         true, 0},
        {"a huge length",
         part("--f\r\nContent-Type: image/jpeg\r\nContent-Length: 99999999999999999999999\r\n", a_), true, 0},
        {"a header block that never ends", concat({toBytes("--f\r\nX: "), Bytes(20000, 'x')}), true, 0},
        {"closed mid-part",
         concat({part("--f\r\nContent-Type: image/jpeg\r\n", a_),
                 toBytes("--f\r\nContent-Type: image/jpeg\r\nContent-Length: 900\r\n\r\n"),
                 Bytes(b_.begin(), b_.begin() + 300)}),
         false, 1},
        {"a truncated boundary", concat({part("--f\r\nContent-Type: image/jpeg\r\n", a_), toBytes("\r\n--")}),
         false, 1},
        // RFC 2046 bounds a boundary at 70 characters: a longer one costs its length on every byte.
        {"a boundary of 70 characters", part("--" + seventy + "\r\nContent-Type: image/jpeg\r\n", a_), false,
         1, seventy},
        {"a boundary of 71 characters", part("--" + seventyOne + "\r\nContent-Type: image/jpeg\r\n", a_),
         true, 0, seventyOne},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultipartReader reader(MultipartReader::Framing::Parts, c.boundary);
        bool broken = false;
        const auto samples = QNTest::feedInChunks(reader, c.body, 4096, &broken);
        EXPECT_EQ(broken, c.broken);
        EXPECT_EQ(samples.size(), c.samples);
    }
}

// Own-stream parts written by hand, each with one thing wrong.
Bytes ownPart(const std::string& type, const Bytes& body) {
    // The leading CR LF belongs to the delimiter and closes whatever came before, so parts can be
    // joined without any separator. Content-Length is taken from the real body, which leaves the
    // fields inside the body as the only place for an error.
    return concat({toBytes("\r\n--myboundary\r\nContent-Type: " + type +
                           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"),
                   body});
}

Bytes headerPart(const std::string& width, const std::string& sps) {
    // Width and SPS are passed as text so that a case can put in values no number or encoder would
    // produce.
    return ownPart("text/plain",
                   toBytes("X-MediaType: H264\r\nX-Width: " + width + "\r\nX-Height: 288\r\nX-SPS: " + sps +
                           "\r\nX-PPS: aM48gA==\r\nX-Sign: QNNVR\r\n"));
}

// The explicit size 6 keeps the final zero byte, which a plain C string would lose. The first
// byte, 0x67, marks a sequence parameter set.
const std::string kSps = String::base64Encode(std::string("\x67\x42\xC0\x1E\xD9\x00", 6));

Bytes h264Part(const std::string& fields, const Bytes& nal) {
    // The NAL bytes follow the fields directly, so the text passed in has to end with the blank
    // that separates them.
    return ownPart("application/octet-stream", concat({toBytes("X-H264-Sample: " + fields), nal}));
}

TEST(OwnStreamBadInputTest, BrokenPartsAreDroppedAndTheRestStillReads) {
    const Bytes nal{0x65, 0x88, 0x80, 0x40};
    // This text has 31 characters, the first number in the good part; the second, 0000004, is the
    // size of nal. The cases below falsify one or the other.
    const std::string info = "2024-05-06T07:08:09.125Z 123 77";
    const Bytes good = h264Part("31 0000004 " + info + " ", nal);
    struct Case {
        const char* what;
        Bytes stream;
        size_t samples;  // of the good part after the bad one
    };
    // A bad stream header leaves the H.264 parts after it unusable, hence 0, while a bad sample
    // part costs only itself. The unreadable time, with its month 99, is the exception: that
    // sample is itself the one expected, and it must still carry a time above zero.
    const Case cases[] = {
        {"a good stream", concat({headerPart("352", kSps), good}), 1},
        {"H.264 before the stream header", concat({good, headerPart("352", kSps), good}), 1},
        {"width 0", concat({headerPart("0", kSps), good}), 0},
        {"a huge width", concat({headerPart("99999", kSps), good}), 0},
        {"bad Base64 in X-SPS", concat({headerPart("352", "Z0L*AB7Z"), good}), 0},
        {"fields that are not digits",
         concat({headerPart("352", kSps), h264Part("3x 0000004 " + info + " ", nal), good}), 1},
        {"an info text longer than its part",
         concat({headerPart("352", kSps), h264Part("99 0000004 " + info, nal), good}), 1},
        {"a count that disagrees with the part",
         concat({headerPart("352", kSps), h264Part("31 0000009 " + info + " ", nal), good}), 1},
        {"an unreadable time",
         concat({headerPart("352", kSps), h264Part("31 0000004 2024-99-06T07:08:09.125Z 123 77 ", nal)}), 1},
        {"an audio part cut short",
         concat({ownPart("application/octet-stream",
                         toBytes("X-Audio-Basic-Sample: 24 0000010 2024-05-06T07:08:09.125Z abc")),
                 headerPart("352", kSps), good}),
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultipartReader reader(MultipartReader::Framing::Parts, "myboundary");
        bool broken = false;
        // Chunks of 7 also split the fields and the numbers in them, so damage has to be noticed
        // in pieces.
        const auto samples = QNTest::feedInChunks(reader, c.stream, 7, &broken);
        EXPECT_FALSE(broken);
        ASSERT_EQ(samples.size(), c.samples);
        for (const auto& s : samples) {
            EXPECT_EQ(QNTest::recordOf(s).data, nal);
            EXPECT_GT(s->getTime(), 0.0);
        }
    }
}

TEST(OwnStreamBadInputTest, FieldsAreReadByTheirBlanksPastSevenDigits) {
    // 10,000,000 bytes and more take eight digits and shift every later field.
    Bytes nal(10'000'001, 0x11);
    nal[0] = 0x41;
    const std::string info = "2024-05-06T07:08:09.125Z 5 9";
    const Bytes stream = concat({headerPart("352", kSps), h264Part("28 10000001 " + info + " ", nal)});
    MultipartReader reader(MultipartReader::Framing::Parts, "myboundary");
    // Chunks of 1 MiB bring the stream in about ten calls.
    const auto samples = QNTest::feedInChunks(reader, stream, 1 << 20);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0]->getSize(), 10'000'001);
    // The sequence is the last field. If the count were taken as seven digits wide, every later
    // field would be read one character too early, and this 9 would not come out.
    EXPECT_EQ(samples[0]->getSequence(), 9u);
}

}  // namespace
