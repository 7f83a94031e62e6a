// ffmpeg-made fixtures and ffprobe's reports for the QuickTime tests.
#include "tests/storage/QtTestMedia.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "QNLib/Container/QNMediaType.h"
#include "tests/support/TestSupport.h"

namespace QtTest {

namespace {

// Opened in binary mode, the file comes back byte for byte. A file that can't be opened gives an
// empty string, with no failure raised here.
std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// ffprobe writes some numbers as JSON strings ("size": "1234") and others as plain numbers, so
// both forms are read. An absent key or "N/A" gives the fallback; any other text that doesn't
// start with a number makes stoll throw.
int64_t asInt(const Poco::JSON::Object::Ptr& o, const std::string& key, int64_t fallback) {
    if (!o->has(key)) return fallback;
    const Poco::Dynamic::Var v = o->get(key);
    if (v.isString()) {
        const std::string s = v.toString();
        return s == "N/A" ? fallback : std::stoll(s);
    }
    return v.convert<int64_t>();
}

}  // namespace

std::string quote(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Output passes through two temporary files because std::system hands back only a status. mkstemp
// creates names of their own, so test processes running side by side don't mix their output; the
// descriptors are closed at once since the shell reopens the files by name.
int run(const std::string& command, std::string* out, std::string* err) {
    char outName[] = "/tmp/qt-run-out-XXXXXX";
    char errName[] = "/tmp/qt-run-err-XXXXXX";
    const int outFd = mkstemp(outName);
    const int errFd = mkstemp(errName);
    ::close(outFd);
    ::close(errFd);
    // The parentheses make the redirections cover the whole command, even a pipeline or a list.
    // Input from /dev/null keeps ffmpeg from reading keys off the terminal.
    const std::string full = "(" + command + ") </dev/null >" + outName + " 2>" + errName;
    const int status = std::system(full.c_str());
    if (out) *out = readAll(outName);
    if (err) *err = readAll(errName);
    ::unlink(outName);
    ::unlink(errName);
    // system() returns a wait status, not an exit code: exit 1 arrives as 256 and is unpacked to 1
    // here. A shell ended by a signal, or a system() that itself failed, gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void writeBytes(const fs::path& path, const uint8_t* data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    // ASSERT_TRUE needs a function returning void, and it leaves only this function: the caller
    // runs on after the failure.
    ASSERT_TRUE(f.good()) << path;
}

H264Stream makeH264(const fs::path& dir, int pictures, const std::string& x264Params, bool keepDelimiters,
                    int width, int height, const std::string& encoderArgs) {
    // The file name holds the picture count and the length of x264Params: 50 pictures with
    // "bframes=0" give in50-9.h264. Calls that agree in both write the same file, but each result
    // is read into memory before the next call.
    H264Stream h;
    const fs::path file =
        dir / ("in" + std::to_string(pictures) + "-" + std::to_string(x264Params.size()) + ".h264");
    // Access unit delimiters mark where each picture starts, independently of our boundary test.
    const std::string params = " -x264-params aud=1" + (x264Params.empty() ? "" : ":" + x264Params);
    std::string err;
    // EXPECT, since ASSERT can't be used in a function that returns a value. A failed encode is
    // reported with ffmpeg's message, and reading still goes on.
    EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                      std::to_string(pictures) + " -c:v libx264 -bf 0 -g 25 -pix_fmt yuv420p" + params +
                      " -f h264 " + quote(file),
                  nullptr, &err),
              0)
        << err;
    return readH264(file, width, height, keepDelimiters);
}

H264Stream readH264(const fs::path& file, int width, int height, bool keepDelimiters) {
    H264Stream h;
    h.annexB = QNTest::readBytes(file);
    // Starts at -1 so that the first delimiter opens picture 0. The units AUD SPS PPS IDR AUD P
    // give pictures 0 0 0 1 once the delimiters are dropped.
    int picture = -1;
    QNLib::H264MediaType mt;
    mt.width = width;
    mt.height = height;
    for (Bytes& u : QNTest::splitAnnexB(h.annexB)) {
        // The low five bits of the first byte are the NAL unit type: 0x67 gives 7 (SPS); 8 is a
        // PPS and 9 a delimiter. Units must not be empty.
        const int type = u[0] & 0x1F;
        if (type == 9) ++picture;
        if (type == 9 && !keepDelimiters) continue;
        // Both copies must come before the unit is moved into the list below, which leaves u
        // without its bytes.
        if (type == 7 && mt.sprop1.empty()) mt.sprop1 = u;
        if (type == 8 && mt.sprop2.empty()) mt.sprop2 = u;
        h.units.push_back(std::move(u));
        // Units ahead of the first delimiter count as picture 0. This list stays parallel to
        // units, and h264Samples indexes both with one i.
        h.pictureOfUnit.push_back(std::max(picture, 0));
    }
    h.pictures = picture + 1;
    h.mediaType = QNLib::MediaType::createH264(mt);
    EXPECT_TRUE(h.mediaType) << file;
    return h;
}

// Raw mu-law has no header and one byte a sample, so 2 seconds come to about 16000 bytes.
Bytes makeMulaw(const fs::path& dir, double seconds) {
    const fs::path file = dir / "audio.ul";
    std::string err;
    EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:sample_rate=8000 -t " +
                      std::to_string(seconds) + " -ac 1 -ar 8000 -f mulaw " + quote(file),
                  nullptr, &err),
              0)
        << err;
    return QNTest::readBytes(file);
}

std::vector<Bytes> makeMjpeg(const fs::path& dir, int pictures) {
    const fs::path file = dir / "in.mjpeg";
    std::string err;
    EXPECT_EQ(run("ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=25 -frames:v " +
                      std::to_string(pictures) + " -c:v mjpeg -pix_fmt yuvj420p -f mjpeg " + quote(file),
                  nullptr, &err),
              0)
        << err;
    const Bytes all = QNTest::readBytes(file);
    std::vector<Bytes> out;
    size_t at = 0;
    while (at < all.size()) {
        size_t start = 0, end = 0;
        // start and end count from the pointer passed in, not from the start of the file, hence
        // the added offset: with at = 1000, start = 0 and end = 500, the picture is bytes 1000 to
        // 1499 and the search resumes at 1500.
        QNLib::AutoVideoSample s =
            QNLib::createJpegSampleFromBuffer(all.data() + at, all.size() - at, &start, &end);
        if (!s) break;
        out.emplace_back(all.begin() + static_cast<long>(at + start),
                         all.begin() + static_cast<long>(at + end));
        at += end;
    }
    return out;
}

QNLib::QuickTime::SampleList h264Samples(const H264Stream& stream, double t0, double step) {
    QNLib::QuickTime::SampleList list;
    for (size_t i = 0; i < stream.units.size(); ++i) {
        QNLib::AutoVideoSample s =
            QNLib::createH264Sample(stream.units[i].data(), stream.units[i].size(), stream.mediaType);
        // All units of one picture share its time: picture 3 with t0 = 10 and step 0.04 is at
        // 10.12.
        s->setTime(t0 + stream.pictureOfUnit[i] * step);
        list.push_back(s);
    }
    return list;
}

QNLib::QuickTime::SampleList jpegSamples(const std::vector<Bytes>& pictures, double t0, double step) {
    QNLib::QuickTime::SampleList list;
    for (size_t i = 0; i < pictures.size(); ++i) {
        QNLib::AutoVideoSample s = QNLib::createJpegSampleFromBuffer(pictures[i].data(), pictures[i].size());
        s->setTime(t0 + static_cast<double>(i) * step);
        list.push_back(s);
    }
    return list;
}

// A two-way merge, which needs samples already in time order and blockBytes above 0. Empty audio
// leaves the list as it was.
void mergeAudio(QNLib::QuickTime::SampleList& samples, const Bytes& mulaw, double t0, size_t blockBytes) {
    QNLib::QuickTime::SampleList merged;
    size_t v = 0;
    for (size_t at = 0; at < mulaw.size(); at += blockBytes) {
        // The last block may be short: 1000 bytes in blocks of 320 give 320, 320, 320 and 40.
        const size_t n = std::min(blockBytes, mulaw.size() - at);
        QNLib::AutoVideoSample a = QNLib::VideoSample::create(
            QNLib::stAudio, 0, 0,
            Bytes(mulaw.begin() + static_cast<long>(at), mulaw.begin() + static_cast<long>(at + n)));
        a->setTime(t0 + static_cast<double>(at) / 8000.0);
        while (v < samples.size() && samples[v]->getTime() <= a->getTime()) merged.push_back(samples[v++]);
        merged.push_back(a);
    }
    while (v < samples.size()) merged.push_back(samples[v++]);
    samples = std::move(merged);
}

// A failing ffprobe adds a test failure and returns its exit code with empty lists, so callers
// that index streams must check the size first. Output that isn't valid JSON throws instead.
Probe probe(const fs::path& file) {
    Probe p;
    std::string out, err;
    p.exitCode = run("ffprobe -v error -show_streams -show_packets -of json " + quote(file), &out, &err);
    if (p.exitCode != 0) {
        ADD_FAILURE() << "ffprobe " << file << ": " << err;
        return p;
    }
    Poco::JSON::Parser parser;
    const Poco::JSON::Object::Ptr root = parser.parse(out).extract<Poco::JSON::Object::Ptr>();
    if (root->has("streams")) {
        const Poco::JSON::Array::Ptr streams = root->getArray("streams");
        for (size_t i = 0; i < streams->size(); ++i) {
            const Poco::JSON::Object::Ptr s = streams->getObject(static_cast<unsigned>(i));
            ProbeStream ps;
            ps.type = s->optValue<std::string>("codec_type", "");
            ps.codec = s->optValue<std::string>("codec_name", "");
            ps.tag = s->optValue<std::string>("codec_tag_string", "");
            ps.frames = static_cast<long>(asInt(s, "nb_frames", -1));
            const std::string tb = s->optValue<std::string>("time_base", "1/1");
            // "1/90000" gives 90000. Without a slash, npos + 1 wraps to 0 and the whole text is
            // parsed.
            ps.timeBaseDen = std::stoi(tb.substr(tb.find('/') + 1));
            p.streams.push_back(ps);
        }
    }
    if (root->has("packets")) {
        const Poco::JSON::Array::Ptr packets = root->getArray("packets");
        for (size_t i = 0; i < packets->size(); ++i) {
            const Poco::JSON::Object::Ptr k = packets->getObject(static_cast<unsigned>(i));
            ProbePacket pk;
            pk.stream = static_cast<int>(asInt(k, "stream_index", 0));
            pk.pts = asInt(k, "pts", 0);
            pk.dts = asInt(k, "dts", 0);
            pk.dtsTime = std::stod(k->optValue<std::string>("dts_time", "0"));
            pk.ptsTime = std::stod(k->optValue<std::string>("pts_time", "0"));
            pk.pos = asInt(k, "pos", -1);
            pk.size = asInt(k, "size", 0);
            // The flags are a string such as "K__", so a key frame is found by its letter,
            // wherever it stands.
            pk.key = k->optValue<std::string>("flags", "").find('K') != std::string::npos;
            p.packets.push_back(pk);
        }
    }
    return p;
}

// -f null decodes everything and writes no file, so what is left is the messages. -xerror makes
// ffmpeg stop with a failing status on an error, so callers can check the text and the status
// separately.
std::string decodeErrors(const fs::path& file, int* status) {
    std::string err;
    // The decoded frames keep the file's own time base: two pictures a few milliseconds apart (a
    // camera's burst) are valid in a file of variable rate, but would meet at one time in ffmpeg's
    // default time base of the nominal frame rate and be reported as a muxing error.
    const int rc =
        run("ffmpeg -v error -xerror -i " + quote(file) + " -enc_time_base -1 -f null -", nullptr, &err);
    if (status) *status = rc;
    return err;
}

std::string subtitlesAsSrt(const fs::path& file) {
    std::string out, err;
    // The subtitles go to standard output and messages to standard error, so the two never mix. A
    // file without a subtitle track makes ffmpeg fail, and the test with it.
    EXPECT_EQ(run("ffmpeg -v error -i " + quote(file) + " -map 0:s:0 -f srt -", &out, &err), 0) << err;
    return out;
}

}  // namespace QtTest
